/*
 * Checks that the station's routines for opening, closing and checking devices leave them in the
 * state the parameters ask for. Serial tests map a COM name to a pseudo-terminal, open it by that
 * name and compare the result, the port object and, for line settings, what the kernel holds. TCP
 * tests use a local server and two steps, one that starts the connection and one that checks it. A
 * result can be false and still carry no failure, so the two are tested apart. The test
 * environment is created before any port, because closing a port writes PORT.INI into the work
 * folder.
 */
#include "DeviceTestEnvironment.h"

#include "devices/PortSettings.h"
#include "devices/Rotinas.h"
#include "linesim/PseudoTerminal.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QThread>
#include <QtTest>

#include <asm/termbits.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// What the kernel holds for a port. Pseudo-terminals keep the speed, the stop bits, the
// parity kind and the flow control, but always report eight data bits and no parity check.
struct KernelLine {
    unsigned speed = 0;
    bool twoStopBits = false;
    bool oddParity = false;
    bool markOrSpace = false;
    bool hardwareFlow = false;
    bool softwareFlow = false;
};

KernelLine kernelLine(const QSerialPort &port) {
    // termios2 gives the speed as a plain number, so rates without a B constant, such as 256000,
    // can be read back too.
    termios2 t{};
    // A failed call gives speed 0, which no row expects, so the speed check fails instead of
    // passing by chance.
    if (::ioctl(port.handle(), TCGETS2, &t) != 0)
        return {};
    // The values are matched to the fields by position. Five of them are bool, so a swap would
    // compile without a word. Software flow control counts only when both directions, IXON and
    // IXOFF, are on.
    return {t.c_ospeed,
            (t.c_cflag & CSTOPB) != 0,
            (t.c_cflag & PARODD) != 0,
            (t.c_cflag & CMSPAR) != 0,
            (t.c_cflag & CRTSCTS) != 0,
            (t.c_iflag & (IXON | IXOFF)) == (IXON | IXOFF)};
}

// Scale and reader start out alike, so a test changes just the fields it is about. No start or
// stop string is set; tests that expect packets add their own.
TParametrizacaoPeriferico parametros(const QString &porta) {
    TParametrizacaoPeriferico p;
    p.Parametrizado = true;
    p.PortaComunicacao = porta;
    p.PortaComunicacaoLeitor = porta;
    p.BitsSegundos = p.BitsSegundosLeitor = 9600;
    p.BitsDados = p.BitsDadosLeitor = 8;
    p.BitsParada = p.BitsParadaLeitor = 1;
    p.Paridade = p.ParidadeLeitor = ppNenhum;
    p.ControleFluxo = p.ControleFluxoLeitor = cfNenhum;
    return p;
}

QString indisponivel(const QString &porta) {
    return QStringLiteral("Porta de Comunicação parametrizada \"%1\" não existe ou está indisponível.")
        .arg(porta);
}

// A pty held open with the exclusive flag, the way a serial program keeps others out.
class ExclusiveHolder {
public:
    // O_NOCTTY keeps the terminal from becoming this process's controlling terminal, and
    // O_NONBLOCK keeps the open from waiting for a carrier.
    explicit ExclusiveHolder(const QString &path)
        : m_fd(::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK)) {
        // From here on the kernel refuses further ordinary opens of this terminal with EBUSY,
        // until it is released.
        if (m_fd >= 0)
            ::ioctl(m_fd, TIOCEXCL);
    }
    ~ExclusiveHolder() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // A copy would hold the same descriptor and close it a second time.
    ExclusiveHolder(const ExclusiveHolder &) = delete;
    ExclusiveHolder &operator=(const ExclusiveHolder &) = delete;
    bool ok() const { return m_fd >= 0; }

private:
    int m_fd;
};

} // namespace

