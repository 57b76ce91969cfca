// The simulator's Asuan mode as a station meets it: the test takes each box through the PLC's
// tags with the real tag client, as the station's handshake does, and reads what the PLC says.
#include "LineSimulator.h"
#include "WTClient.h"
#include "tests/support/Loopback.h"

#include <QDir>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>
#include <cstring>

namespace {

// Plays the station against the simulated PLC over OPC UA and compares the boxes it announces with
// those expected. Station writes and polls two tags through the client library, while the PLC's
// printed lines are collected separately and show which box was presented or taken. The first test
// lets the simulator generate boxes for two seeds; the second feeds boxes to the PLC script and
// restarts it in the middle of a handshake. Both are skipped when node or node-opcua is missing.
const QRegularExpression boxLine(QStringLiteral(R"(^BOX (\d+) (\d{9})(\d{10})R1(\d{3})%(\d+)g$)"));

// The station's side of the handshake on the simulator's tags.
class Station {
public:
    // Opens the connection, then a group, then the two items in it, as each call needs the handle
    // of the one before. A failed connection leaves the other handles at 0, so connected() reports
    // false; test it before using the object.
    explicit Station(quint16 port) {
        const QByteArray server = "opc.tcp://127.0.0.1:" + QByteArray::number(port);
        m_connection = ConnectOPC("", server.constData(), -1);
        if (m_connection < 0)
            return;
        m_group = AddOPCGroup(m_connection, "", nullptr, nullptr);
        m_ready = AddOPCItem(m_connection, m_group, "ns=1;s=Linha3.ErpDisponivel");
        m_data = AddOPCItem(m_connection, m_group, "ns=1;s=Linha3.DadosProntos");
    }
    ~Station() {
        if (m_connection > 0)
            DisconnectOPC(m_connection);
    }
    bool connected() const { return m_connection > 0 && m_ready > 0 && m_data > 0; }
    bool write(int32_t item, const char *value) {
        WTVariant v{};
        v.type = WTC_VALUE_TEXT;
        v.textLength = int32_t(std::strlen(value));
        std::strcpy(v.text, value);
        return WriteOPCItem(m_connection, m_group, item, &v, 0) == 0;
    }
    // A failed read gives an empty string, which takeBox() treats like any value other than "1"
    // and polls again.
    QString read(int32_t item) {
        WTVariant v{};
        uint64_t time = 0;
        int32_t quality = 0;
        if (ReadOPCItem(m_connection, m_group, item, &v, &time, &quality) != 0)
            return {};
        return QString::fromLatin1(v.text);
    }
    bool ready() { return write(m_ready, "1"); }
    // Ready, wait for the PLC's data-ready, take the box.
    bool takeBox() {
        if (!write(m_ready, "1"))
            return false;
        QDeadlineTimer deadline(30000);
        // Polls every 20 ms for at most 30 s. The sleep does not run Qt's event loop, so the PLC's
        // printed lines are not collected meanwhile.
        while (read(m_data) != QLatin1String("1")) {
            if (deadline.hasExpired())
                return false;
            QThread::msleep(20);
        }
        // Ready is withdrawn before data-ready is cleared, and a failed first write skips the
        // second. Clearing data-ready is the station's sign that it has taken the box.
        return write(m_ready, "0") && write(m_data, "0");
    }

private:
    int32_t m_connection = -1, m_group = 0, m_ready = 0, m_data = 0;
};

} // namespace

class TestLinesimAsuan : public QObject {
    Q_OBJECT
private slots:
    void generatesDemoBoxesWalkingTheStock();
    void restartPresentsTheBoxNotTakenAgain();
};

