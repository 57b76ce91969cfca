/*
 * Runs the serial station from its database settings to the printed label. The settings are
 * changed by SQL first, then the reading thread checks its devices with VerificarPerifericos() and
 * is started. Text typed into a simulated reader, with the weight from a simulated scale, becomes
 * a log row, and boxFinished tells the test when to compare the log. DesconectarThread() and
 * wait() end each started thread before its object goes. Other cases stop earlier, at the loaded
 * settings, at a refusal or at an opened line connection.
 */
#include "module/DbQuery.h"
#include "station/ErrorCodes.h"
#include "station/SerialLink.h"
#include "station/StationController.h"
#include "station/StationState.h"
#include "station/TThreadLeitura.h"
#include "tests/devices/DeviceTestEnvironment.h"
#include "tests/labels/LoopbackPrinter.h"
#include "tests/linesim/LineSimulator.h"
#include "tests/support/TestDatabase.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QtTest>

namespace {

// The demo plant's serial line (4) as the window hands it over.
CycleSnapshot linhaSerial(const QString &impressora) {
    CycleSnapshot s;
    s.supplier = Supplier::Serial;
    s.selectedLineId = 4;
    s.selectedLineCompany = 1;
    s.stationName = TestDatabase::station();
    s.idProcesso = 1;
    s.processWarehouse = 10;
    s.agruparProcesso = QStringLiteral("DES");
    // Tests that check no labels pass an empty string here, together with a label generator that
    // does nothing.
    s.portaImpressora = impressora;
    return s;
}

// One log row reduced to what the tests compare. The equality lets QCOMPARE work on whole lists,
// so the order and number of rows are checked as well.
struct LogRow {
    QString mensagem;
    // A null in the database reads as 0, so 0 means that the row has no pre-label.
    qint64 preEtiqueta = 0;
    // True when the row points to a lot entry, which means that the box was recorded.
    bool comCaixa = false;
    QString plc; // the reading string the row keeps
    bool operator==(const LogRow &o) const {
        return mensagem == o.mensagem && preEtiqueta == o.preEtiqueta && comCaixa == o.comCaixa &&
               plc == o.plc;
    }
};

// The log in id order, from 1000 up. The lists are compared as a whole, so the order of the rows
// matters.
QList<LogRow> linhasGravadas() {
    DbQuery q;
    q.exec(QStringLiteral("SELECT mensagem_erro, id_pre_etiqueta, id_lote_entrada, string_plc "
                          "FROM orvex_pcp.producao_automatica WHERE id_producao_automatica >= 1000 "
                          "ORDER BY id_producao_automatica"));
    QList<LogRow> rows;
    while (q.next()) {
        QString m = q.value(QStringLiteral("mensagem_erro")).toString();
        // Rows are told apart by their code; the reader's text kept after ERROR_0019 is data.
        if (!m.startsWith(QLatin1String("ERROR_0019")))
            m = m.left(10);
        rows << LogRow{m, q.value(QStringLiteral("id_pre_etiqueta")).toLongLong(),
                       !q.value(QStringLiteral("id_lote_entrada")).isNull(),
                       q.value(QStringLiteral("string_plc")).toString()};
    }
    return rows;
}

// The scan as the reader sends it, without a weight: 000001006 and 0000000336 give
// 0000010060000000336R1012%, 25 characters. The station adds the weight itself, so the logged
// string ends in, for example, 24000g.
QString caixa(const char *produto, const char *preEtiqueta) {
    return QString::fromLatin1(produto) + QString::fromLatin1(preEtiqueta) + QStringLiteral("R1012%");
}

} // namespace

namespace QTest {
// Lets a failed QCOMPARE print the rows. It has to be a specialization in this namespace, and Qt
// Test frees the result with delete[], which fits qstrdup. The reading string is substituted last
// because its "%24000g" would look like a place marker to a later arg().
template <> char *toString(const LogRow &r) {
    return qstrdup(QStringLiteral("{%1, %2, %3, %4}")
                       .arg(r.mensagem)
                       .arg(r.preEtiqueta)
                       .arg(r.comCaixa)
                       .arg(r.plc)
                       .toUtf8()
                       .constData());
}
} // namespace QTest

