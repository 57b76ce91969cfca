/*
 * Lends prepared statements out by their SQL text and takes them back into a list ordered by last
 * use. Callers reach a cache through of(), which compares the native session with the remembered
 * one and empties the cache when it changed. take() removes an entry from both the list and the
 * hash, giveBack() cleans the statement and puts it in front, and trim() evicts from the back. On
 * PostgreSQL one query at most is registered as streaming, and settle() makes it read its
 * remaining rows before others use the connection.
 */
#include "StatementCache.h"

#include "DbQuery.h"

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlQuery>
#include <QSqlResult>
#include <QThread>
#include <libpq-fe.h>
#include <sqlite3.h>

namespace {

// The native connection, and on PostgreSQL its server process: a new session changes either.
quintptr nativeSession(const QSqlDatabase &db, int *backend) {
    const QVariant v = db.driver()->handle();
    *backend = 0;
    if (!v.isValid())
        return 0;
    // The type name is compared before the cast because the variant holds a raw driver pointer.
    // The process ID matters as well: a connection reset in place keeps its PGconn address but
    // gets another backend.
    if (qstrcmp(v.typeName(), "pg_conn*") == 0) {
        PGconn *connection = *static_cast<PGconn *const *>(v.data());
        *backend = connection ? PQbackendPID(connection) : 0;
        return quintptr(connection);
    }
    if (qstrcmp(v.typeName(), "sqlite3*") == 0)
        return quintptr(*static_cast<sqlite3 *const *>(v.data()));
    return 0;
}

sqlite3_stmt *sqliteStatement(const QSqlQuery &statement) {
    const QVariant v = statement.result() ? statement.result()->handle() : QVariant();
    if (!v.isValid() || qstrcmp(v.typeName(), "sqlite3_stmt*") != 0)
        return nullptr;
    return *static_cast<sqlite3_stmt *const *>(v.data());
}

PGconn *postgresConnection(const QObject *driver) {
    // The cast relies on the constructor's parent being the QSqlDriver, which of() ensures.
    const auto *sqlDriver = static_cast<const QSqlDriver *>(driver);
    if (!sqlDriver || !sqlDriver->isOpen())
        return nullptr;
    const QVariant v = sqlDriver->handle();
    if (!v.isValid() || qstrcmp(v.typeName(), "pg_conn*") != 0)
        return nullptr;
    return *static_cast<PGconn *const *>(v.data());
}

} // namespace

StatementCache::StatementCache(QObject *driver, bool postgres) : QObject(driver), m_postgres(postgres) {}

StatementCache::~StatementCache() = default;

StatementCache *StatementCache::of(const QSqlDatabase &db) {
    QSqlDriver *driver = db.driver();
    // The thread is checked before anything else touches the driver's children: Qt does not allow
    // a child object to be created for a parent living on another thread.
    if (!driver || driver->thread() != QThread::currentThread() || !driver->isOpen())
        return nullptr;
    auto *cache = driver->findChild<StatementCache *>(QString(), Qt::FindDirectChildrenOnly);
    if (!cache)
        cache = new StatementCache(driver, driver->dbmsType() == QSqlDriver::PostgreSQL);
    cache->follow(db);
    return cache;
}

StatementCache::Counters StatementCache::counters(const QSqlDatabase &db) {
    const StatementCache *cache = of(db);
    if (!cache)
        return {};
    Counters c = cache->m_counters;
    // The idle count is not maintained along the way; it is taken from the list when asked for.
    c.idle = int(cache->m_idle.size());
    return c;
}

void StatementCache::setCapacity(const QSqlDatabase &db, int capacity) {
    if (StatementCache *cache = of(db)) {
        // A negative capacity becomes 0, and trim() then drops each statement as soon as it is
        // given back.
        cache->m_capacity = qMax(0, capacity);
        cache->trim();
    }
}

