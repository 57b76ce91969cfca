/*
 * Runs the station's reading thread against real sockets on the loopback interface and a test
 * database. A test builds a TThreadLeitura from a snapshot and line endpoints, lets
 * VerificarPerifericos prepare the link, starts the thread, and then plays the part of the line's
 * equipment. Outcomes are read from three sides: the reply lines on the socket, the rows left in
 * producao_automatica, and the labels or signals the thread hands out. For Torfresma the station
 * listens and the equipment connects; for Aplipack the test owns the server and the station
 * connects. Each run ends with DesconectarThread followed by a bounded wait.
 */
#include "module/DbQuery.h"
#include "station/ErrorCodes.h"
#include "station/LineLink.h"
#include "station/StationController.h"
#include "station/StationState.h"
#include "station/TThreadLeitura.h"
#include "tests/support/Loopback.h"
#include "tests/support/TestDatabase.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>
#include <atomic>

namespace {

// Stands in for the settings the window would gather before a run. Supplier and line vary between
// tests; the remaining values are fixed to suit the demo plant.
CycleSnapshot snapshot(Supplier fornecedor, int linha) {
    CycleSnapshot s;
    s.supplier = fornecedor;
    s.selectedLineId = linha;
    s.selectedLineCompany = 1;
    s.stationName = TestDatabase::station();
    s.idProcesso = 1;
    s.processWarehouse = 10;
    s.portaImpressora = QStringLiteral("GENERIC");
    // Lines 1 and 2 of the demo plant ask for error labels.
    s.printErrorLabel = 1;
    s.errorLabelLayout = 3;
    return s;
}

QStringList mensagensGravadas() {
    DbQuery q;
    // Ids from 1000 up are taken as rows written during the test, which keeps the demo plant's own
    // log rows out of the comparison. Ordering by id gives the order in which ids were taken.
    q.exec(QStringLiteral("SELECT mensagem_erro FROM orvex_pcp.producao_automatica "
                          "WHERE id_producao_automatica >= 1000 ORDER BY id_producao_automatica"));
    QStringList m;
    while (q.next())
        m << q.value(0).toString().left(10);
    // Ten characters hold exactly one error code, such as "ERROR_0004", and leave out the
    // description behind it. A success text is cut the same way, so "Gerado Lote Entrada" is
    // compared as "Gerado Lot".
    return m;
}

// Reads reply lines until `n` have come (each wait bounded so a silent station fails the test).
QStringList respostas(QTcpSocket &s, int n) {
    QStringList out;
    QByteArray buffer;
    while (out.size() < n) {
        // False means the wait ran out or the peer closed. The list then comes back shorter than
        // `n`, so callers compare its size or its whole content.
        if (!s.waitForReadyRead(20000))
            break;
        buffer += s.readAll();
        int i;
        // One read may bring several replies or only part of one. Complete lines are taken out
        // here and an unfinished tail stays in the buffer for the next read, so the result can
        // also hold more than `n` lines.
        while ((i = buffer.indexOf("\r\n")) >= 0) {
            out << decodeCp1252(buffer.left(i));
            buffer.remove(0, i + 2);
        }
    }
    return out;
}

} // namespace

class TestStationThread : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this before each test function and each data row, so a row recorded by one
    // case is never seen by the next.
    void init() { m_db = std::make_unique<TestDatabase>(); }
    void cleanup() { m_db.reset(); }
    void torfresmaBoxesGetOneReplyEach();
    void torfresmaRefusesOtherPeers();
    void todasTakesThePeersOfEveryTorfresmaLine_data();
    void todasTakesThePeersOfEveryTorfresmaLine();
    void todasRepliesToTheLineThatSent();
    void aplipackBoxesAndReconnect();

private:
    std::unique_ptr<TestDatabase> m_db;
};

