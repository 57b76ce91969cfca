#pragma once

#include "module/DbDataset.h"

#include <QAbstractTableModel>
#include <QColor>

// The production log of the chosen day and line as the grid shows it: read-only, one row per
// cycle, newest first, every cell of a failed cycle on its error colour. Qt::UserRole gives a
// row's log id.
class ProductionLogModel : public QAbstractTableModel {
    Q_OBJECT
public:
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

    void setErrorColours(const QColor &generalError, const QColor &boxAlreadyUsed);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // What a cell shows, as text.
    QString displayText(int row, int column) const;
    // The background of a row, invalid when it keeps the grid's own.
    QColor rowBackground(int row) const;

private:
    DbDataset m_table;
    QColor m_generalError;
    QColor m_boxAlreadyUsed;
};
