#pragma once

// Who runs what while a station runs, and what they share.
//
// clang-format off
// Thread         | Runs                                     | Shares with the others, and how
// ---------------+------------------------------------------+-----------------------------------------------
// user interface | the window and StationState (queries,    | StationState: this thread only; the reading
//                | status line, monitoring log, log grid);  | thread's reports reach it as queued signals
//                | StationController: the snapshot ("TODAS" | that the controller wires (connectReports);
//                | resolved there), VerificarPerifericos    | faulted()/restartWanted(): atomics, read
//                | (link start, "Asuan" tag set-up),        | once the thread is joined
//                | DesconectarThread, restart timer, join   |
// link (one per  | LineLink: the line's sockets, or the     | LineMessages: one lock + wait condition (the
// link)          | serial reader and scale; framing and     | link pushes, the reading thread waits);
//                | trimming of what they send               | SerialLink's scale texts: one lock + wait
//                |                                          | condition; replies: queued onto the link's
//                |                                          | thread; status and monitor: signals, sent on
//                |                                          | as this class's signals
// reading (this  | the production cycle, box after box, on  | snapshot and lines: const copies; stop:
// class)         | its own database connection; the "Asuan" | m_stop (atomic) + m_pause under m_pauseMutex;
//                | tag polls and handshake writes           | tags: AsuanLink's one lock (both threads
//                |                                          | write); reports: statusChanged, monitorLine,
//                |                                          | boxFinished, rowsChanged (queued signals)
//                | and its intake journal (its own SQLite   |
//                | file, this thread only)                  |
// label worker   | the label generator's runs, in order:    | LabelRunCompletion (its own lock): this thread
// (one, kept     | layout, ZPL, printer; its own database   | waits on it, a stop ends it (bounded); printer
// until the stop)| connection, kept from run to run         | port: one process-wide mutex; failures:
//                |                                          | monitorLine; queue: the worker's one lock;
//                |                                          | the request: a copy, its known values const
// clang-format on
//
// Every statement runs on the calling thread's own connection (Database::forThread).

#include "AsuanLink.h"
#include "Cycle.h"
#include "IntakeJournal.h"
#include "LineLink.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

class LabelRunCompletion;
struct LabelFailure;

// The real label interface: starts the label generator for the record and waits for its run.
ProductionCycle::LabelPrinter labelGenerator();

// The reading thread: waits for each box of the line, runs its cycle on the thread's own
// connection, and ends when asked or when an internal fault ends the run. It reads only the
// snapshot it was made with and reports only by its signals.
class TThreadLeitura : public QThread {
    Q_OBJECT
public:
    // `lines`: where the line meets the station; Aplipack connects to the first, Torfresma serves
    // them all (the user's lines of "TODAS", resolved by whoever takes the snapshot).
    TThreadLeitura(CycleSnapshot snapshot, QList<LineEndpoint> lines, ProductionCycle::LabelPrinter printer,
                   QObject *parent = nullptr);
    ~TThreadLeitura() override;

    // Opens the link to the line (on the caller's thread, before start()); false with `error`.
    bool VerificarPerifericos(QString *error);
    // Asks the thread to end and wakes its wait at once; from any thread.
    void DesconectarThread();
    // The link's port once it listens (Torfresma), 0 otherwise.
    quint16 linePort() const;

    // The tags of an "Asuan" line (nullptr for the other suppliers).
    AsuanLink *tags() const { return m_asuan.get(); }

    // The label interface's hooks (labelGenerator): the wait for a label run (this thread),
    // which a stop asks to end, and a label failure (the run's thread) for the monitoring log.
    void waitForLabel(const std::shared_ptr<LabelRunCompletion> &run);
    void labelFailed(const LabelFailure &failure);

