/*
 * Drives the production window the way an operator, a production line and a reading thread would,
 * and checks what the window shows against the database rows behind it. Each test runs between
 * init and cleanup, which give it its own test database and a sink that records messages instead
 * of opening windows. In the tests with a live run, a free port is first written to the line's
 * row, then the window is built and the run started, and a box is sent over a TCP socket. The box
 * becomes a log row in the database, and the window's log model reads it into the grid. Most
 * checks therefore read the model, not the painted grid.
 */
#include "forms/U_MensagemPadrao.h"
#include "forms/WidgetMessageSink.h"
#include "labels/LabelFailure.h"
#include "module/DbQuery.h"
#include "module/Messages.h"
#include "station/ErrorCodes.h"
#include "station/window/LabelPreview.h"
#include "station/window/U_ProducaoAutomatizada.h"
#include "tests/support/TestDatabase.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QtTest>

namespace {

// The texts come back in selector order, so a caller can compare the whole list or use a position
// found in it as a combo box index.
QStringList selectorItems(const TF_ProducaoAutomatizada &w) {
    QStringList items;
    for (int i = 0; i < w.DBLookupComboBox1->count(); ++i)
        items << w.DBLookupComboBox1->itemText(i);
    return items;
}

// Reads the colour from the panel's palette, so a background set by any means that leaves the
// Window role alone would not be seen here.
QColor panelColour(const QFrame *panel) {
    return panel->palette().color(QPalette::Window);
}

// The log ids a model shows, top to bottom.
QList<int> logIds(const ProductionLogModel &log) {
    QList<int> ids;
    for (int r = 0; r < log.rowCount(); ++r)
        ids << log.data(log.index(r, 0), ProductionLogModel::IdRole).toInt();
    return ids;
}

} // namespace

// Windows are locals of the test methods, so they are destroyed before cleanup takes the database
// away from under their queries.
class TestStationWindow : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void showsTheGrantedLinesDateAndStation();
    void gridShowsTheDayNewestFirstWithColours();
    void startPanelFollowsStationLineAndDate();
    void monitoringFromAnotherThreadLandsOnTheWindow();
    void gridShowsGrossTareAndNet();
    void queriesOfTheWindowOpen();
    void escapeAndEnterLeaveTheWindowAlone();
    void stopAndTimerWhileALabelMessageWaits_data();
    void stopAndTimerWhileALabelMessageWaits();
    void aNewBoxReadsOnlyItsOwnRows();
    void aNewBoxAfterAnotherLineWasChosenReadsThatLine();
    void newRowsOfAPreLabelUpdateItsEarlierRows();
    void previewShowsTheLastPrintedLabel();

private:
    // Line 1 on a free port; the station's printer a port where nobody listens, when asked.
    static quint16 linhaEmPortaLivre(bool impressoraAusente);
    // Several tests delete grants or rewrite demo rows, and the others count on the demo plant's
    // rows being there again. That is why it is built anew for each test and not shared.
    std::unique_ptr<TestDatabase> m_db;
    // Outlives the single tests, because Messages holds a plain pointer to it between init and
    // cleanup.
    RecordingMessageSink m_messages;
};

// The sink is in place before the database is built, so a message raised while building it is
// recorded too.
void TestStationWindow::init() {
    Messages::set(&m_messages);
    m_db = std::make_unique<TestDatabase>();
}

// QVERIFY2 returns from the function when it fails, so the database and the sink are released
// before the check. A test that raised a message nobody expected fails here, with the recorded
// texts as the reason.
void TestStationWindow::cleanup() {
    m_db.reset();
    Messages::set(nullptr);
    QVERIFY2(m_messages.texts().isEmpty(), qPrintable(m_messages.texts().join(QLatin1Char('\n'))));
    m_messages.clear();
}

