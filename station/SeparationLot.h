#pragma once

#include "module/DbTransaction.h"

#include <QDate>
#include <QVariant>
#include <optional>

// Serialises the work on one product's separation lots of a day across threads and stations:
// holds the lock until the outermost transaction ends (PostgreSQL: a transaction advisory lock of
// the day and product; SQLite: the write lock of BEGIN IMMEDIATE) on the calling thread's
// connection. Other products go on meanwhile; opening a lot, which numbers it among all the day's
// lots, takes the day's lock as well (openSeparationLot). Outside a transaction it opens one of its
// own, committed on commit() and rolled back otherwise. Inside one (a box's) it opens no
// savepoint: none of its statements fails in a way the box could go on from (a failure ends the
// box and rolls its whole transaction back), and a step that stops early has written nothing.
class SeparationLotLock {
public:
    SeparationLotLock(const QDate &day, qint64 sequencialProduto);
    SeparationLotLock(const SeparationLotLock &) = delete;
    SeparationLotLock &operator=(const SeparationLotLock &) = delete;
    void commit();

private:
    std::optional<DbTransaction> m_transaction;
};

struct NewSeparationLot {
    qint64 id = 0;
    int sequence = 0;
};

// Marks the product's open lot of the day full and opens the next one with the day's next lot
// number, under the day's lock (held to the transaction's end). Must run under the product's
// SeparationLotLock, which is always taken first, so that two stations never wait on each other.
NewSeparationLot openSeparationLot(const QVariant &empresa, const QDate &day, qint64 sequencialProduto,
                                   double weightLimit, double weightProduced, double samplesTotal,
                                   qint64 openLot);
