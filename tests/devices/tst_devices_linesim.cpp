/*
 * Starts the line simulator as a separate process and runs the station's port, packet and decoding
 * code against it, once as a reader and twice as a scale. The simulator's first printed line must
 * be read before anything is opened, because it tells the device path or TCP address to use. Data
 * then travels through the event loop into a packet splitter or TCP client, and for scales on to
 * the decoder, so checks on arriving data poll instead of reading once.
 */
#include "DeviceTestEnvironment.h"
#include "LineSimulator.h"

#include "devices/Rotinas.h"
#include "devices/U_RotinaBalanca.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>

namespace {

// One record serves both openings, so scale and reader fields get the same port, rate and bits.
// The TCP test passes an empty port and fills in the address itself.
TParametrizacaoPeriferico demo(const QString &porta) {
    TParametrizacaoPeriferico p;
    p.Parametrizado = true;
    p.PortaComunicacao = p.PortaComunicacaoLeitor = porta;
    p.BitsSegundos = p.BitsSegundosLeitor = 9600;
    p.BitsDados = p.BitsDadosLeitor = 8;
    p.BitsParada = p.BitsParadaLeitor = 1;
    p.StringFimLeitor = QStringLiteral("\n");
    return p;
}

// The demo scale's frame layout: E or O at 1, seven weight characters from 3, three decimals.
void configurarDemo(TBalanca &b) {
    // Positions count from 1, after the start byte: in "E 020.512" the E is at 1 and "020.512"
    // fills 3 to 9.
    b.setPosicaoCaracterEstabilizacao(1);
    b.setCaracterPesoEstavel(QStringLiteral("E"));
    b.setPosicaoInicioPeso(3);
    b.setTamanhoPeso(7);
    b.setCasasDecimaisPeso(3);
    b.setUtilizaEstabilizacaoBalanca(1);
    b.setCaracterInicioString(2);
}

} // namespace

class TestLineSimulator : public QObject {
    Q_OBJECT
private slots:
    void readerSendsWhatIsTyped();
    void scaleSendsItsWeightAndTakesANewOne();
    void scaleOverTcp();
};

void TestLineSimulator::readerSendsWhatIsTyped() {
    DeviceTestEnvironment env;
    Simulator leitor(QStringList{QStringLiteral("reader")});
    const QString onde = leitor.where();
    QVERIFY2(onde.startsWith(QStringLiteral("device: /dev/")), qPrintable(onde));
    // The path is the part after the first space: "device: /dev/pts/4" gives "/dev/pts/4".
    env.mapPort(QStringLiteral("COM1"), onde.section(QLatin1Char(' '), 1));

    SerialPort porta;
    PacketSplitter pacote;
    QVERIFY(AbrirPortaLeitor(&porta, &pacote, demo(QStringLiteral("COM1"))));
    QSignalSpy codigos(&pacote, &PacketSplitter::packet);
    leitor.type("000000000000000000301\n");
    QTRY_COMPARE(codigos.size(), 1);
    // The station trims what the reader's packet carries besides the code.
    QCOMPARE(codigos.first().first().toString().trimmed(), QStringLiteral("000000000000000000301"));
}

void TestLineSimulator::scaleSendsItsWeightAndTakesANewOne() {
    DeviceTestEnvironment env;
    Simulator balanca(QStringList{QStringLiteral("scale"), QStringLiteral("--weight"),
                                  QStringLiteral("20.512"), QStringLiteral("--interval"),
                                  QStringLiteral("20"), QStringLiteral("--stdin")});
    const QString onde = balanca.where();
    QVERIFY2(onde.startsWith(QStringLiteral("device: /dev/")), qPrintable(onde));
    env.mapPort(QStringLiteral("COM2"), onde.section(QLatin1Char(' '), 1));

    SerialPort porta;
    PacketSplitter pacote;
    // Opening a scale takes no splitter, unlike opening a reader, so the test attaches one itself,
    // before the port opens and frames start coming.
    pacote.setDevice(&porta);
    pacote.setStartString(QStringLiteral("\x02"));
    pacote.setStopString(QStringLiteral("\r"));
    TBalanca decodificador;
    configurarDemo(decodificador);
    connect(&pacote, &PacketSplitter::packet, this,
            [&](const QString &texto) { decodificador.processarString(texto.trimmed()); });
    QVERIFY(AbrirPortaBalanca(&porta, demo(QStringLiteral("COM2"))));
    QTRY_COMPARE(double(decodificador.Peso()), 20.512);
    QVERIFY(decodificador.PesoEstavel());

    // The "u" makes the new weight unstable. Weight and state come in the same frame, so once
    // 18.75 shows, the state can be read without polling.
    balanca.type("18.75 u\n");
    QTRY_COMPARE(double(decodificador.Peso()), 18.75);
    QVERIFY(!decodificador.PesoEstavel());

    // The simulator ended is a cable pulled out: the port closes and says so once.
    QSignalSpy perdida(&porta, &SerialPort::portLost);
    balanca.kill();
    QTRY_VERIFY(!porta.isOpen());
    QCOMPARE(perdida.size(), 1);
}

void TestLineSimulator::scaleOverTcp() {
    DeviceTestEnvironment env;
    Simulator balanca(QStringList{QStringLiteral("scale-tcp"), QStringLiteral("--port"), QStringLiteral("0"),
                                  QStringLiteral("--weight"), QStringLiteral("7.25"),
                                  QStringLiteral("--interval"), QStringLiteral("20")});
    const QString onde = balanca.where();
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral(R"(^listening: (\S+):(\d+)$)")).match(onde);
    QVERIFY2(m.hasMatch(), qPrintable(onde));

    TParametrizacaoPeriferico p = demo(QString());
    p.balancaIP = m.captured(1);
    p.balancaIpPorta = m.captured(2).toInt();
    TcpClient cliente;
    TBalanca decodificador;
    configurarDemo(decodificador);
    decodificador.setTamanhoBuffer(10);
    connect(&cliente, &TcpClient::textReceived, this, [&](const QString &pedaco) {
        // TCP keeps no frame boundaries, so a chunk may hold part of a frame. An empty result is
        // skipped and the decoder waits for a later chunk.
        const QString quadro = decodificador.geraStringLeitura(pedaco);
        if (!quadro.isEmpty())
            decodificador.processarString(quadro);
    });
    // A false result is expected here: the call only starts the connection, and the next check
    // tells whether it came up.
    QVERIFY(!AbrirPortaBalanca(&cliente, p));
    QVERIFY(VerificarConexaoSocket(&cliente));
    QTRY_COMPARE(double(decodificador.Peso()), 7.25);
    QVERIFY(decodificador.PesoEstavel());
}

QTEST_GUILESS_MAIN(TestLineSimulator)
#include "tst_devices_linesim.moc"
