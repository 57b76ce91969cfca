/*
 * Runs one statement at a time through a QSqlQuery that is either lent by the connection's
 * statement cache or created here. The usual path is prepare(), bind(), exec(), then next() with
 * value(); exec(sql) joins prepare() and exec() for text the cache has seen before. Rows come
 * straight from the driver until readRest() moves them into m_rows, after which m_buffered makes
 * next() and value() read from memory. Nothing in this class calls readRest(); the friend
 * StatementCache can. Each new statement, and the destructor, passes through release(), which ends
 * the previous one.
 */
#include "DbQuery.h"

#include "AppError.h"
#include "Database.h"
#include "StatementCache.h"
#include "Telemetry.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlRecord>

namespace {

// The server's own message is preferred; an error raised by the driver alone has none, so the
// combined text stands in.
QString errorText(const QSqlError &error) {
    const QString db = error.databaseText().trimmed();
    return db.isEmpty() ? error.text().trimmed() : db;
}

// A statement that failed because the connection is gone says so to whoever watches the station;
// a statement the server refused says nothing about the server. Costs no round trip.
void reportLost(const QSqlDatabase &db, const QString &error) {
    if (Database::connectionLost(db))
        Telemetry::seenFailing(Telemetry::Peer::Database,
                               QStringLiteral("Conexão com o banco de dados perdida: ") + error);
}

} // namespace

DbQuery::DbQuery() : DbQuery(Database::forThread()) {}

DbQuery::DbQuery(const QSqlDatabase &db) : m_db(db), m_engine(Database::engine(db)) {}

DbQuery::DbQuery(DbQuery &&other) noexcept
    : m_db(other.m_db), m_engine(other.m_engine), m_sql(std::move(other.m_sql)), m_query(std::move(other.m_query)),
      m_cache(other.m_cache), m_kept(other.m_kept), m_session(other.m_session), m_bound(std::move(other.m_bound)),
      m_record(std::move(other.m_record)), m_buffered(other.m_buffered), m_rows(std::move(other.m_rows)),
      m_row(other.m_row) {
    // The cache knows the streaming query by its address, so it is told the new one. Clearing
    // m_kept and m_cache then keeps the moved-from object's destructor from giving back a
    // statement it no longer holds.
    if (m_cache)
        m_cache->moveStreaming(&other, this);
    other.m_kept = false;
    other.m_cache = nullptr;
}

DbQuery::~DbQuery() {
    release();
}

std::unique_ptr<QSqlQuery> DbQuery::newStatement() const {
    auto statement = std::make_unique<QSqlQuery>(m_db);
    // next() is the only movement, so the driver need not keep rows already read. Must be set
    // before the statement is prepared or run.
    statement->setForwardOnly(true);
    statement->setNumericalPrecisionPolicy(QSql::LowPrecisionDouble);
    return statement;
}

void DbQuery::release() {
    if (m_cache)
        m_cache->endStreaming(this);
    // A lent statement goes back with its bound names and the session noted when it was taken; one
    // of our own is freed.
    if (m_kept && m_cache) {
        m_cache->giveBack(m_sql, std::move(m_query), m_bound, m_session);
    } else if (m_query) {
        if (m_cache)
            m_cache->settle(nullptr); // freeing a prepared statement is a statement too
        m_query.reset();
    }
    m_kept = false;
    m_bound.clear();
    m_record = QSqlRecord();
    m_buffered = false;
    m_rows.clear();
    m_row = -1;
}

void DbQuery::prepare(const QString &sql) {
    // Comes before m_sql and m_cache change, because the old statement is given back under its old
    // text to its old cache.
    release();
    m_sql = sql;
    m_cache = StatementCache::of(m_db);
    if (m_cache && StatementCache::keepable(sql)) {
        m_session = m_cache->session();
        m_query = m_cache->take(sql);
        // Set on a miss too, so that the statement prepared below enters the cache at release(). A
        // hit is already prepared and returns at once.
        m_kept = true;
        if (m_query)
            return;
    }
    m_query = newStatement();
    if (m_cache)
        m_cache->settle(this); // preparing is a statement of its own on PostgreSQL
    if (!m_query->prepare(sql)) {
        const QString error = errorText(m_query->lastError());
        // A statement that failed to prepare must not reach the cache, so both the statement and
        // the mark are dropped, after its error was read.
        m_query.reset();
        m_kept = false;
        reportLost(m_db, error);
        throw DatabaseError(error);
    }
    if (m_kept)
        m_cache->notePrepared();
}

void DbQuery::bind(const QString &name, const QVariant &value) {
    // Values are reduced to forms that both engines take: a typed null becomes a plain Null, true
    // becomes 1, and the QDate 2024-03-05 becomes "2024-03-05 00:00:00" where that day starts at
    // midnight.
    QVariant bound = value;
    if (!value.isValid() || value.isNull())
        bound = QVariant();
    else if (value.typeId() == QMetaType::QDateTime)
        bound = dateText(value.toDateTime());
    else if (value.typeId() == QMetaType::QDate)
        bound = dateText(value.toDate().startOfDay());
    else if (value.typeId() == QMetaType::Bool)
        bound = value.toBool() ? 1 : 0;
    if (!m_query)
        m_query = newStatement();
    m_query->bindValue(QLatin1Char(':') + name, bound);
    // Names are listed once however often a statement is bound again, and only for a lent one,
    // since giveBack() is what uses them.
    if (m_kept && !m_bound.contains(name))
        m_bound.append(name);
}

