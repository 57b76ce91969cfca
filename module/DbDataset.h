#pragma once

#include <QHash>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

// The rows of a query kept in memory with a current row, for windows and the reading thread that
// read "the current line" or "the current parameters" while the query stays open. Opening runs on
// the calling thread's connection; reads and re-opens from different threads are serialised.
class DbDataset {
public:
    explicit DbDataset(const QString &sql = QString());

    void setSql(const QString &sql);
    void bind(const QString &name, const QVariant &value);
    // Runs the statement with the bound parameters; the first row becomes current. Throws DatabaseError.
    void open();
    void close();
    bool isOpen() const;

    int rowCount() const;
    bool isEmpty() const { return rowCount() == 0; }
    int currentRow() const;
    void setCurrentRow(int row);
    // The first row whose column equals the value; -1 when none.
    int locate(const QString &column, const QVariant &value) const;

    // Of the current row; an invalid QVariant for Null or when there is no current row.
    QVariant value(const QString &column) const;
    QVariant value(int row, const QString &column) const;
    QStringList columns() const;

private:
    int indexOf(const QString &column) const;

    mutable QMutex m_mutex;
    QString m_sql;
    QHash<QString, QVariant> m_params;
    QStringList m_columns;
    QHash<QString, int> m_index; // lower-case name to position
    QVector<QVector<QVariant>> m_rows;
    int m_current = -1;
    bool m_open = false;
};