void TestStationWindow::showsTheGrantedLinesDateAndStation() {
    TF_ProducaoAutomatizada w;
    w.show();
    // The "all lines" entry comes after the granted lines, so index 0 is a real line and the
    // window opens on it.
    QCOMPARE(selectorItems(w),
             QStringList({QStringLiteral("LINHA 1 - TORFRESMA"), QStringLiteral("LINHA 2 - APLIPACK"),
                          QStringLiteral("LINHA 3 - ASUAN"),
                          QStringLiteral("LINHA 4 - BALANÇA E LEITOR SERIAL"), QStringLiteral("TODAS")}));
    QCOMPARE(w.DBLookupComboBox1->currentIndex(), 0);
    QCOMPARE(w.currentLine(QStringLiteral("fornecedor_esteira_automat")).toString(),
             QStringLiteral("Torfresma"));
    QCOMPARE(w.windowTitle(), QStringLiteral("Produção Automática - Conexão Balança/Leitor Serial"));
    QCOMPARE(w.cxDateEdit1->date(), QDate::currentDate());
    QCOMPARE(w.edtestacao->text(), TestDatabase::station());
    QCOMPARE(w.edtprogresso->text(), QStringLiteral("Aguardando iniciar o processo..."));
    QVERIFY(w.cbMonitorar->isChecked());
    QVERIFY(w.pnInicio->isEnabled());
    QCOMPARE(panelColour(w.pnInicio), QColor(0, 128, 0));
    // The interval is in milliseconds: 1,500,000 / 1000 / 60 = 25 minutes. The timer must be idle
    // while no run has been started.
    QCOMPARE(w.controller.restartTimer().interval(), 1500000);
    QVERIFY(!w.controller.restartTimer().isActive());

    // A line granted to another user only is not offered.
    DbQuery revoke;
    revoke.exec(QStringLiteral("DELETE FROM orvex_pcp.usuario_linha_producao WHERE id_linha_producao = 2"));
    // A second window is built after the delete, so its selector is filled from the changed
    // grants.
    TF_ProducaoAutomatizada again;
    again.show();
    QVERIFY(!selectorItems(again).contains(QStringLiteral("LINHA 2 - APLIPACK")));
}

void TestStationWindow::gridShowsTheDayNewestFirstWithColours() {
    TF_ProducaoAutomatizada w;
    w.show();
    w.btnatualizarClick();
    const ProductionLogModel &log = w.state.MainTable;
    // The demo plant's log of today for line 1, newest first.
    QCOMPARE(logIds(log), (QList<int>{118, 104, 103, 102, 101}));

    const int todas = selectorItems(w).indexOf(QStringLiteral("TODAS"));
    w.DBLookupComboBox1->setCurrentIndex(todas);
    // QComboBox emits activated only when a user picks an entry, not on setCurrentIndex, so the
    // signal is emitted by hand to stand for the operator's choice.
    emit w.DBLookupComboBox1->activated(todas);
    w.btnatualizarClick();
    QList<int> everyLine;
    // Ids 118 down to 101 make 18 rows: with all lines chosen, the rows of the other lines fill
    // the gap between 118 and 104.
    for (int id = 118; id >= 101; --id)
        everyLine << id;
    QCOMPARE(logIds(log), everyLine);

    bool sawYellow = false, sawRed = false, sawPlain = false;
    const int message = int(ProductionLogModel::columns().size()) - 1;
    for (int r = 0; r < log.rowCount(); ++r) {
        const QString text = log.displayText(r, message);
        // The colour is asked of the model the grid is attached to. When a row has no background,
        // the empty variant converts to an invalid QColor, which is what the plain-row branch
        // checks.
        const QColor background = w.cxGrid1->model()->index(r, 0).data(Qt::BackgroundRole).value<QColor>();
        // This code must be tested before the general prefix, because "ERROR_0005" also starts
        // with "ERROR_" and would be taken for a general error.
        if (text.startsWith(QLatin1String("ERROR_0005"))) {
            QCOMPARE(log.rowKind(r), LogRowKind::BoxAlreadyUsed);
            QCOMPARE(background, QColor(255, 255, 128));
            sawYellow = true;
        } else if (text.startsWith(QLatin1String("ERROR_"))) {
            QCOMPARE(log.rowKind(r), LogRowKind::GeneralError);
            QCOMPARE(background, QColor(255, 117, 117));
            sawRed = true;
        } else {
            QCOMPARE(log.rowKind(r), LogRowKind::None);
            QVERIFY(!background.isValid());
            sawPlain = true;
        }
    }
    // Without this a log lacking one of the three kinds would pass, since the loop only checks the
    // rows it meets.
    QVERIFY(sawYellow && sawRed && sawPlain);

    // A success row carries its box: weights in the plant's number format.
    for (int r = 0; r < log.rowCount(); ++r) {
        // Error rows and rows with an empty column 9 are passed over. The first row left is
        // checked and ends the test, so QFAIL is reached only when no row qualifies.
        if (log.displayText(r, message).contains(QLatin1String("ERROR")) || log.displayText(r, 9).isEmpty())
            continue;
        QVERIFY(log.displayText(r, 4).contains(QLatin1Char(',')));
        QVERIFY(!log.displayText(r, 2).isEmpty());
        return;
    }
    QFAIL("no success row in the demo log");
}

