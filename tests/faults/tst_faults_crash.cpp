// The station killed (SIGKILL, its crash points) at each step of a box's success and error tails,
// then started again while its line resends (Torfresma), reconnects (Aplipack) or is rescanned
// (the serial reader): every box ends once, with its label, and the station goes on.
#include "StationRig.h"

#include <QtTest>

using Accounting::Box;
using Accounting::Outcome;
using Kind = StationRig::Kind;

Q_DECLARE_METATYPE(StationRig::Kind)

namespace {

// Boxes of the demo plant's stock (a fresh plant per case): the first dies with the station.
QString torfresmaBox(qint64 preLabel, int product) {
    return QStringLiteral("%1%2R1012%20520g")
        .arg(product, 9, 10, QLatin1Char('0'))
        .arg(preLabel, 10, 10, QLatin1Char('0'));
}
const qint64 RefusedPreLabel = 99991; // no such pre-label: ERROR_0004

// What the box that dies with the station is to the cycle.
enum class Fate { Recorded, Refused, Exception };

struct Plan {
    QString crashed; // the box the station dies with
    qint64 crashedPreLabel;
    QStringList after; // the boxes that come once it is back
    QList<qint64> afterPreLabels;
};

Plan planFor(Kind kind, Fate fate) {
    const bool refused = fate != Fate::Recorded;
    switch (kind) {
    case Kind::Torfresma:
        if (fate == Fate::Exception) // a letter in the product code: the exception row
            return {QStringLiteral("00000X0010000110000R1012%20520g"),
                    0,
                    {torfresmaBox(110001, 1001), torfresmaBox(110002, 1002)},
                    {110001, 110002}};
        return {refused ? torfresmaBox(RefusedPreLabel, 1001) : torfresmaBox(110000, 1001),
                refused ? RefusedPreLabel : 110000,
                {torfresmaBox(110001, 1001), torfresmaBox(110002, 1002)},
                {110001, 110002}};
    case Kind::Aplipack:
        // Pre-label AP00316 is id 316; AP00312 has its box already (ERROR_0005).
        return {refused ? QStringLiteral("01AP00312 001002012 20.52")
                        : QStringLiteral("01AP00316 001001012 20.52"),
                refused ? 312 : 316,
                {QStringLiteral("01AP00317 001001012 20.52"), QStringLiteral("01AP00320 001001012 20.52")},
                {317, 320}};
    case Kind::Serial:
        // Line 4's stock: 440000 on, products 1006 1006 1001 1001 1006 in turn; twelve pieces,
        // the scale's 24 kg.
        // Pre-label 301 has its box already (ERROR_0005).
        return {refused ? QStringLiteral("0000010010000000301R1012%")
                        : QStringLiteral("0000010060000440000R1012%"),
                refused ? 301 : 440000,
                {QStringLiteral("0000010060000440001R1012%"), QStringLiteral("0000010010000440002R1012%")},
                {440001, 440002}};
    case Kind::Asuan:
        break;
    }
    return {};
}

} // namespace

class TestFaultsCrash : public QObject {
    Q_OBJECT
private slots:
    void killedAtEachPoint_data();
    void killedAtEachPoint();
};

void TestFaultsCrash::killedAtEachPoint_data() {
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("point");
    QTest::addColumn<int>("fate");      // what the box that dies with the station is to the cycle
    QTest::addColumn<bool>("answered"); // the answer was on its way to the line when the station died
    QTest::addColumn<int>("labels");    // labels the box may have (a reprint is announced)
    struct Point {
        const char *name;
        Fate fate;
        bool answered;
        int labels;
    };
    // In the order the box passes them.
    const Point points[] = {
        {"C-lot-entry", Fate::Recorded, false, 1},
        {"C-row", Fate::Recorded, false, 1},
        {"C-commit", Fate::Recorded, false, 1},
        {"C-label", Fate::Recorded, false, 2},
        {"C-printed", Fate::Recorded, false, 1},
        {"C-reply", Fate::Recorded, true, 1},
        {"D-row", Fate::Refused, false, 0},
        {"D-commit", Fate::Refused, false, 0},
        // The exception tail answers the line before it writes its row.
        {"D-reply", Fate::Refused, true, 0},
        {"E-row", Fate::Exception, true, 0},
        {"E-commit", Fate::Exception, true, 0},
    };
    for (const Point &p : points)
        QTest::addRow("torfresma %s", p.name)
            << Kind::Torfresma << QString::fromLatin1(p.name) << int(p.fate) << p.answered << p.labels;
    // The other lines on the points where the box is half-way: not committed, committed without
    // its label, printed without its mark, refused without its commit.
    for (const char *name : {"C-row", "C-commit", "C-label", "D-row"}) {
        const Point &p = *std::find_if(std::begin(points), std::end(points),
                                       [&](const Point &q) { return qstrcmp(q.name, name) == 0; });
        QTest::addRow("aplipack %s", name)
            << Kind::Aplipack << QString::fromLatin1(name) << int(p.fate) << false << p.labels;
        QTest::addRow("serial %s", name)
            << Kind::Serial << QString::fromLatin1(name) << int(p.fate) << false << p.labels;
    }
}

