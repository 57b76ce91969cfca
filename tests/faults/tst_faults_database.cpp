// The database connection lost at each step of a box: PostgreSQL's backend terminated from another
// connection, SQLite's files locked by another writer past the busy timeout. The box's
// transaction is rolled back whole and it gets its exception row once the database is back, or
// it was committed whole before; the line's resend is handled once and the station serves the
// next box.
#include "FaultAccounting.h"
#include "FaultLine.h"
#include "module/CrashPoint.h"
#include "module/Database.h"
#include "module/DbQuery.h"
#include "station/StationController.h"
#include "station/StationState.h"
#include "tests/support/Loopback.h"
#include "tests/support/TestDatabase.h"

#include <QSignalSpy>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>
#include <QtTest>
#include <atomic>
#include <mutex>

namespace {

int contar(const QString &sql, const QVariantMap &values = {}) {
    return scalar(sql, values).toInt();
}

// The boxes of the cases: one the station records, one it refuses, one it cannot read.
const QString kRecorded = QStringLiteral("0000010010000000304R1012%20520g");
const QString kRefused = QStringLiteral("0000010010000000305R1012%30000g"); // above the maximum: 0009
const QString kMalformed = QStringLiteral("00000X0010000000307R1012%20520g");
const QString kNext = QStringLiteral("0000010020000000306R1012%20520g");
const QString kLast = QStringLiteral("0000010010000000309R1012%20520g");

enum class Family { Recorded, Refused, Malformed };

struct Case {
    const char *point;
    Family family;
    // The box's own transaction (or its exception row's) is open there, or has not begun: the
    // fault rolls it back. Otherwise it committed before the fault.
    bool beforeCommit;
};

// Where the database goes: every step of the success, error and exception tails, and the box
// just kept in the intake journal (before its transaction).
const Case kCases[] = {
    {"intake", Family::Recorded, true},       {"C-lot-entry", Family::Recorded, true},
    {"C-row", Family::Recorded, true},        {"C-commit", Family::Recorded, false},
    {"C-label", Family::Recorded, false},     {"C-printed", Family::Recorded, false},
    {"C-reply", Family::Recorded, false},     {"D-row", Family::Refused, true},
    {"D-commit", Family::Refused, false},     {"D-reply", Family::Refused, false},
    {"E-row", Family::Malformed, true},       {"E-commit", Family::Malformed, false},
};

QString boxOf(Family f) {
    return f == Family::Recorded ? kRecorded : f == Family::Refused ? kRefused : kMalformed;
}

QString answerOf(Family f) {
    return f == Family::Recorded  ? QStringLiteral("200: Transação OK")
           : f == Family::Refused ? QStringLiteral("400: ERROR_0009")
                                  : QStringLiteral("500: ERROR_9999");
}

// The station on demo line 1 (Torfresma, on a free port) with the restart box checked, its box
// labels' numbers kept as printed and its monitoring log kept.
struct Station {
    StationState state;
    std::mutex mutex;
    QStringList printed;
    QStringList monitor;
    // Last, so that it stops first: its thread's last reports still reach the lists above.
    StationController controller{&state};
    Station() {
        execute(QStringLiteral("UPDATE orvex_pcp.linha_producao SET port_automatizacao = :p "
                               "WHERE id_linha_producao = 1"),
                {{QStringLiteral("p"), freePort()}});
        state.setStationName(TestDatabase::station());
        state.setProductionDate(QDate::currentDate());
        state.setMonitoring(true);
        QObject::connect(&state, &StationState::monitorLine, &state, [this](const QString &l) { monitor << l; });
        state.openLines();
        for (int r = 0; r < state.Q_Empresa.rowCount(); ++r)
            if (state.Q_Empresa.value(r, QStringLiteral("id_linha_producao")).toInt() == 1)
                state.selectLine(r);
        state.openParameters();
        controller.setRestartOnFault(true);
        controller.setLabelPrinter([this](const TEtiqueta &e) {
            if (e.usaSpoolImpressora)
                return; // an error label
            std::lock_guard<std::mutex> lock(mutex);
            printed << e.numeroCaixa;
        });
    }
};

} // namespace

Q_DECLARE_METATYPE(Family)

class TestFaultsDatabase : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void connectionLostAtEachStep_data();
    void connectionLostAtEachStep();
    void lockedPastTheRetriesKeepsTheExceptionRow();