void TestStationThread::torfresmaBoxesGetOneReplyEach() {
    // Atomic because the label callback may count from the reading thread while the test's thread
    // reads the total.
    std::atomic<int> etiquetas{0};
    // Port 0 lets the system pick a free port, so the equipment's socket has to ask linePort() for
    // the real one once VerificarPerifericos has succeeded.
    TThreadLeitura thread(snapshot(Supplier::Torfresma, 1), {LineEndpoint{QStringLiteral("127.0.0.1"), 0}},
                          [&](const TEtiqueta &) { ++etiquetas; });
    QString erro;
    QVERIFY2(thread.VerificarPerifericos(&erro), qPrintable(erro));
    thread.start();

    QTcpSocket linha;
    linha.connectToHost(QHostAddress::LocalHost, thread.linePort());
    QVERIFY(linha.waitForConnected(10000));
    // A missing pre-label first, a recorded box split over two segments, a missing pre-label, a
    // line error, letters where a number goes, two boxes in one segment, and a box without
    // terminator (idle gap) whose weight holds a letter of the code page.
    linha.write("0000010010000099998R1012%20520g\r\n");
    linha.write("0000010010000000304R1012%");
    // Pushes the first half out before the rest is written, so the station has to keep an
    // unfinished message until its terminator arrives.
    linha.flush();
    linha.write("20520g\r\n");
    linha.write("0000010010000099999R1012%20520g\r\n");
    linha.write("ERRO3\r\n");
    // This message ends in a bare "\n" where the others use "\r\n", and it must still be cut off
    // as a message of its own.
    linha.write("00000X0010000000305R1012%20520g\n");
    linha.write("0000010010000000305R1012%20520g\r\n0000010010000000306R1012%35000g\r\n");
    // In code page 1252 the "é" is a single byte, so the text is encoded explicitly instead of
    // going out as the two bytes UTF-8 would use.
    linha.write(encodeCp1252(QStringLiteral("0000010010000000307R1012%20é20g")));
    linha.flush();

    // Eight messages, eight replies, in the order sent: the split box counts once and the segment
    // with boxes 305 and 306 counts twice, giving 200 for 305 and ERROR_0009 for 306.
    const QStringList r = respostas(linha, 8);
    const QStringList esperado{QStringLiteral("400: ") + errorText(ErrorCode::ERROR_0004),
                               QStringLiteral("200: Transação OK"),
                               QStringLiteral("400: ") + errorText(ErrorCode::ERROR_0004),
                               QStringLiteral("400: ") + errorText(ErrorCode::ERROR_0026),
                               QStringLiteral("500: ") + errorText(ErrorCode::ERROR_9999),
                               QStringLiteral("200: Transação OK"),
                               QStringLiteral("400: ") + errorText(ErrorCode::ERROR_0009),
                               QStringLiteral("400: ") + errorText(ErrorCode::ERROR_0002)};
    QCOMPARE(r.size(), esperado.size());
    // Only the beginning is compared, so a reply may carry further text after the error's
    // description.
    for (int i = 0; i < r.size(); ++i)
        QVERIFY2(r[i].startsWith(esperado[i]), qPrintable(r[i]));
    QVERIFY(thread.isRunning()); // malformed messages do not end the run

    thread.DesconectarThread();
    // The rows and the label count are read after the thread has ended, so nothing can still be
    // added while they are compared.
    QVERIFY(thread.wait(20000));
    QVERIFY(!thread.faulted());
    QCOMPARE(mensagensGravadas(), (QStringList{QStringLiteral("ERROR_0004"), QStringLiteral("Gerado Lot"),
                                               QStringLiteral("ERROR_0004"), QStringLiteral("ERROR_0026"),
                                               QStringLiteral("ERROR_9999"), QStringLiteral("Gerado Lot"),
                                               QStringLiteral("ERROR_0009"), QStringLiteral("ERROR_0002")}));
    // Two boxes; error labels for both 0004, 0026, 0009 and 0002: the line asks for them from the
    // first box of the run on.
    QCOMPARE(etiquetas.load(), 2 + 5);
}

