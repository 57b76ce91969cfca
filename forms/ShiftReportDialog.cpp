/*
 * Shows one production day of a line as three charts and a table, all drawn from m_report, which
 * print() also hands to the preview. The constructor only builds the widgets and reads no data, so
 * reload() has to be called to fill them. After that, a new date or line runs reload(), which
 * loads the data, refills the product list and redraws the four views. A new product redraws just
 * the weight histogram, from the data already loaded.
 */
#include "ShiftReportDialog.h"

#include "U_Preview.h"
#include "module/ExceptionHandler.h"
#include "module/U_ORVEX.h"

#include <QAreaSeries>
#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineSeries>
#include <QLocale>
#include <QPushButton>
#include <QTableWidget>
#include <QValueAxis>
#include <algorithm>

namespace {

using namespace ShiftColours;

// Uses the Brazilian format whatever the system locale: 1234.5 gives "1.234,500".
QString kg(double value) {
    return QLocale(QLocale::Portuguese, QLocale::Brazil).toString(value, 'f', 3);
}

QChartView *chartView(QWidget *parent) {
    auto *view = new QChartView(parent);
    view->setRenderHint(QPainter::Antialiasing);
    view->setMinimumSize(420, 260);
    return view;
}

// A fresh chart with the title, in place of the view's last one.
QChart *freshChart(QChartView *view, const QString &title) {
    auto *chart = new QChart;
    chart->setTitle(title);
    chart->legend()->setAlignment(Qt::AlignBottom);
    chart->setMargins(QMargins(4, 4, 4, 4));
    // setChart() hands the previous chart back to the caller without deleting it, so it is deleted
    // here, with its series and axes, once the view no longer uses it.
    QChart *old = view->chart();
    view->setChart(chart);
    delete old;
    return chart;
}

// A count axis with whole-number ticks and room above the highest bar for its label.
QValueAxis *countAxis(QChart *chart, int top) {
    const int step = shiftAxisStep(top);
    // The next multiple of the step strictly above top: with top 20 and a step of 5, max is 25 and
    // six ticks fall on 0 to 25. The step must be at least 1, also for a top of 0, since it
    // divides here.
    const int max = (top / step + 1) * step;
    auto *axis = new QValueAxis;
    axis->setRange(0, max);
    axis->setTickCount(max / step + 1);
    axis->setLabelFormat(QStringLiteral("%d"));
    chart->addAxis(axis, Qt::AlignLeft);
    return axis;
}

void labelsAbove(QAbstractBarSeries *series) {
    series->setLabelsVisible(true);
    series->setLabelsPosition(QAbstractBarSeries::LabelsOutsideEnd);
    for (QBarSet *set : series->barSets())
        set->setLabelColor(Qt::black);
}

} // namespace

