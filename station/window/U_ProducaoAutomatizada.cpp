/*
 * Builds the station's window and ties it to `state` and `controller`: line and date selectors,
 * the production log with its label preview, the start button and the monitoring text. What the
 * operator chooses goes into `state`, a start or stop goes to `controller`, and their signals
 * bring back the status text, the button's look and new log rows. HabilitarInicio is the one place
 * that decides whether the process can be started or stopped from here, and it runs after each
 * change of line, date or running state. The first show loads lines, server date and station name
 * in that order, and automatic log reads wait until it is through.
 */
#include "U_ProducaoAutomatizada.h"

#include "LabelPreview.h"

#include "forms/ModalRun.h"
#include "forms/ShiftReportDialog.h"
#include "forms/U_Preview.h"
#include "module/ExceptionHandler.h"
#include "module/U_ORVEX.h"
#include "station/ErrorCodes.h"
#include "station/StationQueries.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QKeyEvent>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <memory>

namespace {

// edtprogressoChange compares the status with this text exactly, so a stop reported in other words
// is shown in black instead of red.
const QString kStoppedText = QStringLiteral("Parado");
const QString kStartText = QStringLiteral("Iniciar");
const QString kStopText = QStringLiteral("Parar");
// The date editor shows its minimum date as empty text: the "no date" state.
const QDate kNoDate(1899, 12, 30);

QLabel *caption(const QString &text, QWidget *parent, bool bold = false) {
    auto *label = new QLabel(text, parent);
    if (bold) {
        QFont f = label->font();
        f.setBold(true);
        label->setFont(f);
    }
    return label;
}

QFrame *colourSquare(QWidget *parent, int bgr, const QString &name) {
    auto *square = new QFrame(parent);
    square->setObjectName(name);
    square->setFixedSize(12, 12);
    // A child widget paints no background by default; without this the palette colour set below
    // would not be seen.
    square->setAutoFillBackground(true);
    QPalette p = square->palette();
    p.setColor(QPalette::Window, colourFromNumber(bgr));
    square->setPalette(p);
    return square;
}

// The grid's colours for what a row of the log stands for.
class ColouredLog : public QIdentityProxyModel {
public:
    explicit ColouredLog(QObject *parent) : QIdentityProxyModel(parent) {}
    // Answers the background role alone and passes the other roles to the log model, which
    // therefore knows a row's kind but no colours. The proxy keeps rows and columns as they are,
    // so an index of the grid matches the same cell of the log.
    QVariant data(const QModelIndex &index, int role) const override {
        if (role != Qt::BackgroundRole)
            return QIdentityProxyModel::data(index, role);
        switch (LogRowKind(QIdentityProxyModel::data(index, ProductionLogModel::RowKindRole).toInt())) {
        case LogRowKind::BoxAlreadyUsed:
            return colourFromNumber(TF_ProducaoAutomatizada::ColourBoxAlreadyUsed);
        case LogRowKind::GeneralError:
            return colourFromNumber(TF_ProducaoAutomatizada::ColourGeneralError);
        case LogRowKind::None:
            break;
        }
        // An invalid value leaves the row in the view's own colours.
        return {};
    }
};

} // namespace

QColor colourFromNumber(int bgr) {
    // Red sits in the lowest byte, the reverse of the usual RGB order: 0x0000FF gives pure red and
    // 0xFF0000 pure blue. Bits above the third byte are ignored.
    return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF);
}

