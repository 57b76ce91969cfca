#pragma once

#include "labels/GeraEtiquetaTesteira.h"

#include <QString>
#include <chrono>

// Whether the station is alive enough for the service manager's watchdog to be told so. The main
// thread asks on its timer (so it runs); the answer then depends on the two threads that may hang
// on the outside world: the reading thread and the label worker.
namespace Watchdog {

using Clock = std::chrono::steady_clock;

// The longest a label worker may be busy on one run before it counts as hung.
inline constexpr std::chrono::seconds kLabelRunLimit = TGeraEtiquetaTesteira::kHungRun;

struct Inputs {
    std::chrono::milliseconds interval{0}; // the watchdog's interval (WATCHDOG_USEC)
    std::chrono::milliseconds labelRunLimit{kLabelRunLimit};
    bool reading = false;                           // the reading thread runs
    std::chrono::milliseconds sinceReadingBeat{-1}; // negative: it never beat
    Clock::time_point labelBusySince{};             // epoch: the label worker is idle
    bool operatorWaits = false;                     // a message waits for the operator to close it
    Clock::time_point now{};
};

enum class Verdict { Alive, ReadingStuck, LabelStuck };

struct Decision {
    Verdict verdict = Verdict::Alive;
    std::chrono::milliseconds silentFor{0}; // how long the stuck thread has been silent
};

// Pure: the same inputs give the same answer.
//  - A message waiting for the operator holds the label run and the box behind it by design: alive.
//  - The label worker is stuck when busy on one run for longer than labelRunLimit.
//  - The reading thread, while it runs, is stuck when it has not beaten within the interval; while
//    the label worker is on a run within its limit the reading thread may be waiting for it, and its
//    silence since that run started does not count.
Decision judge(const Inputs &in);

// The status line's text for a thread that stopped answering (Portuguese, as the status line).
QString describe(const Decision &decision);

} // namespace Watchdog