ShiftReportDialog::ShiftReportDialog(const QDate &day, qint64 line,
                                     const QList<QPair<qint64, QString>> &lines, QWidget *parent)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("Relatório de Turno"));
    edtData = new QDateEdit(day.isValid() ? day : QDate::currentDate(), this);
    edtData->setObjectName(QStringLiteral("edtData"));
    edtData->setCalendarPopup(true);
    edtData->setDisplayFormat(QStringLiteral("dd/MM/yyyy"));
    cbLinha = new QComboBox(this);
    cbLinha->setObjectName(QStringLiteral("cbLinha"));
    bool every = false;
    for (const auto &[id, descricao] : lines) {
        cbLinha->addItem(descricao, id);
        every = every || id == 0;
    }
    // Id 0 stands for all lines and is added only when the caller's list lacks it. A `line` that
    // is not in the list selects the first entry, as findData() then gives -1.
    if (!every)
        cbLinha->insertItem(0, QStringLiteral("TODAS"), qint64(0));
    cbLinha->setCurrentIndex(std::max(0, cbLinha->findData(line)));
    cbProduto = new QComboBox(this);
    cbProduto->setObjectName(QStringLiteral("cbProduto"));
    lblResumo = new QLabel(this);
    btnImprimir = new QPushButton(QStringLiteral("Imprimir"), this);
    btnImprimir->setObjectName(QStringLiteral("btnImprimir"));
    btnFechar = new QPushButton(QStringLiteral("Fechar"), this);

    chHoras = chartView(this);
    chErros = chartView(this);
    chPesos = chartView(this);
    tbDoacao = new QTableWidget(0, 6, this);
    tbDoacao->setHorizontalHeaderLabels({QStringLiteral("Produto / ordem"), QStringLiteral("Caixas"),
                                         QStringLiteral("Peso padrão (kg)"), QStringLiteral("Peso real (kg)"),
                                         QStringLiteral("Doado (kg)"), QStringLiteral("Média/caixa (kg)")});
    tbDoacao->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // Has to follow the call for all columns, which would otherwise overwrite the stretch of
    // column 0.
    tbDoacao->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    tbDoacao->verticalHeader()->hide();
    tbDoacao->setWordWrap(true);
    tbDoacao->setEditTriggers(QAbstractItemView::NoEditTriggers);

    auto *top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("Data de Produção"), this));
    top->addWidget(edtData);
    top->addWidget(new QLabel(QStringLiteral("Linha de Produção"), this));
    top->addWidget(cbLinha, 1);
    top->addWidget(lblResumo, 1);
    top->addWidget(btnImprimir);
    top->addWidget(btnFechar);
    auto *weights = new QVBoxLayout;
    auto *productRow = new QHBoxLayout;
    productRow->addWidget(new QLabel(QStringLiteral("Produto"), this));
    productRow->addWidget(cbProduto, 1);
    weights->addLayout(productRow);
    weights->addWidget(chPesos, 1);
    auto *giveAway = new QVBoxLayout;
    giveAway->addWidget(new QLabel(QStringLiteral("<b>Produto doado (peso padrão)</b>"), this));
    giveAway->addWidget(tbDoacao, 1);
    auto *grid = new QGridLayout;
    grid->addWidget(chHoras, 0, 0);
    grid->addWidget(chErros, 0, 1);
    grid->addLayout(weights, 1, 0);
    grid->addLayout(giveAway, 1, 1);
    auto *root = new QVBoxLayout(this);
    root->addLayout(top);
    root->addLayout(grid, 1);

    // Qt does not support exceptions thrown out of a slot, and reload() throws when the database
    // fails, so the slots reach it through guarded().
    const auto guardedReload = [this] { guarded([this] { reload(); }); };
    // Connected after the selectors are filled, so that filling them triggers no database read.
    connect(edtData, &QDateEdit::dateChanged, this, guardedReload);
    connect(cbLinha, &QComboBox::currentIndexChanged, this, guardedReload);
    connect(cbProduto, &QComboBox::currentIndexChanged, this, [this] { showWeights(); });
    connect(btnImprimir, &QPushButton::clicked, this, [this] { guarded([this] { print(); }); });
    connect(btnFechar, &QPushButton::clicked, this, &QDialog::accept);
    resize(1200, 800);
}

ShiftReportDialog::~ShiftReportDialog() = default;

void ShiftReportDialog::reload() {
    // If load() throws, nothing has been changed yet: the earlier data and charts remain, although
    // the selectors already show the new choice.
    m_report.data = ShiftData::load(edtData->date(), cbLinha->currentData().toLongLong());
    lblResumo->setText(m_report.data.isEmpty()
                           ? QStringLiteral("Nenhuma caixa nem erro registrado nesta data.")
                           : QStringLiteral("Caixas: %1   Recusadas: %2")
                                 .arg(m_report.data.caixas())
                                 .arg(m_report.data.recusadas()));
    {
        // clear() and the first addItem() change the current index, and each would run
        // showWeights() on an unfinished list; it is called once below instead. Items go in the
        // order of pesos because showWeights() uses the combo index as the index there.
        const QSignalBlocker quiet(cbProduto);
        cbProduto->clear();
        for (const ShiftWeightGroup &g : m_report.data.pesos)
            cbProduto->addItem(QStringLiteral("%1 %2%3").arg(
                g.codigoProduto, g.descricao, g.pesoPadrao ? QStringLiteral(" (peso real)") : QString()));
    }
    showHours();
    showErrors();
    showWeights();
    showGiveAway();
}

