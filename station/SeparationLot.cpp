/*
 * Locks, closes and opens separation lots. A SeparationLotLock comes first and holds the product's
 * lock; openSeparationLot then takes the day's lock, marks the old lot 'F' and inserts its
 * successor as 'A' under the next number. On PostgreSQL both locks last until the transaction
 * ends, so no other station numbers a lot of that day in between.
 */
#include "SeparationLot.h"

#include "module/AppError.h"
#include "module/DbQuery.h"
#include "module/U_ORVEX.h"

namespace {
// Advisory lock keys of the separation lots. A day's lock: this base plus the day's Julian number.
// A product's lock of a day: the two-key form (a space of its own), the day's Julian number and
// the product folded to 32 bits; two products that fold alike only wait for each other.
constexpr qint64 kLotKey = 0x4C53000000LL;

// Folds by XOR of the upper and lower 32 bits: product 5 stays 5, while 4294967301 (upper half 1,
// lower half 5) becomes 4 and shares its lock with product 4.
int foldedProduct(qint64 product) {
    return int(quint32(quint64(product) ^ (quint64(product) >> 32)));
}
} // namespace

SeparationLotLock::SeparationLotLock(const QDate &day, qint64 sequencialProduto) {
    // pg_advisory_xact_lock lasts only as long as its transaction: without one around it, the lock
    // would be gone as soon as the SELECT ended.
    if (!DbTransaction::active())
        m_transaction.emplace();
    DbQuery lock;
    if (lock.engine() == Engine::Sqlite)
        return;
    lock.prepare(QStringLiteral("SELECT pg_advisory_xact_lock(CAST(:d AS integer), CAST(:p AS integer))"));
    lock.bind(QStringLiteral("d"), int(day.toJulianDay()));
    lock.bind(QStringLiteral("p"), foldedProduct(sequencialProduto));
    lock.exec();
}

void SeparationLotLock::commit() {
    // Empty when the constructor found a transaction already active: the commit, and with it the
    // release of the lock, is then left to that outer transaction.
    if (m_transaction)
        m_transaction->commit();
}

NewSeparationLot openSeparationLot(const QVariant &empresa, const QDate &day, qint64 sequencialProduto,
                                   double weightLimit, double weightProduced, double samplesTotal,
                                   qint64 openLot) {
    // The product's lock does not keep other products out: without the day's lock two of them
    // could both read a maximum of 7 and both insert lot 8.
    DbQuery dayLock;
    if (dayLock.engine() != Engine::Sqlite) {
        dayLock.prepare(QStringLiteral("SELECT pg_advisory_xact_lock(CAST(:k AS bigint))"));
        dayLock.bind(QStringLiteral("k"), kLotKey + day.toJulianDay());
        dayLock.exec();
    }
    DbQuery f;
    f.prepare(
        QStringLiteral("UPDATE orvex_pcp.lote_separacao SET situacao = 'F' WHERE id_lote_separacao = :id"));
    f.bind(QStringLiteral("id"), openLot);
    f.exec();

    DbQuery m;
    // An aggregate without GROUP BY gives one row even for a day without lots, where COALESCE
    // makes it 0 and the first lot gets number 1.
    m.prepare(QStringLiteral("SELECT COALESCE(MAX(sequencia_lote), 0) AS maior FROM orvex_pcp.lote_separacao "
                             "WHERE data_lote = :dia"));
    m.bind(QStringLiteral("dia"), day);
    m.exec();
    m.next();
    NewSeparationLot lote;
    lote.sequence = m.value(QStringLiteral("maior")).toInt() + 1;
    lote.id = qint64(ProximoSequencial(QStringLiteral("ORVEX_PCP.SQ_LOTE_SEPARACAO")));

    DbQuery i;
    i.prepare(QStringLiteral(
        "INSERT INTO orvex_pcp.lote_separacao (id_lote_separacao, codigo_empresa, data_lote, "
        "sequencial_produto, "
        "sequencia_lote, peso_limite_lote, peso_produzido, total_amostras, situacao) "
        "VALUES (:id, CAST(:empresa AS integer), :dia, :sp, :seq, :limite, :peso, :amostras, 'A')"));
    i.bind(QStringLiteral("id"), lote.id);
    i.bind(QStringLiteral("empresa"), empresa);
    i.bind(QStringLiteral("dia"), day);
    i.bind(QStringLiteral("sp"), sequencialProduto);
    i.bind(QStringLiteral("seq"), lote.sequence);
    i.bind(QStringLiteral("limite"), weightLimit);
    i.bind(QStringLiteral("peso"), weightProduced);
    i.bind(QStringLiteral("amostras"), samplesTotal);
    i.exec();
    return lote;
}
