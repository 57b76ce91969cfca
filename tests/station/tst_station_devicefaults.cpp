// Faults of what surrounds a station: the label printer (off, refusing, out of paper, head open,
// its print queue stopped), the scale and the reader unplugged, the intake journal's folder that
// cannot be written. The reading thread runs with the real label generator; the line is a socket
// of the test, the devices are the line simulator's. Every case ends with the same accounting.
#include "FaultAccounting.h"
#include "LineSimulator.h"
#include "LoopbackPrinter.h"
#include "devices/DeviceFailure.h"
#include "module/Cp1252.h"
#include "module/DbQuery.h"
#include "module/Telemetry.h"
#include "station/IntakeJournal.h"
#include "station/TThreadLeitura.h"
#include "tests/devices/DeviceTestEnvironment.h"
#include "tests/support/TestDatabase.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>

namespace {
// How the station's watchers last saw a peer.
Telemetry::PeerState peerState(Telemetry::Peer peer) {
    return Telemetry::snapshot().peers[size_t(peer)];
}
} // namespace

namespace {

const QString kOk = QStringLiteral("200: Transação OK");

// A box of demo line 1 (Torfresma) of product 1001 on `preLabel`, as the line sends it.
QString torfresmaBox(qint64 preLabel) {
    return QStringLiteral("000001001%1R1012%20520g").arg(preLabel, 10, 10, QLatin1Char('0'));
}

// Pre-labels of product 1001 on line 1: its fixed ones, then its stock.
const QList<qint64> kPreLabels{304, 305, 110000, 110001, 110007, 110008};

CycleSnapshot torfresmaLine(const QString &printer) {
    CycleSnapshot s;
    s.supplier = Supplier::Torfresma;
    s.selectedLineId = 1;
    s.selectedLineCompany = 1;
    s.stationName = TestDatabase::station();
    s.idProcesso = 1;
    s.processWarehouse = 10;
    s.portaImpressora = printer;
    return s;
}

CycleSnapshot serialLine(const QString &printer) {
    CycleSnapshot s;
    s.supplier = Supplier::Serial;
    s.selectedLineId = 4;
    s.selectedLineCompany = 1;
    s.stationName = TestDatabase::station();
    s.idProcesso = 1;
    s.processWarehouse = 10;
    s.agruparProcesso = QStringLiteral("DES");
    s.portaImpressora = printer;
    return s;
}

// The Torfresma line's end: sends one box at a time and reads the station's reply line.
class TorfresmaLine {
public:
    bool connectTo(quint16 port) {
        m_socket.connectToHost(QHostAddress::LocalHost, port);
        return m_socket.waitForConnected(10000);
    }
    // The reply to `box`, empty when none came within 30 s.
    QString send(const QString &box) {
        m_socket.write(box.toLatin1() + "\r\n");
        m_socket.flush();
        qsizetype end;
        while ((end = m_buffer.indexOf("\r\n")) < 0) {
            if (!m_socket.waitForReadyRead(30000))
                return {};
            m_buffer += m_socket.readAll();
        }
        const QString reply = decodeCp1252(m_buffer.left(end));
        m_buffer.remove(0, end + 2);
        return reply;
    }

private:
    QTcpSocket m_socket;
    QByteArray m_buffer;
};

// The simulator's label printer: labels kept as files in a folder of the test, on a port that
// stays the same when the printer is switched off and on again.
class Printer {
public:
    // False when the printer did not say where it listens.
    bool start(quint16 port = 0) {
        m_sim = std::make_unique<Simulator>(QStringList{QStringLiteral("printer"), QStringLiteral("--port"),
                                                        QString::number(port), QStringLiteral("--folder"),
                                                        m_folder.path(), QStringLiteral("--stdin")});
        if (!QTest::qWaitFor([&] { return m_sim->listeningPort() != 0; }, 10000))
            return false;
        m_port = m_sim->listeningPort();
        return true;
    }
    void switchOff() { m_sim.reset(); }
    bool switchOn() { return start(m_port); }
    // A fault typed on its standard input; false when the printer did not confirm it.
    bool setFault(const QString &fault) {
        const QString said = QStringLiteral("fault: ") + fault;
        const qsizetype before = m_sim->count(said);
        m_sim->type("fault " + fault.toLatin1() + '\n');
        return QTest::qWaitFor([&] { return m_sim->count(said) > before; }, 10000);
    }
    QString address() const { return QStringLiteral("tcp://127.0.0.1:%1").arg(m_port); }
    QList<QByteArray> labels() const {
        QList<QByteArray> out;
        const QDir dir(m_folder.path());
        for (const QString &name : dir.entryList({QStringLiteral("label-*.zpl")}, QDir::Files, QDir::Name)) {
            QFile f(dir.filePath(name));
            if (f.open(QIODevice::ReadOnly))
                out << f.readAll();
        }
        return out;
    }
    qsizetype held() const { return m_sim ? m_sim->count(QStringLiteral("held: ")) : 0; }

private:
    QTemporaryDir m_folder;
    std::unique_ptr<Simulator> m_sim;
    quint16 m_port = 0;
};

// Runs a print-server tool on the test's print server.
bool cupsTool(const QString &tool, const QStringList &arguments) {
    QProcess p;
    p.start(tool, arguments);
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Text a status line or monitoring line shows for a device: the port's own name and a lost port.
bool mentions(const QStringList &texts, const QString &what) {
    return std::any_of(texts.begin(), texts.end(), [&](const QString &t) { return t.contains(what); });
}

} // namespace

class TestStationDeviceFaults : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void printerFaults_data();
    void printerFaults();
    void printQueueStopped();
    void scaleUnpluggedDuringWeighing();
    void readerUnplugged();
    void journalNotWritable_data();
    void journalNotWritable();

private:
    std::unique_ptr<TestDatabase> m_db;
};

