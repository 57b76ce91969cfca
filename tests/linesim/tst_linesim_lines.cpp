// The line modes of the simulator, driven as an integrator drives them: the program runs on its
// own and the test plays the station on loopback sockets.
#include "LineSimulator.h"
#include "labels/NetworkPrinter.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <memory>

namespace {

// Captures product, pre-label, a three-digit number and weight in grams. For
// 0000010010000000304R1012%20520g they are 000001001, 0000000304, 012 and 20520. It is anchored at
// both ends, so a stray character or a leftover terminator fails the match.
const QString boxPattern = QStringLiteral(R"(^(\d{9})(\d{10})R1(\d{3})%(\d+)g$)");
const QString aplipackPattern = QStringLiteral(R"(^01(.{7}) (\d{6})(\d{3}) (\d\d\.\d\d)$)");

// Three boxes of demo line 1, 31 characters each.
const QStringList torfresmaBoxes{QStringLiteral("0000010010000000304R1012%20520g"),
                                 QStringLiteral("0000010010000000305R1011%20290g"),
                                 QStringLiteral("0000010020000000306R1012%20700g")};
// The lengths are 25, 10 and 25 characters. The box that was not read sits in the middle, so it is
// the one that garbled=2 hits.
const QStringList aplipackBoxes{QStringLiteral("01AP00313 001002012 20.40"), QStringLiteral("01NO LEIDO"),
                                QStringLiteral("01AP00316 001001011 19.85")};

// Puts `end` after each text, the last one included, so the result can be compared with the raw
// bytes of a connection. With an empty `end` the boxes run together, as the no-terminator tests
// expect.
QByteArray lines(const QStringList &texts, const char *end = "\r\n") {
    QByteArray out;
    for (const QString &t : texts)
        out += t.toLatin1() + end;
    return out;
}

// Each text gets its own --text switch, in list order. `base` is taken by value, so the caller's
// list stays unchanged.
QStringList withArguments(QStringList base, const QStringList &texts) {
    for (const QString &t : texts)
        base << QStringLiteral("--text") << t;
    return base;
}

// One TCP connection as the station sees it: every chunk read, and whether the line went away.
struct Peer {
    // The peer owns its socket. A socket accepted by a QTcpServer is also a child of that server,
    // so the peer has to be destroyed before the server is.
    std::unique_ptr<QTcpSocket> socket;
    // One entry per readyRead. The boundaries are kept because the split and batch tests look at
    // how the bytes arrived, not just at what they were.
    QList<QByteArray> chunks;
    // Set once and not reset: a line that comes back is a new connection and gets a new Peer.
    bool gone = false;
    // Replies already written on this connection; the answering loops raise it until it reaches
    // the number of boxes that have arrived.
    qsizetype answered = 0;

    QByteArray bytes() const { return chunks.join(); }
    // Returns the terminated lines without their CR or LF. With "a\r\nb\r\nc" received it gives a
    // and b; c is left out until its own LF arrives. With nothing received, split still returns
    // one empty element, so removeLast has something to remove and the result is empty.
    QList<QByteArray> messages() const {
        QList<QByteArray> out = bytes().split('\n');
        out.removeLast(); // after the last terminator
        for (QByteArray &m : out)
            if (m.endsWith('\r'))
                m.chop(1);
        return out;
    }
};

// The slots hold a reference to `peer`, so it must stay at the same address while the socket
// lives; callers therefore keep peers in a unique_ptr. Slots run in the order they were connected,
// so this must be called before connecting a readyRead slot that counts messages, or that slot
// would miss the newest chunk.
void track(Peer &peer) {
    QTcpSocket *s = peer.socket.get();
    QObject::connect(s, &QTcpSocket::readyRead, [&peer, s] { peer.chunks << s->readAll(); });
    QObject::connect(s, &QTcpSocket::disconnected, [&peer] { peer.gone = true; });
    // A connection attempt that fails does not emit disconnected, so it is caught here. The state
    // check leaves out errors after which the socket is still up.
    QObject::connect(s, &QTcpSocket::errorOccurred, [&peer, s] {
        if (s->state() == QAbstractSocket::UnconnectedState)
            peer.gone = true;
    });
}

// The station's line server for a Torfresma line; it answers each box when asked to.
class Station {
public:
    Station() {
        // Port 0 lets the system choose a free port; address() reports the one it chose.
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            // One newConnection signal may stand for several waiting connections, so they are
            // taken until nextPendingConnection returns null.
            while (QTcpSocket *s = m_server.nextPendingConnection()) {
                auto peer = std::make_unique<Peer>();
                peer->socket.reset(s);
                track(*peer);
                // Connected after track(), so the new chunk is already stored in the peer when
                // answer() counts boxes.
                QObject::connect(s, &QTcpSocket::readyRead, [this] { answer(); });
                // Moving the unique_ptr leaves the Peer itself where it is, so the references held
                // by the slots stay valid.
                m_peers.push_back(std::move(peer));
            }
        });
    }
    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(m_server.serverPort()); }
    size_t connections() const { return m_peers.size(); }
    // `at` throws when there is no such connection yet, so a test waits for connections() or for
    // the program to finish before it calls this.
    Peer &peer(size_t n) { return *m_peers.at(n); }
    qsizetype boxes() const {
        qsizetype n = 0;
        for (const auto &p : m_peers)
            n += p->messages().size();
        return n;
    }
    // Answers every box (a line, or each `unterminated` bytes) with `reply`.
    void answerWith(const QByteArray &reply, int unterminated = 0) {
        // Set this before boxes arrive: answer() runs on incoming data, so a reply set later would
        // wait for the next chunk. Without a call the reply stays empty and the station is silent.
        m_reply = reply;
        m_unterminated = unterminated;
    }
    int answered() const { return m_answered; }
    // Boxes that had arrived when each answer went out.
    const QList<qsizetype> &seenAtAnswer() const { return m_seen; }

private:
    // Looks at the newest connection and brings its replies level with the boxes received on it.
    // An empty reply means that the station takes boxes without answering.
    void answer() {
        if (m_reply.isEmpty() || m_peers.empty())
            return;
        Peer &p = *m_peers.back();
        // Without terminators messages() finds nothing, so boxes are counted by length. With
        // 31-byte boxes, 62 bytes make two boxes and 70 bytes still make two, since the division
        // drops the unfinished part.
        const qsizetype arrived =
            m_unterminated > 0 ? p.bytes().size() / m_unterminated : p.messages().size();
        // One chunk can complete several boxes or none, so the loop writes as many replies as are
        // missing.
        while (p.answered < arrived) {
            // Records the total arrived, not the number of the box being answered. If two boxes
            // came before the first answer, the list would start 2, 2 instead of 1, 2, which is
            // how a test sees that the line did not wait.
            m_seen << arrived;
            p.socket->write(m_reply);
            ++p.answered;
            ++m_answered;
        }
    }

    // Must stay declared before m_peers. Members are destroyed in reverse order, so the peers
    // delete their sockets first; the other way round the server would delete its child sockets
    // and the peers would delete them again.
    QTcpServer m_server;
    std::vector<std::unique_ptr<Peer>> m_peers;
    QByteArray m_reply;
    // Box length in bytes for lines without terminators; 0 means that boxes are counted by their
    // line ends.
    int m_unterminated = 0;
    // Total over the station's connections, while Peer::answered counts for one.
    int m_answered = 0;
    QList<qsizetype> m_seen;
};