void TestStationWindow::startPanelFollowsStationLineAndDate() {
    TF_ProducaoAutomatizada w;
    w.show();
    QSignalSpy start(&w.controller, &StationController::startStopRequested);
    w.FormKeyDown(Qt::Key_F10);
    QCOMPARE(start.count(), 1);

    // Clearing the station takes effect on the panel once HabilitarInicio is called. F10 is then
    // ignored, so the count stays at 1.
    w.edtestacao->clear();
    w.HabilitarInicio();
    QVERIFY(!w.pnInicio->isEnabled());
    QCOMPARE(panelColour(w.pnInicio), QColor(160, 160, 164));
    w.FormKeyDown(Qt::Key_F10);
    QCOMPARE(start.count(), 1);

    w.edtestacao->setText(TestDatabase::station());
    w.HabilitarInicio();
    QVERIFY(w.pnInicio->isEnabled());
    // Unlike the station text, a date change updates the panel without a call to HabilitarInicio.
    // The minimum date disables the start and today's date enables it again.
    w.cxDateEdit1->setDate(w.cxDateEdit1->minimumDate());
    QVERIFY(!w.pnInicio->isEnabled());
    w.cxDateEdit1->setDate(QDate::currentDate());
    QVERIFY(w.pnInicio->isEnabled());

    // Sends a real key event through Qt, where the earlier steps called the handler directly, so
    // the route from the event to the handler is covered as well.
    QTest::keyClick(&w, Qt::Key_F10);
    QCOMPARE(start.count(), 2);

    DbQuery none;
    none.exec(QStringLiteral("DELETE FROM orvex_pcp.usuario_linha_producao"));
    DbQuery noPermitted;
    noPermitted.exec(QStringLiteral("DELETE FROM orvex.empresas_permitidas"));
    TF_ProducaoAutomatizada onlyAll;
    onlyAll.show();
    // With no line granted and no company permitted the selector is not empty: the "all lines"
    // entry remains.
    QCOMPARE(selectorItems(onlyAll), QStringList{QStringLiteral("TODAS")});
}

void TestStationWindow::monitoringFromAnotherThreadLandsOnTheWindow() {
    QTemporaryDir logs;
    TF_ProducaoAutomatizada w;
    w.show();
    w.state.Monitoragem(QStringLiteral("na janela"));
    // A reading thread's lines, as the controller wires them: stamped when they happened.
    TThreadLeitura leitura(CycleSnapshot{}, {}, {});
    // The reading thread object is never started here. It only serves as the sender of the
    // signals, wired to the window's state by the same function the controller uses.
    StationController::connectReports(&leitura, &w.state);
    const QDateTime quando(QDate(2026, 1, 2), QTime(3, 4, 5, 6));
    QThread *worker = QThread::create([&] {
        for (int i = 0; i < 3; ++i)
            emit leitura.monitorLine(QStringLiteral("da leitura %1").arg(i), QDateTime::currentDateTime());
        emit leitura.monitorLine(QStringLiteral("antes"), quando);
    });
    worker->start();
    // Waiting for the worker only proves that the signals were emitted. The QTRY check that
    // follows runs the event loop, so that lines delivered through it can reach the memo: 1 from
    // the window, 3 numbered ones and 1 with a fixed time, 5 in all.
    QVERIFY(worker->wait(10000));
    delete worker;
    QTRY_COMPARE(w.mmMonitorar->blockCount(), 5);
    const QStringList lines = w.mmMonitorar->toPlainText().split(QLatin1Char('\n'));
    QVERIFY(lines[0].endsWith(QLatin1String(": na janela")));
    QVERIFY(QRegularExpression(QStringLiteral(R"(^\d{2}/\d{2}/\d{4} \d{2}:\d{2}:\d{2}:\d{3}: da leitura 2$)"))
                .match(lines[3])
                .hasMatch());
    // The time shown is the one passed with the signal, not the time of arrival: 2 January 2026,
    // 03:04:05 and 6 ms gives "02/01/2026 03:04:05:006", with the milliseconds padded to three
    // digits. Lines stand in order of arrival whatever their stamps.
    QCOMPARE(lines[4], QStringLiteral("02/01/2026 03:04:05:006: antes"));
    // A QPlainTextEdit with a maximum block count drops its oldest lines when new ones exceed it,
    // which bounds the memo during long runs.
    QCOMPARE(w.mmMonitorar->maximumBlockCount(), TF_ProducaoAutomatizada::MonitorLines);

    w.cbMonitorar->setChecked(false);
    w.state.Monitoragem(QStringLiteral("ignorada"));
    emit leitura.monitorLine(QStringLiteral("ignorada"), QDateTime::currentDateTime());
    // Gives a line still waiting in the event queue its chance to arrive. Without this the count
    // could be right only because nothing had been delivered yet.
    QCoreApplication::processEvents();
    QCOMPARE(w.mmMonitorar->blockCount(), 5);
}