TF_ProducaoAutomatizada::TF_ProducaoAutomatizada(QWidget *parent) : QDialog(parent) {
    setObjectName(QStringLiteral("F_ProducaoAutomatizada"));
    // Changing the flags of a shown window hides it, so the border icons are fixed here.
    setWindowFlags(Qt::Window | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint |
                   Qt::WindowCloseButtonHint);
    // Has to come before the connections, which need the widgets. The empty date set in there does
    // not reach the state, as dateChanged is not connected yet.
    buildLayout();

    // activated comes only from the operator's choice, not from setCurrentIndex, so showLine can
    // move the selector without selecting the line a second time. The state is changed first
    // because the two calls after it read from it.
    connect(DBLookupComboBox1, &QComboBox::activated, this, [this](int row) {
        guarded([&] {
            state.selectLine(row);
            HabilitarInicio();
            refreshGridWhenShown();
        });
    });
    connect(cxDateEdit1, &QDateEdit::dateChanged, this, [this](const QDate &day) {
        guarded([&] {
            // The editor's "no date" becomes an invalid QDate, which is what refreshGridWhenShown
            // tests. dateChanged also fires for setDate, so the server date set in FormShow takes
            // this way too.
            state.setProductionDate(day == kNoDate ? QDate() : day);
            HabilitarInicio();
            refreshGridWhenShown();
        });
    });
    connect(btnatualizar, &QToolButton::clicked, this, [this] { guarded([&] { btnatualizarClick(); }); });
    connect(btnInicio, &QPushButton::clicked, this, [this] { guarded([&] { btnInicioClick(); }); });
    connect(cbReiniciaThread, &QCheckBox::toggled, this,
            [this](bool on) { controller.setRestartOnFault(on); });
    connect(&controller, &StationController::rowsChanged, this, [this] { requestNewRows(); });
    // clicked comes from the operator only, while toggled, connected below, also follows
    // setChecked. Code that ticks the box thus turns monitoring on but has to call
    // cbMonitorarClick itself to clear the text.
    connect(cbMonitorar, &QCheckBox::clicked, this, [this] { guarded([&] { cbMonitorarClick(); }); });
    connect(edtprogresso, &QLineEdit::textChanged, this, [this] { edtprogressoChange(); });
    connect(cbMonitorar, &QCheckBox::toggled, this, [this](bool on) { state.setMonitoring(on); });
    connect(&state, &StationState::statusTextChanged, edtprogresso, &QLineEdit::setText);
    connect(&state, &StationState::runningChanged, this, [this](bool running) { showRunning(running); });
    connect(&state, &StationState::monitorLine, this,
            [this](const QString &line) { appendMonitorLine(line); });
    connect(&state, &StationState::currentLineChanged, this, [this](int row) { showLine(row); });
    state.setStatusText(edtprogresso->text());
}

TF_ProducaoAutomatizada::~TF_ProducaoAutomatizada() = default;

