#include "TThreadLeitura.h"

#include "SerialLink.h"
#include "StationState.h"
#include "labels/GeraEtiquetaTesteira.h"
#include "module/AppError.h"
#include "module/Database.h"
#include "module/DbQuery.h"

namespace {
// The reading thread running on this thread, if any: its label runs end when it stops.
thread_local TThreadLeitura *leituraAtual = nullptr;
} // namespace

ProductionCycle::LabelPrinter geradorDeEtiquetas() {
    return [](const TEtiqueta &etq) {
        TThreadLeitura *leitura = leituraAtual;
        std::function<void(const LabelFailure &)> aoFalhar;
        if (leitura)
            aoFalhar = [leitura](const LabelFailure &f) { leitura->falhaEtiqueta(f); };
        const std::shared_ptr<LabelRunCompletion> run =
            TGeraEtiquetaTesteira::CriarEtq(etq, false, std::move(aoFalhar));
        if (!run)
            throw AppError(QStringLiteral("Gerador de etiquetas não iniciado"));
        if (leitura)
            leitura->aguardarEtiqueta(run);
        else
            run->aguardar();
    };
}

void TThreadLeitura::falhaEtiqueta(const LabelFailure &falha) {
    if (StationState *st = m_state)
        st->Monitoragem(QStringLiteral("Etiqueta não impressa: ") + falha.text);
}

void TThreadLeitura::aguardarEtiqueta(const std::shared_ptr<LabelRunCompletion> &run) {
    {
        std::lock_guard<std::mutex> lock(m_pausaMutex);
        m_etiqueta = run;
        if (m_parar.load())
            run->terminar();
    }
    // Bounded once a stop is asked: the run ends at its next step and waits for no message.
    run->aguardar();
    std::lock_guard<std::mutex> lock(m_pausaMutex);
    m_etiqueta.reset();
}

TThreadLeitura::TThreadLeitura(StationState *state, CycleSnapshot snapshot, LineEndpoint linha,
                               ProductionCycle::LabelPrinter printer, QObject *parent)
    : QThread(parent), m_state(state), m_snapshot(std::move(snapshot)), m_linha(std::move(linha)),
      m_printer(std::move(printer)) {}

TThreadLeitura::~TThreadLeitura() {
    DesconectarThread();
    wait();
    if (m_link)
        m_link->stop();
}

bool TThreadLeitura::VerificarPerifericos(QString *erro) {
    if (m_snapshot.idLinhaSelecionada == 0 && m_state)
        EscolherTodasLinhas();
    switch (m_snapshot.fornecedor) {
    case Fornecedor::Asuan:
        montarTags();
        return true;
    case Fornecedor::Torfresma:
        m_link = std::make_unique<TorfresmaLink>(m_linhasTorfresma.isEmpty() ? QList<LineEndpoint>{m_linha}
                                                                             : m_linhasTorfresma);
        break;
    case Fornecedor::Aplipack:
        if (m_linha.host.trimmed().isEmpty() || m_linha.port == 0) {
            *erro = QStringLiteral("Linha Aplipack sem host_automatizacao ou port_automatizacao.");
            return false;
        }
        m_link = std::make_unique<AplipackLink>(m_linha.host, m_linha.port);
        break;
    case Fornecedor::Serial: {
        SerialStationSetup setup;
        if (!SerialLink::carregar(m_snapshot, &setup, erro))
            return false;
        m_link = std::make_unique<SerialLink>(std::move(setup));
        break;
    }
    default:
        *erro = QStringLiteral("Fornecedor de esteira não atendido por esta estação.");
        return false;
    }
    if (m_state) {
        StationState *st = m_state;
        connect(m_link.get(), &LineLink::monitor, st, [st](const QString &t) { st->Monitoragem(t); });
        connect(m_link.get(), &LineLink::status, st, [st](const QString &t) { st->setStatusText(t); });
    }
    if (!m_link->start(erro)) {
        m_link.reset();
        return false;
    }
    return true;
}

void TThreadLeitura::DesconectarThread() {
    {
        std::lock_guard<std::mutex> lock(m_pausaMutex);
        m_parar.store(true);
        if (m_etiqueta)
            m_etiqueta->terminar();
    }
    m_pausa.notify_all();
    requestInterruption();
    if (m_asuan) {
        // The PLC must not see the station ready once it stops.
        m_asuan->retirarProntidao();
        m_asuan->EscreverItemOPC(AsuanLink::ItemPronto, QStringLiteral("0"));
        m_asuan->DesconectarThread();
    }
    if (m_link)
        m_link->wake();
}

void TThreadLeitura::EscolherTodasLinhas() {
    // "TODAS" serves every line of the user with one supplier; Aplipack wins when both exist.
    // The station connects to the first Aplipack line; every Torfresma line's equipment may
    // connect to it.
    const auto escolher = [this](const DbDataset &linhas, Fornecedor fornecedor) {
        if (!linhas.isOpen() || linhas.isEmpty())
            return false;
        m_snapshot.fornecedor = fornecedor;
        m_linha.host = linhas.value(0, QStringLiteral("host_automatizacao")).toString();
        m_linha.port = quint16(linhas.value(0, QStringLiteral("port_automatizacao")).toUInt());
        if (fornecedor == Fornecedor::Torfresma)
            for (int r = 0; r < linhas.rowCount(); ++r)
                m_linhasTorfresma << LineEndpoint{
                    linhas.value(r, QStringLiteral("host_automatizacao")).toString(),
                    quint16(linhas.value(r, QStringLiteral("port_automatizacao")).toUInt())};
        return true;
    };
    if (!escolher(m_state->Q_ValidaTodasLinhasAplipack, Fornecedor::Aplipack))
        escolher(m_state->Q_ValidaTodasLinhasTorfresma, Fornecedor::Torfresma);
}