// Returns before the connection is up; the event loop completes it, so callers wait with a QTRY
// macro. The slots are connected before connectToHost so that an early failure is noticed as well.
std::unique_ptr<Peer> connectTo(quint16 port) {
    auto peer = std::make_unique<Peer>();
    peer->socket = std::make_unique<QTcpSocket>();
    track(*peer);
    peer->socket->connectToHost(QHostAddress::LocalHost, port);
    return peer;
}

const QByteArray ok = "200: Transa\xe7\xe3o OK\r\n"; // as the station encodes it

// Selects the branch of torfresmaFailures that a data row is checked by.
enum class Check { NoReply, ReplyTimeout, CloseAfter, Stall, Garbled, Split, NoTerminator, Endless };
// The same for aplipackFailures, where the simulator is the side that listens.
enum class Served { Refuse, CloseAfter, Stall, Garbled, Split, NoTerminator, Endless, Batch };

} // namespace

// addColumn and QFETCH need these types registered as metatypes, and the macro has to stand
// outside a namespace.
Q_DECLARE_METATYPE(Check)
Q_DECLARE_METATYPE(Served)

class TestLineModes : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs the private slots in the order declared here and calls a slot ending in _data
    // first, to fill the rows for the test of the same name.
    void torfresmaGeneratesDemoBoxesAndWaitsForEachReply();
    void torfresmaMixesTheLineFailureCases();
    void torfresmaSpeaksWindows1252();
    void torfresmaPrintsASecondReplyToOneBox();
    void torfresmaFailures_data();
    void torfresmaFailures();
    void aplipackWaitsForItsStationAndGeneratesBoxes();
    void aplipackFailures_data();
    void aplipackFailures();
    void aplipackTakesTypedLines();
    void torfresmaResendsAnUnansweredBox_data();
    void torfresmaResendsAnUnansweredBox();
    void aplipackResendsTheLastBox_data();
    void aplipackResendsTheLastBox();
    void wrongSwitchesAreRefused_data();
    void wrongSwitchesAreRefused();
    void printerKeepsEachLabelTheStationSends();
    void printerFaults_data();
    void printerFaults();
    void printerRefusesWrongFaults_data();
    void printerRefusesWrongFaults();
};