// Gross = net + the product's production tare when it has one, else the box's own tare; a row
// without a lot entry shows the pre-label's net weight alone.
void TestStationWindow::gridShowsGrossTareAndNet() {
    const auto exec = [](const QString &sql) {
        DbQuery q;
        q.exec(sql);
    };
    // Log rows 101 and 102 (lot entries 601, 602) and 103 (failed) are today's rows of line 1.
    exec(QStringLiteral("UPDATE orvex_ven.produto SET tara_producao = 0 WHERE sequencial_produto = 1"));
    exec(QStringLiteral("UPDATE orvex_ven.produto SET tara_producao = 0.35 WHERE sequencial_produto = 5"));
    exec(QStringLiteral("UPDATE orvex_pcp.lote_entrada SET peso = 12.345, tara_total = 0.655 "
                        "WHERE id_lote_entrada = 601"));
    exec(QStringLiteral(
        "UPDATE orvex_pcp.lote_entrada SET peso = 10, tara_total = 0.5 WHERE id_lote_entrada = 602"));
    // Moves row 102's pre-label to product 5, the one that was just given a production tare of
    // 0.35, so that this tare competes with the box's own 0.5.
    exec(QStringLiteral(
        "UPDATE orvex_pcp.pre_etiqueta SET sequencial_produto = 5 WHERE id_pre_etiqueta = "
        "(SELECT id_pre_etiqueta FROM orvex_pcp.producao_automatica WHERE id_producao_automatica = 102)"));
    exec(QStringLiteral(
        "UPDATE orvex_pcp.pre_etiqueta SET peso_liquido = 9.5 WHERE id_pre_etiqueta = "
        "(SELECT id_pre_etiqueta FROM orvex_pcp.producao_automatica WHERE id_producao_automatica = 103)"));

    TF_ProducaoAutomatizada w;
    w.show();
    w.btnatualizarClick();
    const ProductionLogModel &log = w.state.MainTable;
    // Row 101 uses the box's tare: 12.345 + 0.655 = 13.000. Row 102 uses the product's tare and
    // ignores the box's 0.5: 10 + 0.35 = 10.350. Row 103 has no lot entry, so gross and tare stay
    // empty and 9.5 comes from the pre-label. Each value is shown with three decimals and a comma.
    const QList<std::tuple<int, QString, QString, QString>> expected = {
        // log row, gross, tare, net
        {101, QStringLiteral("13,000"), QStringLiteral("0,655"), QStringLiteral("12,345")},
        {102, QStringLiteral("10,350"), QStringLiteral("0,350"), QStringLiteral("10,000")},
        {103, QString(), QString(), QStringLiteral("9,500")},
    };
    for (const auto &[logRow, gross, tare, net] : expected) {
        // Stays at -1 when the log row is not in the model, which fails with the missing id as the
        // message instead of reading a wrong row.
        int row = -1;
        for (int r = 0; r < log.rowCount() && row < 0; ++r)
            if (log.data(log.index(r, 0), Qt::UserRole).toInt() == logRow)
                row = r;
        QVERIFY2(row >= 0, qPrintable(QString::number(logRow)));
        QCOMPARE(log.displayText(row, 4), gross);
        QCOMPARE(log.displayText(row, 5), tare);
        QCOMPARE(log.displayText(row, 6), net);
    }
}

