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

    static Engine engine(const QSqlDatabase &db);

    // The connection that the user-interface thread uses; other threads clone it.
    static void setPrimary(const QString &connectionName);
    static QString primaryName();

    // Called when a statement finds no primary connection: the data module then connects by itself.
    static void setConnector(std::function<void()> connector);

    // The connection of the calling thread (the primary on its own thread, else a clone).
    static QSqlDatabase forThread();

    // Closes and removes the calling thread's clone; a thread that ends without calling it has
    // its clone removed as the thread exits.
    static void releaseForThread();

    // Runs a whole script of several statements natively on the engine. Throws DatabaseError.
    static void runScript(QSqlDatabase &db, const QString &script);
};
