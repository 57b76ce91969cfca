#pragma once

#include "Cycle.h"
#include "TThreadLeitura.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <atomic>

class StationState;

// Starts and stops the reading thread for the station's chosen line: the start/stop action of the
// window (button or F10) and of a headless station. Lives on the user-interface thread, where it
// takes the thread's snapshot; it never touches a widget.
class StationController : public QObject {
    Q_OBJECT
public:
    explicit StationController(StationState *state, QObject *parent = nullptr);
    // Stops a running thread and joins it.
    ~StationController() override;

    // Starts when stopped, stops when running. False with `erro` when a start failed.
    bool ControlarProcesso(QString *erro = nullptr);
    bool iniciar(QString *erro);
    // Disconnects the line and joins the thread; nothing half written (a cycle in work ends first).
    void parar();
    bool rodando() const { return m_thread != nullptr; }

    // The "Reiniciar Processo Automaticamente" box.
    void setReiniciar(bool on) { m_reiniciar.store(on); }
    bool reiniciar() const { return m_reiniciar.load(); }
    // The label interface the thread uses (default: the label generator).
    void setLabelPrinter(ProductionCycle::LabelPrinter printer) { m_printer = std::move(printer); }
    quint16 portaLinha() const { return m_thread ? m_thread->portaLinha() : 0; }
    // The running thread (nullptr when stopped).
    TThreadLeitura *thread() const { return m_thread; }
    // "Asuan" lines are stopped and started with a new connection this often while running:
    // ORVEX_ASUAN_RESTART_SECONDS, else plc/restart_seconds of the settings file, else 25 minutes.
    static int intervaloReinicioMs();
    // The restart timer's tick: stop and start again, except while a message waits for the operator.
    void TimerThreadTimer();

signals:
    void startFailed(const QString &erro);
    void rowsChanged();
    // The thread ended; `erro` when a fault ended it.
    void stopped(bool erro);

private:
    void ExecutarDepoisThread();
    CycleSnapshot snapshot() const;

    QPointer<StationState> m_state;
    TThreadLeitura *m_thread = nullptr;
    ProductionCycle::LabelPrinter m_printer;
    std::atomic<bool> m_reiniciar{false};
    bool m_parando = false;
    QTimer TimerThread;
};
