#pragma once

#include "DatabaseUri.h"

#include <QSqlDatabase>
#include <QString>
#include <functional>

// Connections of the module. Qt connections belong to the thread that added them, so the
// user-interface thread uses the primary connection (the one the host opened) and every other
// thread that runs statements gets a clone of it, opened in that thread and closed when it ends.
class Database {
public:
    // Opens a connection named `name` on the current thread and prepares it. Throws DatabaseError.
    static QSqlDatabase open(const DatabaseUri &uri, const QString &name);

    // Makes an open connection ready for the module's statements: schemas attached and functions
    // registered (SQLite), session settings (PostgreSQL), a fresh per-connection session id.
    static void prepare(QSqlDatabase &db);
    // The same, continuing the session `sessionId` (a clone of another connection).
    static void prepare(QSqlDatabase &db, const QString &sessionId);

    static Engine engine(const QSqlDatabase &db);

    // The connection that the user-interface thread uses; other threads clone it. Called on the
    // thread that owns it; its session (session id, role, formats, company) is what clones carry.
    static void setPrimary(const QString &connectionName);
    static QString primaryName();

    // To be called after a statement changed the session of the calling thread's connection
    // (role, formats, company): every other connection of the module takes the change over
    // before its next statement.
    static void sessionChanged();

    // Called when a statement finds no primary connection: the data module then connects by itself.
    static void setConnector(std::function<void()> connector);

    // The connection of the calling thread (the primary on its own thread, else a clone). A
    // clone whose session set-up failed is not kept: the next call tries again.
    static QSqlDatabase forThread();

    // Closes and removes the calling thread's clone; a thread that ends without calling it has
    // its clone removed as the thread exits.
    static void releaseForThread();

    // Whether the connection's transaction failed (PostgreSQL: a statement in it was refused, so
    // the server would turn its COMMIT into a rollback). Always false on SQLite.
    static bool transactionFailed(const QSqlDatabase &db);

    // Whether a connection that sat idle can no longer serve: closed, or (PostgreSQL) ended by
    // the server meanwhile, which an idle client only learns by reading what the server sent.
    // Takes only what has arrived: no round trip, no wait.
    static bool connectionLost(const QSqlDatabase &db);

    // Runs a whole script of several statements natively on the engine. Throws DatabaseError.
    static void runScript(QSqlDatabase &db, const QString &script);
};
