#include "GeraEtiquetaTesteira.h"

#include "labels/PrintLock.h"
#include "module/AppError.h"
#include "module/ModuleSettings.h"

#include <QCoreApplication>
#include <QDebug>
#include <QThread>
#include <functional>
#include <list>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Threads of the runs. A run's thread is joined once it has ended: on the next start, or when the
// module unloads (joinRuns), so that no thread outlives the code it runs.
class RunningGenerators {
public:
    ~RunningGenerators() { joinAll(std::chrono::milliseconds::max()); }

    void start(std::function<void()> body, std::shared_ptr<LabelRunCompletion> completion) {
        std::lock_guard<std::mutex> lock(m_mutex);
        reapEnded();
        auto ended = std::make_shared<std::atomic<bool>>(false);
        std::thread thread([body = std::move(body), ended] {
            body();
            ended->store(true);
        });
        m_runs.push_back({std::move(thread), ended, std::move(completion)});
    }

    bool joinAll(std::chrono::milliseconds limit) {
        std::list<Run> runs;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            runs.splice(runs.end(), m_runs);
        }
        for (Run &r : runs)
            r.completion->terminar();
        const auto start = std::chrono::steady_clock::now();
        bool inTime = true;
        while (!allEnded(runs)) {
            if (inTime && std::chrono::steady_clock::now() - start >= limit) {
                qWarning().noquote() << QStringLiteral(
                    "Geradores de etiqueta ainda em execução ao encerrar o módulo; aguardando o término.");
                inTime = false;
            }
            // A run may be waiting for the operator to close its message on this thread.
            if (QCoreApplication::instance() &&
                QThread::currentThread() == QCoreApplication::instance()->thread())
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            else
                std::this_thread::sleep_for(10ms);
        }
        for (Run &r : runs)
            r.thread.join();
        return inTime;
    }

private:
    struct Run {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> ended;
        std::shared_ptr<LabelRunCompletion> completion;
    };

    static bool allEnded(const std::list<Run> &runs) {
        for (const Run &r : runs)
            if (!r.ended->load())
                return false;
        return true;
    }

    void reapEnded() {
        for (auto it = m_runs.begin(); it != m_runs.end();) {
            if (it->ended->load()) {
                it->thread.join();
                it = m_runs.erase(it);
            } else {
                ++it;
            }
        }
    }

    std::mutex m_mutex;
    std::list<Run> m_runs;
};

RunningGenerators &runningGenerators() {
    static RunningGenerators runs;
    return runs;
}

} // namespace

bool LabelRunCompletion::finished() const {
    std::lock_guard<std::mutex> trava(m_mutex);
    return m_terminado;
}

void LabelRunCompletion::aguardar() const {
    std::unique_lock<std::mutex> trava(m_mutex);
    m_fim.wait(trava, [this] { return m_terminado; });
}

bool LabelRunCompletion::aguardar(std::chrono::milliseconds limite) const {
    std::unique_lock<std::mutex> trava(m_mutex);
    return m_fim.wait_for(trava, limite, [this] { return m_terminado; });
}