// Runs the same order twice with different seeds. Both runs must begin with the fixed pre-labels;
// the seed may move just the place where the stock starts.
void TestLineModes::torfresmaGeneratesDemoBoxesAndWaitsForEachReply() {
    // Demo line 1: its fixed pre-labels without a box in order, then its stock (ids 110000 to
    // 114999, products 1001 1001 1002 1002 1003 1003 1006 in turn) from where the seed starts.
    const QList<qint64> fixed{304, 305, 306, 307, 308, 309, 310};
    const QMap<qint64, int> productOf{{304, 1001}, {305, 1001}, {306, 1002}, {307, 1002},
                                      {308, 1003}, {309, 1003}, {310, 1006}};
    // Repeats every seven ids, indexed by the distance from 110000: id 110004 gives 1003, and
    // 110007 is back at the first entry, 1001.
    const int mix[] = {1001, 1001, 1002, 1002, 1003, 1003, 1006};
    QList<qint64> stockStarts;
    for (const char *seed : {"7", "8"}) {
        Station station;
        station.answerWith(ok);
        Simulator line({QStringLiteral("torfresma"), QStringLiteral("--connect"), station.address(),
                        QStringLiteral("--generate"), QStringLiteral("10"), QStringLiteral("--seed"),
                        QLatin1String(seed), QStringLiteral("--interval"), QStringLiteral("1"),
                        QStringLiteral("--exit")});
        // The --exit switch lets the program end by itself after the last box, so its end shows
        // that the run is complete and the station's records can be read.
        QTRY_VERIFY_WITH_TIMEOUT(line.finished(), 20000);
        QCOMPARE(line.exitCode(), 0);
        QCOMPARE(station.connections(), size_t(1));
        const QList<QByteArray> boxes = station.peer(0).messages();
        QCOMPARE(boxes.size(), 10);
        const QRegularExpression form(boxPattern);
        QList<qint64> ids;
        for (const QByteArray &b : boxes) {
            const QRegularExpressionMatch m = form.match(QString::fromLatin1(b));
            QVERIFY2(m.hasMatch(), b.constData());
            const qint64 id = m.captured(2).toLongLong();
            // Ids from 110000 on follow the repeating pattern, lower ones the fixed table. A low
            // id missing from the table gives 0, which is none of the listed products.
            const int product = id >= 110000 ? mix[(id - 110000) % 7] : productOf.value(id);
            QVERIFY2(product == m.captured(1).toInt(), b.constData());
            // toInt drops the leading zeros, so 012 counts as 12.
            QVERIFY(m.captured(3).toInt() >= 6 && m.captured(3).toInt() <= 16);
            QVERIFY(m.captured(4).toInt() >= 9800 && m.captured(4).toInt() <= 27000);
            ids << id;
        }
        QCOMPARE(ids.first(7), fixed);
        // The remaining three ids must lie in the stock and follow one another, going from 114999
        // back to 110000. The first of them has no stock id before it to compare with, hence the i
        // > 7.
        for (qsizetype i = 7; i < ids.size(); ++i) {
            QVERIFY(ids.at(i) >= 110000 && ids.at(i) <= 114999);
            if (i > 7)
                QCOMPARE(ids.at(i), ids.at(i - 1) == 114999 ? 110000 : ids.at(i - 1) + 1);
        }
        // The eighth box is the first from the stock, so its id shows where the seed made the
        // stock start.
        stockStarts << ids.at(7);
        // Each box waited for the answer to the one before.
        QCOMPARE(station.seenAtAnswer(), (QList<qsizetype>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
        // The reply left the station as single-byte text with e7 and e3 for its accented letters;
        // here it must have been decoded into the same words.
        QCOMPARE(line.count(QStringLiteral("reply: 200: Transação OK")), 10);
        QCOMPARE(line.lines().first(), QStringLiteral("connected: %1").arg(station.address()));
    }
    QVERIFY(stockStarts.at(0) != stockStarts.at(1));

    // --first: the stock from that pre-label on, in turn and wrapping, without the fixed ones,
    // whatever the seed; lines started at different places send disjoint pre-labels.
    for (const char *seed : {"7", "8"}) {
        Station station;
        station.answerWith(ok);
        // Four boxes from 114998 cross the end of the stock after the second one, so the wrap is
        // tested without running through thousands of boxes.
        Simulator line({QStringLiteral("torfresma"), QStringLiteral("--connect"), station.address(),
                        QStringLiteral("--generate"), QStringLiteral("4"), QStringLiteral("--first"),
                        QStringLiteral("114998"), QStringLiteral("--seed"), QLatin1String(seed),
                        QStringLiteral("--interval"), QStringLiteral("1"), QStringLiteral("--exit")});
        QTRY_VERIFY_WITH_TIMEOUT(line.finished(), 20000);
        QCOMPARE(line.exitCode(), 0);
        const QRegularExpression form(boxPattern);
        QList<qint64> ids;
        for (const QByteArray &b : station.peer(0).messages()) {
            const QRegularExpressionMatch m = form.match(QString::fromLatin1(b));
            QVERIFY2(m.hasMatch(), b.constData());
            ids << m.captured(2).toLongLong();
            // 114998 lies 4998 above the start, and 4998 is 714 times 7, so it has index 0 and
            // product 1001. After the wrap the index starts at 0 again.
            QCOMPARE(m.captured(1).toInt(), mix[(ids.constLast() - 110000) % 7]);
        }
        QCOMPARE(ids, (QList<qint64>{114998, 114999, 110000, 110001}));
    }
}

// Asks for 40 boxes with half of them faulty and sorts what arrives by kind. No seed is given, so
// the test sets lower limits and does not expect a fixed order.
void TestLineModes::torfresmaMixesTheLineFailureCases() {
    Station station;
    station.answerWith("400: ERROR\r\n");
    Simulator line({QStringLiteral("torfresma"), QStringLiteral("--connect"), station.address(),
                    QStringLiteral("--generate"), QStringLiteral("40"), QStringLiteral("--errors"),
                    QStringLiteral("50"), QStringLiteral("--interval"), QStringLiteral("1"),
                    QStringLiteral("--exit")});
    QTRY_VERIFY_WITH_TIMEOUT(line.finished(), 30000);
    const QList<QByteArray> boxes = station.peer(0).messages();
    // A faulty box still counts as one of the 40, and the station's error replies do not make the
    // line stop early.
    QCOMPARE(boxes.size(), 40);
    const QRegularExpression form(boxPattern);
    // A set, so repeats of one kind count once and its size is the number of different kinds.
    QSet<QByteArray> failures;
    int good = 0;
    for (const QByteArray &b : boxes) {
        // These lines do not have the form of a box, so they are put aside before the pattern is
        // applied. The whole line is stored, so the later search for ERRO1 needs a line with
        // exactly that text.
        if (b.startsWith("ERRO")) {
            failures << b;
            continue;
        }
        QVERIFY2(form.match(QString::fromLatin1(b)).hasMatch(), b.constData());
        // The ten characters after the nine product digits. They are compared as text, so the
        // leading zeros matter.
        const QByteArray preLabel = b.mid(9, 10);
        // Unknown, already produced, not read; a box without weight.
        if (preLabel == "0000099999" || preLabel == "0000000301" || preLabel == "0000000000")
            failures << preLabel;
        else if (b.endsWith("%0g"))
            failures << "no weight";
        else
            ++good;
    }
    // Four kinds are the ERRO codes checked next. The limit of six therefore asks for at least two
    // more out of unknown, already produced, not read and without weight.
    QVERIFY(good >= 5);
    for (const char *code : {"ERRO1", "ERRO2", "ERRO3", "ERRO4"})
        QVERIFY2(failures.contains(code), code);
    QVERIFY(failures.size() >= 6);
}

// Checks the encoding in both directions, with the euro sign as the telling character:
// Windows-1252 has it at 0x80 and Latin-1 does not have it.
void TestLineModes::torfresmaSpeaksWindows1252() {
    // In the reply below the letter a after an escape is written as \x61, because a is itself a
    // hex digit and would otherwise be read as part of the escape.
    Station station;
    // A reply without terminator ends when the station falls quiet.
    station.answerWith("400: ERROR_0026: Falha comunica\xe7\xf5\x61 balan\xe7\x61 \x80");
    Simulator line({QStringLiteral("torfresma"), QStringLiteral("--connect"), station.address(),
                    QStringLiteral("--text"), QStringLiteral("ERRO3 Atenção €"), QStringLiteral("--exit")});
    QTRY_VERIFY_WITH_TIMEOUT(line.finished(), 20000);
    // The expected bytes are spelled out because lines() encodes as Latin-1, which has no euro
    // sign.
    QCOMPARE(station.peer(0).bytes(), QByteArray("ERRO3 Aten\xe7\xe3o \x80\r\n"));
    QVERIFY2(line.said(QStringLiteral("reply: 400: ERROR_0026: Falha comunicaçõa balança €")),
             qPrintable(line.lines().join(QLatin1Char('\n'))));
}

// Each box is answered with two lines at once. Both must be reported, and the run must still go
// through both boxes without a missing reply.
void TestLineModes::torfresmaPrintsASecondReplyToOneBox() {
    Station station;
    // A box recorded whose label then failed gets both answers, in one segment.
    station.answerWith(ok + "400: ERROR_9992: etiqueta\r\n");
    Simulator line(
        withArguments({QStringLiteral("torfresma"), QStringLiteral("--connect"), station.address(),
                       QStringLiteral("--interval"), QStringLiteral("1"), QStringLiteral("--exit")},
                      torfresmaBoxes.mid(0, 2)));
    QTRY_VERIFY_WITH_TIMEOUT(line.finished(), 20000);
    QCOMPARE(station.peer(0).bytes(), lines(torfresmaBoxes.mid(0, 2)));
    // Two of each kind for two boxes: the second line of a reply is neither dropped nor left to
    // stand in for the answer to the next box.
    QCOMPARE(line.count(QStringLiteral("reply: 200: Transação OK")), 2);
    QCOMPARE(line.count(QStringLiteral("reply: 400: ERROR_9992: etiqueta")), 2);
    QCOMPARE(line.count(QStringLiteral("no reply")), 0);
}

// `switches` mixes values for --fail with entries that begin with reply-timeout=, which the test
// turns into a switch of its own. `answers` says whether the station replies at all.
void TestLineModes::torfresmaFailures_data() {
    QTest::addColumn<QStringList>("switches");
    QTest::addColumn<bool>("answers");
    QTest::addColumn<Check>("check");
    // Without the switch, the second box would wait a minute for the reply.
    QTest::newRow("no-reply") << QStringList{QStringLiteral("no-reply"),
                                             QStringLiteral("reply-timeout=60000")}
                              << false << Check::NoReply;
    QTest::newRow("station silent") << QStringList{QStringLiteral("reply-timeout=300")} << false
                                    << Check::ReplyTimeout;
    QTest::newRow("close-after=2") << QStringList{QStringLiteral("close-after=2")} << true
                                   << Check::CloseAfter;
    QTest::newRow("stall=1") << QStringList{QStringLiteral("stall=1")} << true << Check::Stall;
    QTest::newRow("garbled") << QStringList{QStringLiteral("garbled")} << true << Check::Garbled;
    QTest::newRow("split") << QStringList{QStringLiteral("split")} << true << Check::Split;
    QTest::newRow("no-terminator") << QStringList{QStringLiteral("no-terminator")} << true
                                   << Check::NoTerminator;
    // No reply is set up here, since a box that has no end is never complete.
    QTest::newRow("endless") << QStringList{QStringLiteral("endless")} << false << Check::Endless;
}

// Starts the line with the three fixed boxes and one failure, then checks what the station
// received. --exit is not passed, so the program is still running while the checks are made.
void TestLineModes::torfresmaFailures() {
    QFETCH(QStringList, switches);
    QFETCH(bool, answers);
    QFETCH(Check, check);
    Station station;
    // Boxes without terminators have to be counted by length, and the three of them are 31 bytes
    // each.
    if (answers)
        station.answerWith(ok, check == Check::NoTerminator ? 31 : 0);
    QStringList arguments{QStringLiteral("torfresma"), QStringLiteral("--connect"), station.address(),
                          QStringLiteral("--interval"), QStringLiteral("1")};
    // reply-timeout=300 becomes --reply-timeout 300; other entries go to --fail as they are, so
    // close-after=2 keeps its number.
    for (const QString &s : switches)
        if (s.startsWith(QLatin1String("reply-timeout=")))
            arguments << QStringLiteral("--reply-timeout") << s.section(QLatin1Char('='), 1);
        else
            arguments << QStringLiteral("--fail") << s;
    Simulator line(withArguments(arguments, torfresmaBoxes));
    // peer(0) throws before the line has connected, so the connection is waited for first.
    QTRY_VERIFY_WITH_TIMEOUT(station.connections() >= 1, 10000);
    Peer &first = station.peer(0);
    switch (check) {
    case Check::NoReply:
        // QTRY_COMPARE gives up after five seconds, far less than the minute set as reply timeout.
        // Three boxes in that time show that the line does not wait for replies.
        QTRY_COMPARE(first.messages().size(), 3);
        QCOMPARE(line.count(QStringLiteral("no reply")), 0);
        break;
    case Check::ReplyTimeout:
        // With 300 ms for each box the three timeouts fit well within the limit. The bytes checked
        // next show that the line goes on after a timeout and sends each box once.
        QTRY_COMPARE_WITH_TIMEOUT(line.count(QStringLiteral("no reply: ")), 3, 10000);
        QCOMPARE(first.bytes(), lines(torfresmaBoxes));
        break;
    case Check::CloseAfter:
        // Waits for the close before comparing, so a third box sent on the first connection would
        // be in the bytes.
        QTRY_VERIFY_WITH_TIMEOUT(first.gone, 10000);
        QCOMPARE(first.bytes(), lines(torfresmaBoxes.mid(0, 2)));
        // The line comes back and goes on with the next box.
        QTRY_VERIFY_WITH_TIMEOUT(station.connections() == 2 && station.peer(1).messages().size() == 1, 10000);
        QCOMPARE(station.peer(1).bytes(), lines(torfresmaBoxes.mid(2, 1)));
        break;
    case Check::Stall:
        // The program's own message marks the moment of the stall. After it the station has one
        // box and the connection must still be open.
        QTRY_VERIFY_WITH_TIMEOUT(line.said(QStringLiteral("stalled after 1 boxes")), 10000);
        QCOMPARE(first.bytes(), lines(torfresmaBoxes.mid(0, 1)));
        QVERIFY(!first.gone);
        break;
    case Check::Garbled: {
        QTRY_COMPARE_WITH_TIMEOUT(first.messages().size(), 3, 10000);
        const QList<QByteArray> got = first.messages();
        // The first box is changed in place: the sixth character, 1, has become X and the length
        // is unchanged.
        QCOMPARE(got.at(0), QByteArray("00000X0010000000304R1012%20520g"));
        // The length is given because the sequence holds a zero byte, at which a plain C string
        // would end.
        QVERIFY(got.at(1).contains(QByteArray("\x07\x00\x1b", 3)));
        QVERIFY(got.at(2).contains("\xff\x81\xfe"));
        // Each garbled box still ended in a terminator, so the station could count and answer it
        // like a good one.
        QCOMPARE(station.answered(), 3);
        break;
    }
    case Check::Split:
        // The content must be that of an undamaged run; only the pieces differ. Six chunks for
        // three boxes mean two per box on average, and the first piece has to stop before the
        // terminator.
        QTRY_COMPARE_WITH_TIMEOUT(first.messages().size(), 3, 10000);
        QCOMPARE(first.bytes(), lines(torfresmaBoxes));
        QVERIFY(first.chunks.size() >= 6);
        QVERIFY(!first.chunks.first().contains('\n') && !first.chunks.first().contains('\r'));
        break;
    case Check::NoTerminator:
        // Three answers mean that 93 bytes have arrived, 31 for each box. Waiting for messages()
        // would not work, as there is no line end.
        QTRY_COMPARE_WITH_TIMEOUT(station.answered(), 3, 10000);
        QCOMPARE(first.bytes(), lines(torfresmaBoxes, ""));
        break;
    case Check::Endless:
        // There is no complete box to wait for, so passing one MiB without a CR or LF serves as
        // proof.
        QTRY_VERIFY_WITH_TIMEOUT(first.bytes().size() > 1024 * 1024, 10000);
        QVERIFY(!first.bytes().contains('\n') && !first.bytes().contains('\r'));
        break;
    }
}

// Here the simulator listens and the test connects as the station, so the port is read from the
// program's output before anything else can happen.
void TestLineModes::aplipackWaitsForItsStationAndGeneratesBoxes() {
    Simulator line({QStringLiteral("aplipack"), QStringLiteral("--port"), QStringLiteral("0"),
                    QStringLiteral("--generate"), QStringLiteral("24"), QStringLiteral("--errors"),
                    QStringLiteral("30"), QStringLiteral("--seed"), QStringLiteral("3"),
                    QStringLiteral("--interval"), QStringLiteral("1"), QStringLiteral("--exit")});
    QTRY_VERIFY_WITH_TIMEOUT(line.listeningPort() != 0, 10000);
    QCOMPARE(line.lines().size(), 1); // nothing sent while no station is there
    const std::unique_ptr<Peer> station = connectTo(line.listeningPort());
    // The simulator closes the connection when it is done, so after this wait the list of boxes is
    // final.
    QTRY_VERIFY_WITH_TIMEOUT(station->gone, 20000);
    const QList<QByteArray> boxes = station->messages();
    QCOMPARE(boxes.size(), 24); // none lost before the station came
    // Demo line 2: its fixed pre-labels, then its stock AP20000 to AP24999 with products 1002 1002
    // 1002 1001 1001 1003 1003 1001 in turn.
    const QMap<QString, int> productOf{{QStringLiteral("AP00313"), 1002}, {QStringLiteral("AP00314"), 1002},
                                       {QStringLiteral("AP00315"), 1002}, {QStringLiteral("AP00316"), 1001},
                                       {QStringLiteral("AP00317"), 1001}, {QStringLiteral("AP00318"), 1003},
                                       {QStringLiteral("AP00319"), 1003}, {QStringLiteral("AP00320"), 1001}};
    // Repeats every eight numbers counted from AP20000: AP20007 has product 1001 and AP20008
    // starts again with 1002.
    const int mix[] = {1002, 1002, 1002, 1001, 1001, 1003, 1003, 1001};
    const QRegularExpression form(aplipackPattern);
    // Accepts AP20000 to AP24999, the range given for the stock above.
    const QRegularExpression stock(QStringLiteral(R"(^AP2[0-4]\d{3}$)"));
    int good = 0;
    int fromStock = 0;
    int notRead = 0;
    for (const QByteArray &b : boxes) {
        // A box that was not read carries no identifier or product, so it is counted here and
        // skips the pattern.
        if (b == "01NO LEIDO") {
            ++notRead;
            continue;
        }
        const QRegularExpressionMatch m = form.match(QString::fromLatin1(b));
        QVERIFY2(m.hasMatch(), b.constData());
        const QString identifier = m.captured(1);
        // An identifier that is neither fixed nor from the stock has passed the form check and is
        // counted nowhere, since a share of faulty boxes was asked for.
        if (productOf.contains(identifier)) {
            QCOMPARE(m.captured(2).toInt(), productOf.value(identifier));
            ++good;
        } else if (stock.match(identifier).hasMatch()) {
            // AP20009 becomes 20009, then 9, and 9 % 8 is 1, so product 1002 is expected.
            QCOMPARE(m.captured(2).toInt(), mix[(identifier.mid(2).toInt() - 20000) % 8]);
            ++fromStock;
        }
    }
    // Eight boxes carry a fixed pre-label, as many as the table has, so the faulty boxes come on
    // top of them and do not replace them.
    QCOMPARE(good, 8);
    QVERIFY(fromStock >= 1);
    QVERIFY(notRead >= 1);
    QTRY_VERIFY(line.finished());
    QCOMPARE(line.exitCode(), 0);
}

void TestLineModes::aplipackFailures_data() {
    QTest::addColumn<QString>("fail");
    QTest::addColumn<Served>("check");
    QTest::newRow("refuse=1") << QStringLiteral("refuse=1") << Served::Refuse;
    QTest::newRow("close-after=1") << QStringLiteral("close-after=1") << Served::CloseAfter;
    QTest::newRow("stall=1") << QStringLiteral("stall=1") << Served::Stall;
    QTest::newRow("garbled=2") << QStringLiteral("garbled=2") << Served::Garbled;
    QTest::newRow("split") << QStringLiteral("split") << Served::Split;
    QTest::newRow("no-terminator") << QStringLiteral("no-terminator") << Served::NoTerminator;
    QTest::newRow("endless") << QStringLiteral("endless") << Served::Endless;
    QTest::newRow("batch=3") << QStringLiteral("batch=3") << Served::Batch;
}

// The 20 ms interval keeps boxes sent one by one apart, so that a batch can be told from them by
// its single chunk.
void TestLineModes::aplipackFailures() {
    QFETCH(QString, fail);
    QFETCH(Served, check);
    Simulator line(
        withArguments({QStringLiteral("aplipack"), QStringLiteral("--port"), QStringLiteral("0"),
                       QStringLiteral("--interval"), QStringLiteral("20"), QStringLiteral("--fail"), fail},
                      aplipackBoxes));
    QTRY_VERIFY_WITH_TIMEOUT(line.listeningPort() != 0, 10000);
    const quint16 port = line.listeningPort();
    std::unique_ptr<Peer> first = connectTo(port);
    switch (check) {
    case Served::Refuse: {
        // The first connection must end without a byte. The second then gets the three boxes from
        // the beginning, so none was used up on the refused one.
        QTRY_VERIFY_WITH_TIMEOUT(first->gone, 10000);
        QVERIFY(first->bytes().isEmpty());
        const std::unique_ptr<Peer> second = connectTo(port);
        QTRY_COMPARE_WITH_TIMEOUT(second->messages().size(), 3, 10000);
        QCOMPARE(second->bytes(), lines(aplipackBoxes));
        break;
    }
    case Served::CloseAfter:
        // A station that connects again gets the next box.
        for (int n = 0; n < 3; ++n) {
            // close-after=1 holds for each connection, so pass n sees box n alone. Replacing
            // `first` destroys the closed peer and opens the connection for the next pass.
            QTRY_VERIFY_WITH_TIMEOUT(first->gone, 10000);
            QCOMPARE(first->bytes(), lines(aplipackBoxes.mid(n, 1)));
            first = connectTo(port);
        }
        break;
    case Served::Stall:
        QTRY_VERIFY_WITH_TIMEOUT(line.said(QStringLiteral("stalled after 1 boxes")), 10000);
        QCOMPARE(first->bytes(), lines(aplipackBoxes.mid(0, 1)));
        QVERIFY(!first->gone);
        break;
    // With garbled=2 just the second box is damaged, and behind its first six characters; its
    // neighbours must arrive unchanged.
    case Served::Garbled: {
        QTRY_COMPARE_WITH_TIMEOUT(first->messages().size(), 3, 10000);
        const QList<QByteArray> got = first->messages();
        QCOMPARE(got.at(0), aplipackBoxes.at(0).toLatin1());
        QVERIFY(got.at(1) != aplipackBoxes.at(1).toLatin1() && got.at(1).startsWith("01NO L"));
        QCOMPARE(got.at(2), aplipackBoxes.at(2).toLatin1());
        break;
    }
    case Served::Split:
        QTRY_COMPARE_WITH_TIMEOUT(first->messages().size(), 3, 10000);
        QCOMPARE(first->bytes(), lines(aplipackBoxes));
        // The first chunk has to be the beginning of the first box and shorter than its 25
        // characters, so the cut falls inside the box.
        QVERIFY(aplipackBoxes.at(0).toLatin1().startsWith(first->chunks.first()));
        QVERIFY(first->chunks.first().size() < aplipackBoxes.at(0).size());
        break;
    case Served::NoTerminator:
        // There are no lines to count, so the wait is for the total length: 25 + 10 + 25 = 60
        // bytes.
        QTRY_COMPARE_WITH_TIMEOUT(first->bytes().size(), lines(aplipackBoxes, "").size(), 10000);
        QCOMPARE(first->bytes(), lines(aplipackBoxes, ""));
        break;
    case Served::Endless:
        QTRY_VERIFY_WITH_TIMEOUT(first->bytes().size() > 1024 * 1024, 10000);
        QVERIFY(!first->bytes().contains('\n') && !first->bytes().contains('\r'));
        break;
    case Served::Batch:
        QTRY_COMPARE_WITH_TIMEOUT(first->messages().size(), 3, 10000);
        QCOMPARE(first->bytes(), lines(aplipackBoxes));
        QCOMPARE(first->chunks.size(), 1); // one segment; apart they come 20 ms from each other
        // Sending the three together must not merge them in the program's output.
        QCOMPARE(line.count(QStringLiteral("sent: ")), 3);
        break;
    }
}

// Passes no --text and no --generate, so the boxes come from standard input.
void TestLineModes::aplipackTakesTypedLines() {
    QProcess process;
    process.start(QStringLiteral(LINESIM_PROGRAM),
                  {QStringLiteral("aplipack"), QStringLiteral("--port"), QStringLiteral("0"),
                   QStringLiteral("--interval"), QStringLiteral("1")});
    // The first line of output ends in a colon and the port number. It is trimmed so that the
    // pattern finds the digits at the very end.
    QVERIFY(process.waitForReadyRead(10000));
    const QString where = QString::fromUtf8(process.readLine()).trimmed();
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral(R"(:(\d+)$)")).match(where);
    QVERIFY2(m.hasMatch(), qPrintable(where));
    const std::unique_ptr<Peer> station = connectTo(quint16(m.captured(1).toUInt()));
    // connectTo returns at once, so the lines are typed after the connection is up.
    QTRY_VERIFY(station->socket->state() == QAbstractSocket::ConnectedState);
    process.write("01NO LEIDO\n01AP00314 001002009 20.05\n");
    QTRY_COMPARE_WITH_TIMEOUT(station->messages().size(), 2, 10000);
    // The lines were typed with a bare LF and must leave with CR and LF.
    QCOMPARE(station->bytes(), QByteArray("01NO LEIDO\r\n01AP00314 001002009 20.05\r\n"));
    // Nothing told the program to exit and its input is still open, so the test ends it.
    process.kill();
    process.waitForFinished();
}

void TestLineModes::torfresmaResendsAnUnansweredBox_data() {
    QTest::addColumn<bool>("resend");
    QTest::addColumn<bool>("dropped");             // the station drops the line; else it stays silent
    QTest::addColumn<QList<QByteArray>>("second"); // what the second connection gets, in order
    const QByteArray b1 = torfresmaBoxes.at(0).toLatin1();
    const QByteArray b2 = torfresmaBoxes.at(1).toLatin1();
    const QByteArray b3 = torfresmaBoxes.at(2).toLatin1();
    // With --resend the unanswered first box opens the second connection, before the two that have
    // not been sent yet. Without it, in the last row, the second connection starts at box two and
    // the first box is not sent again.
    QTest::newRow("connection lost, resend") << true << true << QList<QByteArray>{b1, b2, b3};
    QTest::newRow("no reply, resend") << true << false << QList<QByteArray>{b1, b2, b3};
    QTest::newRow("connection lost, no resend") << false << true << QList<QByteArray>{b2, b3};
}

void TestLineModes::torfresmaResendsAnUnansweredBox() {
    QFETCH(bool, resend);
    QFETCH(bool, dropped);
    QFETCH(QList<QByteArray>, second);
    // The first connection takes the first box and never answers it; the second answers all.
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    std::vector<std::unique_ptr<Peer>> peers;
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        while (QTcpSocket *s = server.nextPendingConnection()) {
            auto peer = std::make_unique<Peer>();
            peer->socket.reset(s);
            track(*peer);
            // The slot below keeps this plain pointer. It stays good because moving the unique_ptr
            // into `peers` does not move the Peer.
            Peer *p = peer.get();
            // Read before the peer is added to the list, so it is true for the first connection
            // alone; the slot keeps its own copy.
            const bool first = peers.empty();
            QObject::connect(s, &QTcpSocket::readyRead, [p, s, first, dropped] {
                const qsizetype arrived = p->messages().size();
                if (first) {
                    if (arrived >= 1 && dropped)
                        s->abort(); // the station died with the box
                    return;
                }
                // Writes the replies still missing on this connection, since one chunk may
                // complete more than one box.
                for (; p->answered < arrived; ++p->answered)
                    s->write(ok);
            });
            peers.push_back(std::move(peer));
        }
    });
    QStringList arguments{QStringLiteral("torfresma"),
                          QStringLiteral("--connect"),
                          QStringLiteral("127.0.0.1:%1").arg(server.serverPort()),
                          QStringLiteral("--interval"),
                          QStringLiteral("1"),
                          QStringLiteral("--reply-timeout"),
                          QStringLiteral("500"),
                          QStringLiteral("--exit")};
    if (resend)
        arguments << QStringLiteral("--resend");
    Simulator line(withArguments(arguments, torfresmaBoxes));
    QTRY_VERIFY_WITH_TIMEOUT(line.finished(), 20000);
    QCOMPARE(line.exitCode(), 0);
    // Two connections are expected in the silent row as well: there the line gives up its
    // connection after the 500 ms reply timeout and connects anew.
    QCOMPARE(peers.size(), size_t(2));
    QCOMPARE(peers.at(0)->messages(), QList<QByteArray>{torfresmaBoxes.at(0).toLatin1()});
    QCOMPARE(peers.at(1)->messages(), second);
    QCOMPARE(line.count(QStringLiteral("resent: ")), resend ? 1 : 0);
    if (resend)
        QVERIFY(line.said(QStringLiteral("resent: ") + torfresmaBoxes.at(0)));
    // The count is 3 with and without --resend, so a line beginning with "resent: " must not be
    // counted under "sent: " although it contains that text.
    QCOMPARE(line.count(QStringLiteral("sent: ")), 3); // each box once as new
    // Covers the dropped connection too: a box whose line went away is reported as unanswered just
    // like one that timed out.
    QCOMPARE(line.count(QStringLiteral("no reply: ")), 1);
}

