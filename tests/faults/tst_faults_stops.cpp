// Stops at awkward moments: F10, the timed restart and SIGTERM while the station waits for a box,
// in the middle of a box's transaction, while a label prints on a printer that does not answer,
// and while the database is away. Each stop ends within the time the station promises, and after
// a restart nothing is lost.
#include "FaultAccounting.h"
#include "FaultLine.h"
#include "LoopbackPrinter.h"
#include "module/CrashPoint.h"
#include "module/DbQuery.h"
#include "station/StationController.h"
#include "station/StationState.h"
#include "tests/support/Loopback.h"
#include "tests/support/TestDatabase.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>
#include <QtTest>
#include <atomic>
#include <thread>

namespace {

// What a stop may take, whatever the station is doing: the station's promise.
constexpr int kStopPromiseMs = 10000;

const QString kBox = QStringLiteral("0000010010000000304R1012%20520g");
const QString kNext = QStringLiteral("0000010010000000305R1012%20520g");
const QString kOk = QStringLiteral("200: Transação OK");

enum class Stop { F10, TimedRestart, Sigterm };
enum class Moment { Waiting, MidCycle, Printing, DatabaseAway };

void printerAt(const QString &port) {
    execute(QStringLiteral("UPDATE orvex_pcp.parametro_balanca SET porta_impressora_1 = :p"),
            {{QStringLiteral("p"), port}});
}

} // namespace

Q_DECLARE_METATYPE(Stop)
Q_DECLARE_METATYPE(Moment)

class TestFaultsStops : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void stopEndsInTimeAndLosesNothing_data();
    void stopEndsInTimeAndLosesNothing();

private:
    // The database away from every connection but the test's own: PostgreSQL refuses new ones and
    // ends the others, SQLite's files are held by this connection's write lock.
    bool databaseAway(bool away);
    // PostgreSQL: a lock on the lot entries that the box's transaction waits for.
    bool holdLotEntries(bool hold);
    std::unique_ptr<TestDatabase> m_db;
    std::unique_ptr<QTemporaryDir> m_data; // the station's own files (its intake journal)
    bool m_away = false;
    bool m_locked = false;
};

void TestFaultsStops::initTestCase() {
    qputenv("ORVEX_SQLITE_BUSY_MS", "1000");
    qputenv("ORVEX_LABEL_PAUSE_MS", "0");
}

void TestFaultsStops::init() {
    m_db = std::make_unique<TestDatabase>();
    m_data = std::make_unique<QTemporaryDir>();
    qputenv("ORVEX_DATA_FOLDER", m_data->path().toUtf8());
}

void TestFaultsStops::cleanup() {
    setCrashPointHook({});
    databaseAway(false);
    holdLotEntries(false);
    m_db.reset();
    m_data.reset();
}

bool TestFaultsStops::databaseAway(bool away) {
    if (away == m_away)
        return true;
    m_away = away;
    if (m_db->engine() == Engine::Sqlite) {
        QSqlQuery q(m_db->db());
        return q.exec(away ? QStringLiteral("BEGIN IMMEDIATE") : QStringLiteral("ROLLBACK"));
    }
    const QString nome = scalar(QStringLiteral("SELECT current_database()")).toString();
    // A database cannot shut itself: the switch is thrown from the server's maintenance database.
    bool ok = false;
    {
        const DatabaseUri uri = m_db->uri();
        QSqlDatabase adm = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("manutencao"));
        adm.setHostName(uri.host);
        adm.setPort(uri.port);
        adm.setUserName(uri.user);
        adm.setPassword(uri.password);
        adm.setDatabaseName(QStringLiteral("postgres"));
        ok = adm.open();
        if (ok) {
            QSqlQuery a(adm);
            ok = a.exec(QStringLiteral("ALTER DATABASE \"%1\" ALLOW_CONNECTIONS %2").arg(nome, away ? "false" : "true"));
            if (ok && away)
                ok = a.exec(QStringLiteral("SELECT pg_terminate_backend(pid, 10000) FROM pg_stat_activity "
                                           "WHERE datname = '%1' AND pid <> %2")
                                .arg(nome)
                                .arg(scalar(QStringLiteral("SELECT pg_backend_pid()")).toInt()));
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("manutencao"));
    return ok;
}