class TestPorts : public QObject {
    Q_OBJECT
private slots:
    void lineSettingsAreApplied_data();
    void lineSettingsAreApplied();
    void missingOrBusyPortIsReported_data();
    void missingOrBusyPortIsReported();
    void scaleWithoutPortOpensNothing();
    void readerPacketCutOnTheWayArrivesWhole();
    void portWhoseFarEndGoesIsClosedOnceAndOpensAgain();
    void closingKeepsSettingsForAnOpeningWithoutParameters();
    void closingFromAnotherThread();
    void tcpScaleConnects();
    void tcpScaleThatDoesNotConnect();
    void tcpScaleWithoutAddress_data();
    void tcpScaleWithoutAddress();
    void deviceOfAnotherKind();
};

// The first six columns are what the record asks for, and the last five are what the port must end
// up with. They differ where a value is not accepted and the port keeps what it had.
void TestPorts::lineSettingsAreApplied_data() {
    QTest::addColumn<bool>("balanca");
    QTest::addColumn<int>("baud");
    QTest::addColumn<int>("dados");
    QTest::addColumn<double>("parada");
    QTest::addColumn<int>("paridade");
    QTest::addColumn<int>("fluxo");
    QTest::addColumn<int>("baudAplicado");
    QTest::addColumn<int>("dadosAplicados");
    QTest::addColumn<int>("paradaAplicada");
    QTest::addColumn<int>("paridadeAplicada");
    QTest::addColumn<int>("fluxoAplicado");

    using S = SerialPort::StopBitsSetting;
    // The port is set to 4800 baud and 8 data bits before, so that "left as it was" shows.
    QTest::newRow("scale 1200, 7E1, hardware")
        << true << 1200 << 7 << 1.0 << int(ppPar) << int(cfHardware) << 1200 << 7 << int(S::One)
        << int(QSerialPort::EvenParity) << int(QSerialPort::HardwareControl);
    // 250000 is not an accepted rate, so the port stays at 4800, while the nearby 256000 in the
    // next row is taken.
    QTest::newRow("scale 250000 keeps the current rate")
        << true << 250000 << 8 << 1.0 << int(ppNenhum) << int(cfNenhum) << 4800 << 8 << int(S::One)
        << int(QSerialPort::NoParity) << int(QSerialPort::NoFlowControl);
    QTest::newRow("scale 256000, space parity, XON/XOFF")
        << true << 256000 << 8 << 2.0 << int(ppEspaco) << int(cfSoftware) << 256000 << 8 << int(S::Two)
        << int(QSerialPort::SpaceParity) << int(QSerialPort::SoftwareControl);
    QTest::newRow("scale 14400, 5 bits, one and a half stop bits")
        << true << 14400 << 5 << 1.5 << int(ppMarca) << int(cfNenhum) << 14400 << 5 << int(S::OneAndHalf)
        << int(QSerialPort::MarkParity) << int(QSerialPort::NoFlowControl);
    // The two odd values are handled differently: 9 data bits are ignored and 8 stay, while 3 stop
    // bits are taken as two.
    QTest::newRow("scale 9 data bits keep the current ones, stop bits 3 give two")
        << true << 110 << 9 << 3.0 << int(ppImpar) << int(cfNenhum) << 110 << 8 << int(S::Two)
        << int(QSerialPort::OddParity) << int(QSerialPort::NoFlowControl);
    QTest::newRow("reader 38400 6O2")
        << false << 38400 << 6 << 2.0 << int(ppImpar) << int(cfHardware) << 38400 << 6 << int(S::Two)
        << int(QSerialPort::OddParity) << int(QSerialPort::HardwareControl);
    // The reader accepts fewer rates than the scale: 1200 works in the first row but is ignored
    // here.
    QTest::newRow("reader ignores 1200")
        << false << 1200 << 8 << 1.0 << int(ppNenhum) << int(cfNenhum) << 4800 << 8 << int(S::One)
        << int(QSerialPort::NoParity) << int(QSerialPort::NoFlowControl);
    // A refused rate does not stop the rest: stop bits, parity and flow control from the same
    // record are still applied.
    QTest::newRow("reader ignores 115200")
        << false << 115200 << 8 << 1.5 << int(ppEspaco) << int(cfSoftware) << 4800 << 8 << int(S::OneAndHalf)
        << int(QSerialPort::SpaceParity) << int(QSerialPort::SoftwareControl);
    QTest::newRow("reader 14400") << false << 14400 << 8 << 1.0 << int(ppMarca) << int(cfNenhum) << 14400 << 8
                                  << int(S::One) << int(QSerialPort::MarkParity)
                                  << int(QSerialPort::NoFlowControl);
}

