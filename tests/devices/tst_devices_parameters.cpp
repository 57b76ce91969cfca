/*
 * Checks how a station's peripheral record is loaded from the database, and how the scale's serial
 * port is detected and written back. Each test body builds its own TestDatabase and changes rows
 * with SQL before the load that should see them. Tests that open ports also map COM names to
 * pseudo-terminals, while the names left alone lead to devices that do not exist. Detection is
 * then judged by its returned failure, by the port it leaves behind and by the column read
 * straight from the table.
 */
#include "DeviceTestEnvironment.h"

#include "devices/Rotinas.h"
#include "devices/U_RotinaBalanca.h"
#include "linesim/PseudoTerminal.h"
#include "linesim/ScaleFrame.h"
#include "module/AppError.h"
#include "module/DbQuery.h"
#include "tests/support/TestDatabase.h"

#include <QSignalSpy>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

constexpr int Empresa = 1;
// The demo station: reader on COM1, serial scale item 1 on COM2, network scale item 2.
constexpr int ItemSerial = 1;
// Passing 0 in place of an item id asks for the station's default item, which in the demo data is
// item 1.
constexpr int ItemRede = 2;

// Reads the column itself and not the loaded record, because the loader puts the station's port in
// place of a missing item port and would hide what is stored. No row gives an empty string.
QString portaDoItem(int item) {
    DbQuery q;
    q.prepare(
        QStringLiteral("SELECT porta FROM orvex_pcp.parametro_balanca_item WHERE id_parametro_balanca_item = "
                       "CAST(:item AS integer)"));
    q.bind(QStringLiteral("item"), item);
    q.exec();
    return q.next() ? q.value(QStringLiteral("porta")).toString() : QString();
}

// A scale that talks all the time, from a thread of its own, so that it keeps talking while
// the station's probe blocks the test's thread.
class TalkingScale {
public:
    // The thread keeps a reference to the pseudo-terminal but its own copy of the frame, so the
    // terminal must outlive this object. The tests declare the terminal first, which makes it the
    // last to be destroyed.
    TalkingScale(linesim::PseudoTerminal &pty, const QByteArray &frame)
        : m_thread([this, &pty, frame] {
              while (!m_stop) {
                  pty.write(frame);
                  // The pause keeps the loop from spinning. The flag is read once a round, so the
                  // destructor waits for about one write and one pause.
                  std::this_thread::sleep_for(std::chrono::milliseconds(5));
              }
          }) {}
    // The flag must be set before the join, or the join would never return. Without the join,
    // destroying a running std::thread would end the program.
    ~TalkingScale() {
        m_stop = true;
        m_thread.join();
    }
    TalkingScale(const TalkingScale &) = delete;
    TalkingScale &operator=(const TalkingScale &) = delete;

private:
    // Must stay declared before the thread: members are initialised in this order, and the thread
    // reads the flag as soon as it starts.
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// What the station copies into its decoder for a generic scale.
void configurarDecodificador(TBalanca &b, const TParametrizacaoPeriferico &p) {
    // The record's numbers are narrowed to 16 bits for the decoder, so they must stay within
    // 32767; the demo's positions and sizes are far below that.
    b.setPosicaoCaracterEstabilizacao(qint16(p.PosicoesInicioEstab));
    b.setCaracterPesoEstavel(p.CaracterEstab);
    b.setPosicaoInicioPeso(qint16(p.PosicoesInicioPeso));
    b.setTamanhoPeso(qint16(p.TamanhoString));
    b.setCasasDecimaisPeso(qint16(p.NumeroDecimais));
    b.setUtilizaEstabilizacaoBalanca(qint16(p.UtilizaEstabilizacaoBalanca));
    b.setQuantidadeVerificacoesPeso(qint16(p.QuantidadeVerificacaoPeso));
    // Only the value 1 turns the protocol on; 0 and every other number leave it off.
    b.setUtilizaProtocoloPrt1(p.protocoloBalancaPrix == 1);
    b.setTamanhoBuffer(qint16(p.TamanhoBuffer));
    b.setCaracterInicioString(p.CaracterInicio);
}

} // namespace

