/*
 * Turns start and stop requests into the life of one reading thread. start() copies the chosen
 * line and parameters into a snapshot, sets the thread up, wires its signals and runs it; stop()
 * disconnects it and waits for its end. Whether stopped or ended by itself, the thread is cleaned
 * up in ExecutarDepoisThread, which reports the stop and may start a new one after a fault.
 * m_thread is set from a successful set-up until that clean-up, and that is what isRunning()
 * reports.
 */
#include "StationController.h"

#include "StationState.h"
#include "module/Messages.h"
#include "module/ModuleSettings.h"

#include <QCoreApplication>
#include <QSettings>

StationController::StationController(StationState *state, QObject *parent)
    : QObject(parent), m_state(state), m_printer(labelGenerator()) {
    // Only the interval is set here; start() sets the timer going, and only for an Asuan line.
    TimerThread.setInterval(restartIntervalMs());
    connect(&TimerThread, &QTimer::timeout, this, &StationController::TimerThreadTimer);
}

int StationController::restartIntervalMs() {
    bool ok = false;
    int seconds = qEnvironmentVariableIntValue("ORVEX_ASUAN_RESTART_SECONDS", &ok);
    // The file is asked only when the variable is missing or not a number. A variable of 90 gives
    // 90000 ms; one of 0 counts as read, skips the file and ends at the default of 1500000 ms.
    if (!ok)
        seconds = QSettings(ModuleSettings::file(), QSettings::IniFormat)
                      .value(QStringLiteral("plc/restart_seconds"))
                      .toInt(&ok);
    return ok && seconds > 0 ? seconds * 1000 : 1500000;
}

void StationController::TimerThreadTimer() {
    // A message waiting for the operator holds a label run, and this may be its own event loop.
    if (Messages::waitingCount() > 0) {
        if (m_state)
            m_state->Monitoragem(QStringLiteral("Reinício adiado: mensagem aguardando o operador."));
        // The timer is left running and repeats, so the restart is tried again one interval later.
        return;
    }
    // stop() also ends the timer and keeps the clean-up from restarting by itself, so the start
    // below is the only one; it sets the timer going again.
    stop();
    QString e;
    start(&e);
}

StationController::~StationController() {
    stop();
}

void StationController::resolveAllLines(const StationState &state, CycleSnapshot *snapshot,
                                        QList<LineEndpoint> *lines) {
    // A line with an id of its own keeps its supplier and endpoint. For id 0 both are replaced
    // from the first list that has rows; when neither has, they stay as the caller filled them.
    if (snapshot->selectedLineId != 0)
        return;
    // The station connects to the first Aplipack line; every Torfresma line's equipment may
    // connect to it.
    const auto choose = [&](const DbDataset &rows, Supplier supplier) {
        if (!rows.isOpen() || rows.isEmpty())
            return false;
        snapshot->supplier = supplier;
        lines->clear();
        // Three Torfresma rows give three endpoints, three Aplipack rows only the first.
        const int count = supplier == Supplier::Torfresma ? rows.rowCount() : 1;
        for (int r = 0; r < count; ++r)
            *lines << LineEndpoint{rows.value(r, QStringLiteral("host_automatizacao")).toString(),
                                   quint16(rows.value(r, QStringLiteral("port_automatizacao")).toUInt())};
        return true;
    };
    if (!choose(state.Q_ValidaTodasLinhasAplipack, Supplier::Aplipack))
        choose(state.Q_ValidaTodasLinhasTorfresma, Supplier::Torfresma);
}

void StationController::connectReports(TThreadLeitura *thread, StationState *state) {
    connect(thread, &TThreadLeitura::statusChanged, state, &StationState::setStatusText,
            Qt::QueuedConnection);
    // Passes on the time the signal carries; without it Monitoragem would stamp the line with the
    // moment of delivery. With `state` as context the lambda runs on the state's thread and is
    // dropped with the state.
    connect(
        thread, &TThreadLeitura::monitorLine, state,
        [state](const QString &text, const QDateTime &at) { state->Monitoragem(text, at); },
        Qt::QueuedConnection);
    connect(thread, &TThreadLeitura::labelPrinted, state, &StationState::setLastLabel, Qt::QueuedConnection);
}

// Needs a state: start() checks m_state before calling it. Runs on the user-interface thread,
// since it reads the open queries directly.
CycleSnapshot StationController::snapshot() const {
    CycleSnapshot s;
    StationState *st = m_state;
    s.supplier = supplierOf(st->currentLine(QStringLiteral("fornecedor_esteira_automat")).toString());
    s.selectedLineId = st->currentLine(QStringLiteral("id_linha_producao")).toInt();
    s.selectedLineCompany = st->currentLine(QStringLiteral("codigo_empresa"));
    s.stationName = st->stationName();
    s.printErrorLabel = st->currentLine(QStringLiteral("imprime_etiqueta_erro")).toInt();
    s.errorLabelLayout = st->currentLine(QStringLiteral("id_layout_pre_etq_erro"));
    // Only the first process row counts. Without one, the snapshot keeps its initial values for
    // these fields.
    if (st->Q_Processo.isOpen() && st->Q_Processo.rowCount() > 0) {
        s.idProcesso = st->Q_Processo.value(0, QStringLiteral("id_processo"));
        s.processWarehouse = st->Q_Processo.value(0, QStringLiteral("codigo_almoxarifado"));
        s.agruparProcesso = st->Q_Processo.value(0, QStringLiteral("agrupar")).toString();
        s.hasSiblingProcess = st->Q_Processo.value(0, QStringLiteral("possui_processo_irmao")).toInt();
    }
    if (st->Q_ParametrosProducao.isOpen() && st->Q_ParametrosProducao.rowCount() > 0)
        s.portaImpressora =
            st->Q_ParametrosProducao.value(0, QStringLiteral("porta_impressora_1")).toString();
    // The restart choice is copied as it stands now; setRestartOnFault changes only the
    // controller's own member.
    s.restart = m_restartOnFault;
    return s;
}