void TestPorts::lineSettingsAreApplied() {
    QFETCH(bool, balanca);
    QFETCH(int, baud);
    QFETCH(int, dados);
    QFETCH(double, parada);
    QFETCH(int, paridade);
    QFETCH(int, fluxo);
    QFETCH(int, baudAplicado);
    QFETCH(int, dadosAplicados);
    QFETCH(int, paradaAplicada);
    QFETCH(int, paridadeAplicada);
    QFETCH(int, fluxoAplicado);

    DeviceTestEnvironment env;
    linesim::PseudoTerminal pty;
    QVERIFY2(pty.open(), qPrintable(pty.errorString()));
    env.mapPort(QStringLiteral("COM5"), pty.devicePath());

    // Each conditional below picks the field to write to, so only the side under test gets the
    // row's values. The other side keeps the defaults, and mixing up the two would show.
    TParametrizacaoPeriferico p = parametros(QStringLiteral("COM5"));
    (balanca ? p.BitsSegundos : p.BitsSegundosLeitor) = baud;
    (balanca ? p.BitsDados : p.BitsDadosLeitor) = dados;
    (balanca ? p.BitsParada : p.BitsParadaLeitor) = parada;
    (balanca ? p.Paridade : p.ParidadeLeitor) = TParidadePeriferico(paridade);
    (balanca ? p.ControleFluxo : p.ControleFluxoLeitor) = TControleFluxo(fluxo);

    SerialPort porta;
    // No row asks for 4800 and the default record says 9600, so reading 4800 back can only mean
    // that the rate was left alone.
    porta.setBaudRate(4800);
    PacketSplitter pacote;
    const DeviceResult aberta = balanca ? AbrirPortaBalanca(&porta, p) : AbrirPortaLeitor(&porta, &pacote, p);
    QVERIFY(aberta);
    QVERIFY(!aberta.failure);
    QVERIFY(porta.isOpen());
    QCOMPARE(porta.baudRate(), baudAplicado);
    QCOMPARE(int(porta.dataBits()), dadosAplicados);
    QCOMPARE(int(porta.stopBitsSetting()), paradaAplicada);
    QCOMPARE(int(porta.parity()), paridadeAplicada);
    QCOMPARE(int(porta.flowControl()), fluxoAplicado);

    const KernelLine linha = kernelLine(porta);
    QCOMPARE(int(linha.speed), baudAplicado);
    // The kernel has one bit for stop bits, so one and a half and two look the same here. The port
    // object's own setting, checked above, tells them apart.
    QCOMPARE(linha.twoStopBits, paradaAplicada != int(SerialPort::StopBitsSetting::One));
    // Mark parity is the mark-or-space flag with the odd flag, and space is the same flag without
    // it. That is why mark counts as odd here. Even and none both leave the two flags off, and
    // only the check of parity() above separates them.
    QCOMPARE(linha.oddParity,
             paridadeAplicada == QSerialPort::OddParity || paridadeAplicada == QSerialPort::MarkParity);
    QCOMPARE(linha.markOrSpace,
             paridadeAplicada == QSerialPort::MarkParity || paridadeAplicada == QSerialPort::SpaceParity);
    QCOMPARE(linha.hardwareFlow, fluxoAplicado == QSerialPort::HardwareControl);
    QCOMPARE(linha.softwareFlow, fluxoAplicado == QSerialPort::SoftwareControl);
}

