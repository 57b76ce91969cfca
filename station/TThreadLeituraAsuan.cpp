// The reading thread's side of an "Asuan" line: tag set-up, the ready/data-ready handshake and
// the poll of the tags.
#include "ErrorCodes.h"
#include "StationState.h"
#include "TThreadLeitura.h"
#include "module/DbQuery.h"

#include <chrono>

namespace {

// How long the reading thread sleeps between two polls of the data-ready tag.
constexpr unsigned long kIntervaloLeituraMs = 100;

} // namespace

void TThreadLeitura::montarTags() {
    StationState *st = m_state;
    auto monitor = [st](const QString &t) {
        if (st)
            st->Monitoragem(t);
    };
    // Set-up failures are logged as rows of the selected line; the run starts all the same and
    // its polls report what still fails.
    auto linhaErro = [this, monitor](const QString &erro) {
        try {
            ProductionCycle registro(m_snapshot, {});
            registro.monitor = monitor;
            registro.processar(QString(), erro);
        } catch (const std::exception &e) {
            monitor(erro + QStringLiteral(" (não registrado: ") + QString::fromUtf8(e.what()) +
                    QLatin1Char(')'));
        }
        if (m_state)
            m_state->setStatusText(erro);
    };

    QString erroCarga;
    const TagLibrary *lib = carregarBibliotecaTags(&erroCarga);
    if (!lib)
        monitor(erroCarga);
    AsuanTags tags;
    bool nomes = false;
    try {
        DbQuery q;
        q.prepare(QStringLiteral(
            "SELECT plc_comunicacao, plc_tag_server, plc_tag_identificador, plc_tag_read_item1, "
            "plc_tag_write_item1 FROM orvex_pcp.parametro_balanca "
            "WHERE codigo_empresa = :codigo_empresa AND estacao = :estacao"));
        q.bind(QStringLiteral("codigo_empresa"), m_snapshot.codigoEmpresaSelecionada);
        q.bind(QStringLiteral("estacao"), m_snapshot.nomeEstacao);
        q.exec();
        if (q.next()) {
            tags.TagServer = q.value(QStringLiteral("plc_tag_server")).toString();
            tags.TagIdent = q.value(QStringLiteral("plc_tag_identificador")).toString();
            tags.TagRead = q.value(QStringLiteral("plc_tag_read_item1")).toString();
            tags.TagWrite = q.value(QStringLiteral("plc_tag_write_item1")).toString();
            nomes = true;
        }
    } catch (const std::exception &e) {
        monitor(QString::fromUtf8(e.what()));
    }
    if (!lib || !nomes)
        linhaErro(ERROR_9994);
    m_asuan = std::make_unique<AsuanLink>(nomes ? lib : nullptr, tags, monitor);
    m_asuan->montar(linhaErro);
    if (m_asuan->vERRO() == ERROR_9995 && m_state)
        m_state->setStatusText(ERROR_9995);
}

void TThreadLeitura::AguardandoAsuan() {
    const QString nome = m_asuan->tags().TagWrite;
    if (!m_asuan->EscreverItemOPC(AsuanLink::ItemPronto, QStringLiteral("1")) && !m_parar.load() && m_state)
        m_state->Monitoragem(QStringLiteral("Falha ao escrever DSR: ") + nome);
    if (!m_state)
        return;
    m_state->setStatusText(QStringLiteral("ERP Disponível - Aguardando Retorno..."));
    m_state->Monitoragem(QStringLiteral("DSR: ") + nome + QStringLiteral(" = 1"));
}

bool TThreadLeitura::SincronizarAsuan() {
    const AsuanTags &t = m_asuan->tags();
    const bool dsr = m_asuan->EscreverItemOPC(AsuanLink::ItemPronto, QStringLiteral("0"));
    if (m_state) {
        m_state->setStatusText(QStringLiteral("Processando Retorno..."));
        m_state->Monitoragem(QStringLiteral("DSR: ") + t.TagWrite + QStringLiteral(" = 0"));
    }
    const bool dtr = m_asuan->EscreverItemOPC(AsuanLink::ItemIdentificador, QStringLiteral("0"));
    if (m_state) {
        m_state->Monitoragem(QStringLiteral("DTR: ") + t.TagRead + QStringLiteral(" = 0"));
        if (!dsr || !dtr)
            m_state->Monitoragem(QStringLiteral("Falha ao escrever DSR/DTR: ") + t.TagWrite +
                                 QStringLiteral(", ") + t.TagIdent);
    }
    return dsr && dtr;
}

std::optional<CycleOutcome> TThreadLeitura::cicloAsuan(ProductionCycle &ciclo) {
    QString erro;
    const QString leitura = m_asuan->LeituraEsteira(ciclo.FStringAnterior, &erro);
    if (leitura.isEmpty() && erro.isEmpty()) {
        std::unique_lock<std::mutex> lock(m_pausaMutex);
        m_pausa.wait_for(lock, std::chrono::milliseconds(kIntervaloLeituraMs),
                         [this] { return m_parar.load(); });
        return m_parar.load() ? std::nullopt : std::optional(CycleOutcome::Nothing);
    }
    // A box whose data items do not read is handled as an error row like any other: both tags are
    // cleared, or the PLC would wait for the station forever.
    const bool confirmado = leitura.isEmpty() && erro != ERROR_9997 ? true : SincronizarAsuan();
    const CycleOutcome o = ciclo.processar(leitura, erro);
    if (confirmado || o == CycleOutcome::Fault) {
        m_falhaConfirmacao = m_falhaConfirmacao && !confirmado;
        return o;
    }
    if (m_falhaConfirmacao)
        return o;
    // The box counts, but the PLC did not get its confirmation: a row of its own, once until a
    // write succeeds again. The box's text stays the previous one, so it is not handled twice.
    m_falhaConfirmacao = true;
    const QString anterior = ciclo.FStringAnterior;
    const CycleOutcome c = ciclo.processar(QString(), ERROR_9998);
    ciclo.FStringAnterior = anterior;
    return c == CycleOutcome::Fault ? c : o;
}