class TestDeviceParameters : public QObject {
    Q_OBJECT
private slots:
    void loadsTheDemoStation();
    void loadsTheNetworkItem();
    void stationWithoutItemsTakesItsOwnValues();
    void noRowGivesTheNoRowValues_data();
    void noRowGivesTheNoRowValues();
    void nullAndOddColumns();
    void twoDefaultItemsTheFirstWins();
    void textWhereANumberBelongsFails();
    void demoStationDevicesOpenAndDecode();
    void detectionFindsTheScaleOnAnotherPortAndStoresIt();
    void detectionOnTheCurrentPortStoresNothing();
    void detectionWithoutAnswerWarnsAndEndsOnTheLastName();
    void detectionOnlyWhenAskedFor();
    void storingABlankPortDoesNothing();
};

void TestDeviceParameters::loadsTheDemoStation() {
    TestDatabase db;
    const TParametrizacaoPeriferico p = CarregarParametrizacaoPeriferico(Empresa, TestDatabase::station(), 0);
    QVERIFY(p.Parametrizado);
    QCOMPARE(p.Balanca, QStringLiteral("GENERICO SERIAL"));
    QCOMPARE(p.TipoRotinaBalanca, QStringLiteral("G"));
    QCOMPARE(p.PortaComunicacao, QStringLiteral("COM2"));
    QCOMPARE(p.TempoEspera, 50);
    QCOMPARE(p.CaracterEstab, QStringLiteral("E"));
    QCOMPARE(p.CaracterOsc, QStringLiteral("O"));
    QCOMPARE(p.UtilizaEstabilizacaoBalanca, 1);
    QCOMPARE(p.TamanhoBuffer, 0);
    QCOMPARE(p.TamanhoString, 7);
    QCOMPARE(p.NumeroDecimais, 3);
    // 2 and 13 are the codes of STX and CR, the bytes around a frame.
    // demoStationDevicesOpenAndDecode builds its splitter's start and stop strings from these two
    // fields.
    QCOMPARE(p.CaracterInicio, 2);
    QCOMPARE(p.CaracterFim, 13);
    QCOMPARE(p.PosicoesInicioPeso, 3);
    QCOMPARE(p.PosicoesInicioEstab, 1);
    QCOMPARE(p.QuantidadeVerificacaoPeso, 3);
    QCOMPARE(p.BitsSegundos, 9600);
    QCOMPARE(p.BitsDados, 8);
    // Stop bits are a floating-point number because one and a half is a valid setting, as
    // nullAndOddColumns loads for the reader.
    QCOMPARE(p.BitsParada, 1.0);
    QCOMPARE(p.Paridade, ppNenhum);
    QCOMPARE(p.ControleFluxo, cfNenhum);
    QCOMPARE(p.PortaComunicacaoLeitor, QStringLiteral("COM1"));
    QCOMPARE(p.TipoLeitor, QStringLiteral("S"));
    QCOMPARE(p.StringInicioLeitor, QString());
    QCOMPARE(p.StringFimLeitor, QStringLiteral("\n"));
    QCOMPARE(p.BitsSegundosLeitor, 9600);
    QCOMPARE(p.ParidadeLeitor, ppNenhum);
    QCOMPARE(p.FormaEnvioPeso, 0);
    // Space, not none, although the first reader has none. A null parity column also loads as
    // space, as nullAndOddColumns shows for the scale.
    QCOMPARE(p.ParidadeLeitor2, ppEspaco);
    QCOMPARE(p.ControleFluxoLeitor2, cfNenhum);
    QCOMPARE(p.portaImpressora1, QStringLiteral("tcp://127.0.0.1:9100"));
    QCOMPARE(p.balancaComunicacao, QStringLiteral("S"));
    // The field is 16 bits wide, so the literal is cast to give QCOMPARE the same type on both
    // sides.
    QCOMPARE(p.protocoloBalancaPrix, qint16(0));
    QCOMPARE(p.detectar_porta_serial, qint16(0));
    QCOMPARE(p.TerminalSemPortaSerial, 0);
    QCOMPARE(p.id_parametro_balanca_item.toDouble(), 1.0);
    QCOMPARE(p.id_parametro_balanca.toDouble(), 1.0);
}

