// The reading thread's side of the intake journal: every box kept before it is acknowledged, the
// boxes that did not end finished when the station starts, a line's resend of a box it recorded
// answered, and the labels the printer still owes printed once it takes them.
#include "SerialLink.h"
#include "TThreadLeitura.h"
#include "labels/EtiquetaRecord.h"
#include "module/CrashPoint.h"
#include "module/DbQuery.h"
#include "module/ModuleSettings.h"
#include "module/Telemetry.h"

namespace {

// How often labels still owed are tried again, and the journal pruned.
constexpr qint64 kLabelRetryMs = 5000;
constexpr qint64 kPruneEveryMs = 3600 * 1000;

// How a box whose key is in the plant database ended there: 'R', 'F' or 'E'; 0 when it is not
// there (its transaction never committed). Throws when the database does not answer.
char committedOutcome(const QString &station, int line, const IntakeJournal::Entry &e) {
    DbQuery q;
    q.prepare(QStringLiteral("SELECT outcome FROM orvex_pcp.station_intake WHERE station = :station "
                             "AND line_id = :line AND entry = :entry AND received_at = :received"));
    q.bind(QStringLiteral("station"), station);
    q.bind(QStringLiteral("line"), line);
    q.bind(QStringLiteral("entry"), e.id);
    q.bind(QStringLiteral("received"), e.receivedAt);
    q.exec();
    if (!q.next())
        return 0;
    const QString outcome = q.value(QStringLiteral("outcome")).toString();
    return outcome.isEmpty() ? 'E' : outcome.at(0).toLatin1();
}

} // namespace

bool TThreadLeitura::tryOpenJournal() {
    auto journal = std::make_unique<IntakeJournal>();
    QString error;
    if (!journal->open(IntakeJournal::pathFor(ModuleSettings::dataFolder(), m_snapshot.stationName,
                                              m_snapshot.selectedLineId),
                       &error)) {
        m_journalError = error;
        return false;
    }
    m_journal = std::move(journal);
    return true;
}

void TThreadLeitura::openJournal(ProductionCycle &cycle) {
    if (!tryOpenJournal()) {
        monitorFault(QStringLiteral("Diário de entrada indisponível: ") + m_journalError);
        emit statusChanged(QStringLiteral("Diário de entrada indisponível: ") + m_journalError);
        return;
    }
    m_journalError.clear();
    // The Aplipack message handled last before the stop: a resend of it is no new box.
    const QList<IntakeJournal::Entry> last = m_journal->latest(1);
    if (!last.isEmpty())
        cycle.resumeAfter(last.first().message);
}

bool TThreadLeitura::printKept(ProductionCycle &cycle, const IntakeJournal::Entry &entry,
                               bool mayHavePrinted) {
    QString error;
    std::optional<TEtiqueta> label = etiquetaFromBytes(entry.label);
    // An owed label goes to the station's printer as it is now: the one it was kept for may be
    // the printer that failed and was replaced since.
    if (label)
        label->portaImpressora = m_snapshot.portaImpressora;
    if (!label) {
        // Nothing to print from: the box stays recorded and says so once, instead of every retry.
        monitor(QStringLiteral("Etiqueta pendente sem registro legível: pré-etiqueta ") +
                QString::number(entry.preLabel));
        m_journal->setLabelPrinted(entry.id, &error);
        return true;
    }
    if (!cycle.printKeptLabel(*label))
        return false;
    if (!m_journal->setLabelPrinted(entry.id, &error))
        monitor(QStringLiteral("Diário de entrada não atualizado: ") + error);
    monitor((mayHavePrinted ? QStringLiteral("Etiqueta reimpressa (a anterior pode ter saído): caixa ")
                            : QStringLiteral("Etiqueta pendente impressa: caixa ")) +
            label->numeroCaixa);
    return true;
}

