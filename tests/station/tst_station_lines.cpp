// The station on real sockets: the reading thread with the label generator, printing to a loopback
// printer, served by the line simulator's processes and their failure switches.
#include "LabelTestSupport.h"
#include "LineSimulator.h"
#include "LoopbackPrinter.h"
#include "module/DbQuery.h"
#include "module/Telemetry.h"
#include "station/TThreadLeitura.h"
#include "tests/support/TestDatabase.h"

#include <QFile>
#include <QtTest>

namespace {

// Production log messages in id order, each cut to ten characters: "ERROR_0005: ..." becomes
// ERROR_0005, and the success message becomes "Gerado Lot". The floor of 1000 leaves lower ids
// out, so an empty list means that no box of this test has been logged yet.
QStringList codigosGravados() {
    DbQuery q;
    q.exec(QStringLiteral("SELECT mensagem_erro FROM orvex_pcp.producao_automatica "
                          "WHERE id_producao_automatica >= 1000 ORDER BY id_producao_automatica"));
    QStringList m;
    while (q.next())
        m << q.value(0).toString().left(10);
    return m;
}

// Box numbers in id order, with the same floor. The test matches them to the printed labels by
// index, so the ORDER BY is part of the check.
QStringList caixasGravadas() {
    DbQuery q;
    q.exec(QStringLiteral("SELECT numero_caixa FROM orvex_pcp.lote_entrada WHERE id_lote_entrada >= 1000 "
                          "ORDER BY id_lote_entrada"));
    QStringList m;
    while (q.next())
        m << q.value(0).toString();
    return m;
}

// A number from a /proc file line "Name: value ...".
qint64 procValor(const QString &arquivo, const QByteArray &nome) {
    QFile f(arquivo);
    // An unreadable file gives -1, as a missing name does. The wait on wchar then goes on polling,
    // because -1 is below its limit.
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    // The colon belongs to the match, so a longer name with the same beginning is passed over.
    // "VmRSS:   5120 kB" gives 5120: the blanks are trimmed and the unit is cut off at the next
    // space.
    for (const QByteArray &l : f.readAll().split('\n'))
        if (l.startsWith(nome + ':'))
            return l.mid(nome.size() + 1).trimmed().split(' ').first().toLongLong();
    return -1;
}

// Nine digits of product, ten of pre-label, a fixed R1012% and the weight in grams: 000001001,
// 0000000304, 20520g. Each constant has its own pre-label, since a repeated one is refused with
// ERROR_0005.
const QByteArray kCaixa304 = "0000010010000000304R1012%20520g";
const QByteArray kCaixa305 = "0000010010000000305R1012%20520g";
const QByteArray kCaixa306 = "0000010020000000306R1012%20520g";

using L = QStringList;

} // namespace

class TestStationLines : public QObject {
    Q_OBJECT
private slots:
    // Set once before any row starts a reading thread, because changing the environment while
    // other threads read it is undefined.
    void initTestCase() { qputenv("ORVEX_LABEL_PAUSE_MS", "0"); }
    void init();
    void cleanup();
    void linesAndTheirFailures_data();
    void linesAndTheirFailures();

private:
    // Held by pointer so that each data row can build its own database and drop it again.
    std::unique_ptr<TestDatabase> m_db;
};

void TestStationLines::init() {
    m_db = std::make_unique<TestDatabase>();
    // The counters are reached through static calls and outlive a row. Without the reset, the
    // totals compared at the end would include the boxes of earlier rows.
    Telemetry::reset();
    // Error labels go to the print queue, which these tests do not have.
    DbQuery u;
    u.exec(QStringLiteral("UPDATE orvex_pcp.linha_producao SET imprime_etiqueta_erro = 0"));
}

// Qt Test also runs this after a failed check. The test function's locals, the reading thread
// among them, are destroyed by then, so the database goes last.
void TestStationLines::cleanup() {
    m_db.reset();
}

