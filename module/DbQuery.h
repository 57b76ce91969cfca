#pragma once

#include "DatabaseUri.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>
#include <atomic>

// The one query class of the module: named parameters, columns read by name without regard to
// case, Null kept apart from zero and empty text, dates bound and read one way on every engine.
// Every failure throws DatabaseError with the database's own text.
class DbQuery {
public:
    // On the calling thread's connection.
    DbQuery();
    explicit DbQuery(const QSqlDatabase &db);

    void prepare(const QString &sql);
    // `name` without the leading colon. QDate and QDateTime go in as the engine's date form;
    // an invalid QVariant binds Null.
    void bind(const QString &name, const QVariant &value);
    void exec();
    // prepare() and exec() of a statement without parameters.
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
    // with each statement, prepared and bound, just before it runs. Null: none.
    using Observer = void (*)(const QSqlQuery &statement);
    static void setObserver(Observer observer) { s_observer.store(observer); }

private:
    QVariant normalise(const QVariant &raw) const;

    QSqlDatabase m_db;
    QSqlQuery m_query;
    Engine m_engine;
    QString m_sql;
    static inline std::atomic<Observer> s_observer{nullptr};
};