void TestStationDeviceFaults::initTestCase() {
    qputenv("ORVEX_LABEL_PAUSE_MS", "0");
}

void TestStationDeviceFaults::init() {
    m_db = std::make_unique<TestDatabase>(); // with an intake journal of its own
    Telemetry::reset();
    // Error labels go to the print queue, which only the queue's own case watches.
    execute(QStringLiteral("UPDATE orvex_pcp.linha_producao SET imprime_etiqueta_erro = 0"));
}

void TestStationDeviceFaults::cleanup() {
    m_db.reset();
}

void TestStationDeviceFaults::printerFaults_data() {
    QTest::addColumn<QString>("fault"); // "off": the printer is not running
    for (const char *fault : {"off", "refuse", "paper-out", "head-open"})
        QTest::newRow(fault) << QString::fromLatin1(fault);
}

// Boxes come while the printer cannot print: each is recorded and answered, its label waits; once
// the printer is back every waiting label prints once, and the next box gets its label.
void TestStationDeviceFaults::printerFaults() {
    QFETCH(QString, fault);
    Printer printer;
    QVERIFY(printer.start());
    if (fault == QLatin1String("off"))
        printer.switchOff();
    else
        QVERIFY(printer.setFault(fault));
    FaultAccounting accounting;

    TThreadLeitura thread(torfresmaLine(printer.address()), {LineEndpoint{QStringLiteral("127.0.0.1"), 0}},
                          labelGenerator());
    QStringList monitored;
    QObject context; // goes before the list, and the reports still queued for it with it
    connect(&thread, &TThreadLeitura::monitorLine, &context,
            [&](const QString &t, const QDateTime &) { monitored << t; });
    QString error;
    QVERIFY2(thread.VerificarPerifericos(&error), qPrintable(error));
    thread.start();
    TorfresmaLine line;
    QVERIFY(line.connectTo(thread.linePort()));

    QStringList handedOver;
    for (int i = 0; i < 3; ++i) {
        handedOver << torfresmaBox(kPreLabels.at(i));
        QCOMPARE(line.send(handedOver.last()), kOk);
    }
    QCOMPARE(accounting.boxNumbers().size(), 3);
    QCOMPARE(printer.labels().size(), 0);
    // A printer that says it cannot print is sent no label.
    QCOMPARE(printer.held(), 0);

    if (fault == QLatin1String("off"))
        QVERIFY(printer.switchOn());
    else
        QVERIFY(printer.setFault(QStringLiteral("none")));
    QTRY_VERIFY2_WITH_TIMEOUT(printer.labels().size() == 3, qPrintable(monitored.mid(std::max<qsizetype>(0, monitored.size() - 12)).join(QLatin1Char('\n'))), 60000);

    handedOver << torfresmaBox(kPreLabels.at(3));
    QCOMPARE(line.send(handedOver.last()), kOk);
    QTRY_COMPARE_WITH_TIMEOUT(printer.labels().size(), 4, 30000);
    thread.DesconectarThread();
    QVERIFY(thread.wait(20000));
    QVERIFY(!thread.faulted());
    const QStringList faults = accounting.faults(handedOver, printer.labels());
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
}