void TestStationThread::torfresmaRefusesOtherPeers() {
    TThreadLeitura thread(snapshot(Supplier::Torfresma, 1), {LineEndpoint{QStringLiteral("10.9.9.9"), 0}},
                          [](const TEtiqueta &) {});
    QString erro;
    QVERIFY2(thread.VerificarPerifericos(&erro), qPrintable(erro));
    thread.start();
    QTcpSocket intruso;
    intruso.connectToHost(QHostAddress::LocalHost, thread.linePort());
    // The TCP connection itself succeeds, since the system completes it before the station can
    // look at the peer's address. The refusal shows up as a disconnect afterwards.
    QVERIFY(intruso.waitForConnected(10000));
    intruso.write("0000010010000000304R1012%20520g\r\n");
    intruso.flush();
    // waitForDisconnected returns false on a socket that is already unconnected, so a refusal that
    // came quickly would otherwise count as a failure.
    if (intruso.state() != QAbstractSocket::UnconnectedState)
        QVERIFY(intruso.waitForDisconnected(20000));
    thread.DesconectarThread();
    QVERIFY(thread.wait(20000));
    QVERIFY(mensagensGravadas().isEmpty());
}

namespace {

// Lines 1 and 2 as the two Torfresma lines of "TODAS", both on `porta`.
void duasLinhasTorfresma(const QString &host1, const QString &host2, quint16 porta) {
    // Has to run before StationState::openLines, which reads these rows. The hosts go into the SQL
    // text as they are, so they must not contain a quote.
    execute(QStringLiteral("UPDATE orvex_pcp.linha_producao SET fornecedor_esteira_automat = 'Torfresma', "
                           "port_automatizacao = %1 WHERE id_linha_producao IN (1, 2)")
                .arg(porta));
    execute(QStringLiteral("UPDATE orvex_pcp.linha_producao SET host_automatizacao = '%1' "
                           "WHERE id_linha_producao = 1")
                .arg(host1));
    execute(QStringLiteral("UPDATE orvex_pcp.linha_producao SET host_automatizacao = '%1' "
                           "WHERE id_linha_producao = 2")
                .arg(host2));
}

// A line's equipment connecting from `origem`.
bool conectarDe(QTcpSocket &s, const QString &origem, quint16 porta) {
    if (!s.bind(QHostAddress(origem)))
        return false;
    s.connectToHost(QHostAddress(origem), porta);
    return s.waitForConnected(10000);
}

} // namespace

void TestStationThread::todasTakesThePeersOfEveryTorfresmaLine_data() {
    QTest::addColumn<QString>("host1");
    QTest::addColumn<QString>("host2");
    QTest::addColumn<QString>("peer");
    // True when the box must be answered and recorded, false when the connection must be dropped.
    QTest::addColumn<bool>("aceito");
    // The host that does not resolve, if any: the status and the monitoring log name it.
    QTest::addColumn<QString>("naoResolvido");
    QTest::newRow("first line") << "127.0.0.1"
                                << "127.0.0.2"
                                << "127.0.0.1" << true << "";
    QTest::newRow("second line") << "127.0.0.1"
                                 << "127.0.0.2"
                                 << "127.0.0.2" << true << "";
    QTest::newRow("no line's host") << "127.0.0.1"
                                    << "127.0.0.2"
                                    << "127.0.0.3" << false << "";
    QTest::newRow("host by name") << "127.0.0.2"
                                  << "localhost"
                                  << "127.0.0.1" << true << "";
    // The .invalid domain is reserved and never resolves. One line with such a host must not keep
    // the other line from working.
    QTest::newRow("name that does not resolve") << "linha-inexistente.invalid"
                                                << "127.0.0.2"
                                                << "127.0.0.2" << true << "linha-inexistente.invalid";
    QTest::newRow("refused beside a name that does not resolve")
        << "linha-inexistente.invalid"
        << "127.0.0.2"
        << "127.0.0.1" << false << "linha-inexistente.invalid";
}