void TestStationWindow::queriesOfTheWindowOpen() {
    TF_ProducaoAutomatizada w;
    w.show();
    QCOMPARE(w.state.Q_Parametros.rowCount(), 1);
    QCOMPARE(w.state.Q_Parametros.value(QStringLiteral("sif")).toInt(), 1234);
    QVERIFY(QRegularExpression(QStringLiteral(R"(^\d{2}:\d{2}$)"))
                .match(w.state.Q_Parametros.value(QStringLiteral("hora_transacao")).toString())
                .hasMatch());
    QCOMPARE(w.state.Q_ParametrosProducao.rowCount(), 1);
    QCOMPARE(w.state.Q_ParametrosProducao.value(QStringLiteral("estacao")).toString(),
             TestDatabase::station());
    for (int r = 0; r < w.state.Q_Processo.rowCount(); ++r)
        QCOMPARE(w.state.Q_Processo.value(r, QStringLiteral("pesagem_saida")).toString(),
                 QStringLiteral("M"));
    QVERIFY(w.state.Q_ValidaTodasLinhasTorfresma.rowCount() == 1);
    QCOMPARE(w.state.Q_ValidaTodasLinhasAplipack.value(QStringLiteral("port_automatizacao")).toInt(), 9102);

    w.openErrorList();
    // The expected size comes from the list of codes itself, so adding an entry there needs no
    // change here.
    QCOMPARE(w.Q_ListError.rowCount(), int(errorListEntries().size()));
    QCOMPARE(w.Q_ListError.value(0, QStringLiteral("CODIGO")).toString(), QStringLiteral("ERROR_0001"));
    QCOMPARE(w.Q_ListError.value(0, QStringLiteral("DESCRICAO")).toString(),
             QStringLiteral("Não leitura de pré-etiqueta na balança"));
    const int sample = w.Q_ListError.locate(QStringLiteral("CODIGO"), QStringLiteral("ERROR_0020"));
    QCOMPARE(w.Q_ListError.value(sample, QStringLiteral("DESCRICAO")).toString(),
             QStringLiteral("Caixa selecionada para Coleta de Amostra."));
    // A code that is not in the error list makes locate return -1. Row 0 is a valid answer, so
    // callers must compare with -1 and not test for zero.
    QCOMPARE(w.Q_ListError.locate(QStringLiteral("CODIGO"), QStringLiteral("ERROR_0023")), -1);
}

void TestStationWindow::escapeAndEnterLeaveTheWindowAlone() {
    TF_ProducaoAutomatizada w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QSignalSpy start(&w.controller, &StationController::startStopRequested);
    QSignalSpy rejected(&w, &QDialog::rejected);
    // A barcode reader typing into the window ends its scans with Enter.
    w.btnInicio->setFocus();
    // By default a QDialog clicks its default button on Enter and rejects on Escape. Each key goes
    // both to the window and to the focused start button, and neither may start a run or close the
    // window.
    for (int key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
        QTest::keyClick(&w, Qt::Key(key));
        QTest::keyClick(w.btnInicio, Qt::Key(key));
    }
    QCOMPARE(start.count(), 0);
    QCOMPARE(rejected.count(), 0);
    QVERIFY(w.isVisible());
    QTest::keyClick(&w, Qt::Key_F10);
    QCOMPARE(start.count(), 1);

    // While running, neither the close box nor a reject closes the window.
    w.state.setRunning(true);
    QCOMPARE(w.btnInicio->text(), QStringLiteral("Parar"));
    w.close();
    w.reject();
    QVERIFY(w.isVisible());
    w.state.setRunning(false);
    QCOMPARE(w.btnInicio->text(), QStringLiteral("Iniciar"));
}

// Both servers listen at the same time, so the system hands out two different ports. Closing them
// frees the first for the station to listen on and leaves nobody on the second, where a connection
// attempt finds no printer. The tests call this before they build the window, so the window and
// its run find the changed rows.
quint16 TestStationWindow::linhaEmPortaLivre(bool impressoraAusente) {
    QTcpServer livre;
    livre.listen(QHostAddress::Any);
    const quint16 porta = livre.serverPort();
    QTcpServer ausente;
    ausente.listen(QHostAddress::LocalHost);
    const quint16 portaAusente = ausente.serverPort();
    livre.close();
    ausente.close();
    DbQuery u;
    u.exec(QStringLiteral(
               "UPDATE orvex_pcp.linha_producao SET port_automatizacao = %1 WHERE id_linha_producao = 1")
               .arg(porta));
    if (impressoraAusente)
        u.exec(
            QStringLiteral("UPDATE orvex_pcp.parametro_balanca SET porta_impressora_1 = 'tcp://127.0.0.1:%1'")
                .arg(portaAusente));
    return porta;
}

void TestStationWindow::stopAndTimerWhileALabelMessageWaits_data() {
    QTest::addColumn<QString>("acao");
    QTest::newRow("stop") << "stop";
    QTest::newRow("restart timer") << "timer";
}

