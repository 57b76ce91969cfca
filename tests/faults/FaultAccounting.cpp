/*
 * Compares what a line sent and what was printed with the production log, lot entries, pre-labels
 * and separation lots, and returns one line of text per mismatch. boxNumbersIn first turns raw
 * labels into the box numbers that accountingFaults takes as its printed list. accountingFaults
 * then goes from messages to log rows, from success rows to lot entries and labels, back from lot
 * entries to success rows, and last through pre-labels and separation weights. It only reads, so
 * call it once the station has settled: a box half recorded would show as a mismatch.
 */
#include "FaultAccounting.h"

#include "module/DbQuery.h"
#include "tests/support/TestDatabase.h"

#include <QSet>

namespace faults {

qint64 preLabelOf(const QString &message) {
    bool ok = false;
    // Position 9 counts from zero, so this takes the 10th to 19th characters: "0000001234" there
    // gives 1234. A message too short for the field, or one with letters in it, fails the
    // conversion and gives 0, the same answer as a field of zeros.
    const qint64 id = message.mid(9, 10).toLongLong(&ok);
    return ok ? id : 0;
}

namespace {

QList<QVariantList> rows(const QString &sql, const QVariantMap &values = {}) {
    DbQuery q;
    q.prepare(sql);
    for (auto it = values.begin(); it != values.end(); ++it)
        q.bind(it.key(), it.value());
    q.exec();
    QList<QVariantList> out;
    // The whole result is copied out before returning, so callers can index it and run further
    // queries inside their loops.
    while (q.next()) {
        QVariantList r;
        for (int i = 0; i < q.columnCount(); ++i)
            r << q.value(i);
        out << r;
    }
    return out;
}

} // namespace

QStringList boxNumbersIn(const QList<QByteArray> &labels) {
    QStringList printed;
    for (const QVariantList &r :
         rows(QStringLiteral("SELECT numero_caixa FROM orvex_pcp.lote_entrada WHERE id_lote_entrada >= 1000")))
        for (const QByteArray &label : labels)
            if (!r.value(0).toString().isEmpty() && label.contains(r.value(0).toString().toLatin1()))
                printed << r.value(0).toString();
    return printed;
}

QStringList accountingFaults(const QStringList &messages, const QStringList &printed) {
    QStringList faults;
    // A box resent after a lost reply stands in the messages more than once; the set checks its
    // rows once and reports a fault once.
    const QSet<QString> distinct(messages.begin(), messages.end());
    for (const QString &m : distinct) {
        const QList<QVariantList> r =
            rows(QStringLiteral("SELECT SUM(CASE WHEN id_lote_entrada IS NOT NULL AND mensagem_erro LIKE "
                                "'Gerado Lote Entrada%' THEN 1 ELSE 0 END), "
                                "SUM(CASE WHEN id_lote_entrada IS NULL THEN 1 ELSE 0 END) "
                                "FROM orvex_pcp.producao_automatica WHERE string_plc = :m"),
                 {{QStringLiteral("m"), m}});
        // With no matching row both sums are NULL, which toInt turns into 0, so a message that was
        // never logged arrives below as 0 and 0.
        const int success = r.value(0).value(0).toInt();
        const int errors = r.value(0).value(1).toInt();
        // One success with three errors passes, and so does no success with two errors; two
        // successes, or 0 and 0, are faults.
        if (success > 1 || (success == 0 && errors == 0))
            faults << QStringLiteral("box %1: %2 success rows, %3 error rows").arg(m).arg(success).arg(errors);
    }

    // Success rows of the station: one lot entry each, and one label.
    for (const QVariantList &r :
         rows(QStringLiteral("SELECT pa.id_producao_automatica, pa.id_lote_entrada, "
                             "(SELECT COUNT(*) FROM orvex_pcp.lote_entrada le "
                             " WHERE le.id_lote_entrada = pa.id_lote_entrada), "
                             "(SELECT MIN(le.numero_caixa) FROM orvex_pcp.lote_entrada le "
                             " WHERE le.id_lote_entrada = pa.id_lote_entrada) "
                             "FROM orvex_pcp.producao_automatica pa WHERE pa.id_producao_automatica >= 1000 "
                             "AND pa.mensagem_erro LIKE 'Gerado Lote Entrada%'"))) {
        // A success row whose lot entry is missing counts 0 here and has no box number for the
        // label check below, so one such row normally yields two faults.
        if (r.value(2).toInt() != 1)
            faults << QStringLiteral("success row %1: %2 lot entries").arg(r.value(0).toLongLong()).arg(r.value(2).toInt());
        const int labels = int(printed.count(r.value(3).toString()));
        if (labels != 1)
            faults << QStringLiteral("box number %1: %2 labels").arg(r.value(3).toString()).arg(labels);
    }
    // The reverse direction: a lot entry marked as production that no success row points to would
    // escape the loop above, which starts from the log.
    for (const QVariantList &r :
         rows(QStringLiteral("SELECT le.id_lote_entrada FROM orvex_pcp.lote_entrada le "
                             "WHERE le.producao = 1 AND le.id_lote_entrada >= 1000 AND NOT EXISTS ("
                             "SELECT 1 FROM orvex_pcp.producao_automatica pa "
                             "WHERE pa.id_lote_entrada = le.id_lote_entrada "
                             "AND pa.mensagem_erro LIKE 'Gerado Lote Entrada%')")))
        faults << QStringLiteral("lot entry %1 without its success row").arg(r.value(0).toLongLong());

    for (const QString &m : distinct) {
        const qint64 pre = preLabelOf(m);
        if (pre == 0)
            continue;
        const QList<QVariantList> r = rows(
            QStringLiteral("SELECT pe.id_lote_separacao, (SELECT COUNT(*) FROM orvex_pcp.producao_automatica pa "
                           "WHERE pa.id_pre_etiqueta = pe.id_pre_etiqueta AND pa.id_lote_entrada IS NOT NULL) "
                           "FROM orvex_pcp.pre_etiqueta pe WHERE pe.id_pre_etiqueta = :p"),
            {{QStringLiteral("p"), pre}});
        // A pre-label that is unknown, or not yet in a separation lot, is no fault. Once it is in
        // one, at least one log row with a lot entry must name it.
        if (!r.isEmpty() && !r[0].value(0).isNull() && r[0].value(1).toInt() == 0)
            faults << QStringLiteral("pre-label %1 in separation lot %2 without its box's row")
                          .arg(pre)
                          .arg(r[0].value(0).toLongLong());
    }
    for (const QVariantList &r :
         rows(QStringLiteral("SELECT ls.id_lote_separacao, ls.peso_produzido, "
                             "(SELECT COALESCE(SUM(pe.peso_liquido), 0) FROM orvex_pcp.pre_etiqueta pe "
                             " WHERE pe.id_lote_separacao = ls.id_lote_separacao) "
                             "FROM orvex_pcp.lote_separacao ls"))) {
        // The weights are compared as doubles, so a tolerance absorbs rounding: 48.000 against two
        // pre-labels of 24.000 passes, 48.010 against the same two is reported. A lot without
        // pre-labels sums to 0 and must have produced 0.
        if (qAbs(r.value(1).toDouble() - r.value(2).toDouble()) > 0.005)
            faults << QStringLiteral("separation lot %1: produced %2, its pre-labels %3")
                          .arg(r.value(0).toLongLong())
                          .arg(r.value(1).toDouble())
                          .arg(r.value(2).toDouble());
    }
    return faults;
}

} // namespace faults
