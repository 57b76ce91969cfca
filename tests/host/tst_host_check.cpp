// The commissioning check against the demo plant: with the line simulators, the simulated PLC and
// the simulated label printer up every check passes; with one of them down (or a layout that does
// not render, or a database without the station's tables) exactly the matching checks fail and
// the others still run. Nothing is recorded either way.
#include "module/Database.h"
#include "module/DbQuery.h"
#include "station/Commissioning.h"
#include "tests/devices/DeviceTestEnvironment.h"
#include "tests/linesim/LineSimulator.h"
#include "tests/support/Loopback.h"
#include "tests/support/TestDatabase.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>
#include <functional>
#include <memory>

namespace {

using Kind = CommissioningCheck::Kind;
// A check by what it is about: its kind and its line (0: the station's own).
using Key = QPair<int, int>;

Key keyOf(Kind kind, int line) {
    return {int(kind), line};
}

bool nodeAvailable() {
    return !QStandardPaths::findExecutable(QStringLiteral("node")).isEmpty() &&
           QDir(QStringLiteral(ORVEX_NODE_DIR "/node_modules/node-opcua")).exists();
}

QList<Key> keys(const QList<CommissioningCheck> &checks, bool failedOnly) {
    QList<Key> k;
    for (const CommissioningCheck &c : checks)
        if (!failedOnly || !c.ok)
            k << keyOf(c.kind, c.line);
    return k;
}

// The failed checks, for a failure's message.
QString failures(const QList<CommissioningCheck> &checks) {
    QString text;
    for (const CommissioningCheck &c : checks)
        if (!c.ok)
            text += Commissioning::lineOf(c).left(160) + QLatin1Char('\n');
    return text;
}

// What a check must leave as it was: the rows a box writes, the session's rows and the layouts'
// last use.
QList<qlonglong> recorded() {
    QList<qlonglong> counts;
    for (const char *sql :
         {"SELECT COUNT(*) FROM orvex_pcp.producao_automatica", "SELECT COUNT(*) FROM orvex_pcp.lote_entrada",
          "SELECT COUNT(*) FROM orvex_pcp.station_intake", "SELECT COUNT(*) FROM orvex.orvex_session_dados",
          "SELECT COUNT(*) FROM orvex_ven.layout_exp WHERE data_utilizacao IS NOT NULL"})
        counts << scalar(QLatin1String(sql)).toLongLong();
    return counts;
}

} // namespace

class TestHostCheck;
// What a case does to the plant before the check runs.
using Break = std::function<void(TestHostCheck *)>;
Q_DECLARE_METATYPE(Break)

class TestHostCheck : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void cleanupTestCase();
    void eachPeerDownFailsItsOwnCheck_data();
    void eachPeerDownFailsItsOwnCheck();
    void launcherExitsWithTheOutcome_data();
    void launcherExitsWithTheOutcome();
    void databaseWithoutTheTablesIsReportedNotInstalled();
    void missingObjectsAreNamedAndTheRestStillRuns();

private:
    // The demo plant's lines on the simulators of this test: Torfresma on a free port, Aplipack,
    // the PLC's tags and the printer on simulators, the reader and scale on pseudo-terminals.
    void startPlant();
    CommissioningRequest request() const;
    QString uriText() const;

    std::unique_ptr<TestDatabase> m_db;
    std::unique_ptr<DeviceTestEnvironment> m_env;
    std::unique_ptr<Simulator> m_printer, m_aplipack, m_plc, m_reader, m_scale;
    QTemporaryDir m_labels;
    quint16 m_torfresmaPort = 0;
    quint16 m_plcPort = 0;
    QByteArray m_cupsServer; // the print server of the test run, which one case replaces
    std::unique_ptr<QTcpServer> m_blocker;
};