void TestFaultsCrash::killedAtEachPoint() {
    QFETCH(Kind, kind);
    QFETCH(QString, point);
    QFETCH(int, fate);
    QFETCH(bool, answered);
    const bool refused = Fate(fate) != Fate::Recorded;
    QFETCH(int, labels);

    StationRig rig(kind);
    QString error;
    QVERIFY2(rig.prepare(error), qPrintable(error));
    const Plan plan = planFor(kind, Fate(fate));

    // The first box kills the station at the point.
    rig.startStation(point);
    if (kind == Kind::Torfresma) {
        rig.startTorfresma(QStringList{plan.crashed} + plan.after);
    } else {
        if (kind == Kind::Aplipack)
            QVERIFY(rig.line()->waitFor(QStringLiteral("client: "), 0, 60000) >= 0);
        else
            QVERIFY(rig.station()->waitFor(QStringLiteral("Situação: ERP Disponível"), 0, 60000) >= 0);
        rig.sendBox(plan.crashed);
    }
    QVERIFY2(rig.waitForCrash(60000), "the station did not die at its crash point");

    // Back without the point: the line resends, reconnects or is rescanned, then the next boxes.
    rig.startStation();
    int handedOver = 1;
    if (kind == Kind::Torfresma) {
        // The line ends once every box was answered.
        QVERIFY2(rig.line()->waitForEnd(120000), qPrintable(rig.line()->lines().join(QLatin1Char('\n'))));
        // The station hands its answer to the line's own thread: a kill right after it may
        // beat it to the wire, and the line then sends the box again.
        if (answered)
            QVERIFY(rig.line()->count(QStringLiteral("resent: ")) <= 1);
        else
            QCOMPARE(rig.line()->count(QStringLiteral("resent: ")), 1);
    } else {
        if (kind == Kind::Aplipack) {
            // A reconnecting Aplipack line sends its last box again first.
            const int resent = rig.line()->waitFor(QStringLiteral("resent: "), 0, 60000);
            QVERIFY(resent >= 0);
            QCOMPARE(rig.line()->lines().at(resent), QStringLiteral("resent: ") + plan.crashed);
        } else {
            QVERIFY(rig.station()->waitFor(QStringLiteral("Situação: ERP Disponível"), 0, 60000) >= 0);
            rig.sendBox(plan.crashed); // the operator scans the box again
        }
        handedOver = 2;
        QTRY_VERIFY_WITH_TIMEOUT(rig.rowsOf(plan.crashedPreLabel) >= 1, 60000);
        for (int i = 0; i < plan.after.size(); ++i) {
            rig.sendBox(plan.after.at(i));
            QTRY_VERIFY_WITH_TIMEOUT(rig.rowsOf(plan.afterPreLabels.at(i)) >= 1, 60000);
        }
    }
    QList<Box> boxes;
    if (kind == Kind::Torfresma) {
        boxes = Accounting::boxesFromSimulator(rig.line()->lines(), Outcome::Recorded);
    } else {
        boxes << Accounting::box(plan.crashed, plan.crashedPreLabel, handedOver);
        for (int i = 0; i < plan.after.size(); ++i)
            boxes << Accounting::box(plan.after.at(i), plan.afterPreLabels.at(i));
    }
    QCOMPARE(boxes.size(), 3);
    Box &crashed = boxes.first();
    QCOMPARE(crashed.message, plan.crashed);
    crashed.preLabel = plan.crashedPreLabel;
    crashed.outcome = refused ? Outcome::Refused : Outcome::Recorded;
    crashed.maxLabels = labels;
    // A line that had no answer (Aplipack) or an operator who scans again may be told that the box
    // is already produced.
    crashed.refusedResendAllowed = kind != Kind::Torfresma;
    for (int i = 1; i < boxes.size(); ++i)
        boxes[i].preLabel = plan.afterPreLabels.at(i - 1);
    // The last box's label comes after its row: the station is stopped once it is idle.
    (void)QTest::qWaitFor([&] { return Accounting::violations(boxes, rig.scope()).isEmpty(); }, 30000);
    QVERIFY2(rig.stopStation(), "the station did not end cleanly on SIGTERM");
    Accounting::Totals totals;
    const QStringList wrong = Accounting::violations(boxes, rig.scope(), &totals);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QLatin1Char('\n'))));
    QCOMPARE(totals.successRows, refused ? 2 : 3);
}

QTEST_GUILESS_MAIN(TestFaultsCrash)
#include "tst_faults_crash.moc"