void TestDeviceParameters::loadsTheNetworkItem() {
    TestDatabase db;
    // Naming an item overrides the default choice: with 0 the same station would give item 1 and
    // its serial settings.
    const TParametrizacaoPeriferico p =
        CarregarParametrizacaoPeriferico(Empresa, TestDatabase::station(), ItemRede);
    QVERIFY(p.Parametrizado);
    QCOMPARE(p.Balanca, QStringLiteral("GENERICO TCP"));
    QCOMPARE(p.balancaComunicacao, QStringLiteral("I"));
    QCOMPARE(p.balancaIP, QStringLiteral("127.0.0.1"));
    QCOMPARE(p.balancaIpPorta, 9200);
    QCOMPARE(p.TamanhoBuffer, 10);
    QCOMPARE(p.PortaComunicacao, QStringLiteral("COM2")); // the item has none: the station's
    QCOMPARE(p.IntervaloPeso, 1);
    QCOMPARE(p.id_parametro_balanca_item.toDouble(), 2.0);
}

void TestDeviceParameters::stationWithoutItemsTakesItsOwnValues() {
    TestDatabase db;
    // With its items gone, the station's own row is the only source left. The record still counts
    // as parametrised, and item id 0 with an empty communication type tells that no item stands
    // behind it.
    execute(QStringLiteral("DELETE FROM orvex_pcp.parametro_balanca_item"));
    const TParametrizacaoPeriferico p = CarregarParametrizacaoPeriferico(Empresa, TestDatabase::station(), 0);
    QVERIFY(p.Parametrizado);
    QCOMPARE(p.TipoRotinaBalanca, QStringLiteral("G"));
    QCOMPARE(p.Balanca, QStringLiteral("GENERICO SERIAL"));
    QCOMPARE(p.TamanhoBuffer, 0);
    QCOMPARE(p.balancaComunicacao, QString());
    QCOMPARE(p.PortaComunicacao, QStringLiteral("COM2"));
    QCOMPARE(p.TamanhoString, 7);
    QCOMPARE(p.id_parametro_balanca_item.toDouble(), 0.0);
}

// Qt Test calls this first and then runs the test once for each row. The rows break one part of
// the lookup each: the item id, the company and the station name.
void TestDeviceParameters::noRowGivesTheNoRowValues_data() {
    QTest::addColumn<int>("empresa");
    QTest::addColumn<QString>("estacao");
    QTest::addColumn<int>("item");
    QTest::newRow("item of no station") << Empresa << TestDatabase::station() << 999;
    QTest::newRow("another company") << 2 << TestDatabase::station() << ItemSerial;
    // Item 0 asks for the default, so it is the station name alone that finds nothing here.
    QTest::newRow("another station") << Empresa << QStringLiteral("OUTRA_ESTACAO") << 0;
}

void TestDeviceParameters::noRowGivesTheNoRowValues() {
    QFETCH(int, empresa);
    QFETCH(QString, estacao);
    QFETCH(int, item);
    TestDatabase db;
    // An item of another station must not be found through this one.
    execute(QStringLiteral(
        "INSERT INTO orvex_pcp.parametro_balanca (id_parametro_balanca, codigo_empresa, estacao) "
        "VALUES (50, 1, 'OUTRA_ESTACAO_2')"));
    // Item 2 now exists but belongs to station row 50, a different case from id 999, which belongs
    // to nobody. The station row goes in first so that the item has something to point to.
    execute(QStringLiteral("UPDATE orvex_pcp.parametro_balanca_item SET id_parametro_balanca = 50 "
                           "WHERE id_parametro_balanca_item = 2"));
    const TParametrizacaoPeriferico p = CarregarParametrizacaoPeriferico(empresa, estacao, item);
    QVERIFY(!p.Parametrizado);
    // Without a row the stabilisation flags come out as 1, while a null column in a row that is
    // found gives 0, as nullAndOddColumns checks. The two cases must not be merged.
    QCOMPARE(p.UtilizaEstabilizacaoBalanca, 1);
    QCOMPARE(p.UtilizaEstabilizacaoBalancao, 1);
    QCOMPARE(p.id_parametro_balanca_item.toDouble(), 0.0);
    QCOMPARE(p.id_parametro_balanca.toDouble(), 0.0);
    QCOMPARE(p.PortaComunicacao, QString());
    QCOMPARE(p.BitsSegundos, 0);
    QCOMPARE(p.Paridade, ppNenhum);
    // Asks through the demo station for the item that was moved away. Finding it by id alone would
    // hand this station another one's scale.
    QVERIFY(!CarregarParametrizacaoPeriferico(Empresa, TestDatabase::station(), ItemRede).Parametrizado);
}