// Each row gives the simulator's arguments and what must come of them. Aplipack rows leave
// respostas empty, which demands that their simulator prints no reply, and keep sai false, because
// --exit is passed to Torfresma alone.
void TestStationLines::linesAndTheirFailures_data() {
    QTest::addColumn<bool>("aplipack");
    QTest::addColumn<QStringList>("argumentos"); // the simulator's, after mode and address
    QTest::addColumn<QStringList>("codigos");    // the log rows, in order
    QTest::addColumn<QStringList>("respostas");  // Torfresma: what the replies start with, in order
    QTest::addColumn<QStringList>("ditos");      // what the simulator must have said
    QTest::addColumn<bool>("sai");               // the simulator ends by itself

    const QString ok = QStringLiteral("200: Transação OK");
    const QString gravada = QStringLiteral("Gerado Lot");
    const QString excecao = QStringLiteral("500: ERROR_9999");
    // Turns {A, B} into --text A --text B, ready to be joined with the failure switches.
    auto textos = [](const QList<QByteArray> &caixas) {
        L a;
        for (const QByteArray &c : caixas)
            a << QStringLiteral("--text") << QString::fromLatin1(c);
        return a;
    };

    // One good box and three bad ones in a single run: the unknown pre-label 99999, a reader error
    // text and a letter among the digits. Each gets a row and a reply of its own, 400 for the
    // first two errors and 500 for ERROR_9999.
    QTest::newRow("torfresma boxes") << false
                                     << textos({kCaixa304, "0000010010000099999R1012%20520g", "ERRO3",
                                                "00000X0010000000305R1012%20520g"})
                                     << L{gravada, "ERROR_0004", "ERROR_0026", "ERROR_9999"}
                                     << L{ok, "400: ERROR_0004", "400: ERROR_0026", excecao} << L{} << true;
    // Boxes on the demo's stock of pre-labels; a pre-label is used once.
    QTest::newRow("torfresma stock") << false
                                     << textos({"0000010010000110000R1012%20520g",
                                                "0000010020000110002R1012%20520g",
                                                "0000010010000110000R1012%20520g"})
                                     << L{gravada, gravada, "ERROR_0005"} << L{ok, ok, "400: ERROR_0005"}
                                     << L{} << true;
    QTest::newRow("split") << false << textos({kCaixa304}) + L{"--fail", "split"} << L{gravada} << L{ok}
                           << L{} << true;
    QTest::newRow("no terminator") << false << textos({kCaixa304}) + L{"--fail", "no-terminator"}
                                   << L{gravada} << L{ok} << L{} << true;
    // Boxes 304 and 305 come twice, yet the repeats give ERROR_9999 and not ERROR_0005: nothing
    // was recorded the first time, so no pre-label was used up.
    QTest::newRow("garbled") << false
                             << textos({kCaixa304, kCaixa305, kCaixa304, kCaixa305}) + L{"--fail", "garbled"}
                             << L{"ERROR_9999", "ERROR_9999", "ERROR_9999", "ERROR_9999"}
                             << L{excecao, excecao, excecao, excecao} << L{} << true;
    // Both boxes must be recorded although the connection ends after the first. The awaited
    // simulator line proves that the failure really took place.
    QTest::newRow("close after 1") << false << textos({kCaixa304, kCaixa305}) + L{"--fail", "close-after=1"}
                                   << L{gravada, gravada} << L{ok, ok} << L{"closing after 1 boxes"} << true;
    // The second box leaves no row and the simulator stays up, so sai is false and the test ends
    // the simulator itself.
    QTest::newRow("stall") << false << textos({kCaixa304, kCaixa305}) + L{"--fail", "stall=1"} << L{gravada}
                           << L{ok} << L{"stalled after 1 boxes"} << false;
    // No box text is given: the whole stream must come to one error row and one reply, however
    // long it runs.
    QTest::newRow("endless") << false << L{"--fail", "endless"} << L{"ERROR_9999"} << L{excecao} << L{}
                             << false;
    // The unread box in the middle gets ERROR_0023 and does not keep its neighbours from being
    // recorded.
    QTest::newRow("aplipack batch") << true
                                    << textos({"01AP00316 001001012 20.52", "01NO LEIDO",
                                               "01AP00317 001001012 20.52"}) +
                                           L{"--fail", "batch=3"}
                                    << L{gravada, "ERROR_0023", gravada} << L{} << L{} << false;
    QTest::newRow("aplipack garbled")
        << true
        << textos({"01AP00316 001001012 20.52", "01AP00317 001001012 20.52", "01AP00318 001003012 10.82",
                   "01AP00319 001003012 10.82"}) +
               L{"--fail", "garbled"}
        << L{"ERROR_9999", "ERROR_9999", "ERROR_9999", "ERROR_9999"} << L{} << L{} << false;
    QTest::newRow("aplipack stock") << true
                                    << textos({"01AP20000 001002012 20.52", "01AP20003 001001012 20.52",
                                               "01AP20005 001003012 10.20"}) +
                                           L{"--fail", "batch=3"}
                                    << L{gravada, gravada, gravada} << L{} << L{} << false;
    // The box is recorded in spite of the refusal, so the station has to try the connection again.
    QTest::newRow("aplipack refuse") << true
                                     << textos({"01AP00316 001001012 20.52"}) + L{"--fail", "refuse=1"}
                                     << L{gravada} << L{} << L{"refused: "} << false;
}