// The print queue stopped: the labels wait in it and print once it is started again.
void TestStationDeviceFaults::printQueueStopped() {
    const QString queue = qEnvironmentVariable("ORVEX_TEST_CUPS_QUEUE");
    const int capturePort = qEnvironmentVariableIntValue("ORVEX_TEST_CUPS_CAPTURE_PORT");
    if (qEnvironmentVariable("CUPS_SERVER").isEmpty() || queue.isEmpty() || capturePort <= 0)
        QSKIP("no print server: ./test starts one with tests/support/cups.sh");
    cupsTool(QStringLiteral("cancel"), {QStringLiteral("-a"), queue});
    LoopbackPrinter capture(LoopbackPrinter::Status::Silent, quint16(capturePort));
    QVERIFY(cupsTool(QStringLiteral("cupsdisable"), {queue}));
    // Started again whatever the case's outcome: the other tests print through it.
    const auto restart = qScopeGuard([&] { cupsTool(QStringLiteral("cupsenable"), {queue}); });
    FaultAccounting accounting;

    TThreadLeitura thread(torfresmaLine(QStringLiteral("GENERIC")), {LineEndpoint{QStringLiteral("127.0.0.1"), 0}},
                          labelGenerator());
    QString error;
    QVERIFY2(thread.VerificarPerifericos(&error), qPrintable(error));
    thread.start();
    TorfresmaLine line;
    QVERIFY(line.connectTo(thread.linePort()));
    QStringList handedOver;
    for (int i = 0; i < 3; ++i) {
        handedOver << torfresmaBox(kPreLabels.at(i));
        QCOMPARE(line.send(handedOver.last()), kOk);
    }
    QCOMPARE(accounting.boxNumbers().size(), 3);
    QCOMPARE(capture.recebidos().size(), 0);

    QVERIFY(cupsTool(QStringLiteral("cupsenable"), {queue}));
    QVERIFY(capture.aguardar(3, 60000));
    handedOver << torfresmaBox(kPreLabels.at(3));
    QCOMPARE(line.send(handedOver.last()), kOk);
    QVERIFY(capture.aguardar(4, 60000));
    thread.DesconectarThread();
    QVERIFY(thread.wait(20000));
    const QStringList faults = accounting.faults(handedOver, capture.recebidos());
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
}

namespace {

// A serial device as a cable end that can be pulled out and put back: the station's port name
// maps to a link in a folder of the test, which points at the simulator's pseudo-terminal of the
// moment (a pseudo-terminal's path goes with the simulator that made it).
class PluggedDevice {
public:
    PluggedDevice(DeviceTestEnvironment &env, const QString &port, QStringList arguments)
        : m_link(env.path(port + QStringLiteral(".dev"))), m_arguments(std::move(arguments)) {
        env.mapPort(port, m_link);
    }
    bool plugIn() {
        m_sim = std::make_unique<Simulator>(m_arguments);
        const QString device = m_sim->device();
        QFile::remove(m_link);
        return !device.isEmpty() && QFile::link(device, m_link);
    }
    void pullOut() {
        m_sim.reset();
        QFile::remove(m_link);
    }
    Simulator &sim() { return *m_sim; }

private:
    QString m_link;
    QStringList m_arguments;
    std::unique_ptr<Simulator> m_sim;
};

// A scan of the serial line's reader: product code and pre-label.
QString scan(int product, qint64 preLabel) {
    return QStringLiteral("%1%2R1012%")
        .arg(product, 9, 10, QLatin1Char('0'))
        .arg(preLabel, 10, 10, QLatin1Char('0'));
}

// The log rows of a scan since `after`: its code (first ten characters) and whether it has a box.
QStringList rowsOf(const QString &scanText, qint64 after) {
    DbQuery q;
    q.prepare(QStringLiteral("SELECT mensagem_erro, id_lote_entrada FROM orvex_pcp.producao_automatica "
                             "WHERE id_producao_automatica > :after AND string_plc LIKE :scan "
                             "ORDER BY id_producao_automatica"));
    q.bind(QStringLiteral("after"), after);
    q.bind(QStringLiteral("scan"), scanText + QLatin1Char('%'));
    q.exec();
    QStringList out;
    while (q.next())
        out << q.value(0).toString().left(10);
    return out;
}

qint64 lastRow() {
    return scalar(QStringLiteral("SELECT COALESCE(MAX(id_producao_automatica), 0) FROM orvex_pcp.producao_automatica"))
        .toLongLong();
}

} // namespace