void TF_ProducaoAutomatizada::buildLayout() {
    resize(1137, 638);
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    auto *top = new QWidget(this);
    top->setFixedHeight(114);
    auto *topGrid = new QGridLayout(top);
    DBLookupComboBox1 = new QComboBox(top);
    DBLookupComboBox1->setObjectName(QStringLiteral("DBLookupComboBox1"));
    QFont big = DBLookupComboBox1->font();
    big.setPixelSize(20);
    DBLookupComboBox1->setFont(big);
    DBLookupComboBox1->setMinimumWidth(360);
    cxDateEdit1 = new QDateEdit(top);
    cxDateEdit1->setObjectName(QStringLiteral("cxDateEdit1"));
    cxDateEdit1->setCalendarPopup(true);
    cxDateEdit1->setDisplayFormat(QStringLiteral("dd/MM/yyyy"));
    cxDateEdit1->setMinimumDate(kNoDate);
    // A date editor cannot be empty, so the minimum date is given a blank text to show; Qt ignores
    // a special text without characters, hence the space.
    cxDateEdit1->setSpecialValueText(QStringLiteral(" "));
    cxDateEdit1->setDate(kNoDate);
    cxDateEdit1->setFont(big);
    edtestacao = new QLineEdit(top);
    edtestacao->setObjectName(QStringLiteral("edtestacao"));
    edtestacao->setReadOnly(true);
    edtestacao->setEnabled(false);
    edtestacao->setFont(big);
    edtprogresso = new QLineEdit(QStringLiteral("Parado"), top);
    edtprogresso->setObjectName(QStringLiteral("edtprogresso"));
    edtprogresso->setReadOnly(true);
    edtprogresso->setFixedSize(700, 47);
    QFont status = edtprogresso->font();
    status.setPixelSize(32);
    edtprogresso->setFont(status);
    topGrid->addWidget(caption(QStringLiteral("Linha de Produção"), top), 0, 0);
    topGrid->addWidget(caption(QStringLiteral("Data de Produção"), top), 0, 1);
    topGrid->addWidget(caption(QStringLiteral("Estação de Trabalho"), top), 0, 2);
    topGrid->addWidget(DBLookupComboBox1, 1, 0);
    topGrid->addWidget(cxDateEdit1, 1, 1);
    topGrid->addWidget(edtestacao, 1, 2);
    topGrid->addWidget(edtprogresso, 2, 0, 1, 3);
    root->addWidget(top);

    auto *middle = new QHBoxLayout;
    auto *strip = new QVBoxLayout;
    btnatualizar = new QToolButton(this);
    btnatualizar->setObjectName(QStringLiteral("btnatualizar"));
    btnatualizar->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
    btnatualizar->setToolTip(QStringLiteral("Atualizar registros"));
    btnTabelaErros = new QToolButton(this);
    btnTabelaErros->setObjectName(QStringLiteral("btnTabelaErros"));
    btnTabelaErros->setIcon(style()->standardIcon(QStyle::SP_FileDialogDetailedView));
    btnTabelaErros->setToolTip(QStringLiteral("Imprimir tabela de erros"));
    connect(btnTabelaErros, &QToolButton::clicked, this,
            [this] { guarded([this] { btnTabelaErrosClick(); }); });
    strip->addWidget(btnatualizar);
    strip->addWidget(btnTabelaErros);
    btnRelatorioTurno = new QToolButton(this);
    btnRelatorioTurno->setObjectName(QStringLiteral("btnRelatorioTurno"));
    btnRelatorioTurno->setIcon(style()->standardIcon(QStyle::SP_FileDialogContentsView));
    btnRelatorioTurno->setToolTip(QStringLiteral("Relatório de turno"));
    connect(btnRelatorioTurno, &QToolButton::clicked, this,
            [this] { guarded([this] { btnRelatorioTurnoClick(); }); });
    strip->addWidget(btnRelatorioTurno);
    strip->addStretch();
    middle->addLayout(strip);
    cxGrid1 = new QTableView(this);
    cxGrid1->setObjectName(QStringLiteral("cxGrid1"));
    // setModel does not take ownership, so the grid is made the proxy's parent and deletes it.
    cxGrid1->setModel(new ColouredLog(cxGrid1));
    static_cast<QIdentityProxyModel *>(cxGrid1->model())->setSourceModel(&state.MainTable);
    cxGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    cxGrid1->setSelectionBehavior(QAbstractItemView::SelectRows);
    cxGrid1->setWordWrap(true);
    cxGrid1->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    cxGrid1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Widths are set after the model is in place: a header without sections ignores them.
    for (int c = 0; c < ProductionLogModel::columns().size(); ++c)
        cxGrid1->setColumnWidth(c, ProductionLogModel::columns().at(c).width);
    middle->addWidget(cxGrid1, 3);
    labelPreview = new LabelPreview(state, cxGrid1, this);
    middle->addWidget(labelPreview, 1);
    root->addLayout(middle, 1);

    auto *legend = new QWidget(this);
    legend->setFixedHeight(63);
    auto *legendRow = new QHBoxLayout(legend);
    pnInicio = new QFrame(legend);
    pnInicio->setObjectName(QStringLiteral("pnInicio"));
    pnInicio->setFixedSize(124, 50);
    pnInicio->setAutoFillBackground(true);
    auto *startPanelLayout = new QVBoxLayout(pnInicio);
    startPanelLayout->setContentsMargins(0, 0, 0, 0);
    btnInicio = new QPushButton(kStartText, pnInicio);
    btnInicio->setObjectName(QStringLiteral("btnInicio"));
    // A flat button draws no face of its own, so the panel behind it shows through: colouring
    // pnInicio is what colours the button.
    btnInicio->setFlat(true);
    // Enter belongs to a keyboard-wedge reader's scan, never to the start button.
    btnInicio->setAutoDefault(false);
    QFont startFont = btnInicio->font();
    startFont.setBold(true);
    startFont.setPixelSize(20);
    btnInicio->setFont(startFont);
    btnInicio->setStyleSheet(QStringLiteral("color: white;"));
    btnInicio->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    startPanelLayout->addWidget(btnInicio);
    setPanelColour(pnInicio, ColourIdle);
    legendRow->addWidget(pnInicio);
    legendRow->addWidget(caption(QStringLiteral("Legendas:"), legend, true));
    pnERROR_9999 = colourSquare(legend, ColourGeneralError, QStringLiteral("pnERROR_9999"));
    legendRow->addWidget(pnERROR_9999);
    legendRow->addWidget(caption(QStringLiteral("Erros gerais"), legend));
    pnERROR_0005 = colourSquare(legend, ColourBoxAlreadyUsed, QStringLiteral("pnERROR_0005"));
    legendRow->addWidget(pnERROR_0005);
    legendRow->addWidget(caption(QStringLiteral("Caixa já utilizada"), legend));
    lblF10 = caption(QStringLiteral("F10"), legend, true);
    lblF10->hide();
    legendRow->addWidget(lblF10);
    lblStopAutomation = caption(QStringLiteral("Parar Automação Asuan"), legend);
    lblStopAutomation->hide();
    legendRow->addWidget(lblStopAutomation);
    cbMonitorar = new QCheckBox(QStringLiteral("Monitorar"), legend);
    cbMonitorar->setObjectName(QStringLiteral("cbMonitorar"));
    // Starts hidden, but its tick still counts: FormShow sets it, and the toggled signal then
    // switches the state's monitoring on.
    cbMonitorar->hide();
    legendRow->addWidget(cbMonitorar);
    cbReiniciaThread = new QCheckBox(QStringLiteral("Reiniciar Processo Automaticamente"), legend);
    cbReiniciaThread->setObjectName(QStringLiteral("cbReiniciaThread"));
    cbReiniciaThread->setChecked(false);
    cbReiniciaThread->hide();
    legendRow->addWidget(cbReiniciaThread);
    legendRow->addStretch();
    root->addWidget(legend);

    mmMonitorar = new QPlainTextEdit(this);
    mmMonitorar->setObjectName(QStringLiteral("mmMonitorar"));
    mmMonitorar->setReadOnly(true);
    mmMonitorar->setMaximumBlockCount(MonitorLines);
    mmMonitorar->hide();
    root->addWidget(mmMonitorar);
}