void TestStationThread::todasTakesThePeersOfEveryTorfresmaLine() {
    QFETCH(QString, host1);
    QFETCH(QString, host2);
    QFETCH(QString, peer);
    QFETCH(bool, aceito);
    QFETCH(QString, naoResolvido);
    // In this mode the port comes from the line rows in the database, so a free one is picked
    // beforehand, stored there, and later compared with linePort().
    const quint16 porta = freePort(QHostAddress::Any);
    duasLinhasTorfresma(host1, host2, porta);
    StationState st;
    st.setMonitoring(true);
    QStringList monitor;
    // Gives the lambdas below a receiver in the test's thread, so reports from the reading thread
    // are queued and the lists are touched by one thread only.
    QObject contexto;
    connect(&st, &StationState::monitorLine, &contexto, [&](const QString &l) { monitor << l; });
    // Every status shown: the link's and the reading thread's reach the window in either order.
    QStringList shown;
    connect(&st, &StationState::statusTextChanged, &contexto, [&](const QString &t) { shown << t; });
    st.setStationName(TestDatabase::station());
    st.openLines();
    QCOMPARE(st.Q_ValidaTodasLinhasTorfresma.rowCount(), 2);
    // Supplier and line are just starting values here. resolveAllLines receives pointers to the
    // snapshot and the endpoint list, so the thread must be built after that call.
    CycleSnapshot todas = snapshot(Supplier::Serial, 0);
    QList<LineEndpoint> linhas;
    StationController::resolveAllLines(st, &todas, &linhas);
    TThreadLeitura thread(todas, linhas, [](const TEtiqueta &) {});
    // Connected before VerificarPerifericos, so that reports made while the link is being opened
    // reach the lists too.
    StationController::connectReports(&thread, &st);
    QString erro;
    QVERIFY2(thread.VerificarPerifericos(&erro), qPrintable(erro));
    QCOMPARE(thread.linePort(), porta);
    thread.start();
    if (!naoResolvido.isEmpty()) {
        // The QTRY macros keep the event loop turning, which queued reports need in order to be
        // delivered.
        QTRY_VERIFY(shown.join(QLatin1Char('\n')).contains(naoResolvido));
        QTRY_VERIFY(monitor.join(QLatin1Char('\n')).contains(naoResolvido));
    }

    QTcpSocket linha;
    QVERIFY(conectarDe(linha, peer, porta));
    linha.write("0000010010000000304R1012%20520g\r\n");
    linha.flush();
    if (aceito) {
        QCOMPARE(respostas(linha, 1), QStringList{QStringLiteral("200: Transação OK")});
        // The thread is still running at this point, so this also requires that the row is stored
        // before the reply goes out.
        QCOMPARE(mensagensGravadas(), QStringList{QStringLiteral("Gerado Lot")});
    } else {
        if (linha.state() != QAbstractSocket::UnconnectedState)
            QVERIFY(linha.waitForDisconnected(20000));
        // Shown where the operator looks, as well as in the monitoring log.
        QTRY_VERIFY(shown.join(QLatin1Char('\n')).contains(peer));
        QTRY_VERIFY(monitor.filter(peer).size() >= 1);
    }
    thread.DesconectarThread();
    QVERIFY(thread.wait(20000));
    if (!aceito)
        QVERIFY(mensagensGravadas().isEmpty());
}

