/*
 * Keeps the production log of one day and line in memory and serves it to a Qt view. A whole read
 * replaces the rows and later reads fetch just the ids above the highest one seen, so reload must
 * succeed before appendNew does anything. Both paths store rows through take, oldest first, so
 * that stored positions stay valid while the log grows, and value turns a view row into a stored
 * one for the display methods. After an append, followPreLabels carries changed net weights back
 * to older rows.
 */
#include "ProductionLogModel.h"

#include "StationQueries.h"

#include <QDateTime>
#include <QLocale>

// Built on the first call and shared afterwards, so the reference stays valid. The order here is
// the column order of the view, and a field that matches no dataset column, ignoring case, gives
// blank cells.
const QList<ProductionLogModel::Column> &ProductionLogModel::columns() {
    static const QList<Column> list = {
        {QStringLiteral("Registro"), QStringLiteral("data_criacao"), 145, false, false},
        {QStringLiteral("Serial"), QStringLiteral("id_pre_etiqueta"), 64, false, false},
        {QStringLiteral("Produto"), QStringLiteral("codigo_produto"), 66, false, false},
        {QStringLiteral("Descrição"), QStringLiteral("descproduto"), 250, false, false},
        {QStringLiteral("Peso Bruto"), QStringLiteral("peso"), 79, true, true},
        {QStringLiteral("Tara"), QStringLiteral("tara"), 56, true, true},
        {QStringLiteral("Peso Liquido"), QStringLiteral("peso_liquido"), 79, true, true},
        {QStringLiteral("Qtd"), QStringLiteral("qtd_pecas"), 49, false, true},
        {QStringLiteral("OP"), QStringLiteral("op"), 80, false, true},
        {QStringLiteral("Número"), QStringLiteral("numero_caixa"), 98, false, false},
        {QStringLiteral("Mensagem"), QStringLiteral("mensagem"), 400, false, false},
    };
    return list;
}

ProductionLogModel::ProductionLogModel(QObject *parent)
    : QAbstractTableModel(parent), m_table(StationQueries::mainTable()),
      m_newer(StationQueries::mainTableAbove()) {}

// Callers open the dataset first and put the call between the model's reset or insert signals, as
// none is emitted here.
int ProductionLogModel::take(const DbDataset &rows) {
    const QStringList names = rows.columns();
    // Positions are learnt from the first dataset and then kept, so both statements must return
    // the same columns in the same order.
    if (m_index.isEmpty())
        for (int i = 0; i < names.size(); ++i)
            m_index.insert(names.at(i).toLower(), i);
    // The statement gives newest first; the store keeps oldest first.
    const int n = rows.rowCount();
    for (int r = n - 1; r >= 0; --r) {
        QVector<QVariant> row(names.size());
        for (int c = 0; c < names.size(); ++c)
            row[c] = rows.value(r, names.at(c));
        m_lastId =
            qMax(m_lastId, row.value(m_index.value(QStringLiteral("id_producao_automatica"))).toLongLong());
        const QVariant pre = row.value(m_index.value(QStringLiteral("id_pre_etiqueta"), -1));
        const QVariant lot = row.value(m_index.value(QStringLiteral("id_lote_entrada"), -1));
        if (!pre.isNull() && pre.isValid() && (lot.isNull() || !lot.isValid()))
            m_withoutLot.insert(pre.toLongLong(), int(m_rows.size()));
        m_rows.append(std::move(row));
    }
    return n;
}

// The state is emptied before the query runs, so a failed open leaves an empty model that is not
// loaded: holds answers false and appendNew returns at once until a later reload succeeds.
void ProductionLogModel::reload(const QDate &day, qlonglong idLinhaProducao) {
    beginResetModel();
    m_rows.clear();
    m_withoutLot.clear();
    m_lastId = 0;
    m_loaded = false;
    m_table.close();
    m_table.bind(QStringLiteral("data_criacao"), day);
    m_table.bind(QStringLiteral("id_linha_producao"), idLinhaProducao);
    try {
        ++m_fetches;
        m_table.open();
    } catch (...) {
        endResetModel();
        throw;
    }
    m_lastFetched = take(m_table);
    m_lastBoundId = -1;
    m_table.close();
    m_day = day;
    m_line = idLinhaProducao;
    m_loaded = true;
    endResetModel();
}

