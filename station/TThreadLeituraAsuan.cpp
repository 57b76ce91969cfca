// The reading thread's side of an "Asuan" line: tag set-up, the ready/data-ready handshake and
// the poll of the tags.
#include "ErrorCodes.h"
#include "StationState.h"
#include "TThreadLeitura.h"
#include "module/DbQuery.h"
#include "module/Messages.h"

#include <chrono>

namespace {

// How long the reading thread sleeps between two polls of the data-ready tag.
constexpr unsigned long kIntervaloLeituraMs = 100;

const QString kAguardando = QStringLiteral("ERP Disponível - Aguardando Retorno...");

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
            registro.recordTagFault(erro);
        } catch (const std::exception &e) {
            monitor(erro + QStringLiteral(" (não registrado: ") + QString::fromUtf8(e.what()) +
                    QLatin1Char(')'));
        }
        if (m_erroMontagem.isEmpty())
            m_erroMontagem = erro;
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
        linhaErro(errorText(ErrorCode::ERROR_9994));
    m_asuan = std::make_unique<AsuanLink>(nomes ? lib : nullptr, tags, monitor);
    m_asuan->montar(linhaErro);
    const QString erroMontagem = m_asuan->vERRO();
    if (m_erroMontagem.isEmpty())
        m_erroMontagem = erroMontagem;
    situacaoAsuan(QString());
    // A window with a screen shows it and waits for the operator; a headless station prints it.
    if (errorCodeOf(erroMontagem) == ErrorCode::ERROR_9995)
        Messages::warning(errorText(ErrorCode::ERROR_9995));
}

void TThreadLeitura::situacaoAsuan(const QString &normal) {
    QString texto = normal;
    for (const QString *erro : {&m_erroMontagem, &m_erroLeitura, &m_erroConfirmacao, &m_erroProntidao})
        if (!erro->isEmpty()) {
            texto = *erro;
            break;
        }
    if (texto.isEmpty() || texto == m_situacaoAsuan || !m_state)
        return;
    m_situacaoAsuan = texto;
    m_state->setStatusText(texto);
}

void TThreadLeitura::AguardandoAsuan() {
    if (m_parar.load())
        return;
    m_prontoAsuan = true;
    // While the tags do not read, the polls raise it once they read again.
    if (m_erroLeitura.isEmpty()) {
        const QString nome = m_asuan->tags().TagWrite;
        if (m_asuan->EscreverItemOPC(AsuanLink::ItemPronto, QStringLiteral("1"))) {
            m_erroProntidao.clear();
            if (m_state)
                m_state->Monitoragem(QStringLiteral("DSR: ") + nome + QStringLiteral(" = 1"));
        } else if (m_state && !m_parar.load()) {
            // The next poll tries again, and gives the row when it fails too.
            m_state->Monitoragem(QStringLiteral("Falha ao escrever DSR: ") + nome + QStringLiteral(" (") +
                                 m_asuan->ultimoErro() + QLatin1Char(')'));
        }
    }
    situacaoAsuan(kAguardando);
}

bool TThreadLeitura::SincronizarAsuan() {
    m_prontoAsuan = false;
    const AsuanTags &t = m_asuan->tags();
    const bool dsr = m_asuan->EscreverItemOPC(AsuanLink::ItemPronto, QStringLiteral("0"));
    if (m_state)
        m_state->Monitoragem(QStringLiteral("DSR: ") + t.TagWrite + QStringLiteral(" = 0"));
    const bool dtr = m_asuan->EscreverItemOPC(AsuanLink::ItemIdentificador, QStringLiteral("0"));
    if (m_state) {
        m_state->Monitoragem(QStringLiteral("DTR: ") + t.TagRead + QStringLiteral(" = 0"));
        if ((!dsr || !dtr) && !m_parar.load())
            m_state->Monitoragem(QStringLiteral("Falha ao escrever DSR/DTR: ") + t.TagWrite +
                                 QStringLiteral(", ") + t.TagIdent + QStringLiteral(" (") +
                                 m_asuan->ultimoErro() + QLatin1Char(')'));
    }
    situacaoAsuan(QStringLiteral("Processando Retorno..."));
    return dsr && dtr;
}

