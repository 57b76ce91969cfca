/*
 * Checks a test's outcome by comparing ids in the database against two starting marks. The
 * constructor stores the highest log row and lot entry ids, and the queries then look only at
 * greater ids, so the object must exist before the first box is processed. The fault check loads
 * the new rows into memory, lets the box keys claim them, compares the success rows with the
 * labels, and finally looks from the lot entries back to the rows. It only reads the database and
 * leaves the marks alone, so it can be repeated.
 */
#include "FaultAccounting.h"

#include "module/DbQuery.h"
#include "tests/support/TestDatabase.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <cctype>

namespace {

// Whether `text` holds `number` standing alone (not inside a longer run of digits, as a barcode's
// data that ends with it would).
bool holdsNumber(const QByteArray &text, const QByteArray &number) {
    // The search resumes one position after a rejected match, so a later standalone copy still
    // counts: for 12 in "3124 12", the match at 1 has digits around it and the one at 5 is
    // accepted.
    for (qsizetype at = text.indexOf(number); at >= 0; at = text.indexOf(number, at + 1)) {
        const qsizetype end = at + number.size();
        // The cast matters because isdigit is undefined for negative values, which a plain char
        // can give for bytes above 127.
        const bool digitBefore = at > 0 && std::isdigit(uchar(text.at(at - 1)));
        const bool digitAfter = end < text.size() && std::isdigit(uchar(text.at(end)));
        if (!digitBefore && !digitAfter)
            return true;
    }
    return false;
}

} // namespace

FaultAccounting::FaultAccounting() {
    // MAX over an empty table is NULL; COALESCE turns it into 0, so every positive id then counts
    // as new.
    m_lastRow = scalar(QStringLiteral("SELECT COALESCE(MAX(id_producao_automatica), 0) "
                                      "FROM orvex_pcp.producao_automatica"))
                    .toLongLong();
    m_lastLot = scalar(QStringLiteral("SELECT COALESCE(MAX(id_lote_entrada), 0) FROM orvex_pcp.lote_entrada"))
                    .toLongLong();
}

QStringList FaultAccounting::boxNumbers() const {
    DbQuery q;
    q.prepare(QStringLiteral("SELECT le.numero_caixa FROM orvex_pcp.producao_automatica pa "
                             "JOIN orvex_pcp.lote_entrada le ON le.id_lote_entrada = pa.id_lote_entrada "
                             "WHERE pa.id_producao_automatica > :row ORDER BY pa.id_producao_automatica"));
    q.bind(QStringLiteral("row"), m_lastRow);
    q.exec();
    QStringList out;
    while (q.next())
        out << q.value(0).toString();
    return out;
}

QStringList FaultAccounting::faults(const QStringList &handedOver, const QList<QByteArray> &labels) const {
    QStringList out;
    struct Row {
        qint64 id = 0;
        QString reading;
        QString message;
        qint64 lot = 0; // 0 for an error row
        QString boxNumber;
    };
    QList<Row> rows;
    {
        DbQuery q;
        // The left join keeps error rows, which have no lot entry; the inner join in boxNumbers()
        // drops them.
        q.prepare(QStringLiteral("SELECT pa.id_producao_automatica, pa.string_plc, pa.mensagem_erro, "
                                 "pa.id_lote_entrada, le.numero_caixa FROM orvex_pcp.producao_automatica pa "
                                 "LEFT JOIN orvex_pcp.lote_entrada le ON le.id_lote_entrada = pa.id_lote_entrada "
                                 "WHERE pa.id_producao_automatica > :row ORDER BY pa.id_producao_automatica"));
        q.bind(QStringLiteral("row"), m_lastRow);
        q.exec();
        while (q.next()) {
            Row r;
            r.id = q.value(0).toLongLong();
            r.reading = q.value(1).toString();
            r.message = q.value(2).toString();
            r.lot = q.value(3).isNull() ? 0 : q.value(3).toLongLong();
            r.boxNumber = q.value(4).toString();
            if (r.lot != 0 && q.value(4).isNull())
                out << QStringLiteral("row %1: lot entry %2 does not exist").arg(r.id).arg(r.lot);
            rows << r;
        }
    }

    // Each box handed over: one success row, or error rows only. A key that begins another (a
    // shorter scan) matches only rows no longer key claims.
    QSet<qint64> claimed;
    QStringList keys = handedOver;
    // A repeated key would find its rows already claimed on the second pass and be reported as
    // having no row.
    keys.removeDuplicates();
    // Longest first: with keys AB and ABC, a reading ABC7 goes to ABC, and AB is left with rows
    // such as AB9.
    std::sort(keys.begin(), keys.end(), [](const QString &a, const QString &b) { return a.size() > b.size(); });
    for (const QString &key : std::as_const(keys)) {
        int successes = 0, errors = 0;
        for (const Row &r : std::as_const(rows)) {
            if (claimed.contains(r.id) || !r.reading.startsWith(key))
                continue;
            claimed.insert(r.id);
            ++(r.lot != 0 ? successes : errors);
        }
        if (successes > 1)
            out << QStringLiteral("box %1: %2 success rows").arg(key).arg(successes);
        if (successes == 0 && errors == 0)
            out << QStringLiteral("box %1: no row").arg(key);
    }
    for (const Row &r : std::as_const(rows))
        if (!claimed.contains(r.id))
            out << QStringLiteral("row %1 (%2, %3): no box handed over").arg(r.id).arg(r.reading, r.message.left(10));

    // Each success row: exactly one label with its box number.
    QHash<qint64, int> rowsOfLot;
    for (const Row &r : std::as_const(rows)) {
        if (r.lot == 0)
            continue;
        // Counted before the box number check, so a row without a number still counts for its lot
        // entry in the last check.
        ++rowsOfLot[r.lot];
        if (r.boxNumber.isEmpty()) {
            out << QStringLiteral("row %1: lot entry %2 without a box number").arg(r.id).arg(r.lot);
            continue;
        }
        const QByteArray number = r.boxNumber.toLatin1();
        // Counts labels, not occurrences: a label that carries the number twice counts once.
        const auto printed = std::count_if(labels.begin(), labels.end(),
                                           [&](const QByteArray &label) { return holdsNumber(label, number); });
        if (printed != 1)
            out << QStringLiteral("box number %1 (row %2): %3 labels").arg(r.boxNumber).arg(r.id).arg(printed);
    }

    // Each lot entry made by production since the start: exactly one success row.
    DbQuery lots;
    lots.prepare(QStringLiteral("SELECT id_lote_entrada FROM orvex_pcp.lote_entrada "
                                "WHERE id_lote_entrada > :lot AND producao = 1 ORDER BY id_lote_entrada"));
    lots.bind(QStringLiteral("lot"), m_lastLot);
    lots.exec();
    while (lots.next()) {
        const qint64 lot = lots.value(0).toLongLong();
        // value() gives 0 for a lot entry that no new row names, so missing and duplicate rows
        // both fail this test.
        if (rowsOfLot.value(lot) != 1)
            out << QStringLiteral("lot entry %1: %2 success rows").arg(lot).arg(rowsOfLot.value(lot));
    }
    return out;
}