quint16 TThreadLeitura::portaLinha() const {
    auto *t = dynamic_cast<TorfresmaLink *>(m_link.get());
    return t ? t->port() : 0;
}

void TThreadLeitura::Aguardando() {
    if (m_asuan)
        return AguardandoAsuan();
    if (!m_state)
        return;
    QString texto = m_snapshot.fornecedor == Fornecedor::Aplipack
                        ? QStringLiteral("ERP Disponível - Aguardando Retorno Server Aplipack...")
                        : QStringLiteral("ERP Disponível - Aguardando...");
    // A line whose host did not resolve stays refused for the whole run: the status keeps saying so.
    if (auto *t = qobject_cast<TorfresmaLink *>(m_link.get()); t && !t->avisoHosts().isEmpty())
        texto += QStringLiteral(" - ") + t->avisoHosts();
    m_state->setStatusText(texto);
}

void TThreadLeitura::Sincronizar() {
    if (m_asuan) {
        SincronizarAsuan();
        return;
    }
    if (!m_state)
        return;
    m_state->setStatusText(m_snapshot.fornecedor == Fornecedor::Aplipack
                               ? QStringLiteral("Executando Processo...")
                               : QStringLiteral("Lendo Peso..."));
}

void TThreadLeitura::marcarFalha() {
    m_erroThread.store(true);
    m_reiniciaThread.store(m_snapshot.reiniciar);
    if (m_state) {
        m_state->vErroThread.store(true);
        m_state->vReiniciaThread.store(m_snapshot.reiniciar);
    }
}

namespace {
bool bancoResponde() {
    try {
        DbQuery q;
        q.exec(QStringLiteral("SELECT 1"));
        return true;
    } catch (const std::exception &) {
        return false;
    }
}
} // namespace

void TThreadLeitura::aguardarBanco(ProductionCycle &ciclo) {
    if (!ciclo.excecaoPendente())
        return;
    StationState *st = m_state;
    if (st)
        st->Monitoragem(QStringLiteral("Banco de dados indisponível: registro da caixa aguardando: ") +
                        ciclo.FRetorno());
    while (ciclo.excecaoPendente()) {
        {
            std::unique_lock<std::mutex> lock(m_pausaMutex);
            if (m_pausa.wait_for(lock, std::chrono::seconds(1), [this] { return m_parar.load(); }))
                break;
        }
        // A connection the server dropped stays broken: open a new one for every attempt.
        Database::releaseForThread();
        try {
            ciclo.gravarExcecaoPendente();
        } catch (const std::exception &e) {
            if (bancoResponde()) {
                // The database is there and refuses the row itself: waiting will not change that.
                if (st)
                    st->Monitoragem(QStringLiteral("Registro da caixa recusado pelo banco: ") +
                                    QString::fromLocal8Bit(e.what()));
                return;
            }
        }
    }
    if (ciclo.excecaoPendente() && st)
        st->Monitoragem(QStringLiteral("Estação parada sem gravar o registro da caixa: ") + ciclo.FRetorno());
}

std::optional<CycleOutcome> TThreadLeitura::cicloLinha(ProductionCycle &ciclo) {
    const std::optional<QString> mensagem = m_link->messages().wait(m_parar, &m_origem);
    if (!mensagem)
        return std::nullopt;
    Sincronizar();
    auto *serial = qobject_cast<SerialLink *>(m_link.get());
    return serial ? serial->processar(ciclo, *mensagem, m_parar) : ciclo.processarMensagem(*mensagem);
}

void TThreadLeitura::run() {
    if (!m_link && !m_asuan)
        return;
    leituraAtual = this;
    StationState *st = m_state;
    ProductionCycle ciclo(m_snapshot, m_printer);
    if (LineLink *link = m_link.get())
        ciclo.reply = [this, link](const QString &t) { link->reply(t, m_origem); };
    ciclo.monitor = [st](const QString &t) {
        if (st)
            st->Monitoragem(t);
    };
    Aguardando();
    try {
        while (!m_parar.load()) {
            const std::optional<CycleOutcome> lido = m_asuan ? cicloAsuan(ciclo) : cicloLinha(ciclo);
            if (!lido)
                break;
            const CycleOutcome o = *lido;
            // An idle poll of the tags is no box.
            if (m_asuan && o == CycleOutcome::Nothing)
                continue;
            emit boxFinished(int(o));
            if (o != CycleOutcome::Nothing)
                emit rowsChanged();
            if (o == CycleOutcome::Fault) {
                marcarFalha();
                aguardarBanco(ciclo);
                break;
            }
            Aguardando();
        }
    } catch (const std::exception &e) {
        marcarFalha();
        if (st) {
            st->Monitoragem(QStringLiteral("ERRO: except on E : Exception do") +
                            QString::fromStdString(e.what()));
        }
    }
    if (st)
        st->Monitoragem(QStringLiteral("Finally do execute \"LiberaQuerys\""));
    Database::releaseForThread();
    if (st)
        st->Monitoragem(QStringLiteral("Finally do execute \"Terminate\""));
}
