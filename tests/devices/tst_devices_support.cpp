/*
 * Exercises the parts around the devices: port names turned into device paths, packets cut from
 * incoming bytes, port settings kept in an ini file, the private work folder and the frames of the
 * simulated scale. The files and folders are real but temporary, and table-driven tests run once
 * per row of their _data slot. The chosen settings file and the environment variable are
 * process-wide, so a test that sets them reads its results, clears them and only then compares: a
 * failed comparison returns at once and would leave them set for the next test.
 */
#include "DeviceTestEnvironment.h"

#include "devices/PacketSplitter.h"
#include "devices/PortSettings.h"
#include "devices/SerialPort.h"
#include "devices/SerialPortNames.h"
#include "devices/WorkFolder.h"
#include "linesim/Escapes.h"
#include "linesim/ScaleFrame.h"
#include "module/AppError.h"
#include "module/ModuleSettings.h"

#include <QSignalSpy>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

class TestDeviceSupport : public QObject {
    Q_OBJECT
private slots:
    void portNamesMapToDevices_data();
    void portNamesMapToDevices();
    void settingsFileFromTheEnvironment();
    void splitterCutsPackets_data();
    void splitterCutsPackets();
    void splitterDropsAPacketThatNeverEnds();
    void portSettingsRoundTrip();
    void portSettingsIgnoreWhatIsNotValid();
    void workFolderIsPrivate();
    void workFolderRefusesWhatItDoesNotOwn_data();
    void workFolderRefusesWhatItDoesNotOwn();
    void simulatorFrames_data();
    void simulatorFrames();
};

void TestDeviceSupport::portNamesMapToDevices_data() {
    QTest::addColumn<QString>("nome");
    QTest::addColumn<QString>("dispositivo");
    QTest::newRow("path as written") << QStringLiteral("/dev/serial/by-id/Usb-Scale")
                                     << QStringLiteral("/dev/serial/by-id/Usb-Scale");
    // COM numbers start at 1 and kernel ports at 0, so COMn becomes ttyS(n-1): COM12 gives ttyS11.
    QTest::newRow("COM1 is the first kernel port") << QStringLiteral("COM1") << QStringLiteral("/dev/ttyS0");
    QTest::newRow("COM12") << QStringLiteral("COM12") << QStringLiteral("/dev/ttyS11");
    // By numbering alone COM3 would be /dev/ttyS2; the entry ports/COM3 written by the test
    // replaces that.
    QTest::newRow("mapped name wins over the numbering")
        << QStringLiteral("COM3") << QStringLiteral("/dev/pts/7");
    QTest::newRow("mapped name in any case") << QStringLiteral("com3") << QStringLiteral("/dev/pts/7");
    // The key is stored as Balanca and found in capitals. Its value ttyUSB1 is no full path, so
    // /dev/ is put in front.
    QTest::newRow("mapped to a device name") << QStringLiteral("BALANCA") << QStringLiteral("/dev/ttyUSB1");
    QTest::newRow("blanks around") << QStringLiteral("  COM2 ") << QStringLiteral("/dev/ttyS1");
    QTest::newRow("another name is a device of /dev")
        << QStringLiteral("ttyACM0") << QStringLiteral("/dev/ttyACM0");
    // Numbering would give port -1, so COM0 is treated like any other plain name.
    QTest::newRow("COM0 is no COM number") << QStringLiteral("COM0") << QStringLiteral("/dev/COM0");
    QTest::newRow("blank") << QStringLiteral("  ") << QString();
}

void TestDeviceSupport::portNamesMapToDevices() {
    QFETCH(QString, nome);
    QFETCH(QString, dispositivo);
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("estacao.ini"));
    {
        // The block ends the life of this QSettings, whose destructor writes the file, before the
        // lookup reads it.
        QSettings s(ini, QSettings::IniFormat);
        s.setValue(QStringLiteral("ports/COM3"), QStringLiteral("/dev/pts/7"));
        s.setValue(QStringLiteral("ports/Balanca"), QStringLiteral("ttyUSB1"));
    }
    ModuleSettings::setFile(ini);
    const QString lido = SerialPortNames::devicePath(nome);
    ModuleSettings::setFile(QString());
    QCOMPARE(lido, dispositivo);
}

