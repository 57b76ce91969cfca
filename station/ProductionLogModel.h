#pragma once

#include "module/DbDataset.h"

#include "ErrorCodes.h"

#include <QAbstractTableModel>
#include <QDate>
#include <QMultiHash>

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
    // Reads only the rows written since the last read (ids above the last seen) and puts them on
    // top; nothing when nothing was read yet. The cost follows the new rows, not the day. A row
    // without lot entry shows its pre-label's net weight, which a later box of that pre-label may
    // change: the new rows bring it, and the older rows of their pre-labels take it.
    void appendNew();
    // Whether the rows held are those of this day and line.
    bool holds(const QDate &day, qlonglong idLinhaProducao) const {
        return m_loaded && m_day == day && m_line == idLinhaProducao;
    }
    // Rows the last read took from the database, and the id it read above (-1: a whole reload).
    int lastFetched() const { return m_lastFetched; }
    qlonglong lastBoundId() const { return m_lastBoundId; }
    // Reads of the database so far.
    int fetches() const { return m_fetches; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // What a cell shows, as text.
    QString displayText(int row, int column) const;
    LogRowKind rowKind(int row) const;

private:
    // The dataset's rows appended to m_rows (which is oldest first); returns how many.
    int take(const DbDataset &rows);
    // The net weight the rows without lot entry of the new rows' pre-labels show.
    void followPreLabels(int firstNew);
    QVariant value(int row, const QString &field) const;

    DbDataset m_table;
    DbDataset m_newer;
    QHash<QString, int> m_index;             // lower-case column name to position
    QVector<QVector<QVariant>> m_rows;       // oldest first; row r of the model is m_rows[size - 1 - r]
    QMultiHash<qlonglong, int> m_withoutLot; // pre-label to its rows in m_rows without lot entry
    bool m_loaded = false;
    QDate m_day;
    qlonglong m_line = 0;
    qlonglong m_lastId = 0;
    int m_lastFetched = 0;
    qlonglong m_lastBoundId = -1;
    int m_fetches = 0;
};