void TF_ProducaoAutomatizada::setPanelColour(QFrame *panel, int bgr) {
    QPalette p = panel->palette();
    p.setColor(QPalette::Window, colourFromNumber(bgr));
    panel->setPalette(p);
}

void TF_ProducaoAutomatizada::showEvent(QShowEvent *event) {
    QDialog::showEvent(event);
    if (m_shown)
        return;
    // Set before FormShow runs, so neither a show event that arrives during it nor a later one,
    // after the window was hidden or the loading failed, starts the loading again.
    m_shown = true;
    guarded([&] { FormShow(); });
}

void TF_ProducaoAutomatizada::FormShow() {
    setWindowState(windowState() | Qt::WindowMaximized);
    cbMonitorar->setChecked(true);
    cbMonitorarClick();

    // The lines must be open before the selector is filled from them, and a line selected before
    // the title can ask for its supplier.
    state.openLines();
    fillLineSelector();

    setWindowTitle(currentLine(QStringLiteral("fornecedor_esteira_automat")).toString() ==
                           QLatin1String("Asuan")
                       ? QStringLiteral("Produção Automática - Asuan")
                       : QStringLiteral("Produção Automática - Conexão Balança/Leitor Serial"));
    HabilitarInicio();
    // Fires dateChanged, which puts the date into the state. The log is not read by it, because
    // m_formShown is still false.
    cxDateEdit1->setDate(DataHoraServidor().date());
    const QString station = NomeEstacao();
    edtestacao->setText(station);
    // The panel follows the station name too, which is only known now.
    HabilitarInicio();

    state.openParameters();
    state.setStatusText(QStringLiteral("Aguardando iniciar o processo..."));
    // From here a new line or date reads the log at once. Set earlier, the date above would have
    // read it and the call below a second time. If a step before this throws, the flag stays false
    // and the log is read only on request.
    m_formShown = true;
    refreshGridWhenShown();
}

// With the date cleared nothing is read, and the grid keeps the rows it had.
void TF_ProducaoAutomatizada::refreshGridWhenShown() {
    // The operator sees the log of the line and day chosen without asking for it.
    if (m_formShown && state.productionDate().isValid())
        btnatualizarClick();
}

void TF_ProducaoAutomatizada::fillLineSelector() {
    DBLookupComboBox1->clear();
    const DbDataset &lines = state.Q_Empresa;
    for (int r = 0; r < lines.rowCount(); ++r)
        DBLookupComboBox1->addItem(lines.value(r, QStringLiteral("descricao")).toString(),
                                   lines.value(r, QStringLiteral("id_linha_producao")));
    // Rows of the selector and of the dataset match one to one, so an index of either serves for
    // both. Adding the first item makes it current without emitting activated, so the state has to
    // be told here; -1 stands for no line at all.
    state.selectLine(lines.isEmpty() ? -1 : 0);
}

void TF_ProducaoAutomatizada::showLine(int row) {
    DBLookupComboBox1->setCurrentIndex(row);
    Q_EmpresaAfterScroll();
}

void TF_ProducaoAutomatizada::Q_EmpresaAfterScroll() {
    HabilitarInicio();
}

void TF_ProducaoAutomatizada::showRunning(bool running) {
    btnInicio->setText(running ? kStopText : kStartText);
    HabilitarInicio();
}

// Works from the present state alone, so it can be called after any change. The station name goes
// into the state first, because readiness depends on it. Disabling the panel disables the button
// inside it and also F10, which tests the panel. When ready, the colour tells a running process
// from an idle one.
void TF_ProducaoAutomatizada::HabilitarInicio() {
    state.setStationName(edtestacao->text());
    const bool ready = state.readyToStart();
    if (!ready) {
        setPanelColour(pnInicio, ColourDisabled);
        pnInicio->setEnabled(false);
        return;
    }
    pnInicio->setEnabled(true);
    setPanelColour(pnInicio, isRunning() ? ColourRunning : ColourIdle);
}

