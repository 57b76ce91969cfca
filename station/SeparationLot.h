#pragma once

#include <QDate>
#include <QVariant>

// Serialises the work on one day's separation lots across threads and stations: a transaction
// that holds the day's lock (PostgreSQL: a transaction advisory lock; SQLite: BEGIN IMMEDIATE)
// on the calling thread's connection. Commits on commit(), rolls back otherwise.
class SeparationLotLock {
public:
    explicit SeparationLotLock(const QDate &dia);
    ~SeparationLotLock();
    SeparationLotLock(const SeparationLotLock &) = delete;
    SeparationLotLock &operator=(const SeparationLotLock &) = delete;
    void commit();

private:
    bool m_open = false;
    bool m_sqlite = false;
};

struct NewSeparationLot {
    qint64 id = 0;
    int sequencia = 0;
};

// Marks the product's open lot of the day full and opens the next one with the day's next lot
// number. Must run under SeparationLotLock.
NewSeparationLot abrirLoteSeparacao(const QVariant &empresa, const QDate &dia, qint64 sequencialProduto,
                                    double pesoLimite, double pesoProduzido, double totalAmostras,
                                    qint64 loteAtual);
