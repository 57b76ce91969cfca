#pragma once

#include "module/Telemetry.h"

#include <QByteArray>
#include <QList>
#include <QString>

// The station's entries in the system journal, when its output goes there (a systemd service):
// one per box, the station's own faults, and the process's warnings. Elsewhere nothing is sent and
// the monitoring log and standard error stay the only record.
namespace ServiceJournal {

// syslog priorities (sd-journal's PRIORITY=).
inline constexpr int kErr = 3;
inline constexpr int kWarning = 4;
inline constexpr int kInfo = 6;
inline constexpr int kDebug = 7;

// One entry: its fields as "NAME=value", MESSAGE and PRIORITY first.
struct Entry {
    int priority = kInfo;
    QList<QByteArray> fields;
    // The value of a field (empty when absent), for tests.
    QByteArray value(const char *name) const;
    bool has(const char *name) const;
};

// What a plant filters on: PRIORITY info for a recorded box, warning for a refused or unreadable
// one, err for a fault; STATION, LINE, BOX, OUTCOME, ERROR_CODE (when any) and CYCLE_SECONDS (when
// known). Values that came from outside are bounded.
Entry boxEntry(const Telemetry::BoxReport &box);
// The station's own problem (a label not printed at warning, a fault at err), with the station and
// line it serves (0 or empty: not known yet).
Entry problemEntry(Telemetry::Severity severity, const QString &text, const QString &station, int line);
// Any other line of the station's own, at `priority`.
Entry stationEntry(int priority, const QString &text, const QString &station, int line);

// Whether standard error (or output) is the journal's stream: JOURNAL_STREAM names its device and
// inode.
bool underJournal();
// Sends the entry; false when the journal did not take it.
bool send(const Entry &entry);
// From here on, qWarning, qCritical... go to the journal with their priority instead of standard
// error. Call only under the journal.
void routeQtMessages();

} // namespace ServiceJournal
