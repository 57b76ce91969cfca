#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// The accounting every fault test ends with, on the calling thread's connection: what is wrong
// with the rows the station left for the boxes a line handed over (empty: nothing).
//
// - every message is in the production log exactly once as a success row, or has error rows and
//   no success row (a resend of a recorded box may add error rows beside its one success row);
// - every success row has exactly one lot entry, and its box number was printed exactly once;
// - no lot entry made by a station without its success row;
// - no pre-label put in a separation lot without its box's success row, and every separation
//   lot's produced weight is that of the pre-labels in it.
//
// `messages`: Torfresma reading strings as the line sent them (the pre-label at 10 to 19);
// `printed`: the box numbers of the labels printed (lot entries' numero_caixa), error labels left out.
namespace faults {
QStringList accountingFaults(const QStringList &messages, const QStringList &printed);
// The box numbers of the station's lot entries that the printed labels carry, once per label.
QStringList boxNumbersIn(const QList<QByteArray> &labels);
// The pre-label of a Torfresma message; 0 when it has none.
qint64 preLabelOf(const QString &message);
} // namespace faults