// The scale's cable pulled out, and put back while a box is being weighed: the box is weighed by
// the scale that came back, and the boxes after it too.
void TestStationDeviceFaults::scaleUnpluggedDuringWeighing() {
    DeviceTestEnvironment env;
    Printer printer;
    QVERIFY(printer.start());
    PluggedDevice reader(env, QStringLiteral("COM1"), {QStringLiteral("reader"), QStringLiteral("--stdin")});
    PluggedDevice scale(env, QStringLiteral("COM2"),
                        {QStringLiteral("scale"), QStringLiteral("--stdin"), QStringLiteral("--interval"),
                         QStringLiteral("40")});
    QVERIFY(reader.plugIn());
    QVERIFY(scale.plugIn());
    execute(QStringLiteral("UPDATE orvex_pcp.linha_producao SET timeout_pesagem = 700 WHERE id_linha_producao = 4"));
    FaultAccounting accounting;

    auto thread = std::make_unique<TThreadLeitura>(serialLine(printer.address()), QList<LineEndpoint>{},
                                                   labelGenerator());
    QStringList shown, monitored;
    QObject context; // goes before the lists, and the reports still queued for it with it
    connect(thread.get(), &TThreadLeitura::statusChanged, &context, [&](const QString &t) { shown << t; });
    connect(thread.get(), &TThreadLeitura::monitorLine, &context,
            [&](const QString &t, const QDateTime &) { monitored << t; });
    QSignalSpy boxes(thread.get(), &TThreadLeitura::boxFinished);
    QString error;
    QVERIFY2(thread->VerificarPerifericos(&error), qPrintable(error));
    thread->start();

    // A box weighed as usual.
    QStringList handedOver{scan(1006, 336)};
    scale.sim().type("24.000\n");
    reader.sim().type((handedOver.last() + QLatin1Char('\n')).toLatin1());
    QTRY_COMPARE_WITH_TIMEOUT(boxes.count(), 1, 30000);
    QCOMPARE(rowsOf(handedOver.last(), 0), QStringList{QStringLiteral("Gerado Lot")});

    QVERIFY(peerState(Telemetry::Peer::Scale).well);

    // Pulled out: the station says so, and so does what its watchers read.
    scale.pullOut();
    const QString lost = DeviceFailure::portLost(QStringLiteral("COM2"), QString()).text;
    QTRY_VERIFY_WITH_TIMEOUT(mentions(shown, lost), 20000);
    QCOMPARE(peerState(Telemetry::Peer::Scale).well, false);
    QVERIFY(peerState(Telemetry::Peer::Scale).problem.startsWith(lost));
    QVERIFY(peerState(Telemetry::Peer::Reader).well);

    // A box scanned, and the scale put back while it is being weighed.
    execute(QStringLiteral("UPDATE orvex_pcp.linha_producao SET timeout_pesagem = 6000 WHERE id_linha_producao = 4"));
    handedOver << scan(1006, 337);
    const qint64 before = lastRow();
    reader.sim().type((handedOver.last() + QLatin1Char('\n')).toLatin1());
    QTRY_VERIFY_WITH_TIMEOUT(mentions(monitored, QStringLiteral("Leitor: ") + handedOver.last()), 20000);
    QVERIFY(scale.plugIn());
    scale.sim().type("25.500\n");
    QTRY_COMPARE_WITH_TIMEOUT(boxes.count(), 2, 30000);
    QCOMPARE(rowsOf(handedOver.last(), before), QStringList{QStringLiteral("Gerado Lot")});
    QVERIFY(peerState(Telemetry::Peer::Scale).well);

    // The next box is weighed by the scale that came back.
    execute(QStringLiteral("UPDATE orvex_pcp.linha_producao SET timeout_pesagem = 700 WHERE id_linha_producao = 4"));
    handedOver << scan(1006, 338);
    reader.sim().type((handedOver.last() + QLatin1Char('\n')).toLatin1());
    QTRY_COMPARE_WITH_TIMEOUT(boxes.count(), 3, 30000);
    QCOMPARE(rowsOf(handedOver.last(), before), QStringList{QStringLiteral("Gerado Lot")});

    thread->DesconectarThread();
    QVERIFY(thread->wait(20000));
    QVERIFY(!thread->faulted());
    thread.reset(); // its devices closed

    // Started again, the station weighs with the scale that came back.
    TThreadLeitura again(serialLine(printer.address()), {}, labelGenerator());
    QSignalSpy boxesAgain(&again, &TThreadLeitura::boxFinished);
    QVERIFY2(again.VerificarPerifericos(&error), qPrintable(error));
    again.start();
    handedOver << scan(1006, 339);
    reader.sim().type((handedOver.last() + QLatin1Char('\n')).toLatin1());
    QTRY_COMPARE_WITH_TIMEOUT(boxesAgain.count(), 1, 30000);
    QCOMPARE(rowsOf(handedOver.last(), before), QStringList{QStringLiteral("Gerado Lot")});
    QTRY_COMPARE_WITH_TIMEOUT(printer.labels().size(), int(accounting.boxNumbers().size()), 30000);
    again.DesconectarThread();
    QVERIFY(again.wait(20000));
    const QStringList faults = accounting.faults(handedOver, printer.labels());
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
}