void TF_ProducaoAutomatizada::btnatualizarClick() {
    state.reloadLog();
}

void TF_ProducaoAutomatizada::requestNewRows() {
    // Boxes that end while a read is pending share it, so reads never pile up behind a stop.
    if (m_newRowsRequested)
        return;
    m_newRowsRequested = true;
    // Runs once control is back in the event loop: five boxes reported before that cause one read,
    // which finds all their rows. With the window as context, the call is dropped if the window is
    // destroyed first.
    QTimer::singleShot(0, this, [this] {
        // Cleared before the read, so a box that ends during it asks for another one, and a read
        // that fails does not block later requests.
        m_newRowsRequested = false;
        guarded([&] { state.refreshLog(); });
    });
}

void TF_ProducaoAutomatizada::openErrorList() {
    StationQueries::openListError(Q_ListError);
}

void TF_ProducaoAutomatizada::btnTabelaErrosClick() {
    // Queried again at each click, so the report shows the error list as it is now; a failure ends
    // the click before a preview is made.
    openErrorList();
    ppRListError.rows = ErrorListReport::rowsOf(Q_ListError);
    ppRListErrorBeforePrint();
    // Owned by this window for its run, released when the run ends, also when it fails.
    auto preview = std::make_unique<TF_Preview>(this);
    preview->Execute(ppRListError);
}

void TF_ProducaoAutomatizada::btnRelatorioTurnoClick() {
    QList<QPair<qint64, QString>> lines;
    const DbDataset &rows = state.Q_Empresa;
    for (int r = 0; r < rows.rowCount(); ++r)
        lines.append({rows.value(r, QStringLiteral("id_linha_producao")).toLongLong(),
                      rows.value(r, QStringLiteral("descricao")).toString()});
    // The lines come from the rows already loaded for the selector, without a new query. The date
    // is invalid when the editor shows none.
    ShiftReportDialog dialog(state.productionDate(),
                             currentLine(QStringLiteral("id_linha_producao")).toLongLong(), lines, this);
    dialog.reload();
    ModalRun::run(&dialog);
}

void TF_ProducaoAutomatizada::ppRListErrorBeforePrint() {
    if (m_logoLoaded)
        return;
    // Set before the attempt, so a logo that fails to load is not tried again while this window
    // exists.
    m_logoLoaded = true;
    try {
        ppRListError.logo = LogotipoEmpresa();
    } catch (const std::exception &) {
        // The list prints without the logo.
    }
}

void TF_ProducaoAutomatizada::cbMonitorarClick() {
    if (cbMonitorar->isChecked())
        mmMonitorar->clear();
}

void TF_ProducaoAutomatizada::edtprogressoChange() {
    QPalette p = edtprogresso->palette();
    p.setColor(QPalette::Text, edtprogresso->text() == kStoppedText ? Qt::red : Qt::black);
    edtprogresso->setPalette(p);
}

void TF_ProducaoAutomatizada::FormKeyDown(int key) {
    // A key press does not pass through the button, so the panel's state is tested here; without
    // it F10 would start a process that is not ready.
    if (key == Qt::Key_F10 && pnInicio->isEnabled())
        btnInicioClick();
}

void TF_ProducaoAutomatizada::btnInicioClick() {
    // One call both starts and stops. The button's text and colour change only when runningChanged
    // arrives and showRunning handles it, not here.
    controller.toggleProcess();
}

void TF_ProducaoAutomatizada::keyPressEvent(QKeyEvent *event) {
    switch (event->key()) {
    case Qt::Key_F10:
        guarded([&] { FormKeyDown(event->key()); });
        return;
    case Qt::Key_Escape:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // A dialog would close on Esc and press its default button on Enter; a barcode reader that
        // types its scans ends each with Enter, and the station is closed through its close box only.
        event->accept();
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}

void TF_ProducaoAutomatizada::closeEvent(QCloseEvent *event) {
    // No close box while running: the process is stopped first.
    if (isRunning()) {
        event->ignore();
        return;
    }
    // QDialog closes by calling reject(), which lands in the override below; no process runs at
    // this point, so its guard lets the call through.
    QDialog::closeEvent(event);
}

void TF_ProducaoAutomatizada::reject() {
    // The same guard as the close box: a running process is stopped first.
    if (!isRunning())
        QDialog::reject();
}

void TF_ProducaoAutomatizada::appendMonitorLine(const QString &line) {
    mmMonitorar->appendPlainText(line);
}
