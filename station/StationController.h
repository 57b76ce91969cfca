#pragma once

#include "Cycle.h"
#include "TThreadLeitura.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

class StationState;

// Starts and stops the reading thread for the station's chosen line: the start/stop action of the
// window (button or F10), of a headless station and of the launcher. Lives on the user-interface
// thread, where it takes the thread's snapshot and wires the thread's reports to the state; it
// never touches a widget.
class StationController : public QObject {
    Q_OBJECT
public:
    explicit StationController(StationState *state, QObject *parent = nullptr);
    // Stops a running thread and joins it.
    ~StationController() override;

    // Starts when stopped, stops when running. False with `error` when a start failed.
    bool ControlarProcesso(QString *error = nullptr);
    // The start button and F10: ControlarProcesso, a failed start shown in the status line and the
    // monitoring log (a headless station must not block on a message).
    void toggleProcess();
    bool start(QString *error);
    // Disconnects the line and joins the thread; nothing half written (a cycle in work ends first).
    void stop();
    bool isRunning() const { return m_thread != nullptr; }

    // For a service manager: makes the line with this id or description (any case) the chosen
    // one; false when there is none.
    bool selectLine(const QString &line);
    // Starts as F10 does, when stopped and a station, line and date are chosen.
    void startIfReady();

    // The "Reiniciar Processo Automaticamente" box.
    void setRestartOnFault(bool on) { m_restartOnFault = on; }
    bool restartOnFault() const { return m_restartOnFault; }
    // The label interface the thread uses (default: the label generator).
    void setLabelPrinter(ProductionCycle::LabelPrinter printer) { m_printer = std::move(printer); }
    quint16 linePort() const { return m_thread ? m_thread->linePort() : 0; }
    // The running thread (nullptr when stopped).
    TThreadLeitura *thread() const { return m_thread; }
    // "Asuan" lines are stopped and started with a new connection this often while running:
    // ORVEX_ASUAN_RESTART_SECONDS, else plc/restart_seconds of the settings file, else 25 minutes.
    static int restartIntervalMs();
    // The restart timer, running while an "Asuan" line runs.
    const QTimer &restartTimer() const { return TimerThread; }
    // The restart timer's tick: stop and start again, except while a message waits for the operator.
    void TimerThreadTimer();

    // The pseudo-line "TODAS" (selected line 0): the supplier and endpoints of the user's lines in
    // the state's lists; Aplipack wins when both exist. Other lines are left as they are.
    static void resolveAllLines(const StationState &state, CycleSnapshot *snapshot,
                                QList<LineEndpoint> *lines);
    // The thread's reports to the state, queued onto the state's thread.
    static void connectReports(TThreadLeitura *thread, StationState *state);

signals:
    // The start/stop action was asked for (button or F10).
    void startStopRequested();
    void startFailed(const QString &error);
    void rowsChanged();
    // The thread ended; `error` when a fault ended it.
    void stopped(bool error);

private:
    void ExecutarDepoisThread();
    CycleSnapshot snapshot() const;

    QPointer<StationState> m_state;
    TThreadLeitura *m_thread = nullptr;
    ProductionCycle::LabelPrinter m_printer;
    bool m_restartOnFault = false;
    bool m_stopping = false;
    QTimer TimerThread;
};
