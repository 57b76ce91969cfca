/*
 * Hands out the numbers of a day's separation lots one at a time. A caller builds the lock for the
 * day, then calls openSeparationLot, which closes the current lot and inserts the next, and
 * finally commits. The statements share the thread's transaction, so closing and opening take
 * effect together.
 */
#include "SeparationLot.h"

#include "module/AppError.h"
#include "module/DbQuery.h"
#include "module/U_ORVEX.h"

namespace {
// Advisory lock keys of the separation lots: this base plus the day's Julian number.
constexpr qint64 kLotKey = 0x4C53000000LL;
} // namespace

SeparationLotLock::SeparationLotLock(const QDate &day) {
    if (!DbTransaction::active())
        m_transaction.emplace();
    DbQuery lock;
    if (lock.engine() == Engine::Sqlite)
        return;
    lock.prepare(QStringLiteral("SELECT pg_advisory_xact_lock(CAST(:k AS bigint))"));
    // The base leaves its low 24 bits free for the day: 1 January 2000 is Julian day 2451545, or
    // 0x256859, giving 0x4C53256859.
    lock.bind(QStringLiteral("k"), kLotKey + day.toJulianDay());
    lock.exec();
}

// Does nothing when a transaction was already active at construction; the lock then lasts until
// that one ends.
void SeparationLotLock::commit() {
    if (m_transaction)
        m_transaction->commit();
}

NewSeparationLot openSeparationLot(const QVariant &empresa, const QDate &day, qint64 sequencialProduto,
                                   double weightLimit, double weightProduced, double samplesTotal,
                                   qint64 openLot) {
    DbQuery f;
    f.prepare(
        QStringLiteral("UPDATE orvex_pcp.lote_separacao SET situacao = 'F' WHERE id_lote_separacao = :id"));
    f.bind(QStringLiteral("id"), openLot);
    f.exec();

    DbQuery m;
    // The maximum runs over the whole day, across companies and products: 4 gives 5, and a day
    // without lots gives 1. Without the lock two stations could both read 4.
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
