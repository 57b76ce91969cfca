// The reading thread's side of an "Asuan" line: tag set-up, the ready/data-ready handshake and
// the poll of the tags.
#include "ErrorCodes.h"
#include "TThreadLeitura.h"
#include "module/DbQuery.h"
#include "module/Messages.h"
#include "module/Telemetry.h"

#include <chrono>

namespace {

// How long the reading thread sleeps between two polls of the data-ready tag.
constexpr unsigned long kPollIntervalMs = 100;

const QString kWaitingText = QStringLiteral("ERP Disponível - Aguardando Retorno...");

} // namespace

void TThreadLeitura::setUpTags() {
    auto log = [this](const QString &t) { monitor(t); };
    // Set-up failures are logged as rows of the selected line; the run starts all the same and
    // its polls report what still fails.
    auto errorRow = [this, log](const QString &error) {
        try {
            ProductionCycle record(m_snapshot, {});
            record.monitor = log;
            record.recordTagFault(error);
        } catch (const std::exception &e) {
            log(error + QStringLiteral(" (não registrado: ") + QString::fromUtf8(e.what()) +
                QLatin1Char(')'));
        }
        if (m_setUpError.isEmpty())
            m_setUpError = error;
    };

    QString loadError;
    const TagLibrary *lib = loadTagLibrary(&loadError);
    if (!lib)
        log(loadError);
    AsuanTags tags;
    bool namesRead = false;
    try {
        DbQuery q;
        q.prepare(QStringLiteral(
            "SELECT plc_comunicacao, plc_tag_server, plc_tag_identificador, plc_tag_read_item1, "
            "plc_tag_write_item1 FROM orvex_pcp.parametro_balanca "
            "WHERE codigo_empresa = :codigo_empresa AND estacao = :estacao"));
        q.bind(QStringLiteral("codigo_empresa"), m_snapshot.selectedLineCompany);
        q.bind(QStringLiteral("estacao"), m_snapshot.stationName);
        q.exec();
        if (q.next()) {
            tags.TagServer = q.value(QStringLiteral("plc_tag_server")).toString();
            tags.TagIdent = q.value(QStringLiteral("plc_tag_identificador")).toString();
            tags.TagRead = q.value(QStringLiteral("plc_tag_read_item1")).toString();
            tags.TagWrite = q.value(QStringLiteral("plc_tag_write_item1")).toString();
            namesRead = true;
        }
    } catch (const std::exception &e) {
        log(QString::fromUtf8(e.what()));
    }
    if (!lib || !namesRead)
        errorRow(errorText(ErrorCode::ERROR_9994));
    m_asuan = std::make_unique<AsuanLink>(namesRead ? lib : nullptr, tags, log);
    m_asuan->connectItems(errorRow);
    const QString linkError = m_asuan->vERRO();
    if (m_setUpError.isEmpty())
        m_setUpError = linkError;
    showAsuanStatus(QString());
    // A window with a screen shows it and waits for the operator; a headless station prints it.
    if (errorCodeOf(linkError) == ErrorCode::ERROR_9995)
        Messages::warning(errorText(ErrorCode::ERROR_9995));
}

void TThreadLeitura::showAsuanStatus(const QString &normal) {
    QString text = normal;
    for (const QString *error : {&m_setUpError, &m_readError, &m_confirmError, &m_readyError})
        if (!error->isEmpty()) {
            text = *error;
            break;
        }
    if (text.isEmpty() || text == m_asuanStatus)
        return;
    m_asuanStatus = text;
    emit statusChanged(text);
}

void TThreadLeitura::AguardandoAsuan() {
    if (m_stop.load())
        return;
    m_asuanReady = true;
    // While the tags do not read, the polls raise it once they read again.
    if (m_readError.isEmpty()) {
        const QString name = m_asuan->tags().TagWrite;
        if (m_asuan->EscreverItemOPC(AsuanLink::kReadyItem, QStringLiteral("1"))) {
            m_readyError.clear();
            monitor(QStringLiteral("DSR: ") + name + QStringLiteral(" = 1"));
        } else if (!m_stop.load()) {
            // The next poll tries again, and gives the row when it fails too.
            monitor(QStringLiteral("Falha ao escrever DSR: ") + name + QStringLiteral(" (") +
                    m_asuan->lastError() + QLatin1Char(')'));
        }
    }
    showAsuanStatus(kWaitingText);
}

bool TThreadLeitura::SincronizarAsuan() {
    m_asuanReady = false;
    const AsuanTags &t = m_asuan->tags();
    const bool dsr = m_asuan->EscreverItemOPC(AsuanLink::kReadyItem, QStringLiteral("0"));
    monitor(QStringLiteral("DSR: ") + t.TagWrite + QStringLiteral(" = 0"));
    const bool dtr = m_asuan->EscreverItemOPC(AsuanLink::kDataReadyItem, QStringLiteral("0"));
    monitor(QStringLiteral("DTR: ") + t.TagRead + QStringLiteral(" = 0"));
    if ((!dsr || !dtr) && !m_stop.load())
        monitor(QStringLiteral("Falha ao escrever DSR/DTR: ") + t.TagWrite + QStringLiteral(", ") +
                t.TagIdent + QStringLiteral(" (") + m_asuan->lastError() + QLatin1Char(')'));
    showAsuanStatus(QStringLiteral("Processando Retorno..."));
    return dsr && dtr;
}