bool TestFaultsStops::holdLotEntries(bool hold) {
    if (hold == m_locked)
        return true;
    m_locked = hold;
    QSqlQuery q(m_db->db());
    if (!hold)
        return q.exec(QStringLiteral("ROLLBACK"));
    return q.exec(QStringLiteral("BEGIN")) &&
           q.exec(QStringLiteral("LOCK TABLE orvex_pcp.lote_entrada IN ACCESS EXCLUSIVE MODE"));
}

void TestFaultsStops::stopEndsInTimeAndLosesNothing_data() {
    QTest::addColumn<Stop>("stop");
    QTest::addColumn<Moment>("moment");
    const std::pair<Stop, const char *> stops[] = {
        {Stop::F10, "F10"}, {Stop::TimedRestart, "timed restart"}, {Stop::Sigterm, "SIGTERM"}};
    const std::pair<Moment, const char *> moments[] = {{Moment::Waiting, "waiting for a box"},
                                                       {Moment::MidCycle, "mid-cycle"},
                                                       {Moment::Printing, "label printing"},
                                                       {Moment::DatabaseAway, "database away"}};
    for (const auto &[s, sn] : stops)
        for (const auto &[m, mn] : moments) {
            // A process is held mid-cycle by a lock the box waits for; SQLite's lock cannot be
            // told from a lock the box gave up on.
            if (s == Stop::Sigterm && m == Moment::MidCycle && TestDatabase::engineUnderTest() == Engine::Sqlite)
                continue;
            QTest::addRow("%s, %s", sn, mn) << s << m;
        }
}