void TThreadLeitura::finishUnended(ProductionCycle &cycle) {
    if (!m_journal)
        return;
    const QList<IntakeJournal::Entry> unended = m_journal->unfinished();
    if (unended.isEmpty())
        return;
    // Nobody asked for these answers on the connections open now.
    const ProductionCycle::Reply reply = cycle.reply;
    cycle.reply = nullptr;
    // A box finished here is no repeat of the message handled last before the stop, which may be
    // this very box: taken for one, it would end with no row.
    cycle.forgetLastMessage();
    auto *serial = qobject_cast<SerialLink *>(m_link.get());
    int finished = 0;
    QString error;
    for (const IntakeJournal::Entry &e : unended) {
        if (m_stop.load())
            break;
        char outcome = 0;
        try {
            outcome = committedOutcome(m_snapshot.stationName, m_snapshot.selectedLineId, e);
        } catch (const std::exception &ex) {
            // The database is away: the rest waits for the next start.
            monitorFault(QStringLiteral("Caixas pendentes não concluídas (banco indisponível): ") +
                    QString::fromUtf8(ex.what()));
            break;
        }
        if (outcome == 'R') {
            if (e.state == IntakeJournal::State::Received)
                m_journal->setState(e.id, IntakeJournal::State::Recorded, &error);
            if (e.label.isEmpty())
                m_journal->setLabelPrinted(e.id, &error); // no label record: none is owed
            else if (!e.labelPrinted && !printKept(cycle, e, e.state == IntakeJournal::State::Recorded))
                continue; // owed still: tried again while the station runs
        } else if (outcome != 0) {
            m_journal->setState(e.id, IntakeJournal::State::Refused, &error);
        } else if (e.state == IntakeJournal::State::Received) {
            BoxIntake intake{m_journal.get(),          e.id, e.receivedAt, e.message, m_snapshot.stationName,
                             m_snapshot.selectedLineId};
            cycle.setIntake(intake);
            CycleOutcome o = CycleOutcome::Nothing;
            if (m_asuan) {
                o = cycle.process(e.message);
            } else if (serial) {
                o = e.reading.isEmpty()
                        ? cycle.recordException(
                              e.message,
                              QStringLiteral("Caixa não pesada: a estação parou durante a pesagem"),
                              CycleOutcome::BadInput)
                        : cycle.process(e.reading);
            } else {
                o = cycle.processMessage(e.message);
            }
            // Nobody heard the answer: the equipment's resend of the box gets it.
            closeIntake(cycle, intake, o, false);
            if (o == CycleOutcome::Refused)
                m_replayAnswers.insert(e.message, QStringLiteral("400: ") + cycle.vERRO());
            reportBox(cycle, o, std::nullopt);
            if (o == CycleOutcome::Fault) {
                // The database went away: the box's exception row waits for it, the rest for the
                // next start.
                waitForDatabase(cycle);
                cycle.setIntake(std::nullopt);
                break;
            }
        }
        ++finished;
    }
    cycle.reply = reply;
    // The repeat filters start again from the journal's last box: an Aplipack line's resend of it
    // is no box at all (a Torfresma line's resend gets the answer it is owed, above).
    cycle.forgetLastMessage();
    if (const QList<IntakeJournal::Entry> last = m_journal->latest(1); !last.isEmpty())
        cycle.resumeAfter(last.first().message);
    m_startNote = QStringLiteral("Caixas concluídas ao iniciar: %1").arg(finished);
    monitor(m_startNote);
    emit statusChanged(m_startNote);
}

std::optional<BoxIntake> TThreadLeitura::admit(const QString &message) {
    if (!m_journal && !tryOpenJournal())
        return std::nullopt;
    QString error;
    const std::optional<IntakeJournal::Entry> e = m_journal->append(message, &error);
    if (!e) {
        m_journalError = error;
        return std::nullopt;
    }
    if (!m_journalError.isEmpty()) {
        m_journalError.clear();
        monitor(QStringLiteral("Diário de entrada disponível de novo."));
    }
    crashPoint("intake");
    return BoxIntake{m_journal.get(),          e->id, e->receivedAt, e->message, m_snapshot.stationName,
                     m_snapshot.selectedLineId};
}