void TestPorts::missingOrBusyPortIsReported_data() {
    QTest::addColumn<QString>("caso");
    QTest::addColumn<bool>("balanca");
    // Two devices times five cases make ten rows. QTest::newRow copies the name, so a temporary
    // string is enough.
    for (const bool balanca : {true, false}) {
        const char *quem = balanca ? "scale" : "reader";
        for (const char *caso : {"no device", "regular file", "held by another serial program",
                                 "held exclusively", "held by this station"})
            QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(QLatin1String(quem), QLatin1String(caso))))
                << QString::fromLatin1(caso) << balanca;
    }
}

void TestPorts::missingOrBusyPortIsReported() {
    QFETCH(QString, caso);
    QFETCH(bool, balanca);

    DeviceTestEnvironment env;
    linesim::PseudoTerminal pty;
    QVERIFY(pty.open());
    // The possible holders of the port are declared out here so that the one in use still has it
    // when the station tries to open it.
    QSerialPort outroPrograma;
    std::unique_ptr<ExclusiveHolder> exclusivo;
    SerialPort daEstacao;
    // The path exists and can be opened as a file, but it is no terminal. In the "no device" case
    // COM3 keeps the missing path that the environment gave it.
    if (caso == QLatin1String("regular file")) {
        QFile arquivo(env.path(QStringLiteral("nao-sou-porta")));
        QVERIFY(arquivo.open(QIODevice::WriteOnly));
        env.mapPort(QStringLiteral("COM3"), arquivo.fileName());
    } else if (caso != QLatin1String("no device")) {
        env.mapPort(QStringLiteral("COM3"), pty.devicePath());
    }
    if (caso == QLatin1String("held by another serial program")) {
        // QSerialPort opens a port for exclusive use, so a second opening has to fail.
        outroPrograma.setPortName(pty.devicePath());
        QVERIFY(outroPrograma.open(QIODevice::ReadWrite));
    } else if (caso == QLatin1String("held exclusively")) {
        exclusivo = std::make_unique<ExclusiveHolder>(pty.devicePath());
        QVERIFY(exclusivo->ok());
    } else if (caso == QLatin1String("held by this station")) {
        // A reader can be opened without a splitter when nobody needs its packets.
        QVERIFY(AbrirPortaLeitor(&daEstacao, nullptr, parametros(QStringLiteral("COM3"))));
    }

    SerialPort porta;
    PacketSplitter pacote;
    const TParametrizacaoPeriferico p = parametros(QStringLiteral("COM3"));
    const DeviceResult r = balanca ? AbrirPortaBalanca(&porta, p) : AbrirPortaLeitor(&porta, &pacote, p);
    QVERIFY(!r);
    QVERIFY(!porta.isOpen());
    QCOMPARE(r.failure.kind, DeviceFailure::Kind::PortUnavailable);
    // All the causes give the same message, with the COM name from the parameters and not the
    // device path behind it.
    QCOMPARE(r.failure.text, indisponivel(QStringLiteral("COM3")));
    QCOMPARE(r.failure.title(), QStringLiteral(".:: Advertência ::."));
}

void TestPorts::scaleWithoutPortOpensNothing() {
    DeviceTestEnvironment env;
    SerialPort porta;
    const DeviceResult r = AbrirPortaBalanca(&porta, parametros(QString()));
    QVERIFY(!r);
    QVERIFY(!porta.isOpen());
    // An empty port name means that no scale is set up, so there is nothing to warn about: false,
    // but no failure.
    QVERIFY(!r.failure);
}