class TestStationSerial : public QObject {
    Q_OBJECT
private slots:
    // Runs before each data row too, so the SQL of one case does not reach the next.
    void init() { m_db = std::make_unique<TestDatabase>(); }
    void cleanup() { m_db.reset(); }
    void scaleListAndDefaultItem_data();
    void scaleListAndDefaultItem();
    void stationThatCannotBeServed_data();
    void stationThatCannotBeServed();
    void missingReaderIsReportedAndTheRunStarts();
    void allLinesTakeTheUsersSupplier_data();
    void allLinesTakeTheUsersSupplier();
    void scansBecomeRowsAndLabels();
    void networkScaleWeighsTheBox();
    void readerFramingIsDropped();

private:
    std::unique_ptr<TestDatabase> m_db;
};

// sql changes the demo settings, lista is the device list, indice the default's position in it and
// comunicacao the default's way of speaking. In the last row the item added with id 3 comes first
// in the list, which moves the default S from 0 to 1.
void TestStationSerial::scaleListAndDefaultItem_data() {
    QTest::addColumn<QStringList>("sql");
    QTest::addColumn<QStringList>("lista");
    QTest::addColumn<int>("indice");
    QTest::addColumn<QString>("comunicacao");
    QTest::newRow("demo") << QStringList{} << QStringList{"S", "I"} << 0 << "S";
    // 1 - padrao swaps the flags of the two items in one statement, so the default moves from the
    // serial scale to the network one and the list stays as it was.
    QTest::newRow("network default")
        << QStringList{"UPDATE orvex_pcp.parametro_balanca_item SET padrao = 1 - padrao"}
        << QStringList{"S", "I"} << 1 << "I";
    // A port whose item speaks neither way gets no device, but still counts for INDICE.
    QTest::newRow("unknown communication")
        << QStringList{"INSERT INTO orvex_pcp.parametro_balanca_item (id_parametro_balanca_item, "
                       "id_parametro_balanca, id_balanca, descricao, padrao, comunicacao, porta) "
                       "VALUES (3, 1, 1, 'OUTRA', 0, 'X', 'COM1')"}
        << QStringList{"X", "S", "I"} << 1 << "S";
}

// Calls load() directly, without a thread or a device, as the result depends on the database
// alone.
void TestStationSerial::scaleListAndDefaultItem() {
    QFETCH(QStringList, sql);
    QFETCH(QStringList, lista);
    QFETCH(int, indice);
    QFETCH(QString, comunicacao);
    for (const QString &s : sql)
        execute(s);
    SerialStationSetup setup;
    QString erro;
    QVERIFY2(SerialLink::load(linhaSerial(QString()), &setup, &erro), qPrintable(erro));
    QCOMPARE(setup.scaleDevices, lista);
    QCOMPARE(setup.defaultPortIndex, indice);
    QCOMPARE(setup.parametroPeriferico.balancaComunicacao, comunicacao);
}

// Having no default item and having no items at all are reported with the same text, while a
// terminal without a serial port has its own.
void TestStationSerial::stationThatCannotBeServed_data() {
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("erro");
    QTest::newRow("no default scale")
        << "UPDATE orvex_pcp.parametro_balanca_item SET padrao = 0" << SerialLink::NoScales;
    QTest::newRow("no station row") << "DELETE FROM orvex_pcp.parametro_balanca_item"
                                    << SerialLink::NoScales;
    QTest::newRow("terminal without serial port")
        << "UPDATE orvex_pcp.parametro_balanca SET terminal_sem_porta_serial = 1"
        << SerialLink::NoSerialPort;
}

void TestStationSerial::stationThatCannotBeServed() {
    QFETCH(QString, sql);
    QFETCH(QString, erro);
    execute(sql);
    DeviceTestEnvironment env;
    TThreadLeitura thread(linhaSerial(QString()), {}, [](const TEtiqueta &) {});
    QString recebido;
    // The refusal has to come before start(). The thread is not run in this test, so there is
    // nothing to stop afterwards.
    QVERIFY(!thread.VerificarPerifericos(&recebido));
    QCOMPARE(recebido, erro);
}