void TThreadLeitura::keepReady(ProductionCycle &cycle, CycleOutcome *o) {
    if (!m_asuanReady || m_stop.load())
        return;
    const std::optional<QString> value = m_asuan->readReady();
    // A read that fails here is the start of an outage that the next poll reports.
    if (!value)
        return;
    if (*value == QLatin1String("1")) {
        m_readyError.clear();
        return;
    }
    const QString name = m_asuan->tags().TagWrite;
    if (m_asuan->EscreverItemOPC(AsuanLink::kReadyItem, QStringLiteral("1"))) {
        monitor(QStringLiteral("DSR: ") + name + QStringLiteral(" = ") + *value +
                QStringLiteral(", escrito 1 de novo"));
        m_readyError.clear();
        return;
    }
    // A stop takes the ready signal down on purpose; a set-up error has its row already.
    if (m_stop.load() || !m_readyError.isEmpty() || !m_setUpError.isEmpty())
        return;
    m_readyError = errorText(ErrorCode::ERROR_9998);
    monitor(QStringLiteral("Falha ao escrever DSR: ") + name + QStringLiteral(" (") + m_asuan->lastError() +
            QLatin1Char(')'));
    *o = cycle.recordTagFault(errorText(ErrorCode::ERROR_9998));
}

std::optional<CycleOutcome> TThreadLeitura::asuanCycle(ProductionCycle &cycle) {
    Telemetry::readingBeat();
    m_boxStarted = std::chrono::steady_clock::now();
    const AsuanReading r = m_asuan->LeituraEsteira(cycle.FStringAnterior());
    if (r.reading.isEmpty() && !r.invalidBox) {
        // No box: an idle poll, or tags that do not read. The PLC is told nothing; a failed read
        // leaves the box with the PLC for the next poll, and the outage gets one row.
        CycleOutcome o = CycleOutcome::Nothing;
        m_readError = r.errorMessage();
        // The PLC's data-ready is down: whatever confirmation failed before is over. Still up
        // with the box handled last: its confirmation is sent again.
        if (!r.failure && !r.dataReady)
            m_confirmError.clear();
        else if (!r.failure && !m_confirmError.isEmpty() && !m_stop.load() &&
                 m_asuan->EscreverItemOPC(AsuanLink::kDataReadyItem, QStringLiteral("0")))
            m_confirmError.clear();
        if (r.newOutage) {
            // A PLC whose server went away presents its box again once back: that is a box to
            // take (the journal knows whether it was recorded), not the one handled last.
            cycle.forgetLastMessage();
            o = cycle.recordTagFault(r.errorMessage());
        } else if (!r.failure)
            keepReady(cycle, &o);
        showAsuanStatus(m_asuanReady ? kWaitingText : QString());
        if (o == CycleOutcome::Fault)
            return o;
        retryPendingLabels(cycle);
        std::unique_lock<std::mutex> lock(m_pauseMutex);
        m_pause.wait_for(lock, std::chrono::milliseconds(kPollIntervalMs), [this] { return m_stop.load(); });
        return m_stop.load() ? std::nullopt : std::optional(o);
    }
    m_readError.clear();
    // A box this station recorded before it stopped, presented again: taken without a new row.
    std::optional<BoxIntake> intake;
    if (!r.reading.isEmpty()) {
        if (const std::optional<CycleOutcome> answered = answerResend(cycle, r.reading)) {
            SincronizarAsuan();
            return answered;
        }
        // Kept before the PLC is told it was taken; while it cannot be kept, the box stays with
        // the PLC and the station does not say it is ready.
        intake = admit(r.reading);
        if (!intake) {
            m_asuanReady = false;
            m_asuan->EscreverItemOPC(AsuanLink::kReadyItem, QStringLiteral("0"));
            showAsuanStatus(QStringLiteral("Diário de entrada indisponível: ") + m_journalError);
            monitor(QStringLiteral("Diário de entrada indisponível: ") + m_journalError +
                    QStringLiteral(" (caixa deixada com o PLC: ") + r.reading + QLatin1Char(')'));
            std::unique_lock<std::mutex> lock(m_pauseMutex);
            m_pause.wait_for(lock, std::chrono::milliseconds(kPollIntervalMs * 10),
                             [this] { return m_stop.load(); });
            return m_stop.load() ? std::nullopt : std::optional(CycleOutcome::Nothing);
        }
    }
    // The box is taken (also one whose items are no reading string, so that the line goes on).
    const bool confirmed = SincronizarAsuan();
    cycle.setIntake(intake);
    const CycleOutcome o = cycle.process(r);
    if (intake)
        closeIntake(cycle, *intake, o, confirmed);
    else if (!cycle.hasPendingException())
        cycle.setIntake(std::nullopt);
    if (confirmed) {
        m_confirmError.clear();
        return o;
    }
    // A stop takes the tags away on purpose: no failed confirmation.
    if (o == CycleOutcome::Fault || m_stop.load() || !m_confirmError.isEmpty() || !m_setUpError.isEmpty())
        return o;
    // The box counts, but the PLC did not get its confirmation: a row of its own, once until a
    // confirmation gets through again. The box's string stays the previous one, so it is not
    // handled twice.
    m_confirmError = errorText(ErrorCode::ERROR_9998);
    const CycleOutcome c = cycle.recordTagFault(errorText(ErrorCode::ERROR_9998));
    showAsuanStatus(QString());
    return c == CycleOutcome::Fault ? c : o;
}
