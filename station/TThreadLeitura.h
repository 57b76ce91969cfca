#pragma once

#include "AsuanLink.h"
#include "Cycle.h"
#include "LineLink.h"

#include <QPointer>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

class LabelRunCompletion;
struct LabelFailure;
class StationState;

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

    // The tags of an "Asuan" line (nullptr for the other suppliers).
    AsuanLink *tags() const { return m_asuan.get(); }

    // The label interface's hooks (geradorDeEtiquetas): the wait for a label run (this thread),
    // which a stop asks to end, and a label failure (the run's thread) for the monitoring log.
    void aguardarEtiqueta(const std::shared_ptr<LabelRunCompletion> &run);
    void falhaEtiqueta(const LabelFailure &falha);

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
    // One message of a network line through the cycle; nullopt when the run must end.
    std::optional<CycleOutcome> cicloLinha(ProductionCycle &ciclo);
    // "Asuan": tag set-up, handshake and one poll of the tags (TThreadLeituraAsuan.cpp).
    void montarTags();
    void AguardandoAsuan();
    // False when a handshake tag could not be written.
    bool SincronizarAsuan();
    std::optional<CycleOutcome> cicloAsuan(ProductionCycle &ciclo);
    // While the station is ready, item 98 read back and raised again when it does not hold 1.
    void manterProntidao(ProductionCycle &ciclo, CycleOutcome *o);
    // The status line: what is wrong with the tags while it is wrong, else `normal`.
    void situacaoAsuan(const QString &normal);

    QPointer<StationState> m_state;
    CycleSnapshot m_snapshot;
    LineEndpoint m_linha;
    QList<LineEndpoint> m_linhasTorfresma; // "TODAS": every Torfresma line served
    quint64 m_origem = 0;                  // the connection of the message in work; reading thread only
    ProductionCycle::LabelPrinter m_printer;
    std::unique_ptr<LineLink> m_link;
    std::unique_ptr<AsuanLink> m_asuan;
    // "Asuan", reading thread only (the set-up error is written before the thread starts): what
    // is wrong with the tags now, empty when nothing is, shown in the status line in this order;
    // whether the station means item 98 to hold 1; the status text last shown.
    QString m_erroMontagem, m_erroLeitura, m_erroConfirmacao, m_erroProntidao;
    bool m_prontoAsuan = false;
    QString m_situacaoAsuan;
    std::atomic<bool> m_parar{false};
    std::atomic<bool> m_erroThread{false};
    std::atomic<bool> m_reiniciaThread{false};
    // Pauses between two polls of the tags and between attempts to reach the database again; a
    // stop request ends them at once.
    std::mutex m_pausaMutex;
    std::condition_variable m_pausa;
    std::shared_ptr<LabelRunCompletion> m_etiqueta; // the label run waited on; under m_pausaMutex
};