void TestPorts::readerPacketCutOnTheWayArrivesWhole() {
    DeviceTestEnvironment env;
    linesim::PseudoTerminal pty;
    QVERIFY(pty.open());
    env.mapPort(QStringLiteral("COM1"), pty.devicePath());
    TParametrizacaoPeriferico p = parametros(QStringLiteral("COM1"));
    p.StringInicioLeitor = QStringLiteral("[");
    p.StringFimLeitor = QStringLiteral("]\r\n");

    SerialPort porta;
    PacketSplitter pacote;
    QVERIFY(AbrirPortaLeitor(&porta, &pacote, p));
    // Opening a reader also attaches the splitter to the port; for a scale the caller does that.
    QCOMPARE(pacote.device(), &porta);
    QSignalSpy pacotes(&pacote, &PacketSplitter::packet);
    QSignalSpy chegou(&porta, &QIODevice::readyRead);

    // The "ru" comes before the start string and must be dropped, leaving "7891" as the first part
    // of the code.
    QVERIFY(pty.write("ru[7891"));
    // Waiting for the data before writing more makes the pieces arrive apart. Written in a row,
    // they could be read as one block and the cut would not be tested.
    QVERIFY(chegou.wait());
    QVERIFY(pty.write("0001]"));
    QVERIFY(chegou.wait());
    // The "]" has come but the stop string is "]\r\n", so the packet must stay open until the last
    // two bytes arrive.
    QVERIFY(pacotes.isEmpty());
    QVERIFY(pty.write("\r\n[ 42 ]\r\n"));
    QTRY_COMPARE(pacotes.size(), 2);
    QCOMPARE(pacotes.at(0).at(0).toString(), QStringLiteral("78910001"));
    // Spaces inside the packet are kept; trimming is left to whoever receives it.
    QCOMPARE(pacotes.at(1).at(0).toString(), QStringLiteral(" 42 "));
}

void TestPorts::portWhoseFarEndGoesIsClosedOnceAndOpensAgain() {
    DeviceTestEnvironment env;
    // Held by pointer so that it can be destroyed halfway through the test, which hangs up the
    // line like a cable pulled out.
    auto pty = std::make_unique<linesim::PseudoTerminal>();
    QVERIFY(pty->open());
    env.mapPort(QStringLiteral("COM1"), pty->devicePath());
    TParametrizacaoPeriferico p = parametros(QStringLiteral("COM1"));
    p.StringFimLeitor = QStringLiteral("\n");

    SerialPort porta;
    PacketSplitter pacote;
    QSignalSpy perdida(&porta, &SerialPort::portLost);
    QSignalSpy erros(&porta, &QSerialPort::errorOccurred);
    QVERIFY(AbrirPortaLeitor(&porta, &pacote, p));
    pty.reset();
    QTRY_VERIFY(!porta.isOpen());
    // Let the event loop run on: a port left open would keep reporting.
    QTest::qWait(200);
    QCOMPARE(perdida.size(), 1);
    // The signal can also carry other values, such as NoError, so only the two kinds that mean a
    // lost line are counted.
    int falhas = 0;
    for (const QList<QVariant> &e : std::as_const(erros))
        falhas += e.first().value<QSerialPort::SerialPortError>() == QSerialPort::ReadError ||
                  e.first().value<QSerialPort::SerialPortError>() == QSerialPort::ResourceError;
    QCOMPARE(falhas, 1);
    const auto perda = perdida.first().first().value<DeviceFailure>();
    QCOMPARE(perda.kind, DeviceFailure::Kind::PortLost);
    // Only the start of the text is compared, up to the name of the port that was lost.
    QVERIFY(perda.text.startsWith(QStringLiteral("Porta de Comunicação \"COM1\" desconectada")));

    linesim::PseudoTerminal outro;
    QVERIFY(outro.open());
    // The same COM name now leads to another terminal, like a cable plugged back in under a new
    // device path. Port and splitter are used again without being rebuilt.
    env.mapPort(QStringLiteral("COM1"), outro.devicePath());
    QSignalSpy pacotes(&pacote, &PacketSplitter::packet);
    QVERIFY(AbrirPortaLeitor(&porta, &pacote, p));
    QVERIFY(outro.write("ABC\n"));
    QTRY_COMPARE(pacotes.size(), 1);
    QCOMPARE(pacotes.first().first().toString(), QStringLiteral("ABC"));
}

