// What the station does with the bytes its devices and lines send before a cycle sees them: the
// framing around a text is dropped and what lies between is kept; a waiting reading thread wakes
// on a message or on a stop.
#include "devices/U_RotinaBalanca.h"
#include "station/DeviceTexts.h"
#include "station/LineLink.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QtTest>
#include <atomic>

class TestStationLinks : public QObject {
    Q_OBJECT
private slots:
    void framingIsDropped_data();
    void framingIsDropped();
    void aWaitWakesOnAMessageOrAStop();
};

void TestStationLinks::framingIsDropped_data() {
    QTest::addColumn<QString>("device");
    QTest::addColumn<QByteArray>("received");
    QTest::addColumn<QString>("kept");
    QTest::addColumn<double>("weight"); // of the scale's text through its decoder; < 0: not a scale
    const QByteArray nul(1, '\0');
    QTest::newRow("reader, STX and ETX") << "reader"
                                         << QByteArray("\x02"
                                                       "0001234567\x03")
                                         << "0001234567" << -1.0;
    QTest::newRow("reader, NUL and CR LF")
        << "reader" << nul + QByteArray(" 0001234567\r\n") << "0001234567" << -1.0;
    QTest::newRow("reader, blank inside kept")
        << "reader" << QByteArray("\t000 1234\r") << "000 1234" << -1.0;
    QTest::newRow("scale, STX and ETX") << "scale"
                                        << QByteArray("\x02"
                                                      "E   012500\x03")
                                        << "E   012500" << 12.5;
    QTest::newRow("scale, CR LF and NUL")
        << "scale" << QByteArray("E   012500\r\n") + nul << "E   012500" << 12.5;
    QTest::newRow("scale, leading NULs")
        << "scale" << nul + nul + QByteArray("E   007250") << "E   007250" << 7.25;
    QTest::newRow("line server, STX ETX CR LF") << "line"
                                                << QByteArray("\x02"
                                                              "0001;1001;4;12500\x03\r\n")
                                                << "0001;1001;4;12500" << -1.0;
    QTest::newRow("line server, blanks and NUL around")
        << "line" << QByteArray(" \x02 01AP00316 001001012 20.52 ") + nul + "\r\n"
        << "01AP00316 001001012 20.52" << -1.0;
}

void TestStationLinks::framingIsDropped() {
    QFETCH(QString, device);
    QFETCH(QByteArray, received);
    QFETCH(QString, kept);
    QFETCH(double, weight);
    QString got;
    if (device == QLatin1String("line")) {
        // The line server's bytes arrive on a real socket, through the link the station runs.
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        AplipackLink link(QStringLiteral("127.0.0.1"), server.serverPort());
        QString erro;
        QVERIFY2(link.start(&erro), qPrintable(erro));
        QVERIFY(server.waitForNewConnection(10000));
        QTcpSocket *peer = server.nextPendingConnection();
        peer->write(received);
        QVERIFY(peer->waitForBytesWritten(10000));
        QTRY_COMPARE_WITH_TIMEOUT(link.messages().size(), 1, 10000);
        const std::atomic<bool> stop{false};
        got = link.messages().wait(stop).value_or(QString());
        link.stop();
    } else {
        // What the serial link's reader and scale packet handlers keep of each packet.
        got = trimDeviceText(QString::fromLatin1(received));
    }
    QCOMPARE(got, kept);
    if (weight < 0)
        return;
    // Weight at 5, six digits, three decimals, stable when the first character is E.
    TBalanca scale;
    scale.setPosicaoInicioPeso(5);
    scale.setTamanhoPeso(6);
    scale.setCasasDecimaisPeso(3);
    scale.setPosicaoCaracterEstabilizacao(1);
    scale.setCaracterPesoEstavel(QStringLiteral("E"));
    scale.setUtilizaEstabilizacaoBalanca(1);
    scale.processarString(got);
    QCOMPARE(double(scale.Peso()), weight);
    QVERIFY(scale.PesoEstavel());
}

void TestStationLinks::aWaitWakesOnAMessageOrAStop() {
    LineMessages messages;
    std::atomic<bool> stop{false};
    // Scans that come while a cycle runs wait for the next ones, oldest first, each taken once.
    QVERIFY(messages.push(QStringLiteral("0001234567")));
    QVERIFY(messages.push(QStringLiteral("0007654321"), 7));
    quint64 origin = 99;
    QCOMPARE(messages.wait(stop, &origin), std::optional<QString>(QStringLiteral("0001234567")));
    QCOMPARE(origin, quint64(0));
    QCOMPARE(messages.wait(stop, &origin), std::optional<QString>(QStringLiteral("0007654321")));
    QCOMPARE(origin, quint64(7));
    QCOMPARE(messages.size(), 0);

    // A waiting thread wakes when a message comes, and takes it as it was pushed.
    std::optional<QString> received;
    QThread *reader = QThread::create([&] { received = messages.wait(stop); });
    reader->start();
    QVERIFY(messages.push(QStringLiteral(" caixa ")));
    QVERIFY(reader->wait(15000));
    delete reader;
    QCOMPARE(received, std::optional<QString>(QStringLiteral(" caixa ")));

    // A stop wakes it with nothing, and nothing is taken.
    QThread *stopped = QThread::create([&] { received = messages.wait(stop); });
    stopped->start();
    stop = true;
    messages.wake();
    QVERIFY(stopped->wait(15000));
    delete stopped;
    QCOMPARE(received, std::nullopt);

    // A full queue refuses what comes on, and keeps what it has.
    stop = false;
    for (int i = messages.size(); i < LineMessages::Capacity; ++i)
        QVERIFY(messages.push(QString::number(i)));
    QVERIFY(!messages.push(QStringLiteral("one too many")));
    QCOMPARE(messages.size(), LineMessages::Capacity);
    QCOMPARE(messages.wait(stop), std::optional<QString>(QStringLiteral("0")));
}

QTEST_GUILESS_MAIN(TestStationLinks)
#include "tst_station_links.moc"
