#pragma once

#include "Cycle.h"
#include "LineLink.h"

#include <QPointer>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

class StationState;

// Where the station meets its line: Torfresma listens on the port (host filters the peer),
// Aplipack connects to host:port.
struct LineEndpoint {
    QString host;
    quint16 port = 0;
};

// The real label interface: starts the label generator for the record and waits for its run.
ProductionCycle::LabelPrinter geradorDeEtiquetas();

// The reading thread: waits for each box of the line, runs its cycle on the thread's own
// connection, and ends when asked or when an internal fault ends the run. It reads only its
// snapshot and the station state; the window hears from it through queued signals.
class TThreadLeitura : public QThread {
    Q_OBJECT
public:
    TThreadLeitura(StationState *state, CycleSnapshot snapshot, LineEndpoint linha,
                   ProductionCycle::LabelPrinter printer, QObject *parent = nullptr);
    ~TThreadLeitura() override;

    // Opens the link to the line (on the caller's thread, before start()); false with `erro`.
    bool VerificarPerifericos(QString *erro);
    // Asks the thread to end and wakes its wait at once; from any thread.
    void DesconectarThread();
    // The link's port once it listens (Torfresma), 0 otherwise.
    quint16 portaLinha() const;

    bool erroThread() const { return m_erroThread.load(); }
    bool reiniciaThread() const { return m_reiniciaThread.load(); }

signals:
    // A cycle wrote rows: the window re-reads its grid (ExecutaBotaoAtualizar).
    void rowsChanged();
    void boxFinished(int outcome);

protected:
    void run() override;

private:
    // The pseudo-line "TODAS": the supplier and endpoint of the user's lines.
    void EscolherTodasLinhas();
    void Aguardando();
    void Sincronizar();
    void marcarFalha();
    void aguardarBanco(ProductionCycle &ciclo);

    QPointer<StationState> m_state;
    CycleSnapshot m_snapshot;
    LineEndpoint m_linha;
    ProductionCycle::LabelPrinter m_printer;
    std::unique_ptr<LineLink> m_link;
    std::atomic<bool> m_parar{false};
    std::atomic<bool> m_erroThread{false};
    std::atomic<bool> m_reiniciaThread{false};
    // Pause between attempts to reach the database again; a stop request ends it at once.
    std::mutex m_pausaMutex;
    std::condition_variable m_pausa;
};