void ShiftReportDialog::showHours() {
    QChart *chart = freshChart(chHoras, QStringLiteral("Caixas por hora"));
    auto *boxes = new QBarSet(QStringLiteral("Gravadas"));
    auto *refused = new QBarSet(QStringLiteral("Recusadas"));
    boxes->setColor(Boxes);
    refused->setColor(Refused);
    QStringList hours;
    int top = 0;
    // The two sets and the labels grow together, so position i means the same hour in each. top
    // covers both sets, so the axis fits the higher one. Hour 7 is labelled "07h".
    for (const ShiftHour &h : m_report.data.horasSeguidas()) {
        *boxes << h.caixas;
        *refused << h.erros;
        hours << QStringLiteral("%1h").arg(h.hora, 2, 10, QLatin1Char('0'));
        top = std::max({top, h.caixas, h.erros});
    }
    auto *series = new QBarSeries;
    series->append(boxes);
    series->append(refused);
    labelsAbove(series);
    chart->addSeries(series);
    auto *axisX = new QBarCategoryAxis;
    axisX->append(hours);
    chart->addAxis(axisX, Qt::AlignBottom);
    // attachAxis() works only once both the series and the axis belong to the chart.
    series->attachAxis(axisX);
    series->attachAxis(countAxis(chart, top));
}

void ShiftReportDialog::showErrors() {
    QChart *chart = freshChart(chErros, QStringLiteral("Erros por código (Pareto)"));
    auto *counts = new QBarSet(QStringLiteral("Caixas recusadas"));
    counts->setColor(Refused);
    auto *cumulative = new QLineSeries;
    cumulative->setName(QStringLiteral("% acumulado"));
    cumulative->setColor(Cumulative);
    cumulative->setPointsVisible(true);
    QStringList codes;
    int top = 0;
    for (const ShiftErrorCount &e : m_report.data.erros) {
        *counts << e.quantidade;
        // codes.size() is taken before this code is appended, so the points get x 0, 1, 2 and so
        // on, the centres of the bar categories. The order is that of data.erros; nothing is
        // sorted here.
        cumulative->append(codes.size(), e.percentualAcumulado);
        codes << (e.codigo.startsWith(QLatin1String("ERROR_")) ? e.codigo.mid(6) : e.codigo);
        top = std::max(top, e.quantidade);
    }
    auto *bars = new QBarSeries;
    bars->append(counts);
    labelsAbove(bars);
    chart->addSeries(bars);
    chart->addSeries(cumulative);
    auto *axisX = new QBarCategoryAxis;
    axisX->append(codes.isEmpty() ? QStringList{QStringLiteral("sem erros")} : codes);
    chart->addAxis(axisX, Qt::AlignBottom);
    bars->attachAxis(axisX);
    cumulative->attachAxis(axisX);
    bars->attachAxis(countAxis(chart, top));
    auto *percent = new QValueAxis;
    percent->setRange(0, 100);
    percent->setLabelFormat(QStringLiteral("%d%%"));
    chart->addAxis(percent, Qt::AlignRight);
    cumulative->attachAxis(percent);
}