void TestLineModes::aplipackResendsTheLastBox_data() {
    QTest::addColumn<bool>("resend");
    QTest::addColumn<QList<QList<QByteArray>>>("connections"); // what each connection gets
    const QByteArray b1 = aplipackBoxes.at(0).toLatin1();
    const QByteArray b2 = aplipackBoxes.at(1).toLatin1();
    const QByteArray b3 = aplipackBoxes.at(2).toLatin1();
    // close-after=1 counts new boxes. The second connection gets b1 again plus the new b2 before
    // it is closed, and the third gets b2 again plus b3.
    QTest::newRow("resend-last") << true << QList<QList<QByteArray>>{{b1}, {b1, b2}, {b2, b3}};
    QTest::newRow("without") << false << QList<QList<QByteArray>>{{b1}, {b2}, {b3}};
}

void TestLineModes::aplipackResendsTheLastBox() {
    QFETCH(bool, resend);
    QFETCH(QList<QList<QByteArray>>, connections);
    QStringList arguments{QStringLiteral("aplipack"),     QStringLiteral("--port"), QStringLiteral("0"),
                          QStringLiteral("--interval"),   QStringLiteral("20"),     QStringLiteral("--fail"),
                          QStringLiteral("close-after=1")};
    if (resend)
        arguments << QStringLiteral("--resend-last");
    Simulator line(withArguments(arguments, aplipackBoxes));
    QTRY_VERIFY_WITH_TIMEOUT(line.listeningPort() != 0, 10000);
    // Each station goes away after one new box; the next one to connect may get it again.
    for (const QList<QByteArray> &expected : connections) {
        const std::unique_ptr<Peer> station = connectTo(line.listeningPort());
        QTRY_VERIFY_WITH_TIMEOUT(station->gone, 10000);
        // Compared after the close, so a box too many on this connection would show up in the
        // list.
        QCOMPARE(station->messages(), expected);
    }
    // Two resends for three connections, because the first station connects before there is a last
    // box.
    QCOMPARE(line.count(QStringLiteral("resent: ")), resend ? 2 : 0);
    QCOMPARE(line.count(QStringLiteral("sent: ")), 3);
}