void TThreadLeitura::manterProntidao(ProductionCycle &ciclo, CycleOutcome *o) {
    if (!m_prontoAsuan || m_parar.load())
        return;
    const std::optional<QString> valor = m_asuan->lerPronto();
    // A read that fails here is the start of an outage that the next poll reports.
    if (!valor)
        return;
    if (*valor == QLatin1String("1")) {
        m_erroProntidao.clear();
        return;
    }
    const QString nome = m_asuan->tags().TagWrite;
    if (m_asuan->EscreverItemOPC(AsuanLink::ItemPronto, QStringLiteral("1"))) {
        if (m_state)
            m_state->Monitoragem(QStringLiteral("DSR: ") + nome + QStringLiteral(" = ") + *valor +
                                 QStringLiteral(", escrito 1 de novo"));
        m_erroProntidao.clear();
        return;
    }
    // A stop takes the ready signal down on purpose; a set-up error has its row already.
    if (m_parar.load() || !m_erroProntidao.isEmpty() || !m_erroMontagem.isEmpty())
        return;
    m_erroProntidao = errorText(ErrorCode::ERROR_9998);
    if (m_state)
        m_state->Monitoragem(QStringLiteral("Falha ao escrever DSR: ") + nome + QStringLiteral(" (") +
                             m_asuan->ultimoErro() + QLatin1Char(')'));
    *o = ciclo.recordTagFault(errorText(ErrorCode::ERROR_9998));
}

std::optional<CycleOutcome> TThreadLeitura::cicloAsuan(ProductionCycle &ciclo) {
    const AsuanReading r = m_asuan->LeituraEsteira(ciclo.FStringAnterior());
    if (r.leitura.isEmpty() && !r.caixaInvalida) {
        // No box: an idle poll, or tags that do not read. The PLC is told nothing; a failed read
        // leaves the box with the PLC for the next poll, and the outage gets one row.
        CycleOutcome o = CycleOutcome::Nothing;
        m_erroLeitura = r.erro;
        // The PLC's data-ready is down: whatever confirmation failed before is over. Still up
        // with the box handled last: its confirmation is sent again.
        if (r.erro.isEmpty() && !r.dadosProntos)
            m_erroConfirmacao.clear();
        else if (r.erro.isEmpty() && !m_erroConfirmacao.isEmpty() && !m_parar.load() &&
                 m_asuan->EscreverItemOPC(AsuanLink::ItemIdentificador, QStringLiteral("0")))
            m_erroConfirmacao.clear();
        if (r.novaFalha)
            o = ciclo.recordTagFault(r.erro);
        else if (r.erro.isEmpty())
            manterProntidao(ciclo, &o);
        situacaoAsuan(m_prontoAsuan ? kAguardando : QString());
        if (o == CycleOutcome::Fault)
            return o;
        std::unique_lock<std::mutex> lock(m_pausaMutex);
        m_pausa.wait_for(lock, std::chrono::milliseconds(kIntervaloLeituraMs),
                         [this] { return m_parar.load(); });
        return m_parar.load() ? std::nullopt : std::optional(o);
    }
    m_erroLeitura.clear();
    // The box is taken (also one whose items are no reading string, so that the line goes on).
    const bool confirmado = SincronizarAsuan();
    const CycleOutcome o = ciclo.processar(r.leitura, r.erro);
    if (confirmado) {
        m_erroConfirmacao.clear();
        return o;
    }
    // A stop takes the tags away on purpose: no failed confirmation.
    if (o == CycleOutcome::Fault || m_parar.load() || !m_erroConfirmacao.isEmpty() ||
        !m_erroMontagem.isEmpty())
        return o;
    // The box counts, but the PLC did not get its confirmation: a row of its own, once until a
    // confirmation gets through again. The box's string stays the previous one, so it is not
    // handled twice.
    m_erroConfirmacao = errorText(ErrorCode::ERROR_9998);
    const CycleOutcome c = ciclo.recordTagFault(errorText(ErrorCode::ERROR_9998));
    situacaoAsuan(QString());
    return c == CycleOutcome::Fault ? c : o;
}
