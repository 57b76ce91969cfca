/*
 * Checks decisions of the station that depend on nothing but their arguments. Each check is a
 * pair: the function ending in _data fills a table, and its partner runs once per row and fetches
 * the columns by name, so names and types must agree in both. A framer is fed its chunks in order
 * and flushed last, while the peer filter and the row colour are single calls. Rows share no
 * state, so one can be added or run alone.
 */
#include "station/ErrorCodes.h"
#include "station/LineLink.h"

#include <QHostAddress>
#include <QtTest>

// The station's pure tables, without a database or a socket: how a line's byte stream is cut
// into messages, which peers a Torfresma line accepts, and how the production-log grid colours
// a row by its message.
class TestStationRules : public QObject {
    Q_OBJECT
private slots:
    void framerCutsMessages_data();
    void framerCutsMessages();
    void peerFilter_data();
    void peerFilter();
    void rowColours_data();
    void rowColours();
};

// pendente is what flush() must hand out after the last chunk, and is empty when that chunk ended
// its message.
void TestStationRules::framerCutsMessages_data() {
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QList<QByteArray>>("mensagens");
    QTest::addColumn<QByteArray>("pendente");
    using L = QList<QByteArray>;
    QTest::newRow("crlf") << L{"A\r\nB\r\n"} << L{"A", "B"} << QByteArray();
    QTest::newRow("lf and cr") << L{"A\nB\rC"} << L{"A", "B"} << QByteArray("C");
    // The CR and LF of one line end arrive in separate chunks. The late LF must not produce a
    // second, empty message.
    QTest::newRow("split") << L{"00000100", "1000\r", "\n"} << L{"000001001000"} << QByteArray();
    QTest::newRow("empty lines") << L{"\r\n\r\n\nX\n"} << L{"X"} << QByteArray();
    // 500 bytes over the limit: the surplus is dropped, not passed on as a message, and the
    // following Y arrives whole.
    const QByteArray longo(LineFramer::MaximumMessage + 500, 'x');
    QTest::newRow("capped") << L{longo, "\nY\n"} << L{QByteArray(LineFramer::MaximumMessage, 'x'), "Y"}
                            << QByteArray();
}

void TestStationRules::framerCutsMessages() {
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QList<QByteArray>, mensagens);
    QFETCH(QByteArray, pendente);
    LineFramer f;
    QList<QByteArray> got;
    for (const QByteArray &c : chunks)
        got << f.feed(c);
    QCOMPARE(got, mensagens);
    QCOMPARE(f.flush(), pendente);
}

void TestStationRules::peerFilter_data() {
    QTest::addColumn<QString>("peer");
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("aceito");
    // An empty host accepts any peer.
    QTest::newRow("any") << "10.0.0.9"
                         << "" << true;
    QTest::newRow("same") << "127.0.0.1"
                          << "127.0.0.1" << true;
    // An IPv4 peer may show up in its IPv6-mapped form and must still match the plain address.
    QTest::newRow("mapped") << "::ffff:127.0.0.1"
                            << "127.0.0.1" << true;
    QTest::newRow("other") << "127.0.0.2"
                           << "127.0.0.1" << false;
    QTest::newRow("mapped other") << "::ffff:10.0.0.1"
                                  << "127.0.0.1" << false;
    // A host that is not an address refuses the peer; it does not fall back to accepting any.
    QTest::newRow("bad host") << "127.0.0.1"
                              << "linha-1" << false;
}

void TestStationRules::peerFilter() {
    QFETCH(QString, peer);
    QFETCH(QString, host);
    QFETCH(bool, aceito);
    QCOMPARE(TorfresmaLink::peerAllowed(QHostAddress(peer), host), aceito);
}

void TestStationRules::rowColours_data() {
    QTest::addColumn<QVariant>("mensagem");
    QTest::addColumn<int>("colour");
    // The kinds travel as int, which Qt Test can store and print without further declarations.
    const int none = int(LogRowKind::None), used = int(LogRowKind::BoxAlreadyUsed),
              general = int(LogRowKind::GeneralError);
    QTest::newRow("null") << QVariant() << none;
    QTest::newRow("empty") << QVariant(QString()) << none;
    QTest::newRow("box already used") << QVariant(errorText(ErrorCode::ERROR_0005)) << used;
    QTest::newRow("inactive line") << QVariant(errorText(ErrorCode::ERROR_0014)) << general;
    QTest::newRow("general error") << QVariant(errorText(ErrorCode::ERROR_9999)) << general;
    QTest::newRow("first code") << QVariant(errorText(ErrorCode::ERROR_0001)) << general;
    // Blanks before the code do not change the kind.
    QTest::newRow("padded") << QVariant(QStringLiteral("  ") + errorText(ErrorCode::ERROR_0005)) << used;
    QTest::newRow("no digits after ERROR") << QVariant(QStringLiteral("ERROR_abcd: x")) << none;
    // ERROR_ needs digits after it, and zero is no code.
    QTest::newRow("code zero") << QVariant(QStringLiteral("ERROR_0000: x")) << none;
    QTest::newRow("plain text") << QVariant(QStringLiteral("Caixa impressa")) << none;
}

void TestStationRules::rowColours() {
    QFETCH(QVariant, mensagem);
    QFETCH(int, colour);
    QCOMPARE(int(logRowKind(mensagem)), colour);
}

QTEST_GUILESS_MAIN(TestStationRules)
#include "tst_station_rules.moc"
