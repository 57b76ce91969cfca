// The station as a Type=notify service, against a notify socket this test plays: READY once it is
// on its line, STATUS as the status line changes, WATCHDOG while its threads are alive (and not
// once the reading thread hangs), STOPPING on SIGTERM; a start that fails ends the process with a
// failure status so that the service manager starts it again.
#include "DatagramSocket.h"
#include "tests/faults/StationRig.h"

#include <QDeadlineTimer>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>
#include <QtTest>

namespace {

// The watchdog's interval in the tests: pets every second.
constexpr int kWatchdogMs = 2000;

QString torfresmaBox(qint64 preLabel, int product) {
    return QStringLiteral("%1%2R1012%20520g")
        .arg(product, 9, 10, QLatin1Char('0'))
        .arg(preLabel, 10, 10, QLatin1Char('0'));
}

// One station process under a played service manager.
class ServiceRun {
public:
    explicit ServiceRun(StationRig &rig) : m_rig(rig), m_socket(m_dir.filePath(QStringLiteral("notify"))) {}

    bool socketOpen() const { return m_socket.isOpen(); }

    void start(const QString &hangAt = {}) {
        QProcessEnvironment env = m_rig.stationEnvironment();
        env.insert(QStringLiteral("NOTIFY_SOCKET"), m_dir.filePath(QStringLiteral("notify")));
        env.insert(QStringLiteral("WATCHDOG_USEC"), QString::number(kWatchdogMs * 1000));
        env.remove(QStringLiteral("WATCHDOG_PID"));
        env.remove(QStringLiteral("JOURNAL_STREAM"));
        env.remove(QStringLiteral("ORVEX_HANG_AT"));
        if (!hangAt.isEmpty())
            env.insert(QStringLiteral("ORVEX_HANG_AT"), hangAt);
        // A box waits this long for a locked SQLite file before its transaction fails.
        env.insert(QStringLiteral("ORVEX_SQLITE_BUSY_MS"), QStringLiteral("300"));
        m_station =
            std::make_unique<Program>(QStringLiteral(ORVEX_HOST_BINARY), m_rig.stationArguments(), env);
    }
    Program &station() { return *m_station; }

    // The protocol's lines, in order ("READY=1", "STATUS=...", "WATCHDOG=1"...).
    const QStringList &lines() const { return m_lines; }
    // Serves the processes and the socket until `done` holds or `ms` passed; false when it did not.
    bool until(const std::function<bool()> &done, int ms = 60000) {
        const QDeadlineTimer deadline(ms);
        for (;;) {
            pump();
            if (done())
                return true;
            if (deadline.hasExpired())
                return false;
        }
    }
    // The index of the first line at or after `from` that starts with `prefix`; -1 when none.
    int find(const QString &prefix, int from = 0) const {
        for (int i = from; i < m_lines.size(); ++i)
            if (m_lines.at(i).startsWith(prefix))
                return i;
        return -1;
    }
    int count(const QString &prefix, int from = 0) const {
        int n = 0;
        for (int i = from; i < m_lines.size(); ++i)
            n += m_lines.at(i).startsWith(prefix) ? 1 : 0;
        return n;
    }
    // The datagram that carried line `i`.
    int datagramOf(int i) const { return m_datagramOfLine.value(i, -1); }
    QString said() const { return m_lines.join(QLatin1Char('\n')); }

private:
    void pump() {
        m_socket.receive(20);
        for (; m_taken < m_socket.datagrams().size(); ++m_taken)
            for (const QByteArray &line : m_socket.datagrams().at(m_taken).split('\n'))
                if (!line.isEmpty()) {
                    m_lines << QString::fromUtf8(line);
                    m_datagramOfLine << int(m_taken);
                }
        // Their output is read on, so that no pipe fills and holds them.
        if (m_station)
            m_station->poll(5);
        if (m_rig.line())
            m_rig.line()->poll(0);
    }

    StationRig &m_rig;
    QTemporaryDir m_dir;
    DatagramSocket m_socket;
    std::unique_ptr<Program> m_station;
    QStringList m_lines;
    QList<int> m_datagramOfLine;
    qsizetype m_taken = 0;
};

} // namespace

class TestServiceNotify : public QObject {
    Q_OBJECT
private slots:
    void readyStatusPetsAndStopping();
    void stuckReadingThreadStopsThePets();
    void failedStartEndsTheProcess();
    void runEndedByAFaultEndsTheProcess();
};