void TestDeviceSupport::settingsFileFromTheEnvironment() {
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("demo.ini"));
    {
        QSettings s(ini, QSettings::IniFormat);
        s.setValue(QStringLiteral("ports/COM1"), QStringLiteral("/dev/pts/9"));
    }
    // Has an effect only while no file was chosen with setFile, which is why the tests here leave
    // an empty name behind. The variable is read after it is set, not once at program start.
    qputenv("ORVEX_SETTINGS_FILE", QFile::encodeName(ini));
    const QString lido = SerialPortNames::devicePath(QStringLiteral("COM1"));
    // A file chosen by the program still wins over the environment.
    ModuleSettings::setFile(dir.filePath(QStringLiteral("outro.ini")));
    // outro.ini is never created: the check concerns which name wins, not its contents.
    const QString escolhido = ModuleSettings::file();
    ModuleSettings::setFile(QString());
    qunsetenv("ORVEX_SETTINGS_FILE");
    QCOMPARE(lido, QStringLiteral("/dev/pts/9"));
    QCOMPARE(escolhido, dir.filePath(QStringLiteral("outro.ini")));
}

void TestDeviceSupport::splitterCutsPackets_data() {
    QTest::addColumn<QString>("inicio");
    QTest::addColumn<QString>("fim");
    QTest::addColumn<QList<QByteArray>>("pedacos");
    QTest::addColumn<QStringList>("pacotes");

    using B = QList<QByteArray>;
    // The literals are split after \x02 because a hex escape takes every hex digit that follows,
    // and E is one. "lixo" before the start is dropped, and "E 02", "0.5" and "12" join into E
    // 020.512.
    QTest::newRow("start and stop, cut anywhere")
        << QStringLiteral("\x02") << QStringLiteral("\r")
        << B{"lixo\x02"
             "E 02",
             "0.5",
             "12\r\x02"
             "E",
             " 1\r"}
        << QStringList{QStringLiteral("E 020.512"), QStringLiteral("E 1")};
    // Without a start string, text counts from the first byte. GH has no line end yet, so it stays
    // unreported.
    QTest::newRow("stop only") << QString() << QStringLiteral("\n") << B{"ABC", "123\nDEF\n", "GH"}
                               << QStringList{QStringLiteral("ABC123"), QStringLiteral("DEF")};
    // The x before the first # is dropped. The # after "one" both ends that packet and opens
    // "two", which the last # completes.
    QTest::newRow("start only: the next start ends a packet")
        << QStringLiteral("#") << QString() << B{"x#one#t", "wo#"}
        << QStringList{QStringLiteral("one"), QStringLiteral("two")};
    QTest::newRow("neither: chunks as they come")
        << QString() << QString() << B{"ab", "c"} << QStringList{QStringLiteral("ab"), QStringLiteral("c")};
    // Both marks arrive in two pieces, so a partial match must survive between feeds. The single >
    // after ab is not a stop and stays in the packet.
    QTest::newRow("strings of several characters split on the way")
        << QStringLiteral("<<") << QStringLiteral(">>") << B{"<", "<ab>", "c>", ">"}
        << QStringList{QStringLiteral("ab>c")};
    QTest::newRow("text outside start and stop is dropped")
        << QStringLiteral("[") << QStringLiteral("]") << B{"a]b[c]d"} << QStringList{QStringLiteral("c")};
    // Byte C9 is É in Latin-1 and would not be valid UTF-8 before an S, so bytes are taken one per
    // character.
    QTest::newRow("single-byte text")
        << QString() << QStringLiteral("\r") << B{"P\xC9SO\r"} << QStringList{QStringLiteral("PÉSO")};
}

void TestDeviceSupport::splitterCutsPackets() {
    QFETCH(QString, inicio);
    QFETCH(QString, fim);
    QFETCH(QList<QByteArray>, pedacos);
    QFETCH(QStringList, pacotes);
    PacketSplitter splitter;
    splitter.setStartString(inicio);
    splitter.setStopString(fim);
    QStringList vistos;
    // Receiver and splitter share a thread, so each packet is appended during feed and the list is
    // complete when it is compared.
    connect(&splitter, &PacketSplitter::packet, this, [&](const QString &p) { vistos << p; });
    for (const QByteArray &p : pedacos)
        splitter.feed(p);
    QCOMPARE(vistos, pacotes);
}