// Most rows use a switch that is valid elsewhere but not for the mode given; the others have an
// unknown name, a missing number, a value outside the stock or an address without a port.
void TestLineModes::wrongSwitchesAreRefused_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("refuse on Torfresma")
        << QStringList{QStringLiteral("torfresma"), QStringLiteral("--fail"), QStringLiteral("refuse")};
    QTest::newRow("no-reply on Aplipack")
        << QStringList{QStringLiteral("aplipack"), QStringLiteral("--fail"), QStringLiteral("no-reply")};
    QTest::newRow("unknown switch") << QStringList{QStringLiteral("aplipack"), QStringLiteral("--fail"),
                                                   QStringLiteral("sideways")};
    QTest::newRow("close-after without N")
        << QStringList{QStringLiteral("torfresma"), QStringLiteral("--fail"), QStringLiteral("close-after")};
    QTest::newRow("line switch on a reader")
        << QStringList{QStringLiteral("reader"), QStringLiteral("--fail"), QStringLiteral("stall")};
    // 304 is one of the fixed pre-labels, while --first takes a place in the stock from 110000 to
    // 114999.
    QTest::newRow("first outside the stock")
        << QStringList{QStringLiteral("torfresma"), QStringLiteral("--generate"), QStringLiteral("1"),
                       QStringLiteral("--first"), QStringLiteral("304")};
    // 110000 belongs to the Torfresma stock; the Aplipack stock runs from AP20000 to AP24999.
    QTest::newRow("first of another line's stock")
        << QStringList{QStringLiteral("aplipack"), QStringLiteral("--generate"), QStringLiteral("1"),
                       QStringLiteral("--first"), QStringLiteral("110000")};
    QTest::newRow("resend on Aplipack")
        << QStringList{QStringLiteral("aplipack"), QStringLiteral("--resend")};
    QTest::newRow("resend-last on Torfresma")
        << QStringList{QStringLiteral("torfresma"), QStringLiteral("--resend-last")};
    QTest::newRow("bad address") << QStringList{QStringLiteral("torfresma"), QStringLiteral("--connect"),
                                                QStringLiteral("nowhere")};
}