void DbQuery::exec() {
    if (!m_query)
        m_query = newStatement();
    if (m_cache)
        m_cache->settle(this);
    m_record = QSqlRecord();
    // Rows buffered from an earlier run would otherwise be served by next() as if they were the
    // new result.
    m_buffered = false;
    m_rows.clear();
    m_row = -1;
    if (const Observer observer = s_observer.load(std::memory_order_relaxed))
        observer(*m_query);
    if (!m_query->exec())
        failed();
    executed();
}

void DbQuery::failed() {
    const QString error = errorText(m_query->lastError());
    if (m_cache)
        m_cache->finishStatement(); // so that the transaction shows it failed
    reportLost(m_db, error);
    throw DatabaseError(error);
}

void DbQuery::exec(const QString &sql) {
    StatementCache *cache = StatementCache::of(m_db);
    // Preparing costs an extra statement on PostgreSQL, so it is left for text that repeats.
    if (cache && StatementCache::keepable(sql) && cache->ranBefore(sql)) {
        prepare(sql);
        exec();
        return;
    }
    // Once, or a statement the server does not prepare (transaction control, settings): sent as it is.
    release();
    m_sql = sql;
    m_cache = cache;
    m_query = newStatement();
    if (m_cache)
        m_cache->settle(this);
    // The outcome is held until the observer has run, so that failed statements are reported to it
    // as well.
    const bool ok = m_query->exec(sql);
    if (const Observer observer = s_observer.load(std::memory_order_relaxed))
        observer(*m_query);
    if (!ok)
        failed();
    executed();
}

void DbQuery::executed() {
    m_record = m_query->record();
    // PostgreSQL streams the rows: until they are read no other statement may run on the connection.
    if (m_cache && m_engine == Engine::Postgres && m_query->isSelect() && m_query->isActive())
        m_cache->setStreaming(this);
}

void DbQuery::readRest() {
    if (m_buffered || !m_query)
        return;
    const int columns = m_record.count();
    QVector<QVector<QVariant>> rows;
    // Copies the raw values; value() normalises them later, so buffered and streamed rows read
    // alike.
    const auto keep = [&] {
        QVector<QVariant> row(columns);
        for (int i = 0; i < columns; ++i)
            row[i] = m_query->value(i);
        rows.append(std::move(row));
    };
    int row = -1;
    // A forward-only result cannot go back, so the row the reader stands on is saved first.
    // Standing on row 2 of 5, the buffer holds rows 2 to 5 with m_row 0, and the following next()
    // gives row 3. Before the first next(), m_row stays -1.
    if (m_query->isValid()) {
        keep();
        row = 0;
    }
    while (m_query->next())
        keep();
    m_rows = std::move(rows);
    m_row = row;
    m_buffered = true;
}

bool DbQuery::next() {
    if (m_buffered) {
        if (m_row + 1 < int(m_rows.size())) {
            ++m_row;
            return true;
        }
        // Parked past the last row, so that value() gives an invalid QVariant instead of repeating
        // that row.
        m_row = int(m_rows.size());
        return false;
    }
    if (!m_query)
        return false;
    const bool more = m_query->next();
    // With the last row read the connection is free for other statements.
    if (!more && m_cache)
        m_cache->endStreaming(this);
    return more;
}

QVariant DbQuery::value(const QString &column) const {
    // m_record is filled only after a successful run; before that it is empty and every name
    // throws.
    const int index = m_record.indexOf(column);
    if (index < 0)
        throw DatabaseError(QStringLiteral("Campo %1 não encontrado.").arg(column));
    return value(index);
}

QVariant DbQuery::value(int index) const {
    if (m_buffered) {
        if (m_row < 0 || m_row >= int(m_rows.size()) || index < 0 || index >= int(m_rows.at(m_row).size()))
            return {};
        return normalise(m_rows.at(m_row).at(index));
    }
    return m_query ? normalise(m_query->value(index)) : QVariant();
}

bool DbQuery::hasColumn(const QString &column) const {
    return m_record.indexOf(column) >= 0;
}

int DbQuery::columnCount() const {
    return m_record.count();
}

QString DbQuery::columnName(int index) const {
    return m_record.fieldName(index);
}

int DbQuery::rowsAffected() const {
    // Without a statement the answer is 0; QSqlQuery itself gives -1 when the number cannot be
    // determined.
    return m_query ? m_query->numRowsAffected() : 0;
}

QString DbQuery::dateText(const QDateTime &value) {
    // Milliseconds are dropped and a UTC value is shifted: 12:00 UTC on a station at UTC-3 is
    // written as 09:00:00. The fixed width makes text order the same as time order.
    return value.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QVariant DbQuery::normalise(const QVariant &raw) const {
    if (!raw.isValid() || raw.isNull())
        return {};
    switch (raw.typeId()) {
    case QMetaType::QDate:
        return raw.toDate().startOfDay();
    case QMetaType::QDateTime: {
        QDateTime dt = raw.toDateTime();
        // Relabels without shifting: 10:00 delivered as UTC stays 10:00, now local, which matches
        // dateText() writing local clock time.
        dt.setTimeSpec(Qt::LocalTime);
        return dt;
    }
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return raw.toLongLong();
    case QMetaType::Float:
        return raw.toDouble();
    case QMetaType::QString:
        // SQLite has no date type, so text of exactly the dateText() form is read back as a
        // date-time. The length test spares other text the regular expression.
        if (m_engine == Engine::Sqlite) {
            static const QRegularExpression dateForm(
                QStringLiteral(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}$)"));
            const QString text = raw.toString();
            if (text.size() == 19 && dateForm.match(text).hasMatch())
                return QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        }
        return raw;
    default:
        return raw;
    }
}
