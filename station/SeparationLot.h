#pragma once

#include "module/DbTransaction.h"

#include <QDate>
#include <QVariant>

// Serialises the work on one day's separation lots across threads and stations: a transaction
// (inside a box's, a savepoint) that holds the day's lock until the outermost transaction ends
// (PostgreSQL: a transaction advisory lock; SQLite: the write lock of BEGIN IMMEDIATE) on the
// calling thread's connection. Commits on commit(), rolls back otherwise.
class SeparationLotLock {
public:
    explicit SeparationLotLock(const QDate &day);
    SeparationLotLock(const SeparationLotLock &) = delete;
    SeparationLotLock &operator=(const SeparationLotLock &) = delete;
    void commit();

private:
    DbTransaction m_transaction;
};

struct NewSeparationLot {
    qint64 id = 0;
    int sequence = 0;
};

// Marks the product's open lot of the day full and opens the next one with the day's next lot
// number. Must run under SeparationLotLock.
NewSeparationLot openSeparationLot(const QVariant &empresa, const QDate &day, qint64 sequencialProduto,
                                   double weightLimit, double weightProduced, double samplesTotal,
                                   qint64 openLot);