// The printer's port has no listener, so the box's label fails and its message window opens in a
// nested event loop while the label run waits. The test then acts from inside that loop, either
// stopping the run or firing the restart timer.
void TestStationWindow::stopAndTimerWhileALabelMessageWaits() {
    QFETCH(QString, acao);
    // As the plug-in does with a screen: label failures in the standard message window, and the
    // label run waits for the operator.
    WidgetMessageSink janelas;
    Messages::set(&janelas);
    LabelNotices::setHandler([](const LabelFailure &f) {
        Messages::show(MessageKind::Standard, QStringLiteral("Mensagem"), f.text, f.fontSize);
    });
    // QVERIFY and QCOMPARE leave the function on failure, so the guard restores the handler and
    // the recording sink on every way out. Otherwise later code would use a message sink that no
    // longer exists.
    const auto restaurar = qScopeGuard([this] {
        LabelNotices::setHandler(nullptr);
        Messages::set(&m_messages);
    });
    const quint16 porta = linhaEmPortaLivre(true);
    TF_ProducaoAutomatizada w;
    w.show();
    QStringList monitor;
    connect(&w.state, &StationState::monitorLine, &w, [&](const QString &l) { monitor << l; });
    w.controller.startIfReady();
    QVERIFY(w.controller.isRunning());
    // Kept so that the timer case can tell whether the same reading thread is still in place or a
    // restart has replaced it.
    TThreadLeitura *leitura = w.controller.thread();
    QCOMPARE(w.controller.linePort(), porta);

    // Acts from inside the message window's own event loop, as the button, F10, the restart timer
    // and a stop request all do while the window is up.
    QString mostrado;
    bool agiu = false;
    bool aindaRodando = false;
    bool mesmaLeitura = false;
    QTimer procura;
    procura.setInterval(10);
    // Fires every 10 ms, also while the message window runs its own loop. The cast yields null
    // until a message window is the active modal one, and agiu makes sure the action is taken once
    // only.
    connect(&procura, &QTimer::timeout, &w, [&] {
        auto *janela = qobject_cast<TF_MensagemPadrao *>(QApplication::activeModalWidget());
        if (!janela || agiu)
            return;
        agiu = true;
        procura.stop();
        mostrado = janela->lblMsg->text();
        QCOMPARE(janelas.waitingCount(), 1);
        if (acao == QLatin1String("stop")) {
            w.btnInicioClick();
        } else {
            // Calls the timer's handler directly instead of waiting for the interval. The results
            // are stored before OK is clicked, since closing the message lets the run go on, and
            // they are checked outside because a failing QVERIFY would leave just this lambda.
            w.controller.TimerThreadTimer();
            aindaRodando = w.controller.isRunning();
            mesmaLeitura = w.controller.thread() == leitura;
            janela->btnOk->click(); // the operator comes back
        }
    });
    procura.start();

    QTcpSocket linha;
    linha.connectToHost(QHostAddress::LocalHost, porta);
    QVERIFY(linha.waitForConnected(10000));
    linha.write("0000010010000000304R1012%20520g\r\n");
    linha.flush();
    QTRY_VERIFY_WITH_TIMEOUT(agiu, 30000);
    QVERIFY(!mostrado.isEmpty());
    // Nobody clicks OK in this case: stopping the run must itself end the waiting message, which
    // the checks on waitingCount and the active modal widget confirm further down.
    if (acao == QLatin1String("stop")) {
        QVERIFY(!w.controller.isRunning());
        QCOMPARE(w.state.statusText(), QStringLiteral("Parado"));
    } else {
        // No restart while a message waits: the same run goes on once the message is closed.
        QVERIFY(aindaRodando);
        QVERIFY(mesmaLeitura);
        // The reply may already have come while the message's loop ran.
        QByteArray resposta = linha.readAll();
        // Ends when a "200: " has come or when the line stays silent for 20 seconds. The check
        // after it wants the text at the very start, so an earlier reply of another kind fails,
        // with the monitoring log as the reason.
        while (!resposta.contains("200: ") && linha.waitForReadyRead(20000))
            resposta += linha.readAll();
        QVERIFY2(resposta.startsWith("200: "), qPrintable(monitor.join('\n')));
        QVERIFY(w.controller.isRunning());
        w.btnInicioClick();
        QVERIFY(!w.controller.isRunning());
    }
    QCOMPARE(janelas.waitingCount(), 0);
    QTRY_VERIFY(QApplication::activeModalWidget() == nullptr);
    // The monitoring log keeps what the message said.
    QTRY_VERIFY(monitor.join(QLatin1Char('\n')).contains(mostrado.section(QLatin1Char('\n'), 0, 0)));
    DbQuery q;
    // Whichever action was taken, the box is recorded exactly once: neither the failed label nor
    // the stop takes its row away or adds a second one.
    q.exec(QStringLiteral("SELECT COUNT(*) FROM orvex_pcp.producao_automatica WHERE id_pre_etiqueta = 304 "
                          "AND id_lote_entrada IS NOT NULL"));
    QVERIFY(q.next());
    QCOMPARE(q.value(0).toInt(), 1);
}