// The reader's cable pulled out and put back: the station says it is gone, and serves the scans
// of the reader that came back.
void TestStationDeviceFaults::readerUnplugged() {
    DeviceTestEnvironment env;
    Printer printer;
    QVERIFY(printer.start());
    PluggedDevice reader(env, QStringLiteral("COM1"), {QStringLiteral("reader"), QStringLiteral("--stdin")});
    PluggedDevice scale(env, QStringLiteral("COM2"),
                        {QStringLiteral("scale"), QStringLiteral("--weight"), QStringLiteral("24.000"),
                         QStringLiteral("--interval"), QStringLiteral("40")});
    QVERIFY(reader.plugIn());
    QVERIFY(scale.plugIn());
    execute(QStringLiteral("UPDATE orvex_pcp.linha_producao SET timeout_pesagem = 700 WHERE id_linha_producao = 4"));
    FaultAccounting accounting;

    TThreadLeitura thread(serialLine(printer.address()), {}, labelGenerator());
    QStringList shown;
    QObject context; // goes before the list, and the reports still queued for it with it
    connect(&thread, &TThreadLeitura::statusChanged, &context, [&](const QString &t) { shown << t; });
    QSignalSpy boxes(&thread, &TThreadLeitura::boxFinished);
    QString error;
    QVERIFY2(thread.VerificarPerifericos(&error), qPrintable(error));
    thread.start();

    QStringList handedOver{scan(1006, 336)};
    reader.sim().type((handedOver.last() + QLatin1Char('\n')).toLatin1());
    QTRY_COMPARE_WITH_TIMEOUT(boxes.count(), 1, 30000);

    reader.pullOut();
    const QString lost = DeviceFailure::portLost(QStringLiteral("COM1"), QString()).text;
    QTRY_VERIFY_WITH_TIMEOUT(mentions(shown, lost), 20000);
    QVERIFY(thread.isRunning());
    QCOMPARE(peerState(Telemetry::Peer::Reader).well, false);
    QVERIFY(peerState(Telemetry::Peer::Reader).problem.startsWith(lost));

    QVERIFY(reader.plugIn());
    handedOver << scan(1006, 337);
    reader.sim().type((handedOver.last() + QLatin1Char('\n')).toLatin1());
    QTRY_COMPARE_WITH_TIMEOUT(boxes.count(), 2, 15000);
    QVERIFY(peerState(Telemetry::Peer::Reader).well);

    QTRY_COMPARE_WITH_TIMEOUT(printer.labels().size(), int(accounting.boxNumbers().size()), 30000);
    thread.DesconectarThread();
    QVERIFY(thread.wait(20000));
    QVERIFY(!thread.faulted());
    const QStringList faults = accounting.faults(handedOver, printer.labels());
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
}

namespace {

// The files of this process cannot grow past `bytes` while it lives (a disk that is full for every
// file written at or beyond that offset); the process is not killed for trying.
class FileSizeLimit {
public:
    explicit FileSizeLimit(qint64 bytes) {
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_previous);
        rlimit limit = m_previous;
        limit.rlim_cur = rlim_t(bytes);
        m_set = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit() { lift(); }
    void lift() {
        if (m_set)
            setrlimit(RLIMIT_FSIZE, &m_previous);
        m_set = false;
    }
    bool isSet() const { return m_set; }

private:
    rlimit m_previous{};
    bool m_set = false;
};

// The rows written for a message since `after`.
int rowsOfMessage(const QString &message, qint64 after) {
    return scalar(QStringLiteral("SELECT COUNT(*) FROM orvex_pcp.producao_automatica "
                                 "WHERE id_producao_automatica > :after AND string_plc = :m"),
                  {{QStringLiteral("after"), after}, {QStringLiteral("m"), message}})
        .toInt();
}

} // namespace

