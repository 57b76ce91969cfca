#include "GeraEtiquetaTesteira.h"

#include "labels/PrintLock.h"
#include "module/AppError.h"
#include "module/Messages.h"

#include <QDebug>
#include <functional>
#include <list>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Threads of the runs. A run's thread is joined once it has ended (on the next start, or when
// the module is unloaded), so no thread outlives the module while it is still closing its
// database connection.
class Execucoes {
public:
    ~Execucoes() {
        std::lock_guard<std::mutex> trava(m_mutex);
        for (Execucao &e : m_lista) {
            if (e.fim->load())
                e.thread.join();
            else
                e.thread.detach();
        }
    }

    void iniciar(std::function<void()> corpo) {
        std::lock_guard<std::mutex> trava(m_mutex);
        for (auto it = m_lista.begin(); it != m_lista.end();) {
            if (it->fim->load()) {
                it->thread.join();
                it = m_lista.erase(it);
            } else {
                ++it;
            }
        }
        auto fim = std::make_shared<std::atomic<bool>>(false);
        std::thread thread([corpo = std::move(corpo), fim] {
            corpo();
            fim->store(true);
        });
        m_lista.push_back({std::move(thread), fim});
    }

private:
    struct Execucao {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> fim;
    };
    std::mutex m_mutex;
    std::list<Execucao> m_lista;
};

Execucoes &execucoes() {
    static Execucoes e;
    return e;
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

void LabelRunCompletion::pausar(std::chrono::milliseconds duracao) {
    std::unique_lock<std::mutex> trava(m_mutex);
    m_fim.wait_for(trava, duracao, [this] { return m_pedidoTermino.load(); });
}

std::shared_ptr<LabelRunCompletion> TGeraEtiquetaTesteira::CriarEtq(const TEtiqueta &etq, bool etqInterna) {
    Q_UNUSED(etqInterna); // internal labels are not made by this module
    auto gerador = std::make_shared<TGeraEtiquetaTesteira>(etq);
    gerador->etiqueta.Q_ParametrosAdicionais = nullptr;
    gerador->etiqueta.atualizarQuantidadeEtiquetasInternasImpressas = false;
    gerador->etiqueta.etiquetaInterna = false;
    std::shared_ptr<LabelRunCompletion> conclusao = gerador->m_conclusao;
    try {
        // The thread owns the generator, which goes with the thread's task when the run ends.
        execucoes().iniciar([gerador]() mutable {
            gerador->Execute();
            gerador.reset();
        });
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
                impressa = ImprimirLayout(false) && ImprimirLayout(true);
            if (impressa || !etiqueta.imprimeTesteira)
                m_conclusao->pausar(800ms);
        }
    } catch (const AppError &e) {
        qWarning().noquote() << QStringLiteral("Geração de etiquetas interrompida: %1").arg(e.message());
    } catch (const std::exception &e) {
        qWarning().noquote()
            << QStringLiteral("Geração de etiquetas interrompida: %1").arg(QString::fromLocal8Bit(e.what()));
    }
}

void TGeraEtiquetaTesteira::MostrarMensagem() {
    Messages::show(MessageKind::Standard, QStringLiteral("Mensagem"), mensagemSincronizada.trimmed(),
                   tamanhoFonteMsg);
}

void TGeraEtiquetaTesteira::mensagem(const QString &texto, qint32 fonte) {
    // Every message of a label run reports a failure and sounds the error sound.
    disparaSomErro = true;
    mensagemSincronizada = texto;
    tamanhoFonteMsg = fonte;
    MostrarMensagem();
}