void TestStationWindow::aNewBoxReadsOnlyItsOwnRows() {
    // A day of 10,000 rows on line 1, below the ids the station takes next.
    DbQuery u;
    // The recursive query yields 0 to 9999, which gives the ids 1000 to 10999. These rows have no
    // pre-label.
    u.exec(QStringLiteral(
        "INSERT INTO orvex_pcp.producao_automatica (id_producao_automatica, id_linha_producao, data_criacao, "
        "usuario_criacao, mensagem_erro, origem_automatica) "
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 9999) "
        "SELECT 1000 + i, 1, agora(), 'orvex', 'ERROR_0004', 1 FROM n"));
    // The two engines keep their sequences differently, one in a real sequence and the other in a
    // table row. Either way the last value used becomes 10999, so the next row gets 11000 and does
    // not collide with the rows just added.
    if (m_db->engine() == Engine::Postgres)
        u.exec(QStringLiteral("SELECT setval('orvex_pcp.sq_producao_automatica', 10999)"));
    else
        u.exec(QStringLiteral(
            "UPDATE orvex_pcp.sequencia SET valor = 10999 WHERE nome = 'sq_producao_automatica'"));
    const quint16 porta = linhaEmPortaLivre(false);
    TF_ProducaoAutomatizada w;
    w.controller.setLabelPrinter([](const TEtiqueta &) {});
    w.show();
    const ProductionLogModel &log = w.state.MainTable;
    const int dia = log.rowCount();
    QCOMPARE(dia, 10000 + 5);
    QCOMPARE(log.lastFetched(), dia);

    // Requests made before the read runs are one read.
    const int leituras = log.fetches();
    // The 50 signals are emitted without returning to the event loop, so they must be merged into
    // a single read. No row is newer than those already held, so that read fetches nothing and the
    // grid keeps its size.
    for (int i = 0; i < 50; ++i)
        emit w.controller.rowsChanged();
    QTRY_COMPARE(log.fetches(), leituras + 1);
    QCOMPARE(log.lastFetched(), 0);
    QCOMPARE(log.rowCount(), dia);

    w.controller.startIfReady();
    QVERIFY(w.controller.isRunning());
    QTcpSocket linha;
    linha.connectToHost(QHostAddress::LocalHost, porta);
    QVERIFY(linha.waitForConnected(10000));
    linha.write("0000010010000000304R1012%20520g\r\n");
    linha.flush();
    QTRY_COMPARE_WITH_TIMEOUT(log.rowCount(), dia + 1, 30000);
    // The box's read asked only for the rows above the last one seen, and took its own row.
    QCOMPARE(log.lastBoundId(), 10999);
    QCOMPARE(log.lastFetched(), 1);
    // The new row goes on top, and its id follows directly on 10999, the highest id the model held
    // when it asked.
    QCOMPARE(logIds(log).first(), 11000);
    QCOMPARE(log.displayText(0, int(ProductionLogModel::columns().size()) - 1),
             QStringLiteral("Gerado Lote Entrada"));
    w.btnInicioClick();
    QVERIFY(!w.controller.isRunning());
}

void TestStationWindow::aNewBoxAfterAnotherLineWasChosenReadsThatLine() {
    TF_ProducaoAutomatizada w;
    w.show();
    const ProductionLogModel &log = w.state.MainTable;
    const QList<int> linha1 = logIds(log);
    QCOMPARE(linha1, (QList<int>{118, 104, 103, 102, 101}));

    // The launcher's --line chooses the line without refreshing the grid; its first box then ends.
    QVERIFY(w.controller.selectLine(QStringLiteral("2")));
    const int leituras = log.fetches();
    emit w.controller.rowsChanged();
    QTRY_COMPARE(log.fetches(), leituras + 1);
    QCOMPARE(log.lastBoundId(), qlonglong(-1));
    const QList<int> lida = logIds(log);
    QVERIFY(lida != linha1);
    w.btnatualizarClick();
    // A full refresh must give the same list, which proves that the read set off by the box left
    // nothing out.
    QCOMPARE(lida, logIds(log));
}

namespace {
// Every cell of the grid as it shows it, top row first.
QList<QStringList> gridOf(const ProductionLogModel &log) {
    QList<QStringList> rows;
    for (int r = 0; r < log.rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < log.columnCount(); ++c)
            cells << log.displayText(r, c);
        rows << cells;
    }
    return rows;
}
} // namespace

