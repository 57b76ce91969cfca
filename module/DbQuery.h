#pragma once

#include "DatabaseUri.h"

#include <QPointer>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>
#include <atomic>
#include <memory>

class StatementCache;

// The one query class of the module: named parameters, columns read by name without regard to
// case, Null kept apart from zero and empty text, dates bound and read one way on every engine.
// Every failure throws DatabaseError with the database's own text.
// Queries and row changes are prepared once per connection and kept (StatementCache); a statement
// without parameters is sent as it is the first time and kept once it repeats. A query may be read
// while others run on the same connection: on PostgreSQL its unread rows are then read into memory.
class DbQuery {
public:
    // On the calling thread's connection.
    DbQuery();
    explicit DbQuery(const QSqlDatabase &db);
    ~DbQuery();
    DbQuery(const DbQuery &) = delete;
    DbQuery &operator=(const DbQuery &) = delete;
    DbQuery(DbQuery &&other) noexcept;
    DbQuery &operator=(DbQuery &&) = delete;

    void prepare(const QString &sql);
    // `name` without the leading colon. QDate and QDateTime go in as the engine's date form;
    // an invalid QVariant binds Null.
    void bind(const QString &name, const QVariant &value);
    void exec();
    // Runs a statement without parameters.
    void exec(const QString &sql);

    bool next();
    // The column's value in the current row: an invalid QVariant for Null, a QDateTime for dates,
    // qlonglong for integers, double for other numbers, QString for text, QByteArray for blobs.
    QVariant value(const QString &column) const;
    QVariant value(int index) const;
    bool hasColumn(const QString &column) const;
    int columnCount() const;
    QString columnName(int index) const;
    int rowsAffected() const;
    Engine engine() const { return m_engine; }
    QSqlDatabase database() const { return m_db; }

    // The SQLite text form of a date-time; also what a date bound to either engine becomes.
    static QString dateText(const QDateTime &value);

    // Diagnostics (the benchmark counts and records statements): called on the executing thread
    // with each statement and its bound values as it runs (a prepared one just before, one sent as
    // it is just after). Null: none.
    using Observer = void (*)(const QSqlQuery &statement);
    static void setObserver(Observer observer) { s_observer.store(observer); }

private:
    friend class StatementCache;
    QVariant normalise(const QVariant &raw) const;
    std::unique_ptr<QSqlQuery> newStatement() const;
    // Gives the statement back to the cache (or frees it) and forgets the rows.
    void release();
    void executed();
    [[noreturn]] void failed();
    // Reads the rows not yet read into memory, so that another statement can run meanwhile.
    void readRest();

    QSqlDatabase m_db;
    Engine m_engine;
    QString m_sql;
    std::unique_ptr<QSqlQuery> m_query;
    QPointer<StatementCache> m_cache; // of the connection; null when it keeps none
    bool m_kept = false;              // m_query is lent by the cache
    quint64 m_session = 0;            // the cache's session m_query belongs to
    QStringList m_bound;
    QSqlRecord m_record;
    bool m_buffered = false;
    QVector<QVector<QVariant>> m_rows;
    int m_row = -1;
    static inline std::atomic<Observer> s_observer{nullptr};
};