void TestFaultsStops::stopEndsInTimeAndLosesNothing() {
    QFETCH(Stop, stop);
    QFETCH(Moment, moment);
    const quint16 porta = freePort();
    execute(QStringLiteral("UPDATE orvex_pcp.linha_producao SET port_automatizacao = :p WHERE id_linha_producao = 1"),
            {{QStringLiteral("p"), porta}});
    LoopbackPrinter printer;
    // A printer that takes the connection and never answers its status request.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    printerAt(moment == Moment::Printing ? QStringLiteral("tcp://127.0.0.1:%1").arg(silent.serverPort())
                                         : printer.endereco());

    // In process: the window's state and controller. As a process: the station's program.
    QStringList monitor; // the in-process station's monitoring log
    std::unique_ptr<StationState> st;
    std::unique_ptr<StationController> c;
    QProcess host;
    const auto startHost = [&] {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        host.setProcessEnvironment(env);
        host.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        host.setStandardOutputFile(qEnvironmentVariable("FAULTS_HOST_OUT", QProcess::nullDevice()));
        host.start(QStringLiteral(ORVEX_HOST_BINARY),
                   {QStringLiteral("--database"), uriText(m_db->uri()), QStringLiteral("--station"),
                    TestDatabase::station(), QStringLiteral("--line"), QStringLiteral("1"), QStringLiteral("--start"),
                    QStringLiteral("--headless")});
        return host.waitForStarted(30000);
    };
    if (stop == Stop::Sigterm) {
        QVERIFY(startHost());
    } else {
        st = std::make_unique<StationState>();
        st->setStationName(TestDatabase::station());
        st->setProductionDate(QDate::currentDate());
        st->setMonitoring(true);
        QObject::connect(st.get(), &StationState::monitorLine, st.get(), [&monitor](const QString &l) { monitor << l; });
        st->openLines();
        for (int r = 0; r < st->Q_Empresa.rowCount(); ++r)
            if (st->Q_Empresa.value(r, QStringLiteral("id_linha_producao")).toInt() == 1)
                st->selectLine(r);
        st->openParameters();
        c = std::make_unique<StationController>(st.get());
        c->setRestartOnFault(stop == Stop::TimedRestart);
        QString erro;
        QVERIFY2(c->ControlarProcesso(&erro), qPrintable(erro));
    }
    faults::LineClient line([&] { return c ? c->linePort() : porta; });
    QVERIFY(line.ready());

    // Mid-cycle: the box waits inside its transaction until the stop is asked.
    std::atomic<bool> stopAsked{false}, held{false};
    if (moment == Moment::MidCycle && c)
        setCrashPointHook([&](const char *name) {
            if (qstrcmp(name, "C-row") != 0 || held.exchange(true))
                return;
            while (!stopAsked.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        });

    QStringList sent{kBox};
    switch (moment) {
    case Moment::Waiting:
        QCOMPARE(line.send(kBox), kOk);
        break;
    case Moment::MidCycle:
        if (c) {
            QVERIFY(line.post(kBox));
            QTRY_VERIFY_WITH_TIMEOUT(held.load(), 30000);
        } else {
            QVERIFY(holdLotEntries(true));
            QVERIFY(line.post(kBox));
            // The station's statement waits for the lock.
            // (The activity view is read once per transaction unless its snapshot is cleared.)
            const auto waiting = [] {
                execute(QStringLiteral("SELECT pg_stat_clear_snapshot()"));
                return scalar(QStringLiteral("SELECT COUNT(*) FROM pg_stat_activity WHERE datname = "
                                             "current_database() AND wait_event_type = 'Lock' "
                                             "AND pid <> pg_backend_pid()"))
                    .toInt();
            };
            QTRY_VERIFY_WITH_TIMEOUT(waiting() > 0, 30000);
        }
        break;
    case Moment::Printing:
        QVERIFY(line.post(kBox));
        QTRY_VERIFY_WITH_TIMEOUT(silent.hasPendingConnections(), 30000);
        break;
    case Moment::DatabaseAway:
        QVERIFY(databaseAway(true));
        QVERIFY(line.send(kBox).startsWith(QLatin1String("500: ERROR_9999")));
        break;
    }
    // The printer works again for whatever runs after the stop.
    if (moment == Moment::Printing) {
        printerAt(printer.endereco());
        if (st)
            st->openParameters();
    }

    QElapsedTimer took;
    took.start();
    stopAsked.store(true);
    switch (stop) {
    case Stop::F10:
        QVERIFY(c->isRunning());
        c->toggleProcess();
        QVERIFY(!c->isRunning());
        break;
    case Stop::TimedRestart:
        QVERIFY(c->isRunning());
        c->TimerThreadTimer();
        break;
    case Stop::Sigterm:
        host.terminate();
        // Mid-cycle, the box's statement waits for a lock: bounded, so the stop still ends in time.
        QVERIFY2(host.waitForFinished(kStopPromiseMs + 5000), "the station did not end on SIGTERM");
        QCOMPARE(host.exitStatus(), QProcess::NormalExit);
        break;
    }
    QVERIFY2(took.elapsed() <= kStopPromiseMs, qPrintable(QStringLiteral("the stop took %1 ms").arg(took.elapsed())));

    // Back: the database, the lock, the station.
    QVERIFY(databaseAway(false));
    QVERIFY(holdLotEntries(false));
    setCrashPointHook({});
    if (stop == Stop::F10)
        c->toggleProcess();
    if (stop == Stop::Sigterm)
        QVERIFY(startHost());
    else
        QTRY_VERIFY_WITH_TIMEOUT(c->isRunning(), 30000);

    // The line hears the box in work once: a reply still on its way, or the box sent again.
    if (moment != Moment::Waiting) {
        QString r = line.isConnected() ? line.reply(QDeadlineTimer(1000)) : QString();
        if (r != kOk) {
            const QStringList again = line.sendUntilAnswered(kBox, 2);
            r = again.constLast();
            QVERIFY2(r == kOk, qPrintable(again.join(QLatin1String(" | ")) + QLatin1Char('\n') +
                                          monitor.mid(qMax(0, int(monitor.size()) - 12)).join(QLatin1Char('\n'))));
        }
    }
    sent << kNext;
    QCOMPARE(line.sendUntilAnswered(kNext, 2).constLast(), kOk);
    if (c) {
        c->stop();
    } else {
        host.terminate();
        QVERIFY(host.waitForFinished(30000));
    }
    const QStringList problems = faults::accountingFaults(sent, faults::boxNumbersIn(printer.recebidos()));
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
}

QTEST_GUILESS_MAIN(TestFaultsStops)
#include "tst_faults_stops.moc"
