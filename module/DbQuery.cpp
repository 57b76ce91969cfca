#include "DbQuery.h"

#include "AppError.h"
#include "Database.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlRecord>

namespace {

QString errorText(const QSqlError &error) {
    const QString db = error.databaseText().trimmed();
    return db.isEmpty() ? error.text().trimmed() : db;
}

} // namespace

DbQuery::DbQuery() : DbQuery(Database::forThread()) {}

DbQuery::DbQuery(const QSqlDatabase &db) : m_db(db), m_query(db), m_engine(Database::engine(db)) {
    m_query.setForwardOnly(true);
    m_query.setNumericalPrecisionPolicy(QSql::LowPrecisionDouble);
}

void DbQuery::prepare(const QString &sql) {
    m_sql = sql;
    m_query.finish();
    if (!m_query.prepare(sql))
        throw DatabaseError(errorText(m_query.lastError()));
}

void DbQuery::bind(const QString &name, const QVariant &value) {
    QVariant bound = value;
    if (!value.isValid() || value.isNull())
        bound = QVariant();
    else if (value.typeId() == QMetaType::QDateTime)
        bound = dateText(value.toDateTime());
    else if (value.typeId() == QMetaType::QDate)
        bound = dateText(value.toDate().startOfDay());
    else if (value.typeId() == QMetaType::Bool)
        bound = value.toBool() ? 1 : 0;
    m_query.bindValue(QLatin1Char(':') + name, bound);
}

void DbQuery::exec() {
    if (const Observer observer = s_observer.load(std::memory_order_relaxed))
        observer(m_query);
    if (!m_query.exec())
        throw DatabaseError(errorText(m_query.lastError()));
}

void DbQuery::exec(const QString &sql) {
    prepare(sql);
    exec();
}

bool DbQuery::next() {
    return m_query.next();
}

QVariant DbQuery::value(const QString &column) const {
    const int index = m_query.record().indexOf(column);
    if (index < 0)
        throw DatabaseError(QStringLiteral("Campo %1 não encontrado.").arg(column));
    return value(index);
}

QVariant DbQuery::value(int index) const {
    return normalise(m_query.value(index));
}

bool DbQuery::hasColumn(const QString &column) const {
    return m_query.record().indexOf(column) >= 0;
}

int DbQuery::columnCount() const {
    return m_query.record().count();
}

QString DbQuery::columnName(int index) const {
    return m_query.record().fieldName(index);
}

int DbQuery::rowsAffected() const {
    return m_query.numRowsAffected();
}

QString DbQuery::dateText(const QDateTime &value) {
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