void ShiftReportDialog::showWeights() {
    const int index = cbProduto->currentIndex();
    QChart *chart = freshChart(chPesos, QStringLiteral("Peso líquido das caixas"));
    // The fresh chart is already in place, so with no product the old histogram disappears and an
    // empty titled chart remains.
    if (index < 0 || index >= m_report.data.pesos.size())
        return;
    const ShiftWeightGroup &group = m_report.data.pesos[index];
    const QList<ShiftWeightBin> bins = group.bins();
    // The histogram as a filled outline of steps over the weight axis, so that the limits can
    // stand where they fall between the bins. The area does not own its outline: the chart does.
    auto *outline = new QLineSeries(chart);
    int top = 0;
    // Bins 1.0 to 1.1 with 3 boxes and 1.1 to 1.2 with 5 give the points (1.0, 0), (1.0, 3), (1.1,
    // 3), (1.1, 5), (1.2, 5), (1.2, 0). This needs at least one bin, for first() and last().
    outline->append(bins.first().inicio, 0);
    for (const ShiftWeightBin &b : bins) {
        outline->append(b.inicio, b.caixas);
        outline->append(b.fim, b.caixas);
        top = std::max(top, b.caixas);
    }
    outline->append(bins.last().fim, 0);
    auto *area = new QAreaSeries(outline);
    area->setName(QStringLiteral("Caixas"));
    area->setColor(Boxes);
    area->setBorderColor(Boxes.darker());
    chart->addSeries(area);
    auto *axisX = new QValueAxis;
    axisX->setRange(bins.first().inicio, bins.last().fim);
    // Ticks on the bins' edges, ten at most.
    axisX->setTickType(QValueAxis::TicksDynamic);
    axisX->setTickAnchor(bins.first().inicio);
    // The division rounds up: 10 bins give a tick at each edge, while 23 bins give (23 + 9) / 10 =
    // 3, a tick at every third edge.
    axisX->setTickInterval(group.binWidth() * ((bins.size() + 9) / 10));
    // Edges 0.05 kg apart need two decimals; with one, neighbouring ticks could print the same
    // number.
    axisX->setLabelFormat(group.binWidth() < 0.1 ? QStringLiteral("%.2f") : QStringLiteral("%.1f"));
    axisX->setTitleText(QStringLiteral("kg"));
    chart->addAxis(axisX, Qt::AlignBottom);
    area->attachAxis(axisX);
    QValueAxis *axisY = countAxis(chart, top);
    area->attachAxis(axisY);
    for (const auto &[limit, name] : {std::pair{group.pesoMinimo, QStringLiteral("Mínimo %1 kg")},
                                      std::pair{group.pesoMaximo, QStringLiteral("Máximo %1 kg")}}) {
        // Each limit is a vertical line of two points with the same x, reaching the top of the
        // count axis, so countAxis() must have run first. Its legend entry carries the value.
        auto *marker = new QLineSeries;
        marker->setName(name.arg(kg(limit)));
        QPen pen(Limit, 2, Qt::DashLine);
        marker->setPen(pen);
        marker->append(limit, 0);
        marker->append(limit, axisY->max());
        chart->addSeries(marker);
        marker->attachAxis(axisX);
        marker->attachAxis(axisY);
    }
}

void ShiftReportDialog::showGiveAway() {
    tbDoacao->setRowCount(0);
    const auto addRow = [this](const QString &name, const ShiftGiveAway &g, bool bold) {
        const int row = tbDoacao->rowCount();
        tbDoacao->insertRow(row);
        const QString cells[6] = {name,
                                  QString::number(g.caixas),
                                  kg(g.pesoPadraoKg),
                                  kg(g.pesoRealKg),
                                  kg(g.doadoKg()),
                                  kg(g.mediaPorCaixaKg())};
        for (int c = 0; c < 6; ++c) {
            auto *item = new QTableWidgetItem(cells[c]);
            item->setTextAlignment(c == 0 ? Qt::AlignLeft | Qt::AlignVCenter
                                          : Qt::AlignRight | Qt::AlignVCenter);
            QFont f = item->font();
            f.setBold(bold);
            item->setFont(f);
            tbDoacao->setItem(row, c, item);
        }
    };
    // Each product's bold row is followed by its own orders, matched by codigoProduto; an ordem of
    // 0 is shown as "Sem ordem".
    for (const ShiftGiveAway &product : m_report.data.doacaoPorProduto()) {
        addRow(QStringLiteral("%1 %2").arg(product.codigoProduto, product.descricao), product, true);
        for (const ShiftGiveAway &order : std::as_const(m_report.data.doacao))
            if (order.codigoProduto == product.codigoProduto)
                addRow(order.ordem ? QStringLiteral("    Ordem %1").arg(order.ordem)
                                   : QStringLiteral("    Sem ordem"),
                       order, false);
    }
    if (!m_report.data.doacao.isEmpty())
        addRow(QStringLiteral("Total"), m_report.data.doacaoTotal(), true);
    // Done last, because wrapped names need their text in place before the row heights can be
    // measured.
    tbDoacao->resizeRowsToContents();
}

void ShiftReportDialog::print() {
    if (!m_logoLoaded) {
        // Set before the attempt, so a failed load is not repeated at the next print. reload()
        // replaces only m_report.data, so a loaded logo is kept for later prints.
        m_logoLoaded = true;
        try {
            m_report.logo = LogotipoEmpresa();
        } catch (const std::exception &) {
            // The report prints without the logo.
        }
    }
    // The dialog is the parent, but unique_ptr deletes the preview when print() ends, so previews
    // do not pile up until the dialog goes away.
    auto preview = std::make_unique<TF_Preview>(this);
    preview->Execute(m_report);
}