private:
    // The fault, on this (the test's) thread and connection: the reading thread's backend
    // terminated, or this connection holding the write lock.
    void makeFault(int backend);
    void endFault();
    std::unique_ptr<TestDatabase> m_db;
    std::unique_ptr<QTemporaryDir> m_data; // the station's own files (its intake journal)
    bool m_locked = false;
    QSqlDatabase m_locker;
};

void TestFaultsDatabase::initTestCase() {
    // A box waits this long for a locked SQLite file before its transaction fails.
    qputenv("ORVEX_SQLITE_BUSY_MS", "1000");
}

void TestFaultsDatabase::init() {
    m_db = std::make_unique<TestDatabase>();
    m_data = std::make_unique<QTemporaryDir>();
    qputenv("ORVEX_DATA_FOLDER", m_data->path().toUtf8());
}

void TestFaultsDatabase::cleanup() {
    setCrashPointHook({});
    endFault();
    m_db.reset();
    m_data.reset();
}

void TestFaultsDatabase::makeFault(int backend) {
    if (m_db->engine() == Engine::Postgres) {
        // Waits until the backend has gone.
        execute(QStringLiteral("SELECT pg_terminate_backend(:pid, 10000)"), {{QStringLiteral("pid"), backend}});
        return;
    }
    // Another writer: a connection of its own on this thread.
    m_locker = m_db->openAnother(QStringLiteral("locker"));
    QSqlQuery q(m_locker);
    QVERIFY2(q.exec(QStringLiteral("BEGIN IMMEDIATE")), qPrintable(q.lastError().text()));
    m_locked = true;
}

void TestFaultsDatabase::endFault() {
    if (!m_locked)
        return;
    {
        QSqlQuery q(m_locker);
        q.exec(QStringLiteral("ROLLBACK"));
    }
    m_locker.close();
    m_locker = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("locker"));
    m_locked = false;
}

void TestFaultsDatabase::connectionLostAtEachStep_data() {
    QTest::addColumn<QByteArray>("point");
    QTest::addColumn<Family>("family");
    QTest::addColumn<bool>("beforeCommit");
    const bool sqlite = TestDatabase::engineUnderTest() == Engine::Sqlite;
    for (const Case &c : kCases) {
        // A SQLite box that holds the write lock cannot be locked out by another writer.
        if (sqlite && c.beforeCommit && QByteArray(c.point) != "intake")
            continue;
        QTest::newRow(c.point) << QByteArray(c.point) << c.family << c.beforeCommit;
    }
}