    // Whether an internal fault ended the run, and whether it should then start again.
    bool faulted() const { return m_faulted.load(); }
    bool restartWanted() const { return m_restartWanted.load(); }

signals:
    // The status line's text.
    void statusChanged(const QString &text);
    // A line for the monitoring log, stamped when it happened.
    void monitorLine(const QString &text, const QDateTime &at);
    // A cycle wrote rows: the window re-reads its grid (ExecutaBotaoAtualizar).
    void rowsChanged();
    void boxFinished(int outcome);
    // A recorded box's label was printed: the lot entry it belongs to.
    void labelPrinted(qint64 idLoteEntrada);

protected:
    void run() override;

private:
    void monitor(const QString &text);
    // A fault of the station's own work: the monitoring log, and the journal at its priority.
    void monitorFault(const QString &text);
    // A box ended: tells the window (boxFinished, rowsChanged) and the process's telemetry.
    // `started`: when its message arrived (unset: before this run, e.g. a journal's box).
    void reportBox(const ProductionCycle &cycle, CycleOutcome o,
                   std::optional<std::chrono::steady_clock::time_point> started);
    void Aguardando();
    void Sincronizar();
    void markFault();
    void waitForDatabase(ProductionCycle &cycle);
    // One message of a network line through the cycle; nullopt when the run must end.
    std::optional<CycleOutcome> lineCycle(ProductionCycle &cycle);

    // The intake journal (TThreadLeituraIntake.cpp). Opens it and finishes the boxes that did not
    // end before the station stopped.
    void openJournal(ProductionCycle &cycle);
    // Opens the journal into m_journal; false with the reason in m_journalError.
    bool tryOpenJournal();
    void finishUnended(ProductionCycle &cycle);
    // Keeps a box handed over; nullopt (the box is not to be acknowledged) when it could not be kept.
    std::optional<BoxIntake> admit(const QString &message);
    // What a box that could not be kept gets: an answer or a row saying why; the status says it too.
    CycleOutcome refuseUnkept(ProductionCycle &cycle, const QString &message);
    // A message this station recorded whose answer never reached the line: its label if still
    // owed, its answer, and no new row. Nullopt when the message is no such resend.
    std::optional<CycleOutcome> answerResend(ProductionCycle &cycle, const QString &message);
    // Labels still owed, tried again at most every few seconds; prunes the journal now and then.
    void retryPendingLabels(ProductionCycle &cycle);
    bool printKept(ProductionCycle &cycle, const IntakeJournal::Entry &entry, bool mayHavePrinted);
    // After a box's cycle: a message the cycle had nothing to do with ends its entry; a box whose
    // answer reached the equipment (`answered`) is no resend any more. The cycle lets go of the
    // box unless its exception row still waits for the database.
    void closeIntake(ProductionCycle &cycle, const BoxIntake &intake, CycleOutcome outcome, bool answered);
    // "Asuan": tag set-up, handshake and one poll of the tags (TThreadLeituraAsuan.cpp).
    void setUpTags();
    void AguardandoAsuan();
    // False when a handshake tag could not be written.
    bool SincronizarAsuan();
    std::optional<CycleOutcome> asuanCycle(ProductionCycle &cycle);
    // While the station is ready, item 98 read back and raised again when it does not hold 1.
    void keepReady(ProductionCycle &cycle, CycleOutcome *o);
    // The status line: what is wrong with the tags while it is wrong, else `normal`.
    void showAsuanStatus(const QString &normal);

    const CycleSnapshot m_snapshot;
    const QList<LineEndpoint> m_lines;
    quint64 m_origin = 0; // the connection of the message in work; reading thread only
    std::chrono::steady_clock::time_point m_boxStarted; // when the box in work arrived; reading thread only
    ProductionCycle::LabelPrinter m_printer;
    std::unique_ptr<LineLink> m_link;
    std::unique_ptr<AsuanLink> m_asuan;
    // "Asuan", reading thread only (the set-up error is written before the thread starts): what
    // is wrong with the tags now, empty when nothing is, shown in the status line in this order;
    // whether the station means item 98 to hold 1; the status text last shown.
    QString m_setUpError, m_readError, m_confirmError, m_readyError;
    bool m_asuanReady = false;
    QString m_asuanStatus;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_faulted{false};
    std::atomic<bool> m_restartWanted{false};
    // Pauses between two polls of the tags and between attempts to reach the database again; a
    // stop request ends them at once.
    std::mutex m_pauseMutex;
    std::condition_variable m_pause;
    std::shared_ptr<LabelRunCompletion> m_label; // the label run waited on; under m_pauseMutex
    // Reading thread only: the journal (null while it cannot be opened), why it cannot be written
    // (empty when it can), and when labels were last tried again and the journal last pruned.
    std::unique_ptr<IntakeJournal> m_journal;
    QString m_journalError;
    // What the start finished, said in the status line until the first box comes.
    QString m_startNote;
    // The answers to boxes refused at start, by message, for the equipment's resend of them.
    QHash<QString, QString> m_replayAnswers;
    QDateTime m_lastLabelRetry, m_lastPrune;
};