void TestDeviceParameters::nullAndOddColumns() {
    TestDatabase db;
    execute(QStringLiteral(
        "UPDATE orvex_pcp.parametro_balanca SET porta_leitor = 'com3', paridade = NULL, controle_fluxo = "
        "NULL, "
        "caracter_estab = 'ST', paridade_leitor = 'ímpar', controle_fluxo_leitor = 'software', "
        "porta_leitor_2 = 'çom4', porta_leitor_ph = '/dev/serial/by-id/Leitor-PH', "
        "utiliza_estabilizacao_balanca = NULL, bits_parada_leitor = 1.5, equip_clas_paridade = 'Marca', "
        "equip_clas_controle_fluxo = 'Hardware', equip_clas_bits_parada = 2, usa_spool_impressao_etiqueta = "
        "1"));
    const TParametrizacaoPeriferico p = CarregarParametrizacaoPeriferico(Empresa, TestDatabase::station(), 0);
    QVERIFY(p.Parametrizado);
    // Port names are put in capitals, so 'com3' loads as COM3.
    QCOMPARE(p.PortaComunicacaoLeitor, QStringLiteral("COM3"));
    // The capitals must cover letters outside ASCII too, which SQLite's built-in upper() leaves
    // unchanged.
    QCOMPARE(p.PortaComunicacaoLeitor2, QStringLiteral("ÇOM4"));
    // A device path keeps its case, since Linux paths are case-sensitive and a capitalised one
    // would name no device.
    QCOMPARE(p.PortaComunicacaoLeitorPH, QStringLiteral("/dev/serial/by-id/Leitor-PH"));
    // The two nulls differ: a null parity gives space, a null flow control gives none.
    QCOMPARE(p.Paridade, ppEspaco);
    QCOMPARE(p.ControleFluxo, cfNenhum);
    // Only the first character is kept, so 'ST' becomes "S".
    QCOMPARE(p.CaracterEstab, QStringLiteral("S"));
    QCOMPARE(p.ParidadeLeitor, ppImpar);
    QCOMPARE(p.ControleFluxoLeitor, cfSoftware);
    QCOMPARE(p.UtilizaEstabilizacaoBalanca, 0);
    QCOMPARE(p.BitsParadaLeitor, 1.5);
    QCOMPARE(p.EquipClasParidade, ppMarca);
    QCOMPARE(p.EquipClasControleFluxo, cfHardware);
    QCOMPARE(p.EquipClasBitsParada, 2.0);
    QVERIFY(p.UsaSpoolImpressaoEtiqueta);
    QVERIFY(!p.ArmazenaBuffer);
}

void TestDeviceParameters::twoDefaultItemsTheFirstWins() {
    TestDatabase db;
    // This marks both demo items as default, so a lookup with 0 has two candidates. The
    // communication type confirms the choice: item 1 has "S" where item 2 has "I".
    execute(QStringLiteral("UPDATE orvex_pcp.parametro_balanca_item SET padrao = 1"));
    const TParametrizacaoPeriferico p = CarregarParametrizacaoPeriferico(Empresa, TestDatabase::station(), 0);
    QCOMPARE(p.id_parametro_balanca_item.toDouble(), 1.0);
    QCOMPARE(p.balancaComunicacao, QStringLiteral("S"));
}

void TestDeviceParameters::textWhereANumberBelongsFails() {
    TestDatabase db;
    // SQLite stores text in a number column, so the bad value can reach the loader. A server with
    // strict column types would already refuse the UPDATE, and the loader would never be tried.
    if (db.engine() != Engine::Sqlite)
        QSKIP("the server's column types keep text out of number columns");
    execute(QStringLiteral("UPDATE orvex_pcp.parametro_balanca SET bits_parada = 'um e meio'"));
    // Text must stop the load with an error and not pass quietly as zero stop bits.
    QVERIFY_THROWS_EXCEPTION(AppError, CarregarParametrizacaoPeriferico(Empresa, TestDatabase::station(), 0));
}