void TestStationSerial::missingReaderIsReportedAndTheRunStarts() {
    DeviceTestEnvironment env; // COM1 and COM2 name devices that do not exist
    StationState state;
    state.setMonitoring(true);
    QSignalSpy linhas(&state, &StationState::monitorLine);
    TThreadLeitura thread(linhaSerial(QString()), {}, [](const TEtiqueta &) {});
    // Connected before the devices are checked, so that a report made during the check is not
    // lost.
    StationController::connectReports(&thread, &state);
    QString erro;
    QVERIFY2(thread.VerificarPerifericos(&erro), qPrintable(erro));
    thread.start();
    // A monitor line may have something in front of the message, so only its end is compared. The
    // carriage returns in the failure text become blanks first, because each report is expected as
    // a single line.
    const auto relatada = [&](const QString &porta) {
        const QString texto =
            DeviceFailure::portUnavailable(porta).text.replace(QLatin1Char('\r'), QLatin1Char(' '));
        return std::any_of(linhas.begin(), linhas.end(),
                           [&](const QList<QVariant> &l) { return l.first().toString().endsWith(texto); });
    };
    // Both ports must be reported. The waiting macro also runs the event loop, which delivers the
    // signals queued by the reading thread.
    QTRY_VERIFY_WITH_TIMEOUT(relatada(QStringLiteral("COM1")) && relatada(QStringLiteral("COM2")), 20000);
    // Missing devices are reported but do not end the run, in contrast to the settings refused in
    // stationThatCannotBeServed().
    QVERIFY(thread.isRunning());
    thread.DesconectarThread();
    QVERIFY(thread.wait(20000));
    QVERIFY(!thread.faulted());
}

void TestStationSerial::allLinesTakeTheUsersSupplier_data() {
    QTest::addColumn<QString>("sql");
    QTest::addColumn<bool>("aplipack");
    QTest::newRow("aplipack wins") << QString() << true;
    QTest::newRow("torfresma")
        << "UPDATE orvex_pcp.linha_producao SET fornecedor_esteira_automat = NULL WHERE id_linha_producao = 2"
        << false;
}

void TestStationSerial::allLinesTakeTheUsersSupplier() {
    QFETCH(QString, sql);
    QFETCH(bool, aplipack);
    QTcpServer servidor;
    QVERIFY(servidor.listen(QHostAddress::LocalHost));
    // Read before close(), after which the server would report port 0.
    const quint16 porta = servidor.serverPort();
    if (!aplipack)
        servidor.close(); // the station listens there itself
    if (!sql.isEmpty())
        execute(sql);
    // Both lines get the same port, so the endpoint is known whichever of them is chosen.
    execute(QStringLiteral("UPDATE orvex_pcp.linha_producao SET port_automatizacao = %1 "
                           "WHERE id_linha_producao IN (1, 2)")
                .arg(porta));
    StationState st;
    st.setStationName(TestDatabase::station());
    // Called after the SQL above, so that the lines are opened with the changed port and supplier.
    st.openLines();
    CycleSnapshot todas = linhaSerial(QString());
    // Zero selects no single line, which is the case resolveAllLines() is for. It takes the
    // snapshot and the endpoints by pointer, and the thread is then built from both.
    todas.selectedLineId = 0;
    QList<LineEndpoint> linhas;
    StationController::resolveAllLines(st, &todas, &linhas);
    TThreadLeitura thread(todas, linhas, [](const TEtiqueta &) {});
    QString erro;
    QVERIFY2(thread.VerificarPerifericos(&erro), qPrintable(erro));
    // The thread is not started here: VerificarPerifericos() alone must have connected to the
    // server or taken the port for listening.
    if (aplipack)
        QVERIFY(servidor.waitForNewConnection(20000));
    else
        QCOMPARE(thread.linePort(), porta);
}

