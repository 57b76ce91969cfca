#include "ProductionLogModel.h"

#include "StationQueries.h"

#include <QDateTime>
#include <QLocale>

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
    : QAbstractTableModel(parent), m_table(StationQueries::mainTable()) {}

void ProductionLogModel::reload(const QDate &day, qlonglong idLinhaProducao) {
    beginResetModel();
    m_table.close();
    m_table.bind(QStringLiteral("data_criacao"), day);
    m_table.bind(QStringLiteral("id_linha_producao"), idLinhaProducao);
    try {
        m_table.open();
    } catch (...) {
        endResetModel();
        throw;
    }
    endResetModel();
}

int ProductionLogModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : m_table.rowCount();
}

int ProductionLogModel::columnCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : int(columns().size());
}

QString ProductionLogModel::displayText(int row, int column) const {
    const Column &c = columns().at(column);
    const QVariant v = m_table.value(row, c.field);
    if (!v.isValid())
        return {};
    if (c.weight) {
        const QLocale brazil(QLocale::Portuguese, QLocale::Brazil);
        return brazil.toString(v.toDouble(), 'f', 3);
    }
    if (v.typeId() == QMetaType::QDateTime)
        return v.toDateTime().toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"));
    return v.toString();
}

LogRowKind ProductionLogModel::rowKind(int row) const {
    return logRowKind(m_table.value(row, QStringLiteral("mensagem")));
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
        return m_table.value(index.row(), QStringLiteral("id_producao_automatica"));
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
