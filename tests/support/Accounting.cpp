/*
 * Checks a test run from what it left behind: database rows, lot entries and printed label files.
 * startOf notes the highest ids before the run, so that the later queries see just what was added
 * after them. boxesFromSimulator turns a line's output into the list of boxes handed over, and
 * violations matches those boxes with the rows, the rows with the lot entries, and both with the
 * labels. It looks in both directions, so a box without a row and a row without a box are both
 * reported. Call startOf before the first box is sent and violations once the run has settled.
 */
#include "Accounting.h"

#include "module/DbQuery.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QMap>
#include <QRegularExpression>
#include <QSet>

namespace Accounting {

namespace {

// One log row as violations reads it. The lookups there keep pointers to these, so the list that
// holds them must not change once they are built.
struct Row {
    qint64 id = 0;
    qint64 preLabel = 0;
    qint64 lotId = 0; // 0: no lot entry, an error row
    QString code;
    QString reading;
};

// MAX over an empty table yields one NULL row, which converts to 0, so every positive id counts as
// new afterwards. The names go into the SQL text because identifiers cannot be bound; pass fixed
// names only.
qint64 maxId(const QString &table, const QString &column) {
    DbQuery q;
    q.exec(QStringLiteral("SELECT MAX(%1) FROM orvex_pcp.%2").arg(column, table));
    return q.next() ? q.value(0).toLongLong() : 0;
}

// The label files of the printer simulator.
QList<QByteArray> labelFiles(const QString &folder) {
    QList<QByteArray> files;
    // An empty path would make QDir read the current directory, so it has to stop here.
    if (folder.isEmpty())
        return files;
    const QDir dir(folder);
    for (const QString &name : dir.entryList({QStringLiteral("*.zpl")}, QDir::Files, QDir::Name)) {
        QFile f(dir.filePath(name));
        if (f.open(QIODevice::ReadOnly))
            files << f.readAll();
    }
    return files;
}

// Labels per key: a label is a box's when one of its fields ends with the box's number (the
// layouts print it as text, "Caixa: N", or in a bar code after the product's code); an error
// label's bar code is its error row's id.
QHash<QString, int> labelsOf(const QList<QByteArray> &files, const QSet<QString> &keys, int &orphans) {
    static const QRegularExpression fieldEnd(QStringLiteral(R"(\^FD([^^]*)\^FS)"));
    QHash<QString, int> count;
    orphans = 0;
    for (const QByteArray &zpl : files) {
        // A set, because a label often shows the same number as text and in a bar code: it still
        // counts as one label for that key.
        QSet<QString> named;
        auto it = fieldEnd.globalMatch(QString::fromLatin1(zpl));
        while (it.hasNext()) {
            const QString field = it.next().captured(1);
            // Keys shorter than 8 characters must fill the whole field, as a short row id could
            // easily be the tail of another number: 57 matches the field "57" but not "Caixa:
            // 157". The key 12345678 also matches "Caixa: 12345678".
            for (const QString &k : keys)
                if (field.endsWith(k) && (field.size() == k.size() || k.size() >= 8))
                    named.insert(k);
        }
        for (const QString &k : std::as_const(named))
            ++count[k];
        if (named.isEmpty())
            ++orphans;
    }
    return count;
}

QString describe(const Box &b) {
    return b.preLabel > 0 ? QStringLiteral("box %1 (%2)").arg(b.preLabel).arg(b.message)
                          : QStringLiteral("box %1").arg(b.message);
}

} // namespace

// Skips nine digits and takes the next ten, which an R must follow; the text after the R is
// ignored. "1234567890000000042R" gives 42, as leading zeros are lost in the conversion. Ten zeros
// give 0, the same as no match.
qint64 preLabelOf(const QString &reading) {
    static const QRegularExpression form(QStringLiteral(R"(^\d{9}(\d{10})R)"));
    const QRegularExpressionMatch m = form.match(reading);
    return m.hasMatch() ? m.captured(1).toLongLong() : 0;
}

Scope startOf(int line, const QString &labelFolder) {
    Scope s;
    s.line = line;
    s.afterLogId = maxId(QStringLiteral("producao_automatica"), QStringLiteral("id_producao_automatica"));
    s.afterLotId = maxId(QStringLiteral("lote_entrada"), QStringLiteral("id_lote_entrada"));
    s.labelFolder = labelFolder;
    return s;
}

// Unlike the query in violations this one does not filter by line, so rows that ended up under
// another line show here. Error texts are cut to 60 characters to keep each row readable.
QString rowsText(const Scope &scope) {
    DbQuery q;
    q.prepare(QStringLiteral(
        "SELECT id_producao_automatica, id_linha_producao, id_pre_etiqueta, id_lote_entrada, mensagem_erro, "
        "string_plc FROM orvex_pcp.producao_automatica WHERE id_producao_automatica > :after "
        "ORDER BY id_producao_automatica"));
    q.bind(QStringLiteral("after"), scope.afterLogId);
    q.exec();
    QStringList out;
    while (q.next())
        out << QStringLiteral("row %1 line %2 pre-label %3 lot %4: %5 [%6]")
                   .arg(q.value(0).toString(), q.value(1).toString(), q.value(2).toString(),
                        q.value(3).toString(), q.value(4).toString().left(60), q.value(5).toString());
    return out.join(QLatin1Char('\n'));
}

// Folds the output into one Box per key, in the order of first appearance, and ignores lines of
// other forms. "sent: X" followed by "resent: X" gives one box with handedOver 2.
QList<Box> boxesFromSimulator(const QStringList &lines, Outcome outcome) {
    static const QRegularExpression plcBox(QStringLiteral(R"(^BOX \d+ (.*)$)"));
    QList<Box> boxes;
    // Key to index in boxes. An index stays valid while the list grows, where a pointer or
    // reference might not.
    QHash<QString, qsizetype> at;
    for (const QString &l : lines) {
        QString message;
        if (l.startsWith(QLatin1String("sent: ")))
            message = l.mid(6);
        else if (l.startsWith(QLatin1String("resent: ")))
            message = l.mid(8);
        else if (const QRegularExpressionMatch m = plcBox.match(l); m.hasMatch())
            message = m.captured(1);
        else
            continue;
        // A box is its pre-label: the line may hand one over as another text (a failure case
        // on a pre-label it also sends as a good box), which may then be refused.
        const qint64 preLabel = preLabelOf(message);
        const QString key = preLabel > 0 ? QString::number(preLabel) : message;
        if (const auto it = at.constFind(key); it != at.constEnd()) {
            Box &b = boxes[*it];
            ++b.handedOver;
            // Only a differing text relaxes the check. When the same text is repeated,
            // refusedResendAllowed stays false, and a refusal beside a recorded row is still a
            // violation.
            if (b.message != message && !b.texts.contains(message)) {
                b.texts << message;
                b.refusedResendAllowed = true;
            }
            continue;
        }
        Box b;
        b.message = message;
        b.preLabel = preLabel;
        b.outcome = outcome;
        at.insert(key, boxes.size());
        boxes << b;
    }
    return boxes;
}

// Loads rows, lot entries and labels first, then checks box by box, and last looks for what no box
// accounted for. The checks are independent, so one fault can give several texts.
QStringList violations(const QList<Box> &boxes, const Scope &scope, Totals *totals) {
    QStringList wrong;
    Totals t;

    QList<Row> rows;
    {
        DbQuery q;
        q.prepare(QStringLiteral(
            "SELECT id_producao_automatica, id_pre_etiqueta, id_lote_entrada, mensagem_erro, string_plc "
            "FROM orvex_pcp.producao_automatica WHERE id_producao_automatica > :after "
            "AND id_linha_producao IN (:line, 0) ORDER BY id_producao_automatica"));
        q.bind(QStringLiteral("after"), scope.afterLogId);
        q.bind(QStringLiteral("line"), scope.line);
        q.exec();
        while (q.next())
            rows << Row{q.value(0).toLongLong(), q.value(1).toLongLong(), q.value(2).toLongLong(),
                        q.value(3).toString(), q.value(4).toString()};
    }
    // Lot entries the stations made in the scope, by id: their box numbers.
    QMap<qint64, QString> lots;
    {
        DbQuery q;
        q.prepare(QStringLiteral("SELECT id_lote_entrada, numero_caixa FROM orvex_pcp.lote_entrada "
                                 "WHERE id_lote_entrada > :after AND producao = 1"));
        q.bind(QStringLiteral("after"), scope.afterLotId);
        q.exec();
        while (q.next())
            lots.insert(q.value(0).toLongLong(), q.value(1).toString());
    }
    // Rows by the box they belong to: its pre-label, or the text it came as (a serial scan's
    // row keeps the weight after it).
    QHash<qint64, QList<const Row *>> byPreLabel;
    QList<const Row *> withoutPreLabel;
    // Ids of the rows that are accounted for; whatever is missing here after the box loop is
    // reported as a row of no box.
    QSet<qint64> claimed;
    QSet<QString> labelKeys;
    for (const QString &n : std::as_const(lots))
        labelKeys.insert(n);
    for (const Row &r : std::as_const(rows)) {
        if (r.preLabel > 0)
            byPreLabel[r.preLabel] << &r;
        else if (!r.reading.isEmpty())
            withoutPreLabel << &r;
        else
            claimed.insert(r.id); // the line's state (an outage), no box
        // These totals count rows whether or not a box claims them later. The id of an error row
        // becomes a label key, since its label carries that id.
        if (r.lotId > 0) {
            ++t.successRows;
        } else if (r.preLabel > 0 || !r.reading.isEmpty()) {
            ++t.errorRows;
            labelKeys.insert(QString::number(r.id));
        }
    }
    const QList<QByteArray> files = labelFiles(scope.labelFolder);
    int orphanLabels = 0;
    const QHash<QString, int> labels = labelsOf(files, labelKeys, orphanLabels);
    // Collects a box's rows by pre-label, then adds rows stored without one whose reading starts
    // with a text the box was sent as. The break keeps a row from being added twice when several
    // of those texts match.
    auto rowsOf = [&](const Box &b) {
        QList<const Row *> mine = b.preLabel > 0 ? byPreLabel.value(b.preLabel) : QList<const Row *>();
        for (const Row *r : std::as_const(withoutPreLabel))
            for (const QString &text : QStringList{b.message} + b.texts)
                if (r->reading.startsWith(text)) {
                    mine << r;
                    break;
                }
        return mine;
    };

    // Counts only success rows reached through a box. A lot entry whose row no box claims is
    // therefore reported below as having none, beside the complaint about the row itself.
    QHash<qint64, int> rowsOfLot;
    QSet<QString> labelledBoxes;
    for (const Box &b : boxes) {
        ++t.boxes;
        t.handedOver += b.handedOver;
        const QList<const Row *> mine = rowsOf(b);
        int success = 0;
        QStringList codes;
        for (const Row *r : mine) {
            claimed.insert(r->id);
            if (r->lotId > 0) {
                ++success;
                ++rowsOfLot[r->lotId];
            } else {
                // Keeps the part before the first colon, so "E1: some detail" becomes "E1" in the
                // report.
                codes << r->code.section(QLatin1Char(':'), 0, 0);
            }
        }
        const QString box = describe(b);
        // Without rows the remaining checks have nothing to look at and would only repeat the
        // complaint.
        if (mine.isEmpty()) {
            wrong << QStringLiteral("%1: no row").arg(box);
            continue;
        }
        if (success > 1)
            wrong << QStringLiteral("%1: recorded %2 times").arg(box).arg(success);
        // Outcome::Either passes both this check and the next, but the limits on duplicates, row
        // count and labels still hold for it.
        if (b.outcome == Outcome::Recorded && success == 0)
            wrong << QStringLiteral("%1: not recorded (%2)").arg(box, codes.join(QLatin1String(", ")));
        if (b.outcome == Outcome::Refused && success > 0)
            wrong << QStringLiteral("%1: recorded, expected refused").arg(box);
        if (success > 0 && !codes.isEmpty() && !b.refusedResendAllowed)
            wrong << QStringLiteral("%1: recorded and also refused (%2)")
                         .arg(box, codes.join(QLatin1String(", ")));
        // Each hand-over may leave at most one row. Fewer is accepted: two hand-overs with one row
        // pass, two with three rows do not.
        if (mine.size() > b.handedOver)
            wrong << QStringLiteral("%1: %2 rows for %3 hand-overs")
                         .arg(box)
                         .arg(mine.size())
                         .arg(b.handedOver);
        for (const Row *r : mine) {
            if (r->lotId <= 0)
                continue;
            // lots holds only production entries made after the scope began, so a row pointing to
            // an older entry is reported here too.
            if (!lots.contains(r->lotId)) {
                wrong << QStringLiteral("%1: its row %2 names lot entry %3, which is not there")
                             .arg(box)
                             .arg(r->id)
                             .arg(r->lotId);
                continue;
            }
            if (scope.labelFolder.isEmpty())
                continue;
            const QString number = lots.value(r->lotId);
            // Noted before the count is judged, so that the label loop below does not report the
            // same box number again.
            labelledBoxes.insert(number);
            const int printed = labels.value(number);
            if (printed == 0)
                wrong << QStringLiteral("%1: box number %2 has no label").arg(box, number);
            else if (printed > b.maxLabels)
                wrong << QStringLiteral("%1: box number %2 has %3 labels").arg(box, number).arg(printed);
        }
    }

    for (const Row &r : std::as_const(rows))
        if (!claimed.contains(r.id))
            wrong << QStringLiteral("row %1 (pre-label %2, %3, %4) is of no box the line handed over")
                         .arg(r.id)
                         .arg(r.preLabel)
                         .arg(r.reading, r.code);
    // The reverse check: each new lot entry needs exactly one success row. None means the entry
    // was written without its row, and two mean that rows share an entry.
    for (auto it = lots.constBegin(); it != lots.constEnd(); ++it) {
        ++t.lotEntries;
        const int n = rowsOfLot.value(it.key());
        if (n == 0)
            wrong << QStringLiteral("lot entry %1 (box number %2) has no success row").arg(it.key()).arg(*it);
        else if (n > 1)
            wrong << QStringLiteral("lot entry %1 (box number %2) has %3 success rows")
                         .arg(it.key())
                         .arg(*it)
                         .arg(n);
    }
    // Goes through the labels no recorded box accounted for. A key that is a lot entry's box
    // number is a violation; the others are error row ids and are only counted.
    for (auto it = labels.constBegin(); it != labels.constEnd(); ++it) {
        if (labelledBoxes.contains(it.key()))
            continue;
        if (lots.values().contains(it.key()))
            wrong << QStringLiteral("a label for box number %1, which has no success row").arg(it.key());
        else
            t.errorLabels += *it;
    }
    if (orphanLabels > 0)
        wrong << QStringLiteral("%1 labels name no box of the run").arg(orphanLabels);
    // Counts files, not keys, so a label that names no box is included.
    t.labels = int(files.size());
    if (totals)
        *totals = t;
    return wrong;
}

} // namespace Accounting