// Feeds boxes step by step through one running station. The steps depend on their order: the first
// needs a scale that has shown no weight yet, and those without a weight of their own rely on the
// 23.500 typed before.
void TestStationSerial::scansBecomeRowsAndLabels() {
    DeviceTestEnvironment env;
    Simulator leitor(QStringList{QStringLiteral("reader"), QStringLiteral("--stdin")});
    Simulator balanca(QStringList{QStringLiteral("scale"), QStringLiteral("--stdin"),
                                  QStringLiteral("--interval"), QStringLiteral("40")});
    const QString portaLeitor = leitor.device();
    const QString portaBalanca = balanca.device();
    QVERIFY(!portaLeitor.isEmpty() && !portaBalanca.isEmpty());
    // The database names COM1 and COM2; the mapping leads them to the simulators' devices. It has
    // to be in place before the thread looks for its devices.
    env.mapPort(QStringLiteral("COM1"), portaLeitor);
    env.mapPort(QStringLiteral("COM2"), portaBalanca);
    execute(QStringLiteral(
        "UPDATE orvex_pcp.linha_producao SET timeout_pesagem = 700 WHERE id_linha_producao = 4"));

    LoopbackPrinter impressora;
    TThreadLeitura thread(linhaSerial(impressora.endereco()), {}, labelGenerator());
    // Attached before start(), so that no finished box is missed by the count the steps wait on.
    QSignalSpy caixas(&thread, &TThreadLeitura::boxFinished);
    QString erro;
    QVERIFY2(thread.VerificarPerifericos(&erro), qPrintable(erro));
    thread.start();

    // One digit short in the pre-label, 24 characters in place of 25, so it is refused for its
    // length before any weighing.
    const QString curta = caixa("000001006", "000000033");
    const QString c336 = caixa("000001006", "0000000336"), c337 = caixa("000001006", "0000000337");
    const QString c338 = caixa("000001001", "0000000338"), c339 = caixa("000001006", "0000000339");
    const QString c340 = caixa("000001006", "0000000340"), c99999 = caixa("000001006", "0000099999");
    const QString zeros = caixa("000001006", "0000000000");
    const QString estoque = caixa("000001006", "0000440000"); // the line's stock of pre-labels
    const QString letra = caixa("000001006", "00000A0336");
    const QString gerado = QStringLiteral("Gerado Lot");
    // One step: what the scale gets, what the reader scans and the log rows that must be added. A
    // step can hold several scans, each with its own row.
    struct Passo {
        QByteArray balanca; // typed into the scale first: a weight, "u" for oscillating
        QStringList leituras;
        QList<LogRow> linhas;
    };
    // Acquisition errors keep what was read so far; the pre-label comes with a weighed box only.
    const QList<Passo> passos{
        {{}, {c339}, {{errorText(ErrorCode::ERROR_0002).left(10), 0, false, c339}}},
        {"24.000\n", {c336}, {{gerado, 336, true, c336 + QStringLiteral("24000g")}}},
        {"23.500 u\n", {c337}, {{gerado, 337, true, c337 + QStringLiteral("23500g")}}},
        {{},
         {curta},
         {{errorText(ErrorCode::ERROR_0019) + QStringLiteral(": ") + curta, 0, false, SerialLink::ZeroWeight}}},
        {{}, {c99999}, {{errorText(ErrorCode::ERROR_0004).left(10), 0, false, c99999}}},
        {{}, {zeros}, {{errorText(ErrorCode::ERROR_0001).left(10), 0, false, zeros}}},
        // A misread pre-label number is refused as bad input and the station goes on.
        {{}, {letra}, {{errorText(ErrorCode::ERROR_9999).left(10), 0, false, letra}}},
        // The second box is scanned while the first one is still being weighed.
        {{},
         {c338, c340},
         {{gerado, 338, true, c338 + QStringLiteral("23500g")},
          {gerado, 340, true, c340 + QStringLiteral("23500g")}}},
        {{}, {estoque}, {{gerado, 440000, true, estoque + QStringLiteral("23500g")}}},
    };
    // Grows with each step, and the whole log is compared every time, so a step that changed an
    // earlier row would fail too.
    QList<LogRow> esperadas;
    for (const Passo &p : passos) {
        // The weight goes in before the scan, so that the scale can show it by the time the box is
        // weighed. An empty entry leaves the last weight standing.
        if (!p.balanca.isEmpty())
            balanca.type(p.balanca);
        // The scans of a step go out in one write, which is how the second box arrives while the
        // first is still in its weighing window.
        leitor.type((p.leituras.join(QLatin1Char('\n')) + QLatin1Char('\n')).toLatin1());
        esperadas << p.linhas;
        // The log is read as soon as the box is reported, so the station must have written the row
        // before it emits boxFinished.
        QTRY_COMPARE_WITH_TIMEOUT(caixas.count(), int(esperadas.size()), 30000);
        QCOMPARE(linhasGravadas(), esperadas);
    }
    thread.DesconectarThread();
    QVERIFY(thread.wait(20000));
    QVERIFY(!thread.faulted());

    // The weight of each box is what the scale showed last in its window, settled or not.
    DbQuery q;
    // The net weight plus the tare gives back what the scale showed. The inner join leaves out the
    // error rows, which have no lot entry.
    q.exec(QStringLiteral("SELECT pa.id_pre_etiqueta, le.peso + le.tara_total AS bruto, le.numero_caixa "
                          "FROM orvex_pcp.producao_automatica pa "
                          "JOIN orvex_pcp.lote_entrada le ON le.id_lote_entrada = pa.id_lote_entrada "
                          "WHERE pa.id_producao_automatica >= 1000 ORDER BY pa.id_pre_etiqueta"));
    // Gross weights in kilograms by pre-label. A pre-label missing here would be compared with 0
    // and fail.
    const QMap<qint64, double> brutos{{336, 24.0}, {337, 23.5}, {338, 23.5}, {340, 23.5}, {440000, 23.5}};
    const QList<QByteArray> etiquetas = impressora.recebidos();
    int caixasVistas = 0;
    while (q.next()) {
        ++caixasVistas;
        const qint64 pre = q.value(0).toLongLong();
        // Compared as whole grams, 23.5 becoming 23500, so that rounding in the stored or added
        // decimals does not matter.
        QCOMPARE(qRound(q.value(1).toDouble() * 1000), qRound(brutos.value(pre) * 1000));
        const QByteArray numero = q.value(2).toString().toLatin1();
        QVERIFY(!numero.isEmpty());
        // Searched among the received labels and not taken by index, because the query sorts by
        // pre-label while the labels come in printing order.
        QVERIFY2(std::any_of(etiquetas.begin(), etiquetas.end(),
                             [&](const QByteArray &zpl) { return zpl.contains(numero); }),
                 numero.constData());
    }
    // Ten scans give five recorded boxes. The count also keeps an empty query result from passing
    // unnoticed.
    QCOMPARE(caixasVistas, 5);
}