CycleOutcome TThreadLeitura::refuseUnkept(ProductionCycle &cycle, const QString &message) {
    const QString reason = QStringLiteral("Diário de entrada indisponível: ") + m_journalError;
    monitor(reason + QStringLiteral(" (caixa não aceita: ") + message + QLatin1Char(')'));
    emit statusChanged(reason);
    if (m_snapshot.supplier == Supplier::Torfresma) {
        // Unanswered with "200", the line keeps the box and sends it again.
        m_link->reply(QStringLiteral("500: ") + errorText(ErrorCode::ERROR_9999) + QLatin1Char('-') + reason,
                      m_origin);
        return CycleOutcome::BadInput;
    }
    // Aplipack and serial boxes cannot be handed back: their exception row says what became of them.
    cycle.setIntake(std::nullopt);
    return cycle.recordException(message, reason, CycleOutcome::BadInput);
}

std::optional<CycleOutcome> TThreadLeitura::answerResend(ProductionCycle &cycle, const QString &message) {
    if (const auto refused = m_replayAnswers.constFind(message); refused != m_replayAnswers.constEnd()) {
        monitor(QStringLiteral("Caixa reenviada já recusada por esta estação: ") + message);
        if (m_snapshot.supplier == Supplier::Torfresma && m_link)
            m_link->reply(*refused, m_origin);
        m_replayAnswers.erase(refused);
        return CycleOutcome::Refused;
    }
    if (!m_journal)
        return std::nullopt;
    const std::optional<IntakeJournal::Entry> e = m_journal->unansweredRecorded(message);
    if (!e)
        return std::nullopt;
    monitor(QStringLiteral("Caixa reenviada já gravada por esta estação: ") + message);
    if (!e->labelPrinted && !e->label.isEmpty())
        printKept(cycle, *e, false);
    if (m_snapshot.supplier == Supplier::Torfresma && m_link)
        m_link->reply(QStringLiteral("200: Transação OK"), m_origin);
    QString error;
    if (!m_journal->setAnswered(e->id, &error))
        monitor(QStringLiteral("Diário de entrada não atualizado: ") + error);
    return CycleOutcome::Recorded;
}

void TThreadLeitura::closeIntake(ProductionCycle &cycle, const BoxIntake &intake, CycleOutcome outcome,
                                 bool answered) {
    if (!cycle.hasPendingException())
        cycle.setIntake(std::nullopt);
    if (!intake.journal)
        return;
    QString error;
    // A message the cycle took for nothing (blanks, a repeat) ends here: there is nothing to redo.
    if (outcome == CycleOutcome::Nothing)
        intake.journal->setState(intake.entry, IntakeJournal::State::Refused, &error);
    // A "500" for a box whose row waits for the database settles nothing: the box runs again at
    // the next start, and the line's resend of it must find it unanswered.
    if ((answered && !cycle.hasPendingException()) || outcome == CycleOutcome::Nothing)
        intake.journal->setAnswered(intake.entry, &error);
}

void TThreadLeitura::retryPendingLabels(ProductionCycle &cycle) {
    if (!m_journal)
        return;
    const QDateTime now = QDateTime::currentDateTime();
    if (!m_lastPrune.isValid() || m_lastPrune.msecsTo(now) >= kPruneEveryMs) {
        m_lastPrune = now;
        m_journal->prune(now.addDays(-ModuleSettings::journalKeepDays()));
    }
    if (m_lastLabelRetry.isValid() && m_lastLabelRetry.msecsTo(now) < kLabelRetryMs)
        return;
    m_lastLabelRetry = now;
    // Its own local file: no round trip to the plant's server.
    Telemetry::setPendingBoxes(m_journal->unfinishedCount());
    for (const IntakeJournal::Entry &e : m_journal->unfinished(50)) {
        if (m_stop.load())
            return;
        if (e.state != IntakeJournal::State::Recorded || e.labelPrinted || e.label.isEmpty())
            continue;
        // The printer still refuses: the rest waits for the next try.
        if (!printKept(cycle, e, false))
            return;
    }
}
