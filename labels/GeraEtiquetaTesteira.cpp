/*
 * Runs a label request from submission to its end and lets other threads follow it. CriarEtq wraps
 * the request in a generator, hands it to LabelWorker and returns a shared LabelRunCompletion;
 * Execute then numbers and prints the labels, and mensagem records failures in that same object.
 * One mutex and one condition variable in the completion carry the end of the run, the stop
 * request and the failure list. Stopping is cooperative: terminar only sets a flag that the run
 * tests between steps.
 */
#include "GeraEtiquetaTesteira.h"

#include "labels/LabelWorker.h"
#include "labels/PrintLock.h"
#include "module/AppError.h"
#include "module/ModuleSettings.h"

#include <QDebug>
#include <functional>
#include <system_error>

using namespace std::chrono_literals;

bool LabelRunCompletion::finished() const {
    std::lock_guard<std::mutex> trava(m_mutex);
    return m_terminado;
}

// Has no time limit, so it returns only once concluir has run; if the run has already ended it
// returns at once.
void LabelRunCompletion::aguardar() const {
    std::unique_lock<std::mutex> trava(m_mutex);
    m_fim.wait(trava, [this] { return m_terminado; });
}

// Returns false if the limit passes with the run still going; the run itself is not affected.
bool LabelRunCompletion::aguardar(std::chrono::milliseconds limite) const {
    std::unique_lock<std::mutex> trava(m_mutex);
    return m_fim.wait_for(trava, limite, [this] { return m_terminado; });
}

// Waits without limit until the run ends or is asked to stop, then allows it afterStop counted
// from the request, not from this call. If the stop was asked 3 s ago and afterStop is 5 s, at
// most 2 s remain.
bool LabelRunCompletion::awaitEnd(std::chrono::milliseconds afterStop) const {
    std::unique_lock<std::mutex> trava(m_mutex);
    m_fim.wait(trava, [this] { return m_terminado || m_pedidoTermino.load(); });
    return m_fim.wait_until(trava, m_stopAskedAt + afterStop, [this] { return m_terminado; });
}

void LabelRunCompletion::terminar() {
    {
        std::lock_guard<std::mutex> trava(m_mutex);
        // Only the first request sets the time, so asking again does not extend the deadline
        // awaitEnd works out from it.
        if (!m_pedidoTermino.load())
            m_stopAskedAt = std::chrono::steady_clock::now();
        // Set under the mutex although the flag is atomic: otherwise a waiter that has just tested
        // it and is about to sleep could miss the notification.
        m_pedidoTermino = true;
    }
    m_fim.notify_all();
}

std::chrono::steady_clock::time_point LabelRunCompletion::stopAskedAt() const {
    std::lock_guard<std::mutex> trava(m_mutex);
    return m_stopAskedAt;
}

void LabelRunCompletion::concluir() {
    {
        std::lock_guard<std::mutex> trava(m_mutex);
        m_terminado = true;
    }
    m_fim.notify_all();
}

QList<LabelFailure> LabelRunCompletion::failures() const {
    std::lock_guard<std::mutex> trava(m_mutex);
    return m_falhas;
}

// The callback runs on the reporting thread after the mutex is released, so it may call failures()
// or finished() without deadlocking.
void LabelRunCompletion::registrarFalha(const LabelFailure &falha) {
    {
        std::lock_guard<std::mutex> trava(m_mutex);
        m_falhas.append(falha);
    }
    if (m_aoFalhar)
        m_aoFalhar(falha);
}

// A pause that a stop request cuts short, which a plain sleep would not allow.
void LabelRunCompletion::pausar(std::chrono::milliseconds duracao) {
    std::unique_lock<std::mutex> trava(m_mutex);
    m_fim.wait_for(trava, duracao, [this] { return m_pedidoTermino.load(); });
}

std::shared_ptr<LabelRunCompletion>
TGeraEtiquetaTesteira::CriarEtq(const TEtiqueta &etq, bool etqInterna,
                                std::function<void(const LabelFailure &)> aoFalhar) {
    Q_UNUSED(etqInterna); // internal labels are not made by this module: one queue for every label
    auto gerador = std::make_shared<TGeraEtiquetaTesteira>(etq);
    // Set before the generator is submitted, since the run may fail at once and registrarFalha
    // reads the callback without a lock.
    gerador->m_conclusao->m_aoFalhar = std::move(aoFalhar);
    gerador->etiqueta.atualizarQuantidadeEtiquetasInternasImpressas = false;
    gerador->etiqueta.etiquetaInterna = false;
    // Taken before the generator is moved away; it is the caller's only link to the run.
    std::shared_ptr<LabelRunCompletion> conclusao = gerador->m_conclusao;
    try {
        // The worker owns the generator until the run ends.
        LabelWorker::submit(std::move(gerador), conclusao);
    } catch (const std::system_error &e) {
        throw AppError(QStringLiteral("Não foi possível iniciar o gerador de etiquetas: %1")
                           .arg(QString::fromLocal8Bit(e.what())));
    }
    return conclusao;
}

