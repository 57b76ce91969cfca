#pragma once

#include "labels/Etiqueta.h"
#include "labels/LabelFailure.h"

#include <QString>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

struct ZplLayoutRow;

// What a requester keeps of a label run: readable and waitable after the generator is gone.
class LabelRunCompletion {
public:
    bool finished() const;
    void aguardar() const;
    // False when the run has not ended within `limite`.
    bool aguardar(std::chrono::milliseconds limite) const;
    // Waits for the end of the run; once the run is asked to stop, at most `afterStop` more from
    // that request: a run stuck in its printer does not hold a stop. False when it has not ended.
    bool awaitEnd(std::chrono::milliseconds afterStop) const;
    // Asks the run to stop at its next step: no further label, no further message to wait on.
    void terminar();
    bool terminoPedido() const { return m_pedidoTermino.load(); }
    // When the run was first asked to stop (the clock's epoch while it was not).
    std::chrono::steady_clock::time_point stopAskedAt() const;
    // The failures of the run so far, in order.
    QList<LabelFailure> failures() const;

private:
    friend class TGeraEtiquetaTesteira;
    void concluir();
    void registrarFalha(const LabelFailure &falha);
    std::function<void(const LabelFailure &)> m_aoFalhar; // set before the run starts
    // Waits `duracao`, or less when the run is asked to stop.
    void pausar(std::chrono::milliseconds duracao);

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_fim;
    bool m_terminado = false;
    std::atomic<bool> m_pedidoTermino{false};
    std::chrono::steady_clock::time_point m_stopAskedAt; // under m_mutex; set with m_pedidoTermino
    QList<LabelFailure> m_falhas;
};

// What a watchdog reads of the label worker, each value read atomically on its own.
struct LabelWorkerHealth {
    int workers = 0;   // worker threads not joined yet (a retired, stuck one included)
    quint64 beats = 0; // loops of the workers so far: a live worker adds one at least every second
    std::chrono::steady_clock::time_point lastBeat;  // when the last loop was (epoch: never)
    std::chrono::steady_clock::time_point busySince; // when the run in progress started (epoch: idle)
    quint64 connectionsOpened = 0; // database connections the workers opened, reopened ones included
    quint64 runs = 0;              // runs the workers took from their queue
};

// Produces the labels of one request: box number, rendering with the layout, printing. Its methods
// are defined in GeraEtiquetaTesteira.cpp (runs, messages), NumeroCaixa.cpp (box numbers),
// ImprimirLayout.cpp (layouts) and PortPrinting.cpp (printer port and print queue). CriarEtq
// hands the run to the label worker (LabelWorker.cpp): one long-lived thread of the process that
// keeps its own database connection and runs the requests in the order they came; the generator
// is freed when its run ends. Runs that print to the printer port (usaSpoolImpressora false) hold
// the module-wide lock for their whole run.
class TGeraEtiquetaTesteira {
public:
    // How long a stop waits for a run after asking it to end: a run ends at its next step, and the
    // longest step (a network printer's) is bounded by 5 s.
    static constexpr std::chrono::milliseconds kStopWait{6000};
    // The longest a worker may be busy on one run before it counts as hung. A run is a few printer
    // exchanges per label, each wait bounded by 5 s, with the pause between copies and the layout's
    // statements (lock_timeout 3 s); a box's labels take well under this. A run held longer waits
    // on something that will not come back by itself.
    static constexpr std::chrono::seconds kHungRun{60};

    // Queues a run of a copy of `etq` on the label worker, starting the worker when there is none;
    // `aoFalhar`, when given, hears each failure on the run's thread before it is shown. Internal
    // labels are not made by this module: `etqInterna` runs as any other label. Throws AppError
    // when the worker cannot be started.
    static std::shared_ptr<LabelRunCompletion>
    CriarEtq(const TEtiqueta &etq, bool etqInterna, std::function<void(const LabelFailure &)> aoFalhar = {});

    // A generator for `etq` that runs nothing by itself: its operations run on the calling thread.
    explicit TGeraEtiquetaTesteira(const TEtiqueta &etq);

    // The run: every label of the request, then the end of the run on every way out.
    void Execute();

    // Renders and prints the current label with the main or the second layout; true when printed.
    // Throws AppError (after its message) when the layout does not exist: that ends the run.
    bool ImprimirLayout(bool segunda);
    // The next box number, or empty text when it cannot be formed; refreshes codigoFabricaCodBar.
    QString GerarNumeroCaixa();
    // Sends a work file to a printer port; true when it failed (the failure flag).
    bool ImprimirPorta(const QString &arquivo, const QString &porta);
    // Hands a work file to the print queue of `impressora` (empty: the current printer);
    // 0 when queued, else the print system's error code.
    int ImprimirSpool(const QString &arquivo, const QString &impressora);
    // Reports mensagemSincronizada as the run's latest failure (LabelNotices); the plug-in shows it
    // in the standard message window and returns when the operator has closed it.
    void MostrarMensagem();
    // Asks every queued and running run to stop and joins the label worker (and any set aside);
    // the module calls it before it unloads. False, after a warning, when the runs took longer
    // than `limit` (they are joined all the same, so that none outlives the module).
    static bool joinRuns(std::chrono::milliseconds limit);
    // The station stops: asks every queued and running label run to end and the worker to close
    // its connection and end; the worker is joined when it ends within `limit` of its run's stop
    // request. One stuck in a printer is set aside, false after a warning, and joined once it ends
    // (at the latest by joinRuns); the next run starts a new worker.
    static bool stopWorker(std::chrono::milliseconds limit);
    static LabelWorkerHealth workerHealth();

    // Whether the label of a run's iteration gets a fresh box number.
    static bool needsBoxNumber(const QString &numeroCaixa, qint32 iteracao);

    bool etiquetaImpressa = false;
    bool Impressaodll = false; // direct mode of the field-query renderer
    QString mensagemSincronizada;
    qint32 tamanhoFonteMsg = 0;
    bool disparaSomErro = false; // the message sounds the error sound; failure flag of ImprimirPorta
    TEtiqueta etiqueta;
    QString dataBaseNameThread;

private:
    void mensagem(LabelFailure::Kind kind, const QString &texto, qint32 fonte);
    bool imprimirModelo(double idLayout, const ZplLayoutRow &layout);
    bool imprimirCampos(double idLayout, const QString &descricao, bool ativo, const QString &sqlLayout);

    std::shared_ptr<LabelRunCompletion> m_conclusao;
    LabelFailure::Kind m_ultimaFalha = LabelFailure::Kind::LayoutError;
};