// Both lines are connected before either sends. The one that connected last speaks first, so
// answering always the oldest connection, or always the newest, would leave one of the two waiting
// in vain.
void TestStationThread::todasRepliesToTheLineThatSent() {
    const quint16 porta = freePort(QHostAddress::Any);
    duasLinhasTorfresma(QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.2"), porta);
    StationState st;
    st.setStationName(TestDatabase::station());
    st.openLines();
    CycleSnapshot todas = snapshot(Supplier::Serial, 0);
    QList<LineEndpoint> linhas;
    StationController::resolveAllLines(st, &todas, &linhas);
    TThreadLeitura thread(todas, linhas, [](const TEtiqueta &) {});
    StationController::connectReports(&thread, &st);
    QString erro;
    QVERIFY2(thread.VerificarPerifericos(&erro), qPrintable(erro));
    thread.start();
    QTcpSocket primeira, segunda;
    QVERIFY(conectarDe(primeira, QStringLiteral("127.0.0.1"), porta));
    QVERIFY(conectarDe(segunda, QStringLiteral("127.0.0.2"), porta));
    // The second line's unknown pre-label, then the first line's box: each hears its own answer.
    segunda.write("0000010010000099999R1012%20520g\r\n");
    segunda.flush();
    const QStringList r2 = respostas(segunda, 1);
    QCOMPARE(r2.size(), 1);
    QVERIFY2(r2.first().startsWith(QStringLiteral("400: ") + errorText(ErrorCode::ERROR_0004)),
             qPrintable(r2.first()));
    primeira.write("0000010010000000304R1012%20520g\r\n");
    primeira.flush();
    QCOMPARE(respostas(primeira, 1), QStringList{QStringLiteral("200: Transação OK")});
    thread.DesconectarThread();
    QVERIFY(thread.wait(20000));
}

// Here the station is the client: the test listens as the equipment would and the endpoint carries
// its port.
void TestStationThread::aplipackBoxesAndReconnect() {
    QTcpServer servidor;
    QVERIFY(servidor.listen(QHostAddress::LocalHost));
    const quint16 porta = servidor.serverPort();
    std::atomic<int> etiquetas{0};
    TThreadLeitura thread(snapshot(Supplier::Aplipack, 2), {LineEndpoint{QStringLiteral("127.0.0.1"), porta}},
                          [&](const TEtiqueta &) { ++etiquetas; });
    // Created before the thread starts, so that no finished box is missed.
    QSignalSpy caixas(&thread, &TThreadLeitura::boxFinished);
    QString erro;
    QVERIFY2(thread.VerificarPerifericos(&erro), qPrintable(erro));
    thread.start();

    QVERIFY(servidor.waitForNewConnection(20000));
    QTcpSocket *linha = servidor.nextPendingConnection();
    // A recorded box and its resend, blanks, "NO LEIDO" twice, an identifier of zeros and a box
    // that is not known, in one segment.
    linha->write("01AP00316 001001012 20.52\r\n01AP00316 001001012 20.52\r\n   \r\n01NO LEIDO\r\n"
                 "01NO LEIDO\r\n010000000 001001012 20.52\n01XX99999 001001012 20.52\r\n");
    linha->flush();
    // Seven lines go in and seven must finish, yet only five rows are left in the log. Waiting on
    // the signal is therefore the way to know that the whole segment was worked through.
    QTRY_COMPARE_WITH_TIMEOUT(caixas.count(), 7, 30000);
    QCOMPARE(mensagensGravadas(), (QStringList{QStringLiteral("Gerado Lot"), QStringLiteral("ERROR_0023"),
                                               QStringLiteral("ERROR_0023"), QStringLiteral("ERROR_0001"),
                                               QStringLiteral("ERROR_0004")}));

    // The line goes away and comes back: the station connects again by itself.
    linha->close();
    servidor.close();
    // The same port is needed, because the thread still holds the endpoint it was given at the
    // start.
    QVERIFY(servidor.listen(QHostAddress::LocalHost, porta));
    QVERIFY(servidor.waitForNewConnection(20000));
    QTcpSocket *volta = servidor.nextPendingConnection();
    volta->write("01AP00317 001001012 20.52\r\n");
    volta->flush();
    // Seven from the first connection and one from the second: the count goes on across the
    // reconnect.
    QTRY_COMPARE_WITH_TIMEOUT(caixas.count(), 8, 30000);
    QCOMPARE(mensagensGravadas().constLast(), QStringLiteral("Gerado Lot"));

    thread.DesconectarThread();
    QVERIFY(thread.wait(20000));
    QVERIFY(!thread.faulted());
}

// No widgets are used, so a core application is enough. It still supplies the event loop that QTRY
// and queued signals depend on.
QTEST_GUILESS_MAIN(TestStationThread)
#include "tst_station_thread.moc"