// Each row also gets a text to send. The program must still end by itself with code 1 and print
// nothing to standard output, where the tests otherwise read its port and boxes.
void TestLineModes::wrongSwitchesAreRefused() {
    QFETCH(QStringList, arguments);
    QProcess process;
    process.start(QStringLiteral(LINESIM_PROGRAM),
                  arguments << QStringLiteral("--text") << QStringLiteral("x"));
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitCode(), 1);
    QVERIFY(process.readAllStandardOutput().isEmpty());
}

void TestLineModes::printerKeepsEachLabelTheStationSends() {
    QTemporaryDir folder;
    // A label of an earlier run stays; numbering goes on after it.
    QFile earlier(folder.filePath(QStringLiteral("label-00001.zpl")));
    QVERIFY(earlier.open(QIODevice::WriteOnly));
    earlier.write("^XA^XZ");
    earlier.close();
    Simulator printer({QStringLiteral("printer"), QStringLiteral("--port"), QStringLiteral("0"),
                       QStringLiteral("--folder"), folder.path()});
    QTRY_VERIFY_WITH_TIMEOUT(printer.listeningPort() != 0, 10000);
    const QString porta = QStringLiteral("tcp://127.0.0.1:%1").arg(printer.listeningPort());

    // The station's own network output: status request first, then the label.
    const QList<QByteArray> labels{"^XA^FO50,50^FDCaixa 1^FS^XZ\r\n", "^XA^FO50,50^FDCaixa 2^FS^XZ\r\n"};
    for (const QByteArray &label : labels)
        QCOMPARE(sendToNetworkPrinter(porta, label), OutputFailure::None);
    // A label sent successfully may not be on disk yet, so the test waits for the two messages
    // before it opens the files.
    QTRY_COMPARE_WITH_TIMEOUT(printer.count(QStringLiteral("label: ")), qsizetype(2), 10000);
    // Numbering goes on after the earlier file, so i = 0 is label-00002.zpl and i = 1 is
    // label-00003.zpl. The contents must match byte for byte, the final CR and LF included.
    for (int i = 0; i < labels.size(); ++i) {
        QFile f(folder.filePath(QStringLiteral("label-%1.zpl").arg(i + 2, 5, 10, QLatin1Char('0'))));
        QVERIFY2(f.open(QIODevice::ReadOnly), qPrintable(f.fileName()));
        QCOMPARE(f.readAll(), labels.at(i));
    }
    QCOMPARE(printer.lines().at(1), QStringLiteral("label: %1 bytes in %2")
                                        .arg(labels.at(0).size())
                                        .arg(folder.filePath(QStringLiteral("label-00002.zpl"))));
}