// With 40 rows held and last id 900, three rows with ids 901 to 903 become model rows 0 to 2 and
// take stored positions 40 to 42. A day that was empty at reload has last id 0, so its first rows
// come in here as well.
void ProductionLogModel::appendNew() {
    if (!m_loaded)
        return;
    m_newer.bind(QStringLiteral("data_criacao"), m_day);
    m_newer.bind(QStringLiteral("id_linha_producao"), m_line);
    m_newer.bind(QStringLiteral("ultimo_id"), m_lastId);
    m_lastBoundId = m_lastId;
    ++m_fetches;
    m_newer.open();
    const int n = m_newer.rowCount();
    m_lastFetched = n;
    if (n > 0) {
        const int firstNew = int(m_rows.size());
        beginInsertRows(QModelIndex(), 0, n - 1);
        take(m_newer);
        endInsertRows();
        // Runs after endInsertRows, because the dataChanged it emits names rows by the new row
        // count.
        followPreLabels(firstNew);
    }
    m_newer.close();
}

// Goes through the new rows oldest first, so when two of them share a pre-label the later weight
// is the one that stays.
void ProductionLogModel::followPreLabels(int firstNew) {
    const auto pre = m_index.constFind(QStringLiteral("id_pre_etiqueta"));
    const auto own = m_index.constFind(QStringLiteral("peso_pre_etiqueta"));
    const auto shown = m_index.constFind(QStringLiteral("peso_liquido"));
    if (pre == m_index.cend() || own == m_index.cend() || shown == m_index.cend())
        return;
    int column = -1;
    for (int c = 0; c < columns().size(); ++c)
        if (columns().at(c).field == QLatin1String("peso_liquido"))
            column = c;
    for (int i = firstNew; i < m_rows.size(); ++i) {
        const QVariant id = m_rows.at(i).value(*pre);
        if (id.isNull() || !id.isValid())
            continue;
        const QVariant weight = m_rows.at(i).value(*own);
        for (auto it = m_withoutLot.constFind(id.toLongLong());
             it != m_withoutLot.cend() && it.key() == id.toLongLong(); ++it) {
            const int r = it.value();
            if (r >= firstNew || m_rows.at(r).value(*shown) == weight)
                continue;
            m_rows[r][*shown] = weight;
            m_rows[r][*own] = weight;
            // With 12 rows held, stored row 4 is model row 12 - 1 - 4 = 7.
            const QModelIndex cell = index(int(m_rows.size()) - 1 - r, column);
            emit dataChanged(cell, cell, {Qt::DisplayRole});
        }
    }
}

// A row out of range, an unknown field and an SQL null all come back as an invalid QVariant, so
// callers need one test.
QVariant ProductionLogModel::value(int row, const QString &field) const {
    if (row < 0 || row >= m_rows.size())
        return {};
    const auto it = m_index.constFind(field.toLower());
    if (it == m_index.cend())
        return {};
    const QVariant v = m_rows.at(m_rows.size() - 1 - row).value(*it);
    return v.isNull() ? QVariant() : v;
}

int ProductionLogModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : int(m_rows.size());
}

int ProductionLogModel::columnCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : int(columns().size());
}

QString ProductionLogModel::displayText(int row, int column) const {
    const Column &c = columns().at(column);
    const QVariant v = value(row, c.field);
    if (!v.isValid())
        return {};
    if (c.weight) {
        // Brazilian separators whatever the system locale is: 1234.5 becomes 1.234,500.
        const QLocale brazil(QLocale::Portuguese, QLocale::Brazil);
        return brazil.toString(v.toDouble(), 'f', 3);
    }
    if (v.typeId() == QMetaType::QDateTime)
        return v.toDateTime().toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"));
    return v.toString();
}

LogRowKind ProductionLogModel::rowKind(int row) const {
    return logRowKind(value(row, QStringLiteral("mensagem")));
}

QVariant ProductionLogModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid())
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return displayText(index.row(), index.column());
    case RowKindRole:
        return int(rowKind(index.row()));
    case Qt::TextAlignmentRole:
        return columns().at(index.column()).rightHeader ? QVariant(Qt::AlignRight | Qt::AlignVCenter)
                                                        : QVariant();
    case IdRole:
        return value(index.row(), QStringLiteral("id_producao_automatica"));
    default:
        return {};
    }
}

QVariant ProductionLogModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal)
        return {};
    if (role == Qt::DisplayRole)
        return columns().at(section).caption;
    if (role == Qt::TextAlignmentRole)
        return columns().at(section).rightHeader ? QVariant(Qt::AlignRight | Qt::AlignVCenter) : QVariant();
    return {};
}