// Same path as a serial scale from the scan on, with the weight arriving over TCP. One box is
// enough to show that the default item decides which scale is used.
void TestStationSerial::networkScaleWeighsTheBox() {
    DeviceTestEnvironment env;
    Simulator leitor(QStringList{QStringLiteral("reader"), QStringLiteral("--stdin")});
    Simulator balanca(QStringList{QStringLiteral("scale-tcp"), QStringLiteral("--port"), QStringLiteral("0"),
                                  QStringLiteral("--weight"), QStringLiteral("24.250"),
                                  QStringLiteral("--interval"), QStringLiteral("40")});
    const QString portaLeitor = leitor.device();
    // The first word is dropped and the rest is split at the colon into address and port. The size
    // check below guards the two at() calls.
    const QStringList onde = balanca.where().section(QLatin1Char(' '), 1).split(QLatin1Char(':'));
    QVERIFY(!portaLeitor.isEmpty() && onde.size() == 2);
    env.mapPort(QStringLiteral("COM1"), portaLeitor);
    // The demo's second item, a network scale cut ten characters after STX, becomes the default.
    DbQuery u;
    // Swaps the default and writes the simulator's address in one statement. Its port is chosen at
    // run time, so it cannot be part of the demo data.
    u.prepare(QStringLiteral("UPDATE orvex_pcp.parametro_balanca_item SET padrao = 1 - padrao, ip = :ip, "
                             "ip_porta = :porta WHERE id_parametro_balanca_item IN (1, 2)"));
    u.bind(QStringLiteral("ip"), onde.at(0));
    u.bind(QStringLiteral("porta"), onde.at(1).toInt());
    u.exec();
    execute(QStringLiteral(
        "UPDATE orvex_pcp.linha_producao SET timeout_pesagem = 700 WHERE id_linha_producao = 4"));

    TThreadLeitura thread(linhaSerial(QString()), {}, [](const TEtiqueta &) {});
    QSignalSpy caixas(&thread, &TThreadLeitura::boxFinished);
    QString erro;
    QVERIFY2(thread.VerificarPerifericos(&erro), qPrintable(erro));
    thread.start();
    const QString c336 = caixa("000001006", "0000000336");
    leitor.type((c336 + QLatin1Char('\n')).toLatin1());
    QTRY_COMPARE_WITH_TIMEOUT(caixas.count(), 1, 30000);
    // The simulator's fixed 24.250 must show up as 24250g behind the scanned text.
    const QList<LogRow> esperada{{QStringLiteral("Gerado Lot"), 336, true, c336 + QStringLiteral("24250g")}};
    QCOMPARE(linhasGravadas(), esperada);
    thread.DesconectarThread();
    QVERIFY(thread.wait(20000));
}