void TestDeviceSupport::splitterDropsAPacketThatNeverEnds() {
    PacketSplitter splitter;
    splitter.setStartString(QStringLiteral("\x02"));
    splitter.setStopString(QStringLiteral("\r"));
    QSignalSpy pacotes(&splitter, &PacketSplitter::packet);
    // One character over the limit with no stop in sight: the splitter gives up this packet
    // instead of letting it grow.
    splitter.feed("\x02" + QByteArray(PacketSplitter::MaximumPacket + 1, 'x'));
    // The first CR would have ended the long packet and must now report nothing. The next start
    // code opens a normal packet, so "ok" is the only one seen.
    splitter.feed("\r\x02ok\r");
    QCOMPARE(pacotes.size(), 1);
    QCOMPARE(pacotes.first().first().toString(), QStringLiteral("ok"));
}

void TestDeviceSupport::portSettingsRoundTrip() {
    QTemporaryDir dir;
    const QString ini = dir.filePath(PortSettings::FileName);
    SerialPort origem;
    // The ç checks that a name beyond ASCII survives the ini file.
    origem.setPort(QStringLiteral("/dev/serial/by-id/Balança"));
    origem.setBaudRate(19200);
    origem.setDataBits(QSerialPort::Data7);
    origem.setStopBitsSetting(SerialPort::StopBitsSetting::OneAndHalf);
    origem.setParity(QSerialPort::MarkParity);
    origem.setFlowControl(QSerialPort::SoftwareControl);
    QVERIFY(PortSettings::store(origem, ini));

    // A fresh object, so values that differ from the defaults can only have come from the file.
    SerialPort destino;
    PortSettings::load(destino, ini);
    QCOMPARE(destino.port(), origem.port());
    QCOMPARE(destino.baudRate(), 19200);
    QCOMPARE(destino.dataBits(), QSerialPort::Data7);
    QCOMPARE(destino.stopBitsSetting(), SerialPort::StopBitsSetting::OneAndHalf);
    // The setting keeps one and a half, while the value held by QSerialPort itself is two stop
    // bits. Reading only stopBits() would lose the difference.
    QCOMPARE(destino.stopBits(), QSerialPort::TwoStop);
    QCOMPARE(destino.parity(), QSerialPort::MarkParity);
    QCOMPARE(destino.flowControl(), QSerialPort::SoftwareControl);
}

void TestDeviceSupport::portSettingsIgnoreWhatIsNotValid() {
    QTemporaryDir dir;
    const QString ini = dir.filePath(PortSettings::FileName);
    {
        QSettings s(ini, QSettings::IniFormat);
        // Each entry is judged by itself: the first three are invalid and leave the port as it
        // was, while the valid parity after them is still applied.
        s.setValue(QStringLiteral("SerialPort/BaudRate"), QStringLiteral("rápido"));
        s.setValue(QStringLiteral("SerialPort/DataBits"), 9);
        // 3 is the numeric value of QSerialPort::OneAndHalfStop, yet it is not accepted as a stop
        // bits entry.
        s.setValue(QStringLiteral("SerialPort/StopBits"), QStringLiteral("3"));
        s.setValue(QStringLiteral("SerialPort/Parity"), QStringLiteral("Space"));
    }
    SerialPort porta;
    porta.setPort(QStringLiteral("COM4"));
    porta.setBaudRate(4800);
    PortSettings::load(porta, ini);
    // The file has no port entry at all, and a missing entry keeps the current value just as an
    // invalid one does.
    QCOMPARE(porta.port(), QStringLiteral("COM4"));
    QCOMPARE(porta.baudRate(), 4800);
    QCOMPARE(porta.dataBits(), QSerialPort::Data8);
    QCOMPARE(porta.stopBitsSetting(), SerialPort::StopBitsSetting::One);
    QCOMPARE(porta.parity(), QSerialPort::SpaceParity);

    // A file that does not exist is no error: the port keeps its initial 9600 baud.
    SerialPort semArquivo;
    PortSettings::load(semArquivo, dir.filePath(QStringLiteral("nenhum.ini")));
    QCOMPARE(semArquivo.baudRate(), 9600);
}

void TestDeviceSupport::workFolderIsPrivate() {
    DeviceTestEnvironment env;
    const QString pasta = PastaTrabalho();
    QVERIFY(pasta.endsWith(QLatin1Char('/')));
    // The effective user id is part of the name, so users sharing a temporary place get separate
    // folders.
    QCOMPARE(pasta, env.path(QStringLiteral("QUORVALE-%1/").arg(geteuid())));
    struct stat info {};
    QCOMPARE(::lstat(QFile::encodeName(pasta).constData(), &info), 0);
    QVERIFY(S_ISDIR(info.st_mode));
    // The mask leaves the permission bits without the file type; 0700 gives access to the owner
    // alone.
    QCOMPARE(info.st_mode & 0777, mode_t(0700));

    // A folder of ours left open to others is closed again.
    QCOMPARE(::chmod(QFile::encodeName(pasta).constData(), 0755), 0);
    // A second call does more than return the name: it finds the existing folder at 0755 and
    // brings it back to 0700.
    QCOMPARE(PastaTrabalho(), pasta);
    QCOMPARE(::lstat(QFile::encodeName(pasta).constData(), &info), 0);
    QCOMPARE(info.st_mode & 0777, mode_t(0700));
}

