/*
 * Turns one snapshot of thread timings into a verdict through checks in a fixed order: operator
 * wait, then label worker, then reading thread. It also words that verdict for the status line.
 */
#include "Watchdog.h"

#include <algorithm>

namespace Watchdog {

using std::chrono::duration_cast;
using std::chrono::milliseconds;

Decision judge(const Inputs &in) {
    if (in.operatorWaits)
        return {};
    const bool labelBusy = in.labelBusySince != Clock::time_point();
    // Clamped at zero, so a run stamped after `now` was taken counts as just begun.
    const milliseconds labelBusyFor =
        labelBusy ? std::max(milliseconds(0), duration_cast<milliseconds>(in.now - in.labelBusySince))
                  : milliseconds(0);
    if (labelBusy && labelBusyFor > in.labelRunLimit)
        return {Verdict::LabelStuck, labelBusyFor};
    if (!in.reading || in.sinceReadingBeat < milliseconds(0))
        return {};
    // With an interval of 30 s and a label run busy for 20 s, a silence of 45 s passes and one of
    // 51 s does not.
    milliseconds allowed = in.interval;
    if (labelBusy)
        allowed += labelBusyFor;
    if (in.sinceReadingBeat > allowed)
        return {Verdict::ReadingStuck, in.sinceReadingBeat};
    return {};
}

QString describe(const Decision &decision) {
    // Whole seconds, rounded down: 59999 ms shows as 59.
    const qint64 seconds = decision.silentFor.count() / 1000;
    switch (decision.verdict) {
    case Verdict::Alive:
        break;
    case Verdict::ReadingStuck:
        return QStringLiteral("Leitura sem resposta há %1 s: aguardando reinício pelo serviço").arg(seconds);
    case Verdict::LabelStuck:
        return QStringLiteral("Etiqueta em execução há %1 s sem terminar: aguardando reinício pelo serviço")
            .arg(seconds);
    }
    return {};
}

} // namespace Watchdog