bool StationController::ControlarProcesso(QString *error) {
    if (m_thread) {
        stop();
        return true;
    }
    // start() writes its error text without testing the pointer, so it gets a local string even
    // when the caller passed none.
    QString e;
    const bool ok = start(&e);
    if (!ok && error)
        *error = e;
    return ok;
}

void StationController::toggleProcess() {
    // Sent before anything is tried, so it tells of the request and not of its outcome, and comes
    // for a stop as well as for a start.
    emit startStopRequested();
    QString error;
    if (!ControlarProcesso(&error) && m_state) {
        m_state->setStatusText(error);
        m_state->Monitoragem(error);
    }
}

bool StationController::selectLine(const QString &line) {
    if (!m_state)
        return false;
    const QString wanted = line.trimmed();
    const DbDataset &lines = m_state->Q_Empresa;
    // The first row that matches by id or description wins, so a line whose description equals
    // another line's id is found only if it comes first.
    for (int r = 0; r < lines.rowCount(); ++r) {
        if (lines.value(r, QStringLiteral("id_linha_producao")).toString() == wanted ||
            lines.value(r, QStringLiteral("descricao")).toString().compare(wanted, Qt::CaseInsensitive) ==
                0) {
            m_state->selectLine(r);
            return true;
        }
    }
    return false;
}

void StationController::startIfReady() {
    // toggleProcess would stop a running thread, hence the test before it.
    if (!isRunning() && m_state && m_state->readyToStart())
        toggleProcess();
}

bool StationController::start(QString *error) {
    if (m_thread)
        return true;
    if (!m_state || !m_state->readyToStart()) {
        *error = QStringLiteral("Selecione a estação, a linha e a data de produção.");
        return false;
    }
    // Everything the thread reads is taken here, on this thread: it never reads the state.
    CycleSnapshot s = snapshot();
    // The chosen line's own endpoint; resolveAllLines below replaces it when the chosen line is
    // the pseudo-line.
    QList<LineEndpoint> lines{{m_state->currentLine(QStringLiteral("host_automatizacao")).toString(),
                               quint16(m_state->currentLine(QStringLiteral("port_automatizacao")).toUInt())}};
    resolveAllLines(*m_state, &s, &lines);
    auto *t = new TThreadLeitura(s, lines, m_printer);
    // Wired before the set-up, which reports too.
    connectReports(t, m_state);
    // The thread has not run yet and m_thread is still unset, so it can be deleted here without a
    // join, and the state never shows it as running.
    if (!t->VerificarPerifericos(error)) {
        delete t;
        emit startFailed(*error);
        return false;
    }
    m_thread = t;
    connect(t, &TThreadLeitura::rowsChanged, this, &StationController::rowsChanged, Qt::QueuedConnection);
    // Queued, so the clean-up runs on the controller's thread and not on the one that is ending.
    connect(t, &QThread::finished, this, &StationController::ExecutarDepoisThread, Qt::QueuedConnection);
    m_state->setRunning(true);
    if (s.supplier == Supplier::Asuan)
        TimerThread.start();
    t->start();
    return true;
}

void StationController::stop() {
    if (!m_thread)
        return;
    // Tells ExecutarDepoisThread that this end was asked for, so that a fault during the stop does
    // not start the line again.
    m_stopping = true;
    m_thread->DesconectarThread();
    // The thread may be waiting for a label run that waits for a message on this very thread:
    // such messages are closed (the monitoring log has their text) until the thread has ended.
    while (!m_thread->wait(50))
        Messages::dismissWaiting();
    // Called directly so that everything is cleaned up when stop() returns; the queued finished()
    // signal arrives later.
    ExecutarDepoisThread();
    m_stopping = false;
}

void StationController::ExecutarDepoisThread() {
    // A late finished() from a thread that stop() already cleaned up ends here: m_thread is then
    // null, or a newer thread still running.
    if (!m_thread || m_thread->isRunning())
        return;
    // Both answers come from the thread, so they are read before it is deleted.
    const bool faulted = m_thread->faulted();
    const bool restart = m_thread->restartWanted() && !m_stopping;
    TimerThread.stop();
    delete m_thread;
    m_thread = nullptr;
    if (m_state) {
        // The ended thread's last reports come before the stopped state.
        QCoreApplication::sendPostedEvents(m_state, QEvent::MetaCall);
        m_state->setRunning(false);
        m_state->setStatusText(QStringLiteral("Parado"));
    }
    // By now m_thread is null, so a receiver sees the controller as stopped; an automatic restart
    // follows only afterwards.
    emit stopped(faulted);
    if (faulted && restart) {
        QString e;
        start(&e);
    }
}
