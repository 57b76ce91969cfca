/*
 * Writes the station's state to a text stream: a full snapshot on request, then new log rows and
 * status changes as signals arrive from the state and its log model. Snapshot, insertions and
 * reloads share one row printer, which remembers the id of the log's top row. The reload handler
 * compares ids with that mark to tell new rows from printed ones, and while the mark is still -1
 * it prints nothing.
 */
#include "WindowPrinter.h"

#include "station/StationState.h"

namespace {

QString kindName(LogRowKind kind) {
    switch (kind) {
    case LogRowKind::BoxAlreadyUsed:
        return QStringLiteral("AMARELO ");
    case LogRowKind::GeneralError:
        return QStringLiteral("VERMELHO");
    case LogRowKind::None:
        break;
    }
    // As wide as the two words above (eight characters), so that the cells of all rows start in
    // the same column.
    return QStringLiteral("        ");
}

} // namespace

// The stream is kept by reference and has to outlive this object. A window without a StationState
// among its children leaves nothing connected, and printAll() then returns at once.
WindowPrinter::WindowPrinter(QWidget *window, QTextStream &out, QObject *parent)
    : QObject(parent), m_window(window), m_state(window->findChild<StationState *>()), m_out(out) {
    if (!m_state)
        return;
    // A reload of the log prints the rows newer than the last one printed.
    ProductionLogModel *model = &m_state->MainTable;
    connect(model, &QAbstractItemModel::modelReset, this, [this, model] {
        int newer = 0;
        // Counting from the top stops at the first id not above the mark: with 40 printed last,
        // ids 43, 42, 40, 39 give two new rows, 0 and 1.
        while (newer < model->rowCount() && m_printedTopId >= 0 &&
               model->index(newer, 0).data(ProductionLogModel::IdRole).toInt() > m_printedTopId)
            ++newer;
        if (m_printedTopId >= 0 && newer > 0)
            printRows(0, newer - 1);
    });
    // New rows of the log come on top.
    connect(model, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex &, int first, int last) { printRows(first, last); });
    // Qt::endl flushes, so a status change shows at once even when the output is a pipe.
    connect(m_state, &StationState::statusTextChanged, this,
            [this](const QString &text) { m_out << "Situação: " << text << Qt::endl; });
}

void WindowPrinter::printAll() {
    if (!m_window || !m_state)
        return;
    const DbDataset &lines = m_state->Q_Empresa;
    m_out << m_window->windowTitle() << "\n";
    m_out << "Linha de Produção:";
    for (int i = 0; i < lines.rowCount(); ++i) {
        const bool current = i == lines.currentRow();
        m_out << (current ? " [" : " ") << lines.value(i, QStringLiteral("descricao")).toString()
              << (current ? "]" : "");
    }
    const QDate day = m_state->productionDate();
    m_out << "\nData de Produção: "
          << (day.isValid() ? day.toString(QStringLiteral("dd/MM/yyyy")) : QString()) << "\n";
    m_out << "Estação de Trabalho: " << m_state->stationName() << "\n";
    m_out << "Situação: " << m_state->statusText() << "\n";
    const ProductionLogModel &model = m_state->MainTable;
    QStringList header;
    for (int c = 0; c < model.columnCount(); ++c)
        header << model.headerData(c, Qt::Horizontal).toString();
    m_out << "Registros (" << model.rowCount() << "): " << header.join(QStringLiteral(" | ")) << "\n";
    // An empty log gives the range 0 to -1, which prints no row.
    printRows(0, model.rowCount() - 1);
    m_out.flush();
}

void WindowPrinter::printRows(int first, int last) {
    const ProductionLogModel &model = m_state->MainTable;
    for (int r = first; r <= last; ++r) {
        QStringList cells;
        for (int c = 0; c < model.columnCount(); ++c)
            cells << model.displayText(r, c);
        m_out << kindName(model.rowKind(r)) << " " << cells.join(QStringLiteral(" | ")) << "\n";
    }
    // Row 0 is read whatever range was printed, so the mark follows the top of the log and not
    // `last`.
    if (model.rowCount() > 0)
        m_printedTopId = model.index(0, 0).data(ProductionLogModel::IdRole).toInt();
    m_out.flush();
}