void TestServiceNotify::readyStatusPetsAndStopping() {
    StationRig rig(StationRig::Kind::Torfresma);
    QString error;
    QVERIFY2(rig.prepare(error), qPrintable(error));
    ServiceRun run(rig);
    QVERIFY(run.socketOpen());
    run.start();

    QVERIFY2(run.until([&] { return run.find(QStringLiteral("READY=1")) >= 0; }), qPrintable(run.said()));
    const int ready = run.find(QStringLiteral("READY=1"));
    // The status line goes with the readiness, in the same message.
    const int readyStatus = run.find(QStringLiteral("STATUS="), ready);
    QVERIFY2(readyStatus > ready && run.datagramOf(readyStatus) == run.datagramOf(ready),
             qPrintable(run.said()));
    QVERIFY(run.lines().at(readyStatus).size() > int(qstrlen("STATUS=")));

    // Two pets after READY: more than the status's least gap has passed, so the box's first change
    // of the status line is told at once (the line is back to the same text once the box is done).
    QVERIFY2(run.until([&] { return run.count(QStringLiteral("WATCHDOG=1"), ready) >= 2; }),
             qPrintable(run.said()));
    // A box: the status line changes as the station reads and records it.
    const qint64 preLabel = 110000;
    rig.startTorfresma({torfresmaBox(preLabel, 1001)});
    QVERIFY2(run.until([&] { return rig.rowsOf(preLabel) == 1; }), qPrintable(run.said()));
    QVERIFY2(run.until([&] { return run.count(QStringLiteral("STATUS="), readyStatus + 1) >= 1; }),
             qPrintable(run.said()));
    QCOMPARE(run.count(QStringLiteral("READY=1")), 1);

    QVERIFY2(run.until([&] { return run.count(QStringLiteral("WATCHDOG=1")) >= 3; }), qPrintable(run.said()));

    run.station().process().terminate(); // SIGTERM
    QVERIFY(run.until([&] { return !run.station().running(); }));
    QVERIFY(run.until([&] { return run.find(QStringLiteral("STOPPING=1")) >= 0; }, 5000));
    QCOMPARE(run.station().process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(run.station().process().exitCode(), 0);
    QCOMPARE(run.count(QStringLiteral("STOPPING=1")), 1);
}

void TestServiceNotify::stuckReadingThreadStopsThePets() {
    StationRig rig(StationRig::Kind::Torfresma);
    QString error;
    QVERIFY2(rig.prepare(error), qPrintable(error));
    ServiceRun run(rig);
    QVERIFY(run.socketOpen());
    // The reading thread stops for good when it takes in the first box.
    run.start(QStringLiteral("intake"));

    QVERIFY2(run.until([&] { return run.find(QStringLiteral("READY=1")) >= 0; }), qPrintable(run.said()));
    QVERIFY2(run.until([&] { return run.count(QStringLiteral("WATCHDOG=1")) >= 2; }), qPrintable(run.said()));

    rig.startTorfresma({torfresmaBox(110000, 1001)});
    const QString stuck = QStringLiteral("STATUS=Leitura sem resposta");
    QVERIFY2(run.until([&] { return run.find(stuck) >= 0; }), qPrintable(run.said()));
    const int from = run.find(stuck);
    // The main thread goes on telling why (a status each tick, a tick each half interval): over
    // four ticks, more than the watchdog's interval, no pet.
    QVERIFY2(run.until([&] { return run.count(stuck, from) >= 5; }), qPrintable(run.said()));
    QCOMPARE(run.count(QStringLiteral("WATCHDOG=1"), from), 0);
    QVERIFY(run.station().running());
    QCOMPARE(rig.rowsOf(110000), 0);
}

void TestServiceNotify::failedStartEndsTheProcess() {
    StationRig rig(StationRig::Kind::Torfresma);
    QString error;
    QVERIFY2(rig.prepare(error), qPrintable(error));
    // Something else holds the line's port: the station cannot listen on it.
    const quint16 port = quint16(
        scalar(QStringLiteral(
                   "SELECT port_automatizacao FROM orvex_pcp.linha_producao WHERE id_linha_producao = 1"))
            .toUInt());
    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress::Any, port));
    ServiceRun run(rig);
    QVERIFY(run.socketOpen());
    run.start();

    QVERIFY2(run.until([&] { return !run.station().running(); }), qPrintable(run.said()));
    QCOMPARE(run.station().process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(run.station().process().exitCode(), 1);
    run.until([] { return false; }, 100);
    QVERIFY2(run.find(QStringLiteral("STATUS=Falha ao iniciar o processo")) >= 0, qPrintable(run.said()));
    QCOMPARE(run.find(QStringLiteral("READY=1")), -1);
    QCOMPARE(run.count(QStringLiteral("STOPPING=1")), 1);
}

void TestServiceNotify::runEndedByAFaultEndsTheProcess() {
    StationRig rig(StationRig::Kind::Torfresma);
    QString error;
    QVERIFY2(rig.prepare(error), qPrintable(error));
    ServiceRun run(rig);
    QVERIFY(run.socketOpen());
    run.start();
    QVERIFY2(run.until([&] { return run.find(QStringLiteral("READY=1")) >= 0; }), qPrintable(run.said()));

    // Another writer holds the database past the box's busy timeout: the box's fault, whose row
    // waits for the database; once written, the run ends (no automatic restart at a service).
    QSqlDatabase locker = rig.database().openAnother(QStringLiteral("locker"));
    QSqlQuery lock(locker);
    QVERIFY2(lock.exec(QStringLiteral("BEGIN IMMEDIATE")), qPrintable(lock.lastError().text()));
    rig.startTorfresma({torfresmaBox(110000, 1001)});
    // The exception's answer reaches the line before its row waits for the database.
    const bool answered = run.until([&] { return rig.line()->count(QStringLiteral("reply: ")) > 0; });
    QVERIFY(lock.exec(QStringLiteral("ROLLBACK")));
    QVERIFY(answered);
    QVERIFY2(run.until([&] { return !run.station().running(); }), qPrintable(run.said()));
    QCOMPARE(run.station().process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(run.station().process().exitCode(), 1);
    run.until([] { return false; }, 100);
    QVERIFY2(run.find(QStringLiteral("STATUS=Processo encerrado por falha")) >= 0, qPrintable(run.said()));
    QCOMPARE(run.count(QStringLiteral("STOPPING=1")), 1);
}

QTEST_GUILESS_MAIN(TestServiceNotify)
#include "tst_service_notify.moc"