void TestDeviceParameters::demoStationDevicesOpenAndDecode() {
    TestDatabase db;
    DeviceTestEnvironment env;
    linesim::PseudoTerminal leitor;
    linesim::PseudoTerminal balanca;
    QVERIFY(leitor.open());
    QVERIFY(balanca.open());
    // The terminals have to be open before they are mapped, because the device path comes from the
    // opened terminal.
    env.mapPort(QStringLiteral("COM1"), leitor.devicePath());
    env.mapPort(QStringLiteral("COM2"), balanca.devicePath());

    const TParametrizacaoPeriferico p = CarregarParametrizacaoPeriferico(Empresa, TestDatabase::station(), 0);
    SerialPort portaLeitor;
    PacketSplitter pacoteLeitor;
    QVERIFY(AbrirPortaLeitor(&portaLeitor, &pacoteLeitor, p));
    SerialPort portaBalanca;
    PacketSplitter pacoteBalanca;
    pacoteBalanca.setDevice(&portaBalanca);
    // The record holds character codes, so each becomes a one-character string: 2 gives "\x02" and
    // 13 gives "\r".
    pacoteBalanca.setStartString(QString(QChar(p.CaracterInicio)));
    pacoteBalanca.setStopString(QString(QChar(p.CaracterFim)));
    QVERIFY(AbrirPortaBalanca(&portaBalanca, p));
    QCOMPARE(portaBalanca.baudRate(), 9600);
    QCOMPARE(portaLeitor.port(), QStringLiteral("COM1"));

    // Both spies are in place before anything is written, so no packet can pass uncounted.
    QSignalSpy codigos(&pacoteLeitor, &PacketSplitter::packet);
    QSignalSpy textos(&pacoteBalanca, &PacketSplitter::packet);
    QVERIFY(leitor.write("000000000000000000301\n"));
    linesim::ScaleFrame quadro;
    QVERIFY(balanca.write(quadro.text(20.512, true)));
    QTRY_COMPARE(codigos.size(), 1);
    QTRY_COMPARE(textos.size(), 1);
    QCOMPARE(codigos.first().first().toString(), QStringLiteral("000000000000000000301"));

    TBalanca decodificador;
    // The decoder is set up from the loaded record alone, so this shows that the demo row's
    // positions and sizes fit the simulator's default frame.
    configurarDecodificador(decodificador, p);
    decodificador.processarString(textos.first().first().toString().trimmed());
    QCOMPARE(double(decodificador.Peso()), 20.512);
    QVERIFY(decodificador.PesoEstavel());
}

void TestDeviceParameters::detectionFindsTheScaleOnAnotherPortAndStoresIt() {
    TestDatabase db;
    DeviceTestEnvironment env;
    execute(QStringLiteral(
        "UPDATE orvex_pcp.parametro_balanca_item SET detectar_porta_serial = 1, porta = 'COM3' "
        "WHERE id_parametro_balanca_item = 1"));
    // The silent terminal opens like any other port, so detection has to judge by what arrives and
    // not by whether the opening works.
    linesim::PseudoTerminal calada;
    linesim::PseudoTerminal falante;
    QVERIFY(calada.open());
    QVERIFY(falante.open());
    env.mapPort(QStringLiteral("COM3"), calada.devicePath());
    env.mapPort(QStringLiteral("COM7"), falante.devicePath());
    // The frames must already be flowing when detection starts, because the probe blocks this
    // thread.
    const TalkingScale escala(falante, linesim::ScaleFrame().text(20.512, true));

    TParametrizacaoPeriferico p =
        CarregarParametrizacaoPeriferico(Empresa, TestDatabase::station(), ItemSerial);
    QCOMPARE(p.PortaComunicacao, QStringLiteral("COM3"));
    SerialPort porta;
    QVERIFY(AbrirPortaBalanca(&porta, p));
    // What comes back is a failure, so false means that the search succeeded.
    QVERIFY(!DetectarPortaBalanca(p, &porta));

    QCOMPARE(porta.port(), QStringLiteral("COM7"));
    QVERIFY(porta.isOpen());
    QCOMPARE(portaDoItem(ItemSerial), QStringLiteral("COM7"));
    // A fresh load proves that the next start would go straight to COM7.
    QCOMPARE(CarregarParametrizacaoPeriferico(Empresa, TestDatabase::station(), ItemSerial).PortaComunicacao,
             QStringLiteral("COM7"));
}

