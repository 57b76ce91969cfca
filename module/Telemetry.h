#pragma once

#include <QDateTime>
#include <QString>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>

// What the station's parts report about themselves while it runs, for whoever watches it from
// outside the window: the service manager (readiness, status, watchdog), the journal (one entry per
// box) and the health and metrics endpoints. One per process; every function is safe from any
// thread and never throws. Reporting costs a lock or an atomic, nothing that waits.
namespace Telemetry {

// The peers a station depends on, each last seen well or not.
enum class Peer { Database, Line, Printer, Scale, Reader, Plc };
inline constexpr int kPeers = 6;
// "database", "line", "printer", "scale", "reader", "plc".
const char *peerName(Peer peer);

struct PeerState {
    bool used = false;    // reported at least once since the process started
    bool well = false;    // the last report was a good one
    QDateTime lastWell;   // when it was last seen well (null: never)
    QDateTime lastFault;  // when it was last seen failing (null: never)
    QString problem;      // what was wrong at the last failing report
};

// A good answer from `peer` (a statement ran, the line sent or took a message, the printer
// answered ~HS...), or a failing one with what was wrong.
void seenWell(Peer peer);
void seenFailing(Peer peer, const QString &problem);

// How one box ended, as the reading thread saw it.
struct BoxReport {
    QString station;
    int line = 0;
    QString box;       // the box's number as the line gave it (empty when none could be read)
    QString outcome;   // "recorded", "refused", "bad_input" or "fault"
    QString errorCode; // "ERROR_nnnn" of a refused box or an error row; empty when none
    double seconds = -1; // from the box's arrival to its end; negative when unknown
};

// Counts the box and passes it to the box listener, on the calling thread.
void boxEnded(const BoxReport &report);
// The one listener of box ends (the journal writer); an empty function removes it. The listener
// runs on the thread that ended the box and must not block.
void setBoxListener(std::function<void(const BoxReport &)> listener);

// Something the station's own work ran into, outside a box's outcome: a label not printed
// (Warning); the database unavailable while a box waits, the intake journal unusable, the reading
// thread ended by an exception (Fault).
enum class Severity { Warning, Fault };
// Passes it to the problem listener, on the calling thread.
void problem(Severity severity, const QString &text);
// The one listener of problems (the journal writer); an empty function removes it. It runs on the
// thread that met the problem and must not block.
void setProblemListener(std::function<void(Severity, const QString &)> listener);

// The reading thread: alive (it calls this from every loop and wait, at least once a second while
// it runs), started and ended.
void readingBeat();
void setReading(bool running);

void labelRun(bool ok);
void databaseReconnected();
void lineConnected();
void setStatus(const QString &text);
// The intake journal's boxes not ended yet (labels still owed included); -1: unknown.
void setPendingBoxes(int count);
// The line the reading thread serves (0: every line of the station) and the station's name.
void setLine(int id, const QString &station);

// Cycle time buckets (seconds, upper bounds) of the histogram; the last counts everything.
inline constexpr std::array<double, 11> kCycleBuckets{0.005, 0.01, 0.025, 0.05, 0.1, 0.25,
                                                      0.5,   1.0,  2.5,   5.0,  10.0};

struct Snapshot {
    QDateTime startedAt;
    QString status;
    int lineId = 0;
    QString station;
    bool reading = false;
    // Time since the reading thread's last beat; negative when it never beat.
    std::chrono::milliseconds sinceReadingBeat{-1};
    std::array<PeerState, kPeers> peers;
    // Boxes by outcome, and by outcome and error code ("" when none).
    std::map<QString, quint64> boxesByOutcome;
    std::map<std::pair<QString, QString>, quint64> boxesByCode;
    // Cumulative counts per bucket of kCycleBuckets, then +Inf; sum of the seconds.
    std::array<quint64, kCycleBuckets.size() + 1> cycleBuckets{};
    double cycleSecondsSum = 0;
    quint64 cycleCount = 0;
    quint64 labelRuns = 0, labelFailures = 0;
    quint64 databaseReconnects = 0;
    quint64 lineConnections = 0;
    int pendingBoxes = -1;
};
Snapshot snapshot();

// Back to a fresh process's state; for tests.
void reset();

} // namespace Telemetry