void TestStationLines::linesAndTheirFailures() {
    QFETCH(bool, aplipack);
    QFETCH(QStringList, argumentos);
    QFETCH(QStringList, codigos);
    QFETCH(QStringList, respostas);
    QFETCH(QStringList, ditos);
    QFETCH(bool, sai);

    // Declared before the thread, so it is destroyed after it and is there for as long as labels
    // can be sent.
    LoopbackPrinter impressora;
    CycleSnapshot s;
    s.supplier = aplipack ? Supplier::Aplipack : Supplier::Torfresma;
    s.selectedLineId = aplipack ? 2 : 1;
    s.selectedLineCompany = 1;
    s.stationName = TestDatabase::station();
    s.idProcesso = 1;
    s.processWarehouse = 10;
    s.portaImpressora = impressora.endereco();

    // An Aplipack line listens first; the station connects to it.
    std::unique_ptr<Simulator> linha;
    // Zero stays in place for Torfresma, where the station is the one that listens; its real port
    // is read back from linePort().
    quint16 portaAplipack = 0;
    if (aplipack) {
        // Port 0 lets the system choose a free one. The station needs the number in its endpoint,
        // hence the wait before the thread is built.
        linha = std::make_unique<Simulator>(L{"aplipack", "--port", "0", "--interval", "1"} + argumentos);
        QTRY_VERIFY_WITH_TIMEOUT(linha->listeningPort() != 0, 20000);
        portaAplipack = linha->listeningPort();
    }
    TThreadLeitura thread(s, {LineEndpoint{QStringLiteral("127.0.0.1"), portaAplipack}}, labelGenerator());
    QString erro;
    // Has to succeed before start(). It also opens the Torfresma listener, whose port is read just
    // below.
    QVERIFY2(thread.VerificarPerifericos(&erro), qPrintable(erro));
    thread.start();
    const QString endereco = QStringLiteral("127.0.0.1:%1").arg(thread.linePort());
    if (!aplipack)
        linha = std::make_unique<Simulator>(
            L{"torfresma", "--connect", endereco, "--interval", "1", "--reply-timeout", "3000"} + argumentos +
            (sai ? L{"--exit"} : L{}));
    const qint64 rssAntes = procValor(QStringLiteral("/proc/self/status"), "VmRSS");

    // Waits for the number of rows first, so that the later comparison of codes does not meet a
    // half-written log.
    QTRY_COMPARE_WITH_TIMEOUT(codigosGravados().size(), codigos.size(), 30000);
    for (const QString &d : ditos)
        QTRY_VERIFY2_WITH_TIMEOUT(linha->count(d) > 0, qPrintable(linha->lines().join('\n')), 20000);
    if (sai)
        QTRY_VERIFY_WITH_TIMEOUT(linha->finished(), 30000);
    if (QTest::currentDataTag() == QByteArray("endless")) {
        // The line pushes bytes without end: 64 MiB of them leave the station's memory as it was.
        const QString io = QStringLiteral("/proc/%1/io").arg(linha->pid());
        // wchar counts the bytes the simulator has passed to write calls, so the check starts once
        // 67108864 of them are out.
        QTRY_VERIFY_WITH_TIMEOUT(procValor(io, "wchar") > (qint64(64) << 20), 60000);
        // VmRSS is in kB, so the limit is 32 MiB, half of what was pushed; a station that kept the
        // bytes would exceed it.
        QVERIFY(procValor(QStringLiteral("/proc/self/status"), "VmRSS") - rssAntes < 32 * 1024);
    }
    // Read again after the waits above, so a surplus row that came late also fails here.
    QCOMPARE(codigosGravados(), codigos);
    QStringList replies;
    for (const QString &l : linha->lines())
        if (l.startsWith(QLatin1String("reply: ")))
            replies << l.mid(7);
    // Equal sizes are checked first because the loop indexes respostas by the position in replies.
    QCOMPARE(replies.size(), respostas.size());
    for (int i = 0; i < replies.size(); ++i)
        QVERIFY2(replies[i].startsWith(respostas[i]), qPrintable(replies[i]));

    // Every recorded box got its label, with the box's number, from the label generator.
    const QStringList caixas = caixasGravadas();
    QVERIFY(impressora.aguardar(int(caixas.size()), 30000));
    const QList<QByteArray> etiquetas = impressora.recebidos();
    QCOMPARE(etiquetas.size(), caixas.size());
    for (int i = 0; i < caixas.size(); ++i)
        QVERIFY2(etiquetas[i].contains("Caixa: " + caixas[i].toLatin1()), etiquetas[i].constData());

    // Whatever the line did, the station serves the next one that comes.
    linha.reset();
    // The old simulator is gone by now, so the next row belongs to the new one. For Aplipack it
    // also had to free the port, which the station's endpoint keeps for the whole run.
    const int antes = int(codigosGravados().size());
    if (aplipack) {
        linha = std::make_unique<Simulator>(
            L{"aplipack", "--port", QString::number(portaAplipack), "--text", "01AP00320 001001012 20.52"});
    } else {
        linha = std::make_unique<Simulator>(
            L{"torfresma", "--connect", endereco, "--exit", "--text", QString::fromLatin1(kCaixa306)});
        QTRY_VERIFY_WITH_TIMEOUT(linha->finished(), 30000);
        QVERIFY2(linha->said(QStringLiteral("reply: ") + QStringLiteral("200: Transação OK")),
                 qPrintable(linha->lines().join('\n')));
    }
    QTRY_COMPARE_WITH_TIMEOUT(codigosGravados().size(), antes + 1, 30000);
    QCOMPARE(codigosGravados().constLast(), QStringLiteral("Gerado Lot"));
    QVERIFY(thread.isRunning());

    // The thread must have ended before its object is destroyed, as QThread aborts the program
    // otherwise. It also fixes the counters for the snapshot below.
    thread.DesconectarThread();
    QVERIFY(thread.wait(20000));
    QVERIFY(!thread.faulted());

    // What the station tells its watchers counts the same boxes, each with its row's code and the
    // time it took, and a recorded box by its number.
    const Telemetry::Snapshot t = Telemetry::snapshot();
    // The first part of each key is summed away and a recorded box counts under the empty code.
    // The row "torfresma boxes", with the closing box, gives 2 for the empty code and 1 each for
    // ERROR_0004, ERROR_0026 and ERROR_9999, so cycleCount is 5.
    QMap<QString, quint64> porCodigo, esperado;
    for (const auto &[chave, n] : t.boxesByCode)
        porCodigo[chave.second] += n;
    for (const QString &c : codigosGravados())
        ++esperado[c.startsWith(QLatin1String("ERROR_")) ? c : QString()];
    QCOMPARE(porCodigo, esperado);
    QCOMPARE(t.cycleCount, quint64(codigosGravados().size()));
    // The key exists in each row, since the closing box above is recorded even where the others
    // failed.
    QCOMPARE(t.boxesByOutcome.at(QStringLiteral("recorded")), esperado.value(QString()));
    QVERIFY(!t.reading);
    QVERIFY(t.sinceReadingBeat.count() >= 0);
}

QTEST_GUILESS_MAIN(TestStationLines)
#include "tst_station_lines.moc"