void TestDeviceSupport::workFolderRefusesWhatItDoesNotOwn_data() {
    QTest::addColumn<QString>("caso");
    QTest::newRow("link to another folder") << QStringLiteral("link");
    QTest::newRow("a plain file") << QStringLiteral("file");
    QTest::newRow("another user's folder") << QStringLiteral("owner");
}

void TestDeviceSupport::workFolderRefusesWhatItDoesNotOwn() {
    QFETCH(QString, caso);
    DeviceTestEnvironment env;
    // The same name PastaTrabalho would use, without the closing slash, so that each case can
    // occupy it beforehand.
    const QString lugar = env.path(QStringLiteral("QUORVALE-%1").arg(geteuid()));
    const QString alvo = env.path(QStringLiteral("alvo"));
    QVERIFY(QDir().mkpath(alvo));
    if (caso == QLatin1String("link")) {
        QVERIFY(QFile::link(alvo, lugar));
    } else if (caso == QLatin1String("file")) {
        QFile f(lugar);
        QVERIFY(f.open(QIODevice::WriteOnly));
    } else {
        // QSKIP returns from the function, so without root only this row is skipped and the other
        // two still run.
        if (geteuid() != 0)
            QSKIP("only root can give a folder to another user");
        QVERIFY(QDir().mkpath(lugar));
        QCOMPARE(::chown(QFile::encodeName(lugar).constData(), 65534, 65534), 0);
    }
    // An unsuitable entry under that name must end in an AppError, not in its use or in another
    // folder.
    QVERIFY_THROWS_EXCEPTION(AppError, PastaTrabalho());
    // In the link case this shows that nothing was created through the link before the refusal.
    QVERIFY(QDir(alvo).isEmpty());
}

void TestDeviceSupport::simulatorFrames_data() {
    QTest::addColumn<QString>("layout");
    QTest::addColumn<int>("largura");
    QTest::addColumn<int>("casas");
    QTest::addColumn<double>("peso");
    QTest::addColumn<bool>("estavel");
    QTest::addColumn<QByteArray>("texto");
    // %S becomes E for stable, and %P the weight with its point. The width of 7 includes the
    // point: 20.512 is padded to 020.512. The start code and closing CR are added around the
    // layout.
    QTest::newRow("demo frame") << QStringLiteral("%S %P") << 7 << 3 << 20.512 << true
                                << QByteArray("\x02"
                                              "E 020.512\r");
    // %W leaves the point out: 12.345 with three decimals is 12345, padded to six digits. O marks
    // an unstable weight.
    QTest::newRow("implied decimals, oscillating") << QStringLiteral("%S   %W") << 6 << 3 << 12.345 << false
                                                   << QByteArray("\x02"
                                                                 "O   012345\r");
    // -1.5 with two decimals is -150. The sign comes before the padding and counts in the width:
    // -00150 has six characters.
    QTest::newRow("negative weight") << QStringLiteral("%W") << 6 << 2 << -1.5 << true
                                     << QByteArray("\x02-00150\r");
    // The doubled backslashes put the escapes into the layout as text, so the frame code has to
    // resolve them: \t to a tab, \x41 to A, and %% to one percent sign.
    QTest::newRow("escapes and percent") << QStringLiteral("%S\\t%%\\x41") << 0 << 0 << 1.0 << true
                                         << QByteArray("\x02"
                                                       "E\t%A\r");
}

void TestDeviceSupport::simulatorFrames() {
    QFETCH(QString, layout);
    QFETCH(int, largura);
    QFETCH(int, casas);
    QFETCH(double, peso);
    QFETCH(bool, estavel);
    QFETCH(QByteArray, texto);
    linesim::ScaleFrame quadro;
    quadro.layout = layout;
    quadro.width = largura;
    quadro.decimals = casas;
    QCOMPARE(quadro.text(peso, estavel), texto);
}

QTEST_GUILESS_MAIN(TestDeviceSupport)
#include "tst_devices_support.moc"