void TestHostCheck::init() {
    m_db = std::make_unique<TestDatabase>();
    m_env = std::make_unique<DeviceTestEnvironment>();
    qputenv("ORVEX_WTCLIENT_LIBRARY", WTCLIENT_LIBRARY);
    qputenv("WTCLIENT_TIMEOUT_MS", "2000");
    m_cupsServer = qgetenv("CUPS_SERVER");
}

void TestHostCheck::cleanup() {
    // The simulators a case did not stop serve the next one: the PLC takes a while to start.
    m_blocker.reset();
    m_env.reset();
    m_db.reset();
    if (m_cupsServer.isNull())
        qunsetenv("CUPS_SERVER");
    else
        qputenv("CUPS_SERVER", m_cupsServer);
}

void TestHostCheck::cleanupTestCase() {
    m_printer.reset();
    m_aplipack.reset();
    m_plc.reset();
    m_reader.reset();
    m_scale.reset();
}

namespace {
bool running(const std::unique_ptr<Simulator> &s) {
    return s && !s->finished();
}
} // namespace

void TestHostCheck::startPlant() {
    if (!running(m_printer)) {
        m_printer = std::make_unique<Simulator>(
            QStringList{QStringLiteral("printer"), QStringLiteral("--port"), QStringLiteral("0"),
                        QStringLiteral("--folder"), m_labels.path()});
        QVERIFY(!m_printer->where().isEmpty());
    }
    if (!running(m_aplipack)) {
        m_aplipack = std::make_unique<Simulator>(QStringList{
            QStringLiteral("aplipack"), QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--stdin")});
        QVERIFY(!m_aplipack->where().isEmpty());
    }
    if (!running(m_plc)) {
        m_plcPort = freePort();
        m_plc = std::make_unique<Simulator>(
            QStringList{QStringLiteral("asuan"), QStringLiteral("--port"), QString::number(m_plcPort)});
        QVERIFY2(m_plc->waitFor(QStringLiteral("READY %1").arg(m_plcPort), 120000), qPrintable(m_plc->errors()));
    }
    if (!running(m_reader))
        m_reader = std::make_unique<Simulator>(QStringList{QStringLiteral("reader"), QStringLiteral("--stdin")});
    if (!running(m_scale))
        m_scale = std::make_unique<Simulator>(
            QStringList{QStringLiteral("scale"), QStringLiteral("--weight"), QStringLiteral("20.000")});
    const QString reader = m_reader->device(), scale = m_scale->device();
    QVERIFY(!reader.isEmpty() && !scale.isEmpty());
    m_env->mapPort(QStringLiteral("COM1"), reader);
    m_env->mapPort(QStringLiteral("COM2"), scale);
    m_torfresmaPort = freePort();

    execute(QStringLiteral("UPDATE orvex_pcp.parametro_balanca SET porta_impressora_1 = :p, plc_tag_server = :s "
                           "WHERE estacao = :e"),
            {{QStringLiteral("p"), QStringLiteral("tcp://127.0.0.1:%1").arg(m_printer->listeningPort())},
             {QStringLiteral("s"), QStringLiteral("opc.tcp://127.0.0.1:%1").arg(m_plcPort)},
             {QStringLiteral("e"), TestDatabase::station()}});
    execute(QStringLiteral("UPDATE orvex_pcp.linha_producao SET port_automatizacao = :p WHERE id_linha_producao = 1"),
            {{QStringLiteral("p"), m_torfresmaPort}});
    execute(QStringLiteral("UPDATE orvex_pcp.linha_producao SET port_automatizacao = :p WHERE id_linha_producao = 2"),
            {{QStringLiteral("p"), m_aplipack->listeningPort()}});
}

CommissioningRequest TestHostCheck::request() const {
    CommissioningRequest r;
    r.database = m_db->uri();
    r.station = TestDatabase::station();
    r.waitMs = 1000;
    return r;
}

QString TestHostCheck::uriText() const {
    const DatabaseUri u = m_db->uri();
    if (u.engine == Engine::Sqlite)
        return QStringLiteral("sqlite:") + u.folder;
    return QStringLiteral("postgresql://%1%2@%3:%4/%5")
        .arg(u.user, u.password.isEmpty() ? QString() : QLatin1Char(':') + u.password, u.host)
        .arg(u.port)
        .arg(u.database);
}

void TestHostCheck::eachPeerDownFailsItsOwnCheck_data() {
    QTest::addColumn<Break>("breakIt");
    QTest::addColumn<QList<Key>>("failing");
    QTest::newRow("all up") << Break([](TestHostCheck *) {}) << QList<Key>{};
    QTest::newRow("Aplipack server not listening")
        << Break([](TestHostCheck *t) { t->m_aplipack->kill(); }) << QList<Key>{keyOf(Kind::Equipment, 2)};
    QTest::newRow("Torfresma port already taken") << Break([](TestHostCheck *t) {
        t->m_blocker = std::make_unique<QTcpServer>();
        QVERIFY(t->m_blocker->listen(QHostAddress::Any, t->m_torfresmaPort));
    }) << QList<Key>{keyOf(Kind::Equipment, 1)};
    // The device unplugged. A freed pseudo-terminal's number may be taken by another program at
    // once, so the port is also pointed at a device that cannot come back.
    QTest::newRow("reader's serial port missing") << Break([](TestHostCheck *t) {
        t->m_reader->kill();
        t->m_env->mapPort(QStringLiteral("COM1"), t->m_env->path(QStringLiteral("ausente/leitor")));
    }) << QList<Key>{keyOf(Kind::Reader, 4)};
    QTest::newRow("scale's serial port missing") << Break([](TestHostCheck *t) {
        t->m_scale->kill();
        t->m_env->mapPort(QStringLiteral("COM2"), t->m_env->path(QStringLiteral("ausente/balanca")));
    }) << QList<Key>{keyOf(Kind::Scale, 4)};
    QTest::newRow("tag server down") << Break([](TestHostCheck *t) { t->m_plc->kill(); })
                                     << QList<Key>{keyOf(Kind::Tags, 3)};
    QTest::newRow("printer not answering") << Break([](TestHostCheck *t) {
        // Connections complete in the listen queue, but nobody answers the status request.
        t->m_blocker = std::make_unique<QTcpServer>();
        QVERIFY(t->m_blocker->listen(QHostAddress::LocalHost));
        execute(QStringLiteral("UPDATE orvex_pcp.parametro_balanca SET porta_impressora_1 = :p"),
                {{QStringLiteral("p"), QStringLiteral("tcp://127.0.0.1:%1").arg(t->m_blocker->serverPort())}});
    }) << QList<Key>{keyOf(Kind::Printer, 1)};
    QTest::newRow("printer switched off") << Break([](TestHostCheck *t) { t->m_printer->kill(); })
                                          << QList<Key>{keyOf(Kind::Printer, 1)};
    QTest::newRow("print server down for a GENERIC printer") << Break([](TestHostCheck *) {
        qputenv("CUPS_SERVER", QStringLiteral("127.0.0.1:%1").arg(freePort()).toLatin1());
        execute(QStringLiteral("UPDATE orvex_pcp.parametro_balanca SET porta_impressora_1 = 'GENERIC'"));
    }) << QList<Key>{keyOf(Kind::Printer, 1)};
    // Layout 1 (ZPL template) is used on every line, layout 2 (fields) on lines 1 and 4.
    QTest::newRow("template without its printer resolution's code") << Break([](TestHostCheck *) {
        execute(QStringLiteral("UPDATE orvex_ven.layout_exp SET layout_etiqueta = NULL WHERE id_layout_exp = 1"));
    }) << QList<Key>{keyOf(Kind::Layout, 1), keyOf(Kind::Layout, 2), keyOf(Kind::Layout, 3),
                     keyOf(Kind::Layout, 4)};
    QTest::newRow("field layout whose query names a missing column") << Break([](TestHostCheck *) {
        execute(QStringLiteral("UPDATE orvex_ven.layout_exp SET sql = REPLACE(sql, 'p.descricao AS', "
                               "'p.descricao_antiga AS') WHERE id_layout_exp = 2"));
    }) << QList<Key>{keyOf(Kind::Layout, 1), keyOf(Kind::Layout, 4)};
}

void TestHostCheck::eachPeerDownFailsItsOwnCheck() {
    QFETCH(Break, breakIt);
    QFETCH(QList<Key>, failing);
    if (!nodeAvailable())
        QSKIP("node or node-opcua missing: npm ci --prefix tests/support/node (./test does it)");
    startPlant();
    if (QTest::currentTestFailed())
        return;
    const QList<Key> everyCheck = keys(Commissioning::run(request()), false);
    breakIt(this);
    if (QTest::currentTestFailed())
        return;
    const QList<qlonglong> before = recorded();
    const QList<CommissioningCheck> checks = Commissioning::run(request());

    QVERIFY2(keys(checks, true) == failing, qPrintable(failures(checks)));
    // The other checks still ran, in the same order.
    QCOMPARE(keys(checks, false), everyCheck);
    QCOMPARE(Commissioning::allOk(checks), failing.isEmpty());
    // The demo has four lines, each with its equipment and layouts, one station and one printer.
    for (int line = 1; line <= 4; ++line)
        QVERIFY(everyCheck.contains(keyOf(Kind::Layout, line)));
    QCOMPARE(everyCheck.count(keyOf(Kind::Printer, 1)), 1);

    // Nothing recorded, nothing printed, no tag written.
    QCOMPARE(recorded(), before);
    QCOMPARE(QDir(m_labels.path()).entryList({QStringLiteral("label-*")}, QDir::Files).size(), 0);
    QCOMPARE(m_plc->count(QStringLiteral("TAG ErpDisponivel")), 0);
}

void TestHostCheck::launcherExitsWithTheOutcome_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("printer"); // empty: the simulated printer; "down": it stopped
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("failures");
    QTest::newRow("every line") << QString() << QString() << 0 << 0;
    QTest::newRow("one line by its description") << QStringLiteral("linha 3 - asuan") << QString() << 0 << 0;
    QTest::newRow("printer down") << QStringLiteral("2") << QStringLiteral("down") << 1 << 1;
    QTest::newRow("unknown line") << QStringLiteral("99") << QString() << 1 << 1;
    // The print server of tests/support/cups.sh, whose queue's name holds GENERIC.
    QTest::newRow("GENERIC printer on the print server") << QStringLiteral("1") << QStringLiteral("GENERIC") << 0 << 0;
}

void TestHostCheck::launcherExitsWithTheOutcome() {
    QFETCH(QString, line);
    QFETCH(QString, printer);
    QFETCH(int, status);
    QFETCH(int, failures);
    if (!nodeAvailable())
        QSKIP("node or node-opcua missing: npm ci --prefix tests/support/node (./test does it)");
    startPlant();
    if (QTest::currentTestFailed())
        return;
    if (printer == QLatin1String("down"))
        m_printer->kill();
    if (printer == QLatin1String("GENERIC")) {
        if (qEnvironmentVariableIsEmpty("CUPS_SERVER") || qEnvironmentVariableIsEmpty("ORVEX_TEST_CUPS_QUEUE"))
            QSKIP("no print server of tests/support/cups.sh (./test starts one)");
        execute(QStringLiteral("UPDATE orvex_pcp.parametro_balanca SET porta_impressora_1 = 'GENERIC'"));
    }
    QProcess host;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.insert(QStringLiteral("ORVEX_SETTINGS_FILE"), m_env->settingsFile());
    host.setProcessEnvironment(env);
    QStringList arguments{QStringLiteral("--database"), uriText(), QStringLiteral("--station"),
                          TestDatabase::station(), QStringLiteral("--check")};
    if (!line.isEmpty())
        arguments << QStringLiteral("--line") << line;
    // No module: the check must not need it.
    arguments << QStringLiteral("--module") << QStringLiteral("/nonexistent/libproducaoautomatizada.so");
    const QList<qlonglong> before = recorded();
    host.start(QStringLiteral(ORVEX_HOST_BINARY), arguments);
    QVERIFY(host.waitForFinished(120000));
    const QStringList out =
        QString::fromUtf8(host.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(host.exitStatus(), QProcess::NormalExit);
    QVERIFY2(host.exitCode() == status, qPrintable(out.join(QLatin1Char('\n')) + host.readAllStandardError()));
    // A heading, one line per check, a summary.
    const QStringList checks = out.mid(1, out.size() - 2);
    QVERIFY(!checks.isEmpty());
    QCOMPARE(checks.filter(QRegularExpression(QStringLiteral("^FALHA "))).size(), failures);
    QCOMPARE(checks.filter(QRegularExpression(QStringLiteral("^(OK    |FALHA )"))).size(), checks.size());
    QCOMPARE(recorded(), before);
}

void TestHostCheck::databaseWithoutTheTablesIsReportedNotInstalled() {
    m_db.reset();
    TestDatabase empty(TestDatabase::Content::Empty);
    CommissioningRequest r;
    r.database = empty.uri();
    r.station = TestDatabase::station();
    r.waitMs = 1000;
    for (int run = 0; run < 2; ++run) {
        const QList<CommissioningCheck> checks = Commissioning::run(r);
        // Connected, the schema missing, and nothing further to try.
        QCOMPARE(keys(checks, false), (QList<Key>{keyOf(Kind::Database, 0), keyOf(Kind::Schema, 0)}));
        QCOMPARE(keys(checks, true), QList<Key>{keyOf(Kind::Schema, 0)});
    }
    // Nothing was installed by the check: the second run found the schema as missing as the first,
    // and the database still has no table of the station.
    DbQuery q(empty.db());
    if (empty.engine() == Engine::Postgres)
        q.exec(QStringLiteral("SELECT COUNT(*) FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
                              "WHERE n.nspname LIKE 'orvex%' AND c.relkind = 'r'"));
    else
        q.exec(QStringLiteral("SELECT COUNT(*) FROM orvex_pcp.sqlite_master WHERE type = 'table'"));
    QVERIFY(q.next());
    QCOMPARE(q.value(0).toInt(), 0);
}

void TestHostCheck::missingObjectsAreNamedAndTheRestStillRuns() {
    // One table and, on PostgreSQL, one routine of the station gone from a plant's database.
    QSqlDatabase db = m_db->db();
    if (m_db->engine() == Engine::Postgres)
        Database::runScript(db, QStringLiteral(
                                    "DROP TABLE orvex_pcp.turno CASCADE;\n"
                                    "DROP FUNCTION public.pkg_historico_horas_tabela_pcp_situacao_historico CASCADE;\n"));
    else
        Database::runScript(db, QStringLiteral("DROP TABLE orvex_pcp.turno;\n"));
    const QList<CommissioningCheck> checks = Commissioning::run(request());
    QVERIFY(!checks.isEmpty());
    const CommissioningCheck &schema = checks.value(1);
    QCOMPARE(int(schema.kind), int(Kind::Schema));
    QVERIFY(!schema.ok);
    QVERIFY2(schema.detail.contains(QLatin1String("orvex_pcp.turno")), qPrintable(schema.detail));
    QCOMPARE(schema.detail.contains(QLatin1String("pkg_historico_horas_tabela_pcp_situacao_historico()")),
             m_db->engine() == Engine::Postgres);
    // The lines are still there to check: every line's layouts were tried.
    for (int line = 1; line <= 4; ++line)
        QVERIFY(keys(checks, false).contains(keyOf(Kind::Layout, line)));
}

QTEST_GUILESS_MAIN(TestHostCheck)
#include "tst_host_check.moc"
