#include "DbDataset.h"

#include "AppError.h"
#include "DbQuery.h"

DbDataset::DbDataset(const QString &sql) : m_sql(sql) {}

void DbDataset::setSql(const QString &sql) {
    QMutexLocker lock(&m_mutex);
    m_sql = sql;
}

void DbDataset::bind(const QString &name, const QVariant &value) {
    QMutexLocker lock(&m_mutex);
    m_params.insert(name, value);
}

void DbDataset::open() {
    QString sql;
    QHash<QString, QVariant> params;
    {
        QMutexLocker lock(&m_mutex);
        sql = m_sql;
        params = m_params;
    }
    DbQuery q;
    q.prepare(sql);
    for (auto it = params.cbegin(); it != params.cend(); ++it)
        q.bind(it.key(), it.value());
    q.exec();
    QStringList columns;
    QHash<QString, int> index;
    for (int i = 0; i < q.columnCount(); ++i) {
        columns << q.columnName(i);
        index.insert(q.columnName(i).toLower(), i);
    }
    QVector<QVector<QVariant>> rows;
    while (q.next()) {
        QVector<QVariant> row(columns.size());
        for (int i = 0; i < columns.size(); ++i)
            row[i] = q.value(i);
        rows.append(std::move(row));
    }
    QMutexLocker lock(&m_mutex);
    m_columns = columns;
    m_index = index;
    m_rows = std::move(rows);
    m_current = m_rows.isEmpty() ? -1 : 0;
    m_open = true;
}

void DbDataset::close() {
    QMutexLocker lock(&m_mutex);
    m_rows.clear();
    m_current = -1;
    m_open = false;
}

bool DbDataset::isOpen() const {
    QMutexLocker lock(&m_mutex);
    return m_open;
}

int DbDataset::rowCount() const {
    QMutexLocker lock(&m_mutex);
    return int(m_rows.size());
}

int DbDataset::currentRow() const {
    QMutexLocker lock(&m_mutex);
    return m_current;
}

void DbDataset::setCurrentRow(int row) {
    QMutexLocker lock(&m_mutex);
    m_current = (row >= 0 && row < m_rows.size()) ? row : -1;
}

int DbDataset::locate(const QString &column, const QVariant &value) const {
    QMutexLocker lock(&m_mutex);
    const int i = indexOf(column);
    for (int r = 0; r < m_rows.size(); ++r)
        if (m_rows[r][i] == value)
            return r;
    return -1;
}

QVariant DbDataset::value(const QString &column) const {
    QMutexLocker lock(&m_mutex);
    const int i = indexOf(column);
    return m_current < 0 ? QVariant() : m_rows[m_current][i];
}

QVariant DbDataset::value(int row, const QString &column) const {
    QMutexLocker lock(&m_mutex);
    const int i = indexOf(column);
    return (row < 0 || row >= m_rows.size()) ? QVariant() : m_rows[row][i];
}

QStringList DbDataset::columns() const {
    QMutexLocker lock(&m_mutex);
    return m_columns;
}

int DbDataset::indexOf(const QString &column) const {
    const auto it = m_index.constFind(column.toLower());
    if (it == m_index.cend())
        throw DatabaseError(QStringLiteral("Campo %1 não encontrado.").arg(column));
    return it.value();
}
