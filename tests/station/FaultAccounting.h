#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// What every fault test ends with: the boxes the line handed over against what the station
// wrote and printed since the accounting began.
//
// - every box handed over is in the production log exactly once as a success row, or has its
//   error rows and no success row;
// - every success row has its lot entry and exactly one label;
// - no lot entry made by production since the start is without its success row;
// - no row belongs to a box the line did not hand over.
//
// A box is known by its key: the message of a network line, or the scan of a serial reader; the
// log rows are matched by their reading string, which begins with it.
class FaultAccounting {
public:
    // Notes where the log and the lot entries stand; call before the first box.
    FaultAccounting();

    // What is wrong, one text per fault; empty when the accounting holds. `labels` are the labels
    // the printer kept, each matched to its box by the box number it carries.
    QStringList faults(const QStringList &handedOver, const QList<QByteArray> &labels) const;

    // The success rows' box numbers, in the order they were written.
    QStringList boxNumbers() const;

private:
    qint64 m_lastRow = 0;
    qint64 m_lastLot = 0;
};