void TestPorts::closingKeepsSettingsForAnOpeningWithoutParameters() {
    DeviceTestEnvironment env;
    linesim::PseudoTerminal pty;
    QVERIFY(pty.open());
    env.mapPort(QStringLiteral("COM4"), pty.devicePath());
    TParametrizacaoPeriferico p = parametros(QStringLiteral("COM4"));
    p.BitsSegundosLeitor = 38400;
    p.BitsDadosLeitor = 7;
    p.BitsParadaLeitor = 1.5;
    p.ParidadeLeitor = ppPar;
    p.ControleFluxoLeitor = cfHardware;

    {
        SerialPort porta;
        QVERIFY(AbrirPortaLeitor(&porta, nullptr, p));
        // Closing is what writes the line settings to PORT.INI. The port object ends with this
        // block, so the next one can get them only from the file.
        FecharDispositivo(&porta);
        QVERIFY(!porta.isOpen());
    }
    const QString ini = PastaTrabalho() + PortSettings::FileName;
    QVERIFY(QFile::exists(ini));

    SerialPort semParametros;
    // The record is empty, so the name COM4 and the five settings checked below have to come from
    // the file.
    QVERIFY(AbrirPortaLeitor(&semParametros, nullptr, TParametrizacaoPeriferico()));
    QCOMPARE(semParametros.port(), QStringLiteral("COM4"));
    QCOMPARE(semParametros.baudRate(), 38400);
    QCOMPARE(semParametros.dataBits(), QSerialPort::Data7);
    // One and a half must survive the trip through the file without turning into one or two.
    QCOMPARE(semParametros.stopBitsSetting(), SerialPort::StopBitsSetting::OneAndHalf);
    QCOMPARE(semParametros.parity(), QSerialPort::EvenParity);
    QCOMPARE(semParametros.flowControl(), QSerialPort::HardwareControl);
    FecharDispositivo(&semParametros);

    // The scale takes the settings but, with no port in its record, opens nothing.
    SerialPort balanca;
    const DeviceResult semPorta = AbrirPortaBalanca(&balanca, TParametrizacaoPeriferico());
    QVERIFY(!semPorta);
    QVERIFY(!semPorta.failure);
    QVERIFY(!balanca.isOpen());
    // Reader and scale share the file: 38400 was stored by the reader and reaches the scale too.
    QCOMPARE(balanca.baudRate(), 38400);
}

void TestPorts::closingFromAnotherThread() {
    DeviceTestEnvironment env;
    linesim::PseudoTerminal pty;
    QVERIFY(pty.open());
    env.mapPort(QStringLiteral("COM2"), pty.devicePath());
    SerialPort porta;
    QVERIFY(AbrirPortaBalanca(&porta, parametros(QStringLiteral("COM2"))));

    // The thread closes a port that belongs to the test's thread, as a reading thread would.
    // QThread::create does not start it, so start() has to follow.
    std::unique_ptr<QThread> leitura(QThread::create([&porta] { FecharDispositivo(&porta); }));
    leitura->start();
    // Polling keeps this thread's event loop running. A plain wait() would block it, and a closing
    // handed over to the port's own thread could then never finish.
    QTRY_VERIFY(leitura->isFinished());
    QVERIFY(!porta.isOpen());
}

void TestPorts::tcpScaleConnects() {
    DeviceTestEnvironment env;
    QTcpServer balanca;
    // Port 0 lets the system choose a free one, and serverPort() tells which.
    QVERIFY(balanca.listen(QHostAddress::LocalHost, 0));
    TParametrizacaoPeriferico p = parametros(QString());
    p.balancaIP = QStringLiteral("127.0.0.1");
    p.balancaIpPorta = balanca.serverPort();

    TcpClient cliente;
    const DeviceResult conectando = AbrirPortaBalanca(&cliente, p);
    QVERIFY(!conectando);
    // False without a failure means that the connection is still being made. Only the next call
    // tells whether it came up.
    QVERIFY(!conectando.failure);
    QVERIFY(VerificarConexaoSocket(&cliente));
    QTRY_VERIFY(balanca.hasPendingConnections());
    // The socket belongs to the server, which deletes it.
    QTcpSocket *lado = balanca.nextPendingConnection();

    QSignalSpy textos(&cliente, &TcpClient::textReceived);
    // The literal is split because a hex escape takes every hex digit that follows: "\x02E" in one
    // piece would be the single character 0x2E, a full stop.
    lado->write("\x02"
                "E 020.512\r");
    QTRY_VERIFY(!textos.isEmpty());
    // The client hands on the text as it came, with STX and CR still in it, so finding the frame
    // is up to the receiver.
    QCOMPARE(textos.first().first().toString(), QStringLiteral("\x02"
                                                               "E 020.512\r"));

    // The spy must exist before the closing, or the disconnection seen from the scale's side could
    // be missed.
    QSignalSpy fechado(lado, &QTcpSocket::disconnected);
    FecharDispositivo(&cliente);
    QCOMPARE(cliente.state(), QAbstractSocket::UnconnectedState);
    QVERIFY(fechado.wait());
}