void TestStationWindow::newRowsOfAPreLabelUpdateItsEarlierRows() {
    // Row 103 of line 1 failed: it shows its pre-label's net weight. A later box of that pre-label
    // writes the pre-label's weight and its own row; the grid then shows what a whole read shows.
    const QDate today = QDate::currentDate();
    // The model is used without a window, so the only reads are the ones made here.
    ProductionLogModel log;
    log.reload(today, 1);
    DbQuery q;
    q.exec(QStringLiteral(
        "UPDATE orvex_pcp.pre_etiqueta SET peso_liquido = 7.25 WHERE id_pre_etiqueta = "
        "(SELECT id_pre_etiqueta FROM orvex_pcp.producao_automatica WHERE id_producao_automatica = 103)"));
    // Id 119 lies above the newest row held, 118, so an incremental read finds it. It has no lot
    // entry and therefore shows the pre-label's net weight, as row 103 does.
    q.exec(QStringLiteral("INSERT INTO orvex_pcp.producao_automatica (id_producao_automatica, "
                          "id_linha_producao, id_pre_etiqueta, "
                          "data_criacao, usuario_criacao, mensagem_erro, origem_automatica) "
                          "SELECT 119, 1, id_pre_etiqueta, agora(), 'orvex', 'ERROR_0008', 1 "
                          "FROM orvex_pcp.producao_automatica WHERE id_producao_automatica = 103"));
    log.appendNew();
    QCOMPARE(log.lastFetched(), 1);
    QCOMPARE(logIds(log), (QList<int>{119, 118, 104, 103, 102, 101}));
    const int net = 6;
    QCOMPARE(log.displayText(0, net), QStringLiteral("7,250"));
    // Index 3 is row 103, after 119, 118 and 104. Its weight must have changed to 7.250 although
    // only one row counts as fetched.
    QCOMPARE(log.displayText(3, net), QStringLiteral("7,250"));

    ProductionLogModel whole;
    whole.reload(today, 1);
    QCOMPARE(gridOf(log), gridOf(whole));
}

void TestStationWindow::previewShowsTheLastPrintedLabel() {
    const quint16 porta = linhaEmPortaLivre(false);
    TF_ProducaoAutomatizada w;
    int printed = 0;
    w.controller.setLabelPrinter([&printed](const TEtiqueta &) { ++printed; });
    w.show();
    // Zero means that no label has been shown yet, which is what the wait further down relies on.
    QCOMPARE(w.labelPreview->shownBox(), qint64(0));
    w.controller.startIfReady();
    QVERIFY(w.controller.isRunning());
    QTcpSocket linha;
    linha.connectToHost(QHostAddress::LocalHost, porta);
    QVERIFY(linha.waitForConnected(10000));
    // A recorded box, then a refused one (its pre-label used already): the preview keeps the
    // label printed last.
    linha.write("0000010010000000304R1012%20520g\r\n");
    linha.flush();
    // The second box is sent only when the first one's label is in the preview, so the refusal is
    // certain to come after it.
    QTRY_VERIFY_WITH_TIMEOUT(w.labelPreview->shownBox() != 0, 30000);
    linha.write("0000010010000000301R1012%20520g\r\n");
    linha.flush();
    // Five demo rows and one for each box sent: the refused box gets a log row as well.
    QTRY_COMPARE_WITH_TIMEOUT(w.state.MainTable.rowCount(), 5 + 2, 30000);
    w.btnInicioClick();
    QVERIFY(!w.controller.isRunning());

    // Lot entries written by the station have ids from 1000 up, above the demo plant's. One box
    // was recorded, so this finds its entry alone.
    const qint64 box =
        scalar(QStringLiteral(
                   "SELECT id_lote_entrada FROM orvex_pcp.lote_entrada WHERE id_lote_entrada >= 1000"))
            .toLongLong();
    // The box's label and the refused box's error label, which is no box's.
    QCOMPARE(printed, 2);
    QCOMPARE(w.state.lastLabel(), box);
    QCOMPARE(w.labelPreview->shownBox(), box);
    const BoxLabel &shown = w.labelPreview->shownLabel();
    QVERIFY2(shown.ok(), qPrintable(shown.error));
    QCOMPARE(
        shown.etiqueta.numeroCaixa,
        scalar(QStringLiteral("SELECT numero_caixa FROM orvex_pcp.lote_entrada WHERE id_lote_entrada = :id"),
               {{"id", box}})
            .toString());
    QCOMPARE(shown.etiqueta.codigoProduto, QStringLiteral("1001"));
}

// Widgets need a QApplication, which QTEST_MAIN creates in a program built with Qt Widgets. The
// guiless variant would not do here.
QTEST_MAIN(TestStationWindow)
#include "tst_station_window.moc"
