#include "WindowPrinter.h"

#include <QAbstractItemModel>
#include <QColor>
#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QTableView>

namespace {

QString colourName(const QVariant &background) {
    if (!background.isValid())
        return QStringLiteral("      ");
    const QColor c = background.value<QColor>();
    if (c == QColor(255, 255, 128))
        return QStringLiteral("AMARELO");
    if (c == QColor(255, 117, 117))
        return QStringLiteral("VERMELHO");
    return c.name();
}

} // namespace

WindowPrinter::WindowPrinter(QWidget *window, QTextStream &out, QObject *parent)
    : QObject(parent), m_window(window), m_out(out) {
    watchGrid();
}

void WindowPrinter::watchGrid() {
    auto *grid = m_window->findChild<QTableView *>(QStringLiteral("cxGrid1"));
    if (!grid || !grid->model())
        return;
    // The log is reloaded whole after each cycle; print the rows newer than the last one printed.
    connect(grid->model(), &QAbstractItemModel::modelReset, this, [this, grid] {
        QAbstractItemModel *model = grid->model();
        int newer = 0;
        while (newer < model->rowCount() && m_printedTopId >= 0 &&
               model->index(newer, 0).data(Qt::UserRole).toInt() > m_printedTopId)
            ++newer;
        if (m_printedTopId >= 0 && newer > 0)
            printRows(0, newer - 1);
    });
}

void WindowPrinter::printAll() {
    if (!m_window)
        return;
    auto *lines = m_window->findChild<QComboBox *>(QStringLiteral("DBLookupComboBox1"));
    auto *date = m_window->findChild<QDateEdit *>(QStringLiteral("cxDateEdit1"));
    auto *station = m_window->findChild<QLineEdit *>(QStringLiteral("edtestacao"));
    auto *status = m_window->findChild<QLineEdit *>(QStringLiteral("edtprogresso"));
    auto *grid = m_window->findChild<QTableView *>(QStringLiteral("cxGrid1"));
    m_out << m_window->windowTitle() << "\n";
    m_out << "Linha de Produção:";
    for (int i = 0; lines && i < lines->count(); ++i)
        m_out << (i == lines->currentIndex() ? " [" : " ") << lines->itemText(i)
              << (i == lines->currentIndex() ? "]" : "");
    m_out << "\nData de Produção: " << (date ? date->text() : QString()) << "\n";
    m_out << "Estação de Trabalho: " << (station ? station->text() : QString()) << "\n";
    m_out << "Situação: " << (status ? status->text() : QString()) << "\n";
    if (grid && grid->model()) {
        QAbstractItemModel *model = grid->model();
        QStringList header;
        for (int c = 0; c < model->columnCount(); ++c)
            header << model->headerData(c, Qt::Horizontal).toString();
        m_out << "Registros (" << model->rowCount() << "): " << header.join(QStringLiteral(" | ")) << "\n";
        printRows(0, model->rowCount() - 1);
    }
    m_out.flush();
}

void WindowPrinter::printRows(int first, int last) {
    auto *grid = m_window->findChild<QTableView *>(QStringLiteral("cxGrid1"));
    QAbstractItemModel *model = grid->model();
    for (int r = first; r <= last; ++r) {
        QStringList cells;
        for (int c = 0; c < model->columnCount(); ++c)
            cells << model->index(r, c).data().toString();
        m_out << colourName(model->index(r, 0).data(Qt::BackgroundRole)) << " "
              << cells.join(QStringLiteral(" | ")) << "\n";
    }
    if (model->rowCount() > 0)
        m_printedTopId = model->index(0, 0).data(Qt::UserRole).toInt();
    m_out.flush();
}
