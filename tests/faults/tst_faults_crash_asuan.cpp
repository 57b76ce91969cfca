// An Asuan line: the station killed at the points where its box is half-way, then started again
// while the PLC still presents the box or the journal holds it; and the PLC's server restarted in
// the middle of the handshake. Every box the PLC handed over ends once.
#include "StationRig.h"

#include <QtTest>

using Accounting::Box;
using Accounting::Outcome;

namespace {

// Demo line 3's stock: 330000 on, products 1004 1004 1004 1005 1005 1005 1004 in turn.
QString asuanBox(qint64 preLabel, int product) {
    return QStringLiteral("%1%2R1008%19600g")
        .arg(product, 9, 10, QLatin1Char('0'))
        .arg(preLabel, 10, 10, QLatin1Char('0'));
}

// Times the PLC presented the box numbered `n` to a station: each "BOX n" line, and once more
// when a station died with it still presented (not taken).
int presentations(const Program &plc, int n, int takenBefore) {
    return int(plc.count(QStringLiteral("BOX %1 ").arg(n))) + (takenBefore < 0 ? 1 : 0);
}

} // namespace

class TestFaultsCrashAsuan : public QObject {
    Q_OBJECT
private slots:
    void killedAtEachPoint_data();
    void killedAtEachPoint();
    void plcRestartedMidHandshake();
};

void TestFaultsCrashAsuan::killedAtEachPoint_data() {
    QTest::addColumn<QString>("point");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<int>("labels");
    QTest::newRow("C-row") << QStringLiteral("C-row") << false << 1;
    QTest::newRow("C-commit") << QStringLiteral("C-commit") << false << 1;
    QTest::newRow("C-label") << QStringLiteral("C-label") << false << 2;
    QTest::newRow("D-row") << QStringLiteral("D-row") << true << 0;
}

void TestFaultsCrashAsuan::killedAtEachPoint() {
    if (!nodeAvailable())
        QSKIP("node or node-opcua missing: npm ci --prefix tests/support/node (./test does it)");
    QFETCH(QString, point);
    QFETCH(bool, refused);
    QFETCH(int, labels);
    StationRig rig(StationRig::Kind::Asuan);
    QString error;
    QVERIFY2(rig.prepare(error), qPrintable(error));
    const qint64 first = refused ? 99991 : 330000;
    const QString crashed = asuanBox(first, 1004);

    rig.startStation(point);
    rig.sendBox(crashed);
    QVERIFY2(rig.waitForCrash(120000), "the station did not die at its crash point");
    Program &plc = *rig.plc();
    plc.poll(200);
    const int takenBefore = plc.waitFor(QStringLiteral("TAKEN 1"), 0, 0);

    // Back: the box still presented is read again, or the journal finishes it.
    rig.startStation();
    QTRY_VERIFY_WITH_TIMEOUT((plc.poll(), plc.count(QStringLiteral("TAKEN 1")) == 1), 120000);
    // A refused box's row names no pre-label (none such exists).
    QTRY_VERIFY_WITH_TIMEOUT(refused ? rig.rows() >= 1 : rig.rowsOf(first) >= 1, 60000);
    rig.sendBox(asuanBox(330001, 1004));
    QVERIFY(plc.waitFor(QStringLiteral("TAKEN 2"), 0, 60000) >= 0);
    rig.sendBox(asuanBox(330002, 1004));
    QVERIFY(plc.waitFor(QStringLiteral("TAKEN 3"), 0, 60000) >= 0);
    QTRY_VERIFY_WITH_TIMEOUT(rig.rowsOf(330002) >= 1, 60000);
    const QList<Box> boxes{
        Accounting::box(crashed, first, presentations(plc, 1, takenBefore),
                        refused ? Outcome::Refused : Outcome::Recorded, labels),
        Accounting::box(asuanBox(330001, 1004), 330001),
        Accounting::box(asuanBox(330002, 1004), 330002),
    };
    // The last box's label comes after its row: the station is stopped once it is idle.
    (void)QTest::qWaitFor([&] { return Accounting::violations(boxes, rig.scope()).isEmpty(); }, 30000);
    QVERIFY2(rig.stopStation(), "the station did not end cleanly on SIGTERM");
    const QStringList wrong = Accounting::violations(boxes, rig.scope());
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QLatin1Char('\n'))));
}

void TestFaultsCrashAsuan::plcRestartedMidHandshake() {
    if (!nodeAvailable())
        QSKIP("node or node-opcua missing: npm ci --prefix tests/support/node (./test does it)");
    StationRig rig(StationRig::Kind::Asuan);
    QString error;
    QVERIFY2(rig.prepare(error), qPrintable(error));
    Program &plc = *rig.plc();
    rig.startStation();
    const int ready = plc.waitFor(QStringLiteral("TAG ErpDisponivel 1"), 0, 120000);
    QVERIFY(ready >= 0);
    // The station reads the box but cannot hand it back (its clearing of the data-ready tag
    // fails); the PLC's server then goes in the middle of that handshake and comes back with the
    // box presented again.
    plc.type("lock DadosProntos");
    QVERIFY(plc.waitFor(QStringLiteral("LOCKED DadosProntos"), ready) >= 0);
    const QString box = asuanBox(330000, 1004);
    rig.sendBox(box);
    QVERIFY(plc.waitFor(QStringLiteral("REFUSED DadosProntos 0"), ready) >= 0);
    const int stopped = plc.lines().size();
    plc.type("restart 1");
    QVERIFY(plc.waitFor(QStringLiteral("STOPPED"), stopped) >= 0);
    const int back = plc.waitFor(QStringLiteral("READY "), stopped, 120000);
    QVERIFY(back >= 0);
    plc.type("accept DadosProntos");
    QVERIFY(plc.waitFor(QStringLiteral("BOX 1 "), back, 60000) >= 0);
    QVERIFY(plc.waitFor(QStringLiteral("TAKEN 1"), back, 60000) >= 0);
    rig.sendBox(asuanBox(330001, 1004));
    QVERIFY(plc.waitFor(QStringLiteral("TAKEN 2"), back, 60000) >= 0);
    QTRY_VERIFY_WITH_TIMEOUT(rig.rowsOf(330001) >= 1, 60000);
    QCOMPARE(plc.count(QStringLiteral("BOX 1 ")), 2);
    const QList<Box> boxes{Accounting::box(box, 330000, 2), Accounting::box(asuanBox(330001, 1004), 330001)};
    (void)QTest::qWaitFor([&] { return Accounting::violations(boxes, rig.scope()).isEmpty(); }, 30000);
    QVERIFY2(rig.stopStation(), "the station did not end cleanly on SIGTERM");
    const QStringList wrong = Accounting::violations(boxes, rig.scope());
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QLatin1Char('\n'))));
}

QTEST_GUILESS_MAIN(TestFaultsCrashAsuan)
#include "tst_faults_crash_asuan.moc"
