#pragma once

#include <QObject>
#include <QMultiHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <list>
#include <memory>

class DbQuery;
class QSqlDatabase;
class QSqlQuery;

// The prepared statements of one connection, kept by their text: a statement is prepared once per
// connection and then only executed again with new values (on PostgreSQL one round trip instead of
// PREPARE, EXECUTE and DEALLOCATE). It is a child of the connection's driver, so it lives on the one
// thread that uses the connection and goes when the connection is removed; a new session on the same
// connection (closed and opened again, another server backend) never runs a statement of the old one.
// A statement is lent to one query at a time: a query still reading its rows never shares it, and
// one with the same text meanwhile gets a statement of its own. Idle statements beyond the capacity
// are dropped, least recently used first.
class StatementCache : public QObject {
    Q_OBJECT
public:
    struct Counters {
        qint64 prepared = 0; // statements prepared for the cache
        qint64 reused = 0;   // executions of a kept statement
        qint64 dropped = 0;  // idle statements let go beyond the capacity
        int idle = 0;        // statements kept now
    };
    static constexpr int kDefaultCapacity = 128;

    // The cache of the connection, made on first use; null when the connection is not open or
    // belongs to another thread (its statements then run unkept).
    static StatementCache *of(const QSqlDatabase &db);
    // Of the connection's cache; all zero when it has none.
    static Counters counters(const QSqlDatabase &db);
    static void setCapacity(const QSqlDatabase &db, int capacity);
    // Statements whose first word allows a kept server-side statement (queries and row changes);
    // transaction control, settings and schema changes run as they come.
    static bool keepable(const QString &sql);

    // An idle statement prepared from `sql`, lent until given back; null when none is idle.
    std::unique_ptr<QSqlQuery> take(const QString &sql);
    // Takes a lent statement back: its rows are read to the end (PostgreSQL) or it is reset (SQLite),
    // the values bound to `boundNames` are cleared, and it becomes the most recently used.
    // `session` is what session() was when it was lent or prepared.
    void giveBack(const QString &sql, std::unique_ptr<QSqlQuery> statement, const QStringList &boundNames,
                  quint64 session);
    void notePrepared() { ++m_counters.prepared; }
    // Whether a statement without parameters ran on this connection before (and now it has): one
    // run once is sent as it is, one that repeats is kept.
    bool ranBefore(const QString &sql);
    // Advanced each time the connection starts a new session.
    quint64 session() const { return m_session; }

    // PostgreSQL streams the rows of one statement at a time, and a new statement discards what is
    // still unread: before one runs, the query still streaming reads its remaining rows into memory.
    void setStreaming(DbQuery *query);
    void endStreaming(const DbQuery *query);
    void moveStreaming(const DbQuery *from, DbQuery *to);
    void settle(const DbQuery *next);
    // Reads what the server still has to say about the last statement (PostgreSQL), unless a
    // query is still streaming its rows.
    void finishStatement();

private:
    explicit StatementCache(QObject *driver, bool postgres);
    ~StatementCache() override;
    void follow(const QSqlDatabase &db);
    void trim();
    void discard(std::unique_ptr<QSqlQuery> statement);

    struct Idle {
        QString sql;
        std::unique_ptr<QSqlQuery> statement;
    };
    bool m_postgres;
    int m_capacity = kDefaultCapacity;
    quint64 m_session = 0;
    quintptr m_handle = 0; // the native connection and, on PostgreSQL, its server process
    int m_backend = 0;
    std::list<Idle> m_idle; // most recently used first
    QMultiHash<QString, std::list<Idle>::iterator> m_bySql;
    QSet<QString> m_ranOnce;
    // Statements of a PostgreSQL session that ended while the driver lives on: freeing them would
    // name statements the new session does not have, so they go with the driver.
    std::list<std::unique_ptr<QSqlQuery>> m_stale;
    DbQuery *m_streaming = nullptr;
    Counters m_counters;
};