void LabelRunCompletion::terminar() {
    {
        std::lock_guard<std::mutex> trava(m_mutex);
        m_pedidoTermino = true;
    }
    m_fim.notify_all();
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

void LabelRunCompletion::registrarFalha(const LabelFailure &falha) {
    {
        std::lock_guard<std::mutex> trava(m_mutex);
        m_falhas.append(falha);
    }
    if (m_aoFalhar)
        m_aoFalhar(falha);
}

void LabelRunCompletion::pausar(std::chrono::milliseconds duracao) {
    std::unique_lock<std::mutex> trava(m_mutex);
    m_fim.wait_for(trava, duracao, [this] { return m_pedidoTermino.load(); });
}

std::shared_ptr<LabelRunCompletion>
TGeraEtiquetaTesteira::CriarEtq(const TEtiqueta &etq, bool etqInterna,
                                std::function<void(const LabelFailure &)> aoFalhar) {
    Q_UNUSED(etqInterna); // internal labels are not made by this module
    auto gerador = std::make_shared<TGeraEtiquetaTesteira>(etq);
    gerador->m_conclusao->m_aoFalhar = std::move(aoFalhar);
    gerador->etiqueta.atualizarQuantidadeEtiquetasInternasImpressas = false;
    gerador->etiqueta.etiquetaInterna = false;
    std::shared_ptr<LabelRunCompletion> conclusao = gerador->m_conclusao;
    try {
        // The thread owns the generator, which goes with the thread's task when the run ends.
        runningGenerators().start(
            [gerador]() mutable {
                gerador->Execute();
                gerador.reset();
            },
            conclusao);
    } catch (const std::system_error &e) {
        throw AppError(QStringLiteral("Não foi possível iniciar o gerador de etiquetas: %1")
                           .arg(QString::fromLocal8Bit(e.what())));
    }
    return conclusao;
}

TGeraEtiquetaTesteira::TGeraEtiquetaTesteira(const TEtiqueta &etq)
    : etiqueta(etq), m_conclusao(std::make_shared<LabelRunCompletion>()) {
    dataBaseNameThread =
        etq.dataBaseName.trimmed().isEmpty() ? QStringLiteral("data_base") : etq.dataBaseName.trimmed();
}

bool TGeraEtiquetaTesteira::needsBoxNumber(const QString &numeroCaixa, qint32 iteracao) {
    return numeroCaixa.toUpper() != QLatin1String("ISENTO") && (numeroCaixa.isEmpty() || iteracao > 1);
}

void TGeraEtiquetaTesteira::Execute() {
    // Declared first, so the run is reported ended only after the lock has been released.
    struct Fim {
        std::shared_ptr<LabelRunCompletion> conclusao;
        ~Fim() { conclusao->concluir(); }
    } fim{m_conclusao};
    std::unique_lock<TFixCriticalSection> trava(portPrintLock(), std::defer_lock);
    if (!etiqueta.usaSpoolImpressora)
        trava.lock();

    const std::chrono::milliseconds pausa = ModuleSettings::labelPause();
    etiqueta.iteracaoEtiquetas = 0;
    if (etiqueta.qtdEtiquetas <= 0)
        etiqueta.qtdEtiquetas = 1;
    try {
        for (qint32 i = 0; i < etiqueta.qtdEtiquetas; ++i) {
            if (m_conclusao->m_pedidoTermino.load())
                break;
            ++etiqueta.iteracaoEtiquetas;
            if (needsBoxNumber(etiqueta.numeroCaixa, etiqueta.iteracaoEtiquetas))
                etiqueta.numeroCaixa = GerarNumeroCaixa();
            bool impressa = false;
            if (etiqueta.imprimeTesteira)
                impressa = ImprimirLayout(false) && !m_conclusao->terminoPedido() && ImprimirLayout(true);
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
    return runningGenerators().joinAll(limit);
}

void TGeraEtiquetaTesteira::MostrarMensagem() {
    LabelNotices::report({m_ultimaFalha, mensagemSincronizada.trimmed(), tamanhoFonteMsg});
}

void TGeraEtiquetaTesteira::mensagem(LabelFailure::Kind kind, const QString &texto, qint32 fonte) {
    // Every message of a label run reports a failure and sounds the error sound.
    disparaSomErro = true;
    mensagemSincronizada = texto;
    tamanhoFonteMsg = fonte;
    m_ultimaFalha = kind;
    m_conclusao->registrarFalha({kind, texto.trimmed(), fonte});
    // A run asked to end (the station stops) leaves its failure in the record and waits for nobody.
    if (m_conclusao->terminoPedido()) {
        qWarning().noquote() << QStringLiteral("[etiqueta] %1").arg(texto.trimmed());
        return;
    }
    MostrarMensagem();
}