void TestDeviceParameters::detectionOnTheCurrentPortStoresNothing() {
    TestDatabase db;
    DeviceTestEnvironment env;
    execute(QStringLiteral("UPDATE orvex_pcp.parametro_balanca_item SET detectar_porta_serial = 1 "
                           "WHERE id_parametro_balanca_item = 1"));
    linesim::PseudoTerminal falante;
    QVERIFY(falante.open());
    // COM2 is the port the demo item already names, so the scale answers where the station is and
    // no new port has to be kept.
    env.mapPort(QStringLiteral("COM2"), falante.devicePath());
    const TalkingScale escala(falante, linesim::ScaleFrame().text(20.512, true));

    const TParametrizacaoPeriferico p =
        CarregarParametrizacaoPeriferico(Empresa, TestDatabase::station(), ItemSerial);
    SerialPort porta;
    QVERIFY(AbrirPortaBalanca(&porta, p));
    // The stored port is changed behind the station's back: only a store would put COM2 back.
    execute(QStringLiteral("UPDATE orvex_pcp.parametro_balanca_item SET porta = 'COM9' "
                           "WHERE id_parametro_balanca_item = 1"));
    QVERIFY(!DetectarPortaBalanca(p, &porta));
    QCOMPARE(porta.port(), QStringLiteral("COM2"));
    QVERIFY(porta.isOpen());
    QCOMPARE(portaDoItem(ItemSerial), QStringLiteral("COM9"));
}

void TestDeviceParameters::detectionWithoutAnswerWarnsAndEndsOnTheLastName() {
    TestDatabase db;
    DeviceTestEnvironment env;
    execute(QStringLiteral("UPDATE orvex_pcp.parametro_balanca_item SET detectar_porta_serial = 1 "
                           "WHERE id_parametro_balanca_item = 1"));
    linesim::PseudoTerminal calada;
    QVERIFY(calada.open());
    // COM2 opens but stays silent, and the other nineteen names have no device, so no port can
    // answer.
    env.mapPort(QStringLiteral("COM2"), calada.devicePath());

    const TParametrizacaoPeriferico p =
        CarregarParametrizacaoPeriferico(Empresa, TestDatabase::station(), ItemSerial);
    SerialPort porta;
    QVERIFY(AbrirPortaBalanca(&porta, p));
    const DeviceFailure falha = DetectarPortaBalanca(p, &porta);
    QCOMPARE(falha.kind, DeviceFailure::Kind::ScaleNotFound);
    QCOMPARE(falha.title(), QStringLiteral("Aviso"));
    // The port is left on the last name tried, and closed because COM20 has no device. A caller
    // must not expect it back on COM2.
    QCOMPARE(porta.port(), QStringLiteral("COM20"));
    QVERIFY(!porta.isOpen());
    // A search that finds nothing leaves the stored port alone, so the setting survives a scale
    // that is merely switched off.
    QCOMPARE(portaDoItem(ItemSerial), QStringLiteral("COM2"));
}

void TestDeviceParameters::detectionOnlyWhenAskedFor() {
    TestDatabase db;
    DeviceTestEnvironment env;
    linesim::PseudoTerminal falante;
    QVERIFY(falante.open());
    env.mapPort(QStringLiteral("COM5"), falante.devicePath());
    // A scale is ready to be found on COM5, so a search run by mistake would show in the open port
    // and in the stored name.
    const TalkingScale escala(falante, linesim::ScaleFrame().text(1, true));

    const TParametrizacaoPeriferico p =
        CarregarParametrizacaoPeriferico(Empresa, TestDatabase::station(), ItemSerial);
    QCOMPARE(p.detectar_porta_serial, qint16(0));
    SerialPort porta;
    // Not searching is no failure, so callers may call this without checking the setting first.
    QVERIFY(!DetectarPortaBalanca(p, &porta));
    QVERIFY(!porta.isOpen());
    QCOMPARE(portaDoItem(ItemSerial), QStringLiteral("COM2"));
}

void TestDeviceParameters::storingABlankPortDoesNothing() {
    TestDatabase db;
    const TParametrizacaoPeriferico p =
        CarregarParametrizacaoPeriferico(Empresa, TestDatabase::station(), ItemSerial);
    // A name of nothing but spaces is ignored, while " COM11 " is stored without its spaces.
    GravarPortaSerialBalanca(p, QStringLiteral("   "));
    QCOMPARE(portaDoItem(ItemSerial), QStringLiteral("COM2"));
    GravarPortaSerialBalanca(p, QStringLiteral(" COM11 "));
    QCOMPARE(portaDoItem(ItemSerial), QStringLiteral("COM11"));
}

// Gives the tests a QCoreApplication, whose event loop the ports and spies need, without asking
// for a display.
QTEST_GUILESS_MAIN(TestDeviceParameters)
#include "tst_devices_parameters.moc"