void TestStationDeviceFaults::journalNotWritable_data() {
    // read-only: the journal's folder cannot be made (its place is taken by a file), which holds
    // for root as well as for anyone; full: no file of the station can grow.
    QTest::addColumn<bool>("full");
    QTest::newRow("read-only") << false;
    QTest::newRow("full") << true;
}

// While the journal cannot be written no box is acknowledged: the line gets 500 with the reason,
// the status says why, nothing is recorded; once it can be written, the line's resend is recorded
// once and the station goes on.
void TestStationDeviceFaults::journalNotWritable() {
    QFETCH(bool, full);
    if (full && m_db->engine() == Engine::Sqlite)
        QSKIP("the plant's database is a file of this process here: a full disk fails its writes too");
    Printer printer;
    QVERIFY(printer.start());
    const QString blocker = QDir(m_db->dataFolder()).filePath(QStringLiteral("blocked"));
    if (!full) {
        QFile file(blocker);
        QVERIFY(file.open(QIODevice::WriteOnly));
        qputenv("ORVEX_DATA_FOLDER", QFile::encodeName(QDir(blocker).filePath(QStringLiteral("journal"))));
    }
    FaultAccounting accounting;
    TThreadLeitura thread(torfresmaLine(printer.address()), {LineEndpoint{QStringLiteral("127.0.0.1"), 0}},
                          labelGenerator());
    QStringList shown;
    QObject context; // goes before the list, and the reports still queued for it with it
    connect(&thread, &TThreadLeitura::statusChanged, &context, [&](const QString &t) { shown << t; });
    QString error;
    QVERIFY2(thread.VerificarPerifericos(&error), qPrintable(error));
    thread.start();
    TorfresmaLine line;
    QVERIFY(line.connectTo(thread.linePort()));

    QStringList handedOver;
    std::unique_ptr<FileSizeLimit> limit;
    if (full) {
        // A box kept while there is room: the journal's files exist and grow from here.
        handedOver << torfresmaBox(kPreLabels.at(0));
        QCOMPARE(line.send(handedOver.last()), kOk);
        const QString journal =
            IntakeJournal::pathFor(m_db->dataFolder(), TestDatabase::station(), 1);
        const qint64 size = std::max(QFileInfo(journal).size(), QFileInfo(journal + QStringLiteral("-wal")).size());
        QVERIFY(size > 0);
        limit = std::make_unique<FileSizeLimit>(size);
        QVERIFY(limit->isSet());
    }
    const QString refused = torfresmaBox(kPreLabels.at(1));
    handedOver << refused;
    const qint64 before = scalar(QStringLiteral("SELECT COALESCE(MAX(id_producao_automatica), 0) "
                                                "FROM orvex_pcp.producao_automatica"))
                              .toLongLong();
    const QString reply = line.send(refused);
    QVERIFY2(reply.startsWith(QStringLiteral("500: ")) && reply.size() > 5, qPrintable(reply));
    if (limit)
        limit->lift();
    QCOMPARE(rowsOfMessage(refused, before), 0);
    // The status says why, as the line was told.
    const auto saysWhy = [&] {
        return std::any_of(shown.begin(), shown.end(),
                           [&](const QString &t) { return t.size() > 10 && reply.endsWith(t); });
    };
    QTRY_VERIFY2_WITH_TIMEOUT(saysWhy(), qPrintable(reply + QLatin1Char('\n') + shown.join(QLatin1Char('\n'))),
                              20000);

    // Writable again: the line sends the box again, and it is recorded once.
    if (!full)
        QVERIFY(QFile::remove(blocker));
    QCOMPARE(line.send(refused), kOk);
    handedOver << torfresmaBox(kPreLabels.at(2));
    QCOMPARE(line.send(handedOver.last()), kOk);
    QTRY_COMPARE_WITH_TIMEOUT(printer.labels().size(), int(accounting.boxNumbers().size()), 30000);
    thread.DesconectarThread();
    QVERIFY(thread.wait(20000));
    QVERIFY(!thread.faulted());
    const QStringList faults = accounting.faults(handedOver, printer.labels());
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
}

QTEST_GUILESS_MAIN(TestStationDeviceFaults)
#include "tst_station_devicefaults.moc"
