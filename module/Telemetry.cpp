/*
 * Gathers reports from different threads into one process-wide state and hands out whole copies of
 * it through snapshot(). Listeners are copied under the mutex and called after it is released, so
 * a listener may itself report or take a snapshot without deadlock. The reading beat bypasses the
 * mutex as a tick count and becomes an age only when a snapshot is taken.
 */
#include "Telemetry.h"

#include <QMutex>
#include <QMutexLocker>

namespace Telemetry {
namespace {

using Clock = std::chrono::steady_clock;

// Everything but the beat is under the one lock; the beat is the hot path of the reading thread's
// idle loop and stays an atomic.
struct State {
    State() { data.startedAt = QDateTime::currentDateTimeUtc(); }
    QMutex mutex;
    Snapshot data;
    std::function<void(const BoxReport &)> listener;
    std::function<void(Severity, const QString &)> problemListener;
    std::atomic<Clock::rep> lastBeat{0}; // steady-clock ticks; 0: never
};

State &state() {
    // Built on first use, which C++ makes safe between threads; startedAt is therefore the moment
    // of the first call that touches the state.
    static State s;
    return s;
}

} // namespace

const char *peerName(Peer peer) {
    // The order must follow the Peer enumerators, whose value is the unchecked index.
    static constexpr const char *names[kPeers] = {"database", "line", "printer", "scale", "reader", "plc"};
    return names[int(peer)];
}

void seenWell(Peer peer) {
    State &s = state();
    QMutexLocker lock(&s.mutex);
    PeerState &p = s.data.peers[size_t(peer)];
    p.used = true;
    // lastFault and problem keep the previous failure, so a peer that is well again still shows
    // what went wrong last.
    p.well = true;
    p.lastWell = QDateTime::currentDateTimeUtc();
}

void seenFailing(Peer peer, const QString &problem) {
    State &s = state();
    QMutexLocker lock(&s.mutex);
    PeerState &p = s.data.peers[size_t(peer)];
    p.used = true;
    p.well = false;
    p.lastFault = QDateTime::currentDateTimeUtc();
    // Bounded: the text may come from outside (a printer's or a server's answer).
    p.problem = problem.left(500);
}

void boxEnded(const BoxReport &report) {
    State &s = state();
    std::function<void(const BoxReport &)> listener;
    {
        QMutexLocker lock(&s.mutex);
        Snapshot &d = s.data;
        ++d.boxesByOutcome[report.outcome];
        ++d.boxesByCode[{report.outcome, report.errorCode}];
        // A box of unknown duration counts by outcome and code but stays out of the cycle figures.
        if (report.seconds >= 0) {
            ++d.cycleCount;
            d.cycleSecondsSum += report.seconds;
            // Each bucket includes the smaller ones: 0.03 s raises the eight buckets from 0.05 to
            // 10.0 and the last one, while 12 s raises only the last.
            for (size_t i = 0; i < kCycleBuckets.size(); ++i)
                if (report.seconds <= kCycleBuckets[i])
                    ++d.cycleBuckets[i];
            ++d.cycleBuckets.back();
        }
        listener = s.listener;
    }
    if (listener)
        listener(report);
}

void setBoxListener(std::function<void(const BoxReport &)> listener) {
    State &s = state();
    QMutexLocker lock(&s.mutex);
    // A boxEnded() already past its lock holds a copy, so the old listener can still run after
    // this returns; what it captures must live that long.
    s.listener = std::move(listener);
}

void problem(Severity severity, const QString &text) {
    State &s = state();
    std::function<void(Severity, const QString &)> listener;
    {
        QMutexLocker lock(&s.mutex);
        listener = s.problemListener;
    }
    if (listener)
        listener(severity, text);
}

void setProblemListener(std::function<void(Severity, const QString &)> listener) {
    State &s = state();
    QMutexLocker lock(&s.mutex);
    s.problemListener = std::move(listener);
}

void readingBeat() {
    // Never 0, which means "never beat".
    state().lastBeat.store(std::max<Clock::rep>(1, Clock::now().time_since_epoch().count()));
}

void setReading(bool running) {
    State &s = state();
    // Starting counts as a beat, so the age does not run on from an earlier run. Stopping leaves
    // the last beat as it is.
    if (running)
        readingBeat();
    QMutexLocker lock(&s.mutex);
    s.data.reading = running;
}

void labelRun(bool ok) {
    State &s = state();
    QMutexLocker lock(&s.mutex);
    ++s.data.labelRuns;
    if (!ok)
        ++s.data.labelFailures;
}

void databaseReconnected() {
    State &s = state();
    QMutexLocker lock(&s.mutex);
    ++s.data.databaseReconnects;
}

void lineConnected() {
    State &s = state();
    QMutexLocker lock(&s.mutex);
    ++s.data.lineConnections;
}

void setPendingBoxes(int count) {
    State &s = state();
    QMutexLocker lock(&s.mutex);
    s.data.pendingBoxes = count;
}

void setStatus(const QString &text) {
    State &s = state();
    QMutexLocker lock(&s.mutex);
    s.data.status = text;
}

void setLine(int id, const QString &station) {
    State &s = state();
    QMutexLocker lock(&s.mutex);
    s.data.lineId = id;
    s.data.station = station;
}

Snapshot snapshot() {
    State &s = state();
    const Clock::rep beat = s.lastBeat.load();
    QMutexLocker lock(&s.mutex);
    Snapshot copy = s.data;
    // Without a beat the copy keeps its default of -1 ms.
    if (beat != 0)
        copy.sinceReadingBeat = std::chrono::duration_cast<std::chrono::milliseconds>(
            Clock::now() - Clock::time_point(Clock::duration(beat)));
    return copy;
}

void reset() {
    State &s = state();
    s.lastBeat.store(0);
    QMutexLocker lock(&s.mutex);
    s.data = Snapshot{};
    s.listener = nullptr;
    s.problemListener = nullptr;
    // The fresh Snapshot has a null start time, and the State constructor that first set it does
    // not run again.
    s.data.startedAt = QDateTime::currentDateTimeUtc();
}

} // namespace Telemetry