namespace {

// The printer's answer to ~HS on a connection of its own; empty when it says nothing in `waitMs`.
QByteArray printerStatus(quint16 port, int waitMs) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    // A failed connection gives the same empty result as silence, so the refuse and silent faults
    // can expect the same thing.
    if (!socket.waitForConnected(10000))
        return {};
    socket.write("~HS");
    QByteArray answer;
    // Stops at the third ETX, which ends the last of the three status strings, or when `waitMs`
    // pass without data. The limit applies to each wait, not to the whole answer.
    while (answer.count('\x03') < 3 && socket.waitForReadyRead(waitMs))
        answer += socket.readAll();
    return answer;
}

// Field `field` of status string `string` (both from 0) of an ~HS answer.
QByteArray statusField(const QByteArray &answer, int string, int field) {
    // Cuts the answer at the ETX bytes, then takes what follows the STX, so line ends between the
    // strings are dropped. A string holding a,b,c gives b for field 1. A missing string or field
    // gives an empty result instead of an index error.
    const QList<QByteArray> strings = answer.split('\x03');
    if (strings.size() <= string)
        return {};
    QByteArray text = strings.at(string);
    text = text.mid(text.indexOf('\x02') + 1);
    const QList<QByteArray> fields = text.split(',');
    return fields.size() > field ? fields.at(field) : QByteArray();
}

} // namespace

void TestLineModes::printerFaults_data() {
    QTest::addColumn<bool>("typed"); // switched on at run time rather than by --fail
    QTest::addColumn<QString>("fault");
    // The ~HS answer's flags: paper out and pause (first string), head up and ribbon out (second);
    // empty when there is no answer.
    QTest::addColumn<QByteArrayList>("flags");
    QTest::addColumn<bool>("held"); // a label sent all the same waits until the fault is cleared
    const QByteArrayList none;
    // Each fault is tried twice, once set at the start by --fail and once typed while the printer
    // runs, with the same expected results.
    for (const bool typed : {false, true}) {
        const QByteArray how = typed ? " typed" : "";
        // A printer that refuses connections cannot take a label, so nothing is held and nothing
        // prints later.
        QTest::newRow("refuse" + how) << typed << "refuse" << none << false;
        QTest::newRow("paper out" + how) << typed << "paper-out" << QByteArrayList{"1", "0", "0", "0"} << true;
        QTest::newRow("paused" + how) << typed << "paused" << QByteArrayList{"0", "1", "0", "0"} << true;
        QTest::newRow("head open" + how) << typed << "head-open" << QByteArrayList{"0", "0", "1", "0"} << true;
        QTest::newRow("ribbon out" + how) << typed << "ribbon-out" << QByteArrayList{"0", "0", "0", "1"} << true;
        QTest::newRow("silent" + how) << typed << "silent" << none << true;
    }
}

