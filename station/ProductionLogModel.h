#pragma once

#include "module/DbDataset.h"

#include "ErrorCodes.h"

#include <QAbstractTableModel>

// The production log of the chosen day and line as the grid shows it: read-only, one row per
// cycle, newest first. IdRole gives a row's log id, RowKindRole what the row stands for (a
// LogRowKind: general error, box already used), from which a view picks its colours.
class ProductionLogModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Role { IdRole = Qt::UserRole, RowKindRole = Qt::UserRole + 1 };

    struct Column {
        QString caption;
        QString field;
        int width;
        bool weight; // shown with three decimals and thousands separators
        bool rightHeader;
    };
    static const QList<Column> &columns();

    explicit ProductionLogModel(QObject *parent = nullptr);

    // Re-reads the log of the day and line (0: every line).
    void reload(const QDate &day, qlonglong idLinhaProducao);
    const DbDataset &dataset() const { return m_table; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // What a cell shows, as text.
    QString displayText(int row, int column) const;
    LogRowKind rowKind(int row) const;

private:
    DbDataset m_table;
};