// The reader's packets through the serial link the station runs: the framing around a scan goes,
// what lies between stays. Scans of the wrong length keep the text read in their error row.
void TestStationSerial::readerFramingIsDropped() {
    DeviceTestEnvironment env;
    Simulator leitor(QStringList{QStringLiteral("reader"), QStringLiteral("--stdin")});
    const QString portaLeitor = leitor.device();
    QVERIFY(!portaLeitor.isEmpty());
    env.mapPort(QStringLiteral("COM1"), portaLeitor);
    // No scale is mapped here. The scans are refused for their length, so the run does not depend
    // on a weight.
    TThreadLeitura thread(linhaSerial(QString()), {}, [](const TEtiqueta &) {});
    QSignalSpy caixas(&thread, &TThreadLeitura::boxFinished);
    QString erro;
    QVERIFY2(thread.VerificarPerifericos(&erro), qPrintable(erro));
    thread.start();
    // Typed with the simulator's escapes; the reader ends each scan with CR LF.
    const QList<std::pair<QByteArray, QString>> scans{
        {"\\x02"
         "0001234567\\x03",
         QStringLiteral("0001234567")},
        {"\\x00 0001234567", QStringLiteral("0001234567")},
        {"\\t000 1234", QStringLiteral("000 1234")},
    };
    QList<LogRow> esperadas;
    for (const auto &[digitado, lido] : scans) {
        leitor.type(digitado + '\n');
        // linhasGravadas() keeps ERROR_0019 messages whole, which makes the text behind the code
        // comparable. "0001234567" has 10 characters where a box has 25, so nothing is weighed and
        // the reading string is the zero weight.
        esperadas << LogRow{errorText(ErrorCode::ERROR_0019) + QStringLiteral(": ") + lido, 0, false,
                            SerialLink::ZeroWeight};
        // Waits for each scan before the next is typed, so a wrong text can be traced to its own
        // scan.
        QTRY_COMPARE_WITH_TIMEOUT(caixas.count(), int(esperadas.size()), 30000);
        QCOMPARE(linhasGravadas(), esperadas);
    }
    thread.DesconectarThread();
    QVERIFY(thread.wait(20000));
}

QTEST_GUILESS_MAIN(TestStationSerial)
#include "tst_station_serial.moc"