void TestLineModes::printerFaults() {
    QFETCH(bool, typed);
    QFETCH(QString, fault);
    QFETCH(QByteArrayList, flags);
    QFETCH(bool, held);
    QTemporaryDir folder;
    // --stdin is passed in both cases, because a fault set by --fail is also cleared by typing.
    QStringList arguments{QStringLiteral("printer"), QStringLiteral("--port"), QStringLiteral("0"),
                          QStringLiteral("--folder"), folder.path(), QStringLiteral("--stdin")};
    if (!typed)
        arguments << QStringLiteral("--fail") << fault;
    Simulator printer(arguments);
    QTRY_VERIFY_WITH_TIMEOUT(printer.listeningPort() != 0, 10000);
    const quint16 port = printer.listeningPort();
    const QString address = QStringLiteral("tcp://127.0.0.1:%1").arg(port);
    // Collects the flags in the order of the data rows: paper out, pause, head up, ribbon out.
    // Without an answer the list is empty and equals `none`.
    const auto statusFlags = [&](int waitMs) {
        const QByteArray status = printerStatus(port, waitMs);
        if (status.isEmpty())
            return QByteArrayList();
        return QByteArrayList{statusField(status, 0, 1), statusField(status, 0, 2), statusField(status, 1, 2),
                              statusField(status, 1, 3)};
    };
    if (typed) {
        // In order first: a healthy status and a label printed at once.
        QCOMPARE(statusFlags(5000), (QByteArrayList{"0", "0", "0", "0"}));
        QCOMPARE(sendToNetworkPrinter(address, "^XA^FDCaixa 0^FS^XZ\r\n"), OutputFailure::None);
        QTRY_COMPARE_WITH_TIMEOUT(printer.count(QStringLiteral("label: ")), qsizetype(1), 10000);
        printer.type("fault " + fault.toLatin1() + "\n");
        QTRY_VERIFY_WITH_TIMEOUT(printer.said(QStringLiteral("fault: ") + fault), 10000);
    }
    // One label for a typed fault, which printed Caixa 0 beforehand, and none otherwise. The later
    // counts are relative to this.
    const qsizetype before = printer.count(QStringLiteral("label: "));

    // One second is enough to tell silence; the healthy check above allows five.
    QCOMPARE(statusFlags(1000), flags);
    // The station's output sends nothing to a printer that is not in order.
    QCOMPARE(sendToNetworkPrinter(address, "^XA^FDCaixa 9^FS^XZ\r\n", 1000), OutputFailure::Open);
    // A label sent all the same, without asking.
    {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(socket.waitForConnected(10000));
        socket.write("^XA^FDCaixa 1^FS^XZ\r\n");
        // A refusing printer may close the connection before the bytes are written, so a lost
        // connection is accepted here as well.
        QVERIFY(socket.waitForBytesWritten(10000) || socket.state() != QAbstractSocket::ConnectedState);
        socket.disconnectFromHost();
    }
    // With refuse, three connections have been made by now: the status request, the station's
    // output and this raw label. Each should have been reported.
    if (held)
        QTRY_COMPARE_WITH_TIMEOUT(printer.count(QStringLiteral("held: ")), qsizetype(1), 10000);
    else
        QTRY_VERIFY_WITH_TIMEOUT(printer.count(QStringLiteral("refused")) >= 3, 10000);
    // The fault must hold the label back, so the number of printed labels has not moved.
    QCOMPARE(printer.count(QStringLiteral("label: ")), before);

    // Back in order: what was held prints once, and so does the next label.
    printer.type("fault none\n");
    QTRY_VERIFY_WITH_TIMEOUT(printer.said(QStringLiteral("fault: none")), 10000);
    // A held label prints without being sent again; under refuse the count stays where it was. The
    // next label then adds one, which gives the 2 or 1 in the following check.
    QTRY_COMPARE_WITH_TIMEOUT(printer.count(QStringLiteral("label: ")), before + (held ? 1 : 0), 10000);
    QCOMPARE(sendToNetworkPrinter(address, "^XA^FDCaixa 2^FS^XZ\r\n"), OutputFailure::None);
    QTRY_COMPARE_WITH_TIMEOUT(printer.count(QStringLiteral("label: ")), before + (held ? 2 : 1), 10000);
    QStringList kept;
    // entryList sorts by name, and the numbers in the names are padded to five digits, so the
    // files come in printing order.
    for (const QString &name : QDir(folder.path()).entryList({QStringLiteral("label-*.zpl")}, QDir::Files)) {
        QFile f(folder.filePath(name));
        QVERIFY(f.open(QIODevice::ReadOnly));
        // Takes the text between ^FD and the next caret: ^XA^FDCaixa 1^FS^XZ gives Caixa 1.
        kept << QString::fromLatin1(f.readAll()).section(QStringLiteral("^FD"), 1).section(QLatin1Char('^'), 0, 0);
    }
    // Caixa 9 is missing in each case, since the station's output must not have sent it to a
    // faulty printer.
    QStringList expected;
    if (typed)
        expected << QStringLiteral("Caixa 0");
    if (held)
        expected << QStringLiteral("Caixa 1");
    expected << QStringLiteral("Caixa 2");
    QCOMPARE(kept, expected);
}

void TestLineModes::printerRefusesWrongFaults_data() {
    QTest::addColumn<QStringList>("fail");
    QTest::newRow("unknown") << QStringList{QStringLiteral("--fail"), QStringLiteral("jammed")};
    QTest::newRow("a line's switch") << QStringList{QStringLiteral("--fail"), QStringLiteral("stall")};
    // Typed at run time, none clears a fault; as a start value for --fail it is refused.
    QTest::newRow("none") << QStringList{QStringLiteral("--fail"), QStringLiteral("none")};
    // Both faults are valid, but the printer takes one at a time.
    QTest::newRow("two") << QStringList{QStringLiteral("--fail"), QStringLiteral("refuse"),
                                        QStringLiteral("--fail"), QStringLiteral("silent")};
}

// As with the lines, a wrong switch must end the program with code 1 and nothing on standard
// output, so no port is announced.
void TestLineModes::printerRefusesWrongFaults() {
    QFETCH(QStringList, fail);
    QProcess process;
    process.start(QStringLiteral(LINESIM_PROGRAM),
                  QStringList{QStringLiteral("printer"), QStringLiteral("--port"), QStringLiteral("0")} + fail);
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitCode(), 1);
    QVERIFY(process.readAllStandardOutput().isEmpty());
}

// Gives the tests a QCoreApplication, whose event loop the sockets and processes need, without
// requiring a display. The .moc file is included after it because the class with Q_OBJECT is
// defined in a .cpp file.
QTEST_GUILESS_MAIN(TestLineModes)
#include "tst_linesim_lines.moc"