void TestFaultsDatabase::connectionLostAtEachStep() {
    QFETCH(QByteArray, point);
    QFETCH(Family, family);
    QFETCH(bool, beforeCommit);
    const bool pg = m_db->engine() == Engine::Postgres;

    Station station;
    StationController &c = station.controller;
    const QStringList &printed = station.printed;
    QSignalSpy parado(&c, &StationController::stopped);

    // Once, where the case says: the reading thread waits there while this thread makes the fault.
    std::atomic<bool> passed{false};
    setCrashPointHook([&](const char *name) {
        if (point != name || passed.exchange(true))
            return;
        int backend = 0;
        if (pg) {
            QSqlQuery q(Database::forThread());
            if (q.exec(QStringLiteral("SELECT pg_backend_pid()")) && q.next())
                backend = q.value(0).toInt();
        }
        QMetaObject::invokeMethod(this, [this, backend] { makeFault(backend); }, Qt::BlockingQueuedConnection);
    });

    QString erro;
    QVERIFY2(c.ControlarProcesso(&erro), qPrintable(erro));
    faults::LineClient line([&] { return c.linePort(); });
    QStringList sent;
    const QString box = boxOf(family);
    sent << box;
    const QString first = line.send(box);
    // (The exception tail answers the line before it writes its row.)
    QTRY_VERIFY2_WITH_TIMEOUT(passed.load(), "the box never passed the point", 30000);
    const auto rowsOf = [](const QString &m, const char *code) {
        return contar(QStringLiteral("SELECT COUNT(*) FROM orvex_pcp.producao_automatica "
                                     "WHERE string_plc = :m AND mensagem_erro LIKE :c"),
                      {{QStringLiteral("m"), m}, {QStringLiteral("c"), QString::fromLatin1(code) + QLatin1Char('%')}});
    };

    if (beforeCommit) {
        // Rolled back whole; the line hears the exception.
        QVERIFY2(first.startsWith(QLatin1String("500: ERROR_9999")), qPrintable(first));
        QCOMPARE(contar(QStringLiteral("SELECT COUNT(*) FROM orvex_pcp.lote_entrada WHERE id_lote_entrada >= 1000")),
                 0);
        QCOMPARE(contar(QStringLiteral("SELECT COUNT(*) FROM orvex_pcp.pre_etiqueta WHERE id_pre_etiqueta = :p "
                                       "AND id_lote_separacao IS NOT NULL"),
                        {{QStringLiteral("p"), faults::preLabelOf(box)}}),
                 0);
        endFault();
        // Its exception row once the database takes it, and only that.
        QTRY_COMPARE_WITH_TIMEOUT(rowsOf(box, "ERROR_9999"), 1, 30000);
        QCOMPARE(rowsOf(box, "Gerado"), 0);
        QCOMPARE(rowsOf(box, "ERROR_0"), 0);
        if (family != Family::Malformed) {
            // The line sends it again: handled once.
            const QStringList again = line.sendUntilAnswered(box);
            QVERIFY2(again.constLast().startsWith(answerOf(family)), qPrintable(again.join(QLatin1String(" | "))));
        }
    } else {
        // Committed before the fault: the box ended as it would have.
        QVERIFY2(first.startsWith(answerOf(family)), qPrintable(first));
        // The next box meets the lost connection: an exception and the line's resend, or served.
        sent << kNext;
        const QString r = line.send(kNext);
        endFault();
        if (r.startsWith(QLatin1String("500: "))) {
            QTRY_COMPARE_WITH_TIMEOUT(rowsOf(kNext, "ERROR_9999"), 1, 30000);
            const QStringList again = line.sendUntilAnswered(kNext);
            QVERIFY2(again.constLast().startsWith(answerOf(Family::Recorded)),
                     qPrintable(again.join(QLatin1String(" | "))));
        } else {
            QVERIFY2(r.startsWith(answerOf(Family::Recorded)), qPrintable(r));
        }
    }
    QCOMPARE(rowsOf(box, family == Family::Malformed ? "ERROR_9999" : family == Family::Refused ? "ERROR_0009" : "Gerado"),
             1);

    // The station serves the next box (a station that restarted after the fault closed the line's
    // connection: the line connects again and sends it).
    sent << kLast;
    QCOMPARE(line.sendUntilAnswered(kLast, 2).constLast(), answerOf(Family::Recorded));
    c.stop();
    const QStringList problems = faults::accountingFaults(sent, printed);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
}

void TestFaultsDatabase::lockedPastTheRetriesKeepsTheExceptionRow() {
    // A SQLite plant whose files another writer holds for several of the station's attempts: reads
    // go on while writes wait, and the box's exception row must wait for the writes too.
    if (m_db->engine() != Engine::Sqlite)
        QSKIP("a write lock that leaves reads free is SQLite's");
    Station station;
    QString erro;
    QVERIFY2(station.controller.ControlarProcesso(&erro), qPrintable(erro));
    faults::LineClient line([&] { return station.controller.linePort(); });
    QVERIFY(line.ready());
    makeFault(0);
    QVERIFY(line.send(kRecorded).startsWith(QLatin1String("500: ERROR_9999")));
    // The station says it waits for the database; the lock stays for a few of its attempts (one a
    // second, each waiting out the busy timeout).
    QTRY_VERIFY2_WITH_TIMEOUT(station.monitor.join(QLatin1Char('\n')).contains(QStringLiteral("Banco de dados indisponível")),
                              qPrintable(station.monitor.join(QLatin1Char('\n'))), 30000);
    QTest::qWait(5000);
    endFault();
    const auto exceptionRows = [] {
        return contar(QStringLiteral("SELECT COUNT(*) FROM orvex_pcp.producao_automatica WHERE string_plc = :m "
                                     "AND mensagem_erro LIKE 'ERROR_9999%'"),
                      {{QStringLiteral("m"), kRecorded}});
    };
    QTRY_VERIFY2_WITH_TIMEOUT(exceptionRows() == 1, qPrintable(station.monitor.join(QLatin1Char('\n'))), 30000);
    // Sent again, the box is recorded once; the station serves the next.
    QCOMPARE(line.sendUntilAnswered(kRecorded).constLast(), QStringLiteral("200: Transação OK"));
    QCOMPARE(line.send(kLast), QStringLiteral("200: Transação OK"));
    station.controller.stop();
    const QStringList problems = faults::accountingFaults({kRecorded, kLast}, station.printed);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
}

QTEST_GUILESS_MAIN(TestFaultsDatabase)
#include "tst_faults_database.moc"