void TestLinesimAsuan::generatesDemoBoxesWalkingTheStock() {
    if (QStandardPaths::findExecutable(QStringLiteral("node")).isEmpty() ||
        !QDir(QStringLiteral(ORVEX_NODE_DIR "/node_modules/node-opcua")).exists())
        QSKIP("node or node-opcua missing: npm ci --prefix tests/support/node (./test does it)");
    // Demo line 3: its fixed pre-labels without a box in order, then its stock (ids 330000 to
    // 334999, products 1004 1004 1004 1005 1005 1005 1004 in turn) from where the seed starts.
    const QList<qint64> fixed{324, 325, 326, 327, 328, 329, 330};
    const QMap<qint64, int> productOf{{324, 1004}, {325, 1004}, {326, 1004}, {327, 1005},
                                      {328, 1005}, {329, 1005}, {330, 1004}};
    // The product repeats every seven ids, counted from 330000: id 330004 has index 4 and so
    // product 1005.
    const int mix[] = {1004, 1004, 1004, 1005, 1005, 1005, 1004};
    QList<qint64> stockStarts;
    for (const char *seed : {"7", "8"}) {
        const quint16 port = freePort();
        Simulator plc({QStringLiteral("asuan"), QStringLiteral("--port"), QString::number(port),
                       QStringLiteral("--generate"), QStringLiteral("10"), QStringLiteral("--seed"),
                       QLatin1String(seed), QStringLiteral("--interval"), QStringLiteral("1")});
        QTRY_VERIFY_WITH_TIMEOUT(plc.said(QStringLiteral("READY %1").arg(port)), 120000);
        // Declared after the simulator, so it is destroyed first and disconnects while the server
        // still runs.
        Station station(port);
        QVERIFY(station.connected());
        for (int n = 1; n <= 10; ++n) {
            QVERIFY2(station.takeBox(), qPrintable(QString::number(n)));
            // Waits for the PLC's confirmation before signalling ready for the next box; the wait
            // also runs the event loop, which brings the printed lines in.
            QTRY_VERIFY_WITH_TIMEOUT(plc.said(QStringLiteral("TAKEN %1").arg(n)), 30000);
        }
        QList<qint64> ids;
        for (const QString &l : plc.lines()) {
            const QRegularExpressionMatch m = boxLine.match(l);
            if (!l.startsWith(QLatin1String("BOX ")))
                continue;
            QVERIFY2(m.hasMatch(), qPrintable(l));
            const qint64 id = m.captured(3).toLongLong();
            // Ids below the stock range come from the fixed table; an id missing there gives
            // product 0, which matches no expected product and fails the check.
            const int product = id >= 330000 ? mix[(id - 330000) % 7] : productOf.value(id);
            QVERIFY2(product == m.captured(2).toInt(), qPrintable(l));
            QVERIFY(m.captured(4).toInt() >= 6 && m.captured(4).toInt() <= 16);
            ids << id;
        }
        QCOMPARE(ids.size(), 10);
        QCOMPARE(ids.first(7), fixed);
        for (qsizetype i = 7; i < ids.size(); ++i) {
            QVERIFY(ids.at(i) >= 330000 && ids.at(i) <= 334999);
            // The first stock id may lie anywhere in the range, as the seed picks it. From then on
            // each is the previous plus one, and 334999 wraps to 330000.
            if (i > 7)
                QCOMPARE(ids.at(i), ids.at(i - 1) == 334999 ? 330000 : ids.at(i - 1) + 1);
        }
        stockStarts << ids.at(7);
    }
    // Different seeds must enter the stock at different places, otherwise the seed would have no
    // effect.
    QVERIFY(stockStarts.at(0) != stockStarts.at(1));
}

void TestLinesimAsuan::restartPresentsTheBoxNotTakenAgain() {
    if (QStandardPaths::findExecutable(QStringLiteral("node")).isEmpty() ||
        !QDir(QStringLiteral(ORVEX_NODE_DIR "/node_modules/node-opcua")).exists())
        QSKIP("node or node-opcua missing: npm ci --prefix tests/support/node (./test does it)");
    // The PLC script itself, whose standard input takes the restart.
    const quint16 port = freePort();
    QTemporaryDir pki;
    QProcess plc;
    QStringList said;
    // An incomplete line stays in the process buffer until its end arrives, so the list holds
    // whole lines only.
    QObject::connect(&plc, &QProcess::readyReadStandardOutput, [&] {
        while (plc.canReadLine())
            said << QString::fromUtf8(plc.readLine()).trimmed();
    });
    plc.start(QStringLiteral("node"),
              {QStringLiteral(ORVEX_NODE_DIR "/asuan-plc.mjs"), QStringLiteral("--port"),
               QString::number(port), QStringLiteral("--pki"), pki.path()});
    QTRY_VERIFY_WITH_TIMEOUT(said.contains(QStringLiteral("READY %1").arg(port)), 120000);
    // Read in the order of boxLine's groups: 000001004 is product 1004, 0000000324 is id 324, then
    // come 008 after R1 and 19600 before the g.
    const QByteArray box = "0000010040000000324R1008%19600g";
    plc.write("box " + box + "\nbox 0000010040000000325R1008%19600g\n");
    {
        // The station is ready, the PLC presents the box; the server goes before it is taken.
        Station station(port);
        QVERIFY(station.connected());
        // Only ready is written here and the block then disconnects, so data-ready is never
        // cleared and box 1 is still not taken when the restart comes.
        QVERIFY(station.ready());
    }
    QTRY_VERIFY_WITH_TIMEOUT(said.contains(QStringLiteral("BOX 1 ") + QString::fromLatin1(box)), 30000);
    plc.write("restart 1\n");
    // The line from the first start is still in the list, so the restart is complete only when
    // there are two.
    QTRY_VERIFY_WITH_TIMEOUT(said.count(QStringLiteral("READY %1").arg(port)) == 2, 120000);
    // Back with its tags at 0: once the station is ready again the same box comes first.
    Station station(port);
    QVERIFY(station.connected());
    QVERIFY(station.takeBox());
    QTRY_VERIFY_WITH_TIMEOUT(said.contains(QStringLiteral("TAKEN 1")), 30000);
    QVERIFY(station.takeBox());
    QTRY_VERIFY_WITH_TIMEOUT(said.contains(QStringLiteral("TAKEN 2")), 30000);
    QStringList boxes;
    for (const QString &l : std::as_const(said))
        if (l.startsWith(QLatin1String("BOX ")))
            boxes << l;
    // Box 1 appears twice with the same number and content, once before and once after the
    // restart, and box 2 follows: nothing is lost or renumbered.
    QCOMPARE(boxes, (QStringList{QStringLiteral("BOX 1 ") + QString::fromLatin1(box),
                                 QStringLiteral("BOX 1 ") + QString::fromLatin1(box),
                                 QStringLiteral("BOX 2 0000010040000000325R1008%19600g")}));
    // Closing standard input lets the script end by itself; it is killed only if it is still
    // running after 10 s.
    plc.closeWriteChannel();
    if (!plc.waitForFinished(10000))
        plc.kill();
}

QTEST_GUILESS_MAIN(TestLinesimAsuan)
#include "tst_linesim_asuan.moc"