bool StatementCache::keepable(const QString &sql) {
    int i = 0;
    const int n = int(sql.size());
    // Leading spaces and parentheses are skipped, so "(select 1)" yields the word "select" and is
    // keepable. Text that starts with a comment yields an empty word and is not.
    while (i < n && (sql.at(i).isSpace() || sql.at(i) == QLatin1Char('(')))
        ++i;
    int end = i;
    while (end < n && sql.at(end).isLetter())
        ++end;
    const QStringView word = QStringView(sql).mid(i, end - i);
    for (const char *keyword : {"SELECT", "INSERT", "UPDATE", "DELETE", "WITH", "VALUES"})
        if (word.compare(QLatin1String(keyword), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

void StatementCache::follow(const QSqlDatabase &db) {
    int backend = 0;
    const quintptr handle = nativeSession(db, &backend);
    // A handle that stays 0 matches the initial values, so the session number does not move. The
    // first real handle differs from them and takes it from 0 to 1.
    if (handle == m_handle && backend == m_backend)
        return;
    m_handle = handle;
    m_backend = backend;
    ++m_session;
    // The hash stores iterators into m_idle, so it is emptied before the list they point into.
    // Statements on loan are not reached here; giveBack() recognises them by their old session
    // number.
    m_bySql.clear();
    m_ranOnce.clear();
    m_streaming = nullptr;
    for (Idle &idle : m_idle)
        discard(std::move(idle.statement));
    m_idle.clear();
}

std::unique_ptr<QSqlQuery> StatementCache::take(const QString &sql) {
    const auto found = m_bySql.find(sql);
    if (found == m_bySql.end())
        return {};
    const auto node = found.value();
    m_bySql.erase(found);
    // The statement is moved out before its node is erased, otherwise erasing would destroy it.
    std::unique_ptr<QSqlQuery> statement = std::move(node->statement);
    m_idle.erase(node);
    // A SQLite connection closed under it has finalised it.
    if (!m_postgres && !sqliteStatement(*statement))
        return {};
    ++m_counters.reused;
    return statement;
}

void StatementCache::giveBack(const QString &sql, std::unique_ptr<QSqlQuery> statement,
                              const QStringList &boundNames, quint64 session) {
    if (!statement)
        return;
    if (session != m_session) {
        discard(std::move(statement));
        return;
    }
    if (m_postgres) {
        // Unread rows would otherwise wait on the connection until the next statement.
        if (statement->isActive() && statement->isSelect())
            while (statement->next()) {
            }
        statement->finish();
        finishStatement();
    } else {
        statement->finish();
        // An unfinished statement keeps its read transaction open.
        if (sqlite3_stmt *native = sqliteStatement(*statement)) {
            sqlite3_reset(native);
            sqlite3_clear_bindings(native);
        }
    }
    // Names arrive without the colon. Binding nulls releases the old values and keeps them out of
    // the next run.
    for (const QString &name : boundNames)
        statement->bindValue(QLatin1Char(':') + name, QVariant());
    m_idle.push_front(Idle{sql, std::move(statement)});
    // Several idle statements may share one text, each with its own hash entry and list node.
    m_bySql.insert(sql, m_idle.begin());
    trim();
}

bool StatementCache::ranBefore(const QString &sql) {
    if (m_ranOnce.contains(sql))
        return true;
    // Bounds the remembered texts: with a capacity of 128, the set is emptied once it holds 512,
    // and a text seen earlier then counts as new again.
    if (m_ranOnce.size() >= 4 * qMax(1, m_capacity))
        m_ranOnce.clear();
    m_ranOnce.insert(sql);
    return false;
}

void StatementCache::setStreaming(DbQuery *query) {
    m_streaming = query;
}

void StatementCache::endStreaming(const DbQuery *query) {
    if (m_streaming == query)
        m_streaming = nullptr;
}

void StatementCache::moveStreaming(const DbQuery *from, DbQuery *to) {
    if (m_streaming == from)
        m_streaming = to;
}

void StatementCache::settle(const DbQuery *next) {
    if (!m_streaming || m_streaming == next)
        return;
    DbQuery *streaming = m_streaming;
    // Cleared before readRest(), so that a call back into this cache meanwhile finds no streaming
    // query and cannot settle the same one twice.
    m_streaming = nullptr;
    streaming->readRest();
}

void StatementCache::finishStatement() {
    // With a query still streaming, the loop below would swallow the rows that query has yet to
    // read.
    if (!m_postgres || m_streaming)
        return;
    // The server's end of the statement, which the driver reads only with the next one: until then
    // the connection counts as busy and its transaction state is unknown.
    if (PGconn *connection = postgresConnection(parent()))
        while (PGresult *result = PQgetResult(connection))
            PQclear(result);
}

void StatementCache::trim() {
    if (int(m_idle.size()) > m_capacity)
        settle(nullptr); // freeing a statement is a statement too
    while (int(m_idle.size()) > m_capacity) {
        Idle &oldest = m_idle.back();
        // Removes by text and iterator together, so another idle statement with the same text
        // keeps its entry.
        m_bySql.remove(oldest.sql, std::prev(m_idle.end()));
        std::unique_ptr<QSqlQuery> statement = std::move(oldest.statement);
        m_idle.pop_back();
        ++m_counters.dropped;
        statement.reset(); // frees it on the server
    }
}

// On SQLite the parameter is simply destroyed on return, which frees the statement; on PostgreSQL
// it is parked in m_stale.
void StatementCache::discard(std::unique_ptr<QSqlQuery> statement) {
    if (!statement)
        return;
    if (m_postgres)
        m_stale.push_back(std::move(statement));
}
