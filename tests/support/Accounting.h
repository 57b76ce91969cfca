#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// What every fault test ends with: each box the line handed over ended once (a success row with
// its lot entry and its label, or its error rows), and nothing was left half-written. Runs on the
// calling thread's primary connection.
namespace Accounting {

enum class Outcome {
    Recorded, // must end as one success row
    Refused,  // must end with its error rows, no success row
    Either,   // the test does not know (a generated mix, a pre-label an earlier run may have used)
};

// One box as the line handed it over; a box the line sent again is one box handed over twice.
struct Box {
    QString message;     // as the line sent it (the report names the box by it)
    qint64 preLabel = 0; // the pre-label the station reads from it; 0 when it carries none
    int handedOver = 1;  // times the line handed it over (resends and re-presentations count)
    Outcome outcome = Outcome::Recorded;
    int maxLabels = 1; // 2 where a reprint is announced (a crash between print and its mark)
    // A resend of a recorded box may be refused as already produced (a line that gets no reply
    // cannot be told that its box was kept).
    bool refusedResendAllowed = false;
    QStringList texts; // other texts the line handed the same pre-label over as
};

inline Box box(const QString &message, qint64 preLabel, int handedOver = 1,
               Outcome outcome = Outcome::Recorded, int maxLabels = 1) {
    Box b;
    b.message = message;
    b.preLabel = preLabel;
    b.handedOver = handedOver;
    b.outcome = outcome;
    b.maxLabels = maxLabels;
    return b;
}

// Where the test's rows start, taken before its boxes come.
struct Scope {
    int line = 0;
    // Its rows: orvex_pcp.producao_automatica above this id on `line`, or on no line (0: an
    // exception row of a message that named none).
    qint64 afterLogId = 0;
    qint64 afterLotId = 0; // its lot entries: orvex_pcp.lote_entrada above this id
    QString labelFolder;   // the printer simulator's files; empty: labels are not counted
};

struct Totals {
    int boxes = 0;      // distinct boxes handed over
    int handedOver = 0; // hand-overs, resends included
    int successRows = 0;
    int errorRows = 0;
    int lotEntries = 0;
    int labels = 0;      // label files, reprints and error labels included
    int errorLabels = 0; // labels of error rows
};

// The scope of a run about to start on `line`: the highest ids now.
Scope startOf(int line, const QString &labelFolder);

// One text per box or row that is wrong, naming it and saying what is wrong; empty when all is
// well. `totals`, when given, receives the counts.
QStringList violations(const QList<Box> &boxes, const Scope &scope, Totals *totals = nullptr);

// Every row of the run, any line, one a line (id, line, pre-label, lot entry, code, reading): what
// a failed accounting shows beside its violations.
QString rowsText(const Scope &scope);

// The boxes a line simulator's standard output tells it sent ("sent: " and "resent: " lines), each
// with its hand-over count, one box per pre-label; `outcome` for all of them. The pre-label is read from a
// Torfresma or Asuan reading string ("BOX N TEXT" of the PLC counts as a hand-over too).
QList<Box> boxesFromSimulator(const QStringList &lines, Outcome outcome);

// The pre-label of a Torfresma or Asuan reading string, 0 when it carries none.
qint64 preLabelOf(const QString &reading);

} // namespace Accounting