TGeraEtiquetaTesteira::TGeraEtiquetaTesteira(const TEtiqueta &etq)
    : etiqueta(etq), m_conclusao(std::make_shared<LabelRunCompletion>()) {
    // A name of only spaces counts as missing and gets the default.
    dataBaseNameThread =
        etq.dataBaseName.trimmed().isEmpty() ? QStringLiteral("data_base") : etq.dataBaseName.trimmed();
}

// Labels marked ISENTO, in any letter case, never get a number. Otherwise a given number serves
// the first label only: with "123" and 3 labels, the first keeps 123 and the second and third each
// need a new one.
bool TGeraEtiquetaTesteira::needsBoxNumber(const QString &numeroCaixa, qint32 iteracao) {
    return numeroCaixa.toUpper() != QLatin1String("ISENTO") && (numeroCaixa.isEmpty() || iteracao > 1);
}

void TGeraEtiquetaTesteira::Execute() {
    // Declared first, so the run is reported ended only after the lock has been released.
    struct Fim {
        std::shared_ptr<LabelRunCompletion> conclusao;
        ~Fim() { conclusao->concluir(); }
    } fim{m_conclusao};
    // Created unlocked because spooled printing does not take the port lock at all; a direct run
    // polls for it every 50 ms so that it can notice a stop request.
    std::unique_lock<TFixCriticalSection> trava(portPrintLock(), std::defer_lock);
    // The port may be held by a run stuck in its printer: a run asked to stop waits no more.
    if (!etiqueta.usaSpoolImpressora)
        while (!trava.try_lock_for(50ms))
            if (m_conclusao->terminoPedido())
                return;

    const std::chrono::milliseconds pausa = ModuleSettings::labelPause();
    etiqueta.iteracaoEtiquetas = 0;
    if (etiqueta.qtdEtiquetas <= 0)
        etiqueta.qtdEtiquetas = 1;
    // An AppError or standard exception abandons the remaining labels; the handlers only log it,
    // and the run still ends normally for those waiting.
    try {
        for (qint32 i = 0; i < etiqueta.qtdEtiquetas; ++i) {
            // Tested before a number is generated, so a stopped run does not use one up for a
            // label it will not print.
            if (m_conclusao->m_pedidoTermino.load())
                break;
            ++etiqueta.iteracaoEtiquetas;
            if (needsBoxNumber(etiqueta.numeroCaixa, etiqueta.iteracaoEtiquetas))
                etiqueta.numeroCaixa = GerarNumeroCaixa();
            bool impressa = false;
            // The second layout is tried only if the first succeeded and no stop was asked in
            // between.
            if (etiqueta.imprimeTesteira)
                impressa = ImprimirLayout(false) && !m_conclusao->terminoPedido() && ImprimirLayout(true);
            // A failed print skips the pause and goes straight on to the next label.
            if (impressa || !etiqueta.imprimeTesteira)
                m_conclusao->pausar(pausa);
        }
    } catch (const AppError &e) {
        qWarning().noquote() << QStringLiteral("Geração de etiquetas interrompida: %1").arg(e.message());
    } catch (const std::exception &e) {
        qWarning().noquote()
            << QStringLiteral("Geração de etiquetas interrompida: %1").arg(QString::fromLocal8Bit(e.what()));
    }
}

bool TGeraEtiquetaTesteira::joinRuns(std::chrono::milliseconds limit) {
    return LabelWorker::joinAll(limit);
}

bool TGeraEtiquetaTesteira::stopWorker(std::chrono::milliseconds limit) {
    return LabelWorker::stop(limit);
}

LabelWorkerHealth TGeraEtiquetaTesteira::workerHealth() {
    return LabelWorker::health();
}

// Reports what mensagem last stored in the fields, so those must be set before this is called.
void TGeraEtiquetaTesteira::MostrarMensagem() {
    LabelNotices::report({m_ultimaFalha, mensagemSincronizada.trimmed(), tamanhoFonteMsg});
}

void TGeraEtiquetaTesteira::mensagem(LabelFailure::Kind kind, const QString &texto, qint32 fonte) {
    // Every message of a label run reports a failure and sounds the error sound.
    disparaSomErro = true;
    mensagemSincronizada = texto;
    tamanhoFonteMsg = fonte;
    m_ultimaFalha = kind;
    // Recorded before any notice is shown, so the failure is already in the list whether or not
    // the run is stopping.
    m_conclusao->registrarFalha({kind, texto.trimmed(), fonte});
    // A run asked to end (the station stops) leaves its failure in the record and waits for nobody.
    if (m_conclusao->terminoPedido()) {
        qWarning().noquote() << QStringLiteral("[etiqueta] %1").arg(texto.trimmed());
        return;
    }
    MostrarMensagem();
}