void TestPorts::tcpScaleThatDoesNotConnect() {
    DeviceTestEnvironment env;
    quint16 livre = 0;
    {
        // Taking a port and giving it up at the end of the block leaves a number where nobody
        // listens, so the connection is refused.
        QTcpServer reserva;
        QVERIFY(reserva.listen(QHostAddress::LocalHost, 0));
        livre = reserva.serverPort();
    }
    TParametrizacaoPeriferico p = parametros(QString());
    p.balancaIP = QStringLiteral("127.0.0.1");
    p.balancaIpPorta = livre;

    TcpClient cliente;
    QVERIFY(!AbrirPortaBalanca(&cliente, p));
    const DeviceResult r = VerificarConexaoSocket(&cliente);
    QVERIFY(!r);
    // The failure appears at the check and not at the opening, with the usual port message and
    // "address:port" where the COM name would stand.
    QCOMPARE(r.failure.kind, DeviceFailure::Kind::SocketInactive);
    QCOMPARE(r.failure.text, indisponivel(QStringLiteral("127.0.0.1:%1").arg(livre)));
}

void TestPorts::tcpScaleWithoutAddress_data() {
    QTest::addColumn<QString>("ip");
    QTest::addColumn<int>("porta");
    QTest::addColumn<QString>("erro");
    QTest::newRow("no address") << QString() << 9200 << QStringLiteral("Endereço não informado");
    QTest::newRow("no port") << QStringLiteral("127.0.0.1") << 0 << QStringLiteral("Porta 0 inválida");
}

void TestPorts::tcpScaleWithoutAddress() {
    QFETCH(QString, ip);
    QFETCH(int, porta);
    QFETCH(QString, erro);
    DeviceTestEnvironment env;
    TParametrizacaoPeriferico p = parametros(QString());
    p.balancaIP = ip;
    p.balancaIpPorta = porta;
    TcpClient cliente;
    const DeviceResult r = AbrirPortaBalanca(&cliente, p);
    QVERIFY(!r);
    // A missing address or port 0 is refused at the opening itself, so the kind differs from a
    // connection that was tried and did not come up.
    QCOMPARE(r.failure.kind, DeviceFailure::Kind::SocketNotOpened);
    // The parts are filled in as given, so an empty address leaves ":9200" after the opening
    // quote.
    QCOMPARE(r.failure.text, QStringLiteral("Não foi possível abrir a porta de comunicação \"%1:%2\r%3")
                                 .arg(ip)
                                 .arg(porta)
                                 .arg(erro));
}

void TestPorts::deviceOfAnotherKind() {
    DeviceTestEnvironment env;
    QObject qualquer;
    TcpClient cliente;
    // A plain QObject is no device at all, and a TCP client is one that a reader cannot use. Both
    // calls run before the first check.
    for (const DeviceResult &r : {AbrirPortaBalanca(&qualquer, parametros(QStringLiteral("COM1"))),
                                  AbrirPortaLeitor(&cliente, nullptr, parametros(QStringLiteral("COM1")))}) {
        QVERIFY(!r);
        // COM1 has no device here, so a routine that looked at the port before the object's type
        // would report PortUnavailable instead.
        QCOMPARE(r.failure.kind, DeviceFailure::Kind::UnknownDevice);
    }
}

QTEST_GUILESS_MAIN(TestPorts)
#include "tst_devices_ports.moc"
