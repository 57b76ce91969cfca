/*
 * Builds a window with a read-only grid and a footer count, and prints the rows it stands for as a
 * report. The constructor only makes the widgets, FormCreate sets the company and period texts,
 * and abreInconsistencias loads Q_Inconsistencia and copies it into the grid's model. Printing
 * reads the dataset and not the grid, so the paper shows the rows of the last opening.
 */
#include "U_ProcessarContabilizacaoInconsistencia.h"

#include "module/InconsistenciaContabil.h"
#include "module/Messages.h"
#include "module/U_ORVEX.h"
#include "reports/Reports.h"

#include <QHeaderView>
#include <QLabel>
#include <QPrinter>
#include <QStandardItemModel>
#include <QTableView>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

TF_ProcessarContabilizacaoInconsistencia::TF_ProcessarContabilizacaoInconsistencia(QWidget *parent)
    : TF_Single_Form5(parent) {
    setObjectName(QStringLiteral("F_ProcessarContabilizacaoInconsistencia"));
    setWindowTitle(QStringLiteral("Inconsistências Contábeis"));
    setWindowFlags(Qt::Window | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                   Qt::WindowCloseButtonHint);
    resize(900, 480);

    B_Imprime = new QToolButton(ToolBar1);
    B_Imprime->setObjectName(QStringLiteral("B_Imprime"));
    B_Imprime->setText(QStringLiteral("&Imprime"));
    B_Imprime->setToolTip(QStringLiteral("Imprimir o relatório"));
    ToolBar1->addWidget(B_Imprime);
    // The form is the connection's context object, so the handler can't run once the form is
    // destroyed.
    connect(B_Imprime, &QToolButton::clicked, this, [this] { B_ImprimeClick(); });

    m_model = new QStandardItemModel(this);
    // The six headings follow the order of the field names in abreInconsistencias; change both
    // lists together or values land under the wrong heading.
    m_model->setHorizontalHeaderLabels({QStringLiteral("Empresa"), QStringLiteral("Data"),
                                        QStringLiteral("Chave"), QStringLiteral("Espécie"),
                                        QStringLiteral("Documento"), QStringLiteral("Descrição")});
    cxGrid1 = new QTableView(AreaCliente);
    cxGrid1->setObjectName(QStringLiteral("cxGrid1"));
    cxGrid1->setModel(m_model);
    // The cells hold text copied from the dataset, so an edit here would never reach it.
    cxGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    cxGrid1->horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
    cxGrid1->horizontalHeader()->setStretchLastSection(true);
    Rodape = new QLabel(AreaCliente);
    Rodape->setObjectName(QStringLiteral("Rodape"));
    auto *layout = new QVBoxLayout(AreaCliente);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->addWidget(cxGrid1, 1);
    layout->addWidget(Rodape);
}

void TF_ProcessarContabilizacaoInconsistencia::FormCreate() {
    TF_Single_Form5::FormCreate();
    sEmpresaContabil = NomeEmpresa(EmpresaAtual().toDouble());
    // The day is read once, when the form is created, and used for both ends of the period. The
    // text is only a heading for the report: abreInconsistencias does not filter by it.
    const QString hoje = DataHoraServidor().date().toString(QStringLiteral("dd/MM/yyyy"));
    sPeriodoContabil = hoje + QStringLiteral(" a ") + hoje;
}

void TF_ProcessarContabilizacaoInconsistencia::FormShow() {
    TF_Single_Form5::FormShow();
}

void TF_ProcessarContabilizacaoInconsistencia::abreInconsistencias() {
    InconsistenciaContabil::abre(Q_Inconsistencia);
    // Drops the old rows but keeps the column headings, which clear() would remove too. Without
    // this a second call would append the list again.
    m_model->removeRows(0, m_model->rowCount());
    const QStringList columns = {QStringLiteral("CODIGO_EMPRESA"), QStringLiteral("DATA"),
                                 QStringLiteral("CHAVE"),          QStringLiteral("ESPECIE"),
                                 QStringLiteral("DOCUMENTO"),      QStringLiteral("DESCRICAO")};
    for (int r = 0; r < Q_Inconsistencia.rowCount(); ++r) {
        QList<QStandardItem *> items;
        for (const QString &column : columns) {
            const QVariant v = Q_Inconsistencia.value(r, column);
            // Only a QDateTime gets the day-first form, without its time; other types take
            // QVariant's own text.
            const QString text = v.typeId() == QMetaType::QDateTime
                                     ? v.toDateTime().toString(QStringLiteral("dd/MM/yyyy"))
                                     : v.toString();
            items.append(new QStandardItem(text));
        }
        // The model takes ownership of the items.
        m_model->appendRow(items);
    }
    Rodape->setText(totalText());
}

QString TF_ProcessarContabilizacaoInconsistencia::totalText() const {
    // The form's locale groups the digits: with Brazilian settings 1234 rows give "Total:1.234".
    return QStringLiteral("Total:") + locale().toString(Q_Inconsistencia.rowCount());
}

void TF_ProcessarContabilizacaoInconsistencia::B_ImprimeClick() {
    InconsistencyReport report;
    report.rows = InconsistencyReport::rowsOf(Q_Inconsistencia);
    report.empresa = sEmpresaContabil;
    report.periodo = sPeriodoContabil;
    // Straight to the default printer, as the list is printed at the plant.
    QPrinter printer;
    // An empty name means that no default printer was found, so the user is told before any
    // printing is tried.
    if (printer.printerName().isEmpty()) {
        Messages::show(MessageKind::Error, windowTitle(),
                       QStringLiteral("Nenhuma impressora disponível: o relatório não foi impresso."));
        return;
    }
    if (!report.print(printer))
        Messages::show(MessageKind::Error, windowTitle(),
                       QStringLiteral("Não foi possível imprimir o relatório na impressora %1.")
                           .arg(printer.printerName()));
}
