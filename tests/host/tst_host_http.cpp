// A headless station on the demo plant with a simulated Torfresma line and label printer, asked
// over loopback what /health and /metrics say: the boxes it ended by outcome and code, the printer
// that went away, the database that dropped.
#include "module/DbQuery.h"
#include "tests/linesim/LineSimulator.h"
#include "tests/support/Loopback.h"
#include "tests/support/TestDatabase.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryFile>
#include <QtTest>

namespace {

// Each test runs the real station program as a child process against a fresh test database, with
// simulators standing in for the line and the printer. startStation writes the peers' ports into
// the database, starts the process, learns its address from its standard error and connects the
// line. A test then types box lines into the line simulator, waits for the replies and reads the
// outcome through health() and metrics(), both built on the blocking get(). What a reply has
// already shown may reach the counters a little later, so values that can lag are polled instead
// of read once.
struct Answer {
    int status = 0;
    QByteArray contentType;
    QByteArray body;
};

// Blocks in a local event loop until the reply finishes, so tests can read top to bottom. When the
// transfer fails or stalls for 20 seconds there is no HTTP status attribute and `status` stays 0,
// which no test takes for a real answer.
Answer get(const QUrl &url) {
    QNetworkAccessManager http;
    QNetworkRequest request(url);
    request.setTransferTimeout(20000);
    QNetworkReply *reply = http.get(request);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    Answer a;
    a.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    a.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
    a.body = reply->readAll();
    reply->deleteLater();
    return a;
}

// The value of the sample written as `series` (name and labels), or -1 when there is none.
double sample(const QByteArray &text, const QByteArray &series) {
    // The space after the series makes the match cover the whole name and label set:
    // "orvex_healthy" finds "orvex_healthy 1" and reads from offset 14, but does not match a
    // longer name that starts the same way.
    for (const QByteArray &line : text.split('\n'))
        if (line.startsWith(series + ' '))
            return line.mid(series.size() + 1).toDouble();
    return -1;
}

// promtool's verdict on the text: empty when it accepts it.
QString promtoolVerdict(const QByteArray &text) {
    QProcess promtool;
    // promtool's complaints and its normal output are read as one text, so a failing verdict
    // carries the reason whichever channel it came on.
    promtool.setProcessChannelMode(QProcess::MergedChannels);
    promtool.start(QStringLiteral("promtool"), {QStringLiteral("check"), QStringLiteral("metrics")});
    if (!promtool.waitForStarted(10000))
        return QStringLiteral("promtool did not start (Debian package prometheus)");
    promtool.write(text);
    // promtool reads the metrics from standard input up to its end; without closing the channel it
    // would wait for more until the timeout.
    promtool.closeWriteChannel();
    if (!promtool.waitForFinished(30000))
        return QStringLiteral("promtool did not end");
    const QString out = QString::fromUtf8(promtool.readAll());
    return promtool.exitCode() == 0 ? QString() : QStringLiteral("promtool: ") + out;
}

// Runs `sql` on the test server's maintenance database (ORVEX_TEST_PG_URI): the database under
// test cannot bar connections to itself.
bool onServer(const QString &sql) {
    const DatabaseUri server = DatabaseUri::parse(qEnvironmentVariable("ORVEX_TEST_PG_URI"));
    bool ok = false;
    {
        // A connection of its own name, so the test's other connections stay as they are. The
        // inner block matters: the database handle and the query must be gone before
        // removeDatabase, or Qt warns that the connection is still in use.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("server"));
        db.setHostName(server.host);
        db.setPort(server.port);
        db.setDatabaseName(server.database);
        db.setUserName(server.user);
        db.setPassword(server.password);
        QSqlQuery q(db);
        ok = db.open() && q.exec(sql);
        if (!ok)
            qWarning().noquote() << sql << db.lastError().text() << q.lastError().text();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("server"));
    return ok;
}

// The four box lines differ only in the digits just before "R1012". Those digits decide whether
// the demo plant records the box or refuses it, and the codes noted beside the refused ones are
// the `code` labels that the metrics test expects.
const QByteArray kRecorded304 = "0000010010000000304R1012%20520g\n";
const QByteArray kRecorded305 = "0000010010000000305R1012%20520g\n";
const QByteArray kNoPreLabel = "0000010010000099999R1012%20520g\n"; // ERROR_0004
const QByteArray kProduced = "0000010010000000301R1012%20520g\n";   // ERROR_0005
const QByteArray kReaderTimeout = "ERRO1\n";                        // ERROR_0024

} // namespace

// Only the database exists after init(); a test must call startStation before it uses m_line,
// health() or metrics(), since that is where m_line and m_base are set.
class TestHostHttp : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void metricsCountBoxesByOutcomeAndCode();
    void unreachablePrinterFailsHealth();
    void droppedDatabaseFailsHealth();

private:
    // Starts the station on line 1 with its label printer at `printerPort` and waits for /health
    // to say it runs; the line simulator connects to it.
    void startStation(quint16 printerPort);
    QJsonObject health(int *status);
    QByteArray metrics();

    std::unique_ptr<TestDatabase> m_db;
    std::unique_ptr<QProcess> m_host;
    std::unique_ptr<Simulator> m_line;
    // Receives the station's standard error. startStation finds the HTTP address in it, and
    // cleanup prints it when a test failed, so it has to stay until then.
    std::unique_ptr<QTemporaryFile> m_err;
    QUrl m_base;
};

void TestHostHttp::init() {
    m_db = std::make_unique<TestDatabase>();
}

// Runs after skipped tests too, when no station was started, hence the check of m_host. The order
// matters: the line goes first, then the station has to end before its database is removed.
void TestHostHttp::cleanup() {
    m_line.reset();
    if (m_host) {
        m_host->terminate();
        // The station gets 30 seconds to end by itself before it is killed. The wait that follows
        // collects a killed process and returns at once for one that has already ended.
        if (!m_host->waitForFinished(30000))
            m_host->kill();
        m_host->waitForFinished();
        if (QTest::currentTestFailed() && m_err) {
            m_err->seek(0);
            qWarning().noquote() << "station's standard error:\n" << m_err->readAll();
        }
    }
    m_host.reset();
    m_err.reset();
    m_db.reset();
}

void TestHostHttp::startStation(quint16 printerPort) {
    // The command line below carries neither the line's port nor the printer's: the station finds
    // both in its database, so they are written there before it starts.
    const quint16 linePort = freePort();
    DbQuery u;
    u.exec(QStringLiteral("UPDATE orvex_pcp.parametro_balanca SET porta_impressora_1 = 'tcp://127.0.0.1:%1'")
               .arg(printerPort));
    u.exec(QStringLiteral(
               "UPDATE orvex_pcp.linha_producao SET port_automatizacao = %1 WHERE id_linha_producao = 1")
               .arg(linePort));

    m_err = std::make_unique<QTemporaryFile>();
    QVERIFY(m_err->open());
    m_host = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    m_host->setProcessEnvironment(env);
    // What the headless station prints goes nowhere; where it serves comes on standard error.
    m_host->setStandardOutputFile(QProcess::nullDevice());
    m_host->setStandardErrorFile(m_err->fileName());
    // Port 0 lets the system choose a free HTTP port, so the address is known only once the
    // station has printed it.
    m_host->start(QStringLiteral(ORVEX_HOST_BINARY),
                  {QStringLiteral("--database"), uriText(m_db->uri()), QStringLiteral("--station"),
                   TestDatabase::station(), QStringLiteral("--headless"), QStringLiteral("--line"),
                   QStringLiteral("1"), QStringLiteral("--start"), QStringLiteral("--http"),
                   QStringLiteral("127.0.0.1:0")});
    QVERIFY(m_host->waitForStarted(30000));
    static const QRegularExpression served(QStringLiteral("(http://127\\.0\\.0\\.1:\\d+)/health"));
    // The file is opened anew at each try because the station is still writing to it.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            QFile f(m_err->fileName());
            f.open(QIODevice::ReadOnly);
            const QRegularExpressionMatch m = served.match(QString::fromUtf8(f.readAll()));
            if (m.hasMatch())
                m_base = QUrl(m.captured(1));
            return m.hasMatch();
        }(),
        60000);
    int status = 0;
    // Until the station runs, a missing key or a failed request reads as false through the chained
    // lookups, so this simply tries again. The line simulator is started only afterwards.
    QTRY_VERIFY_WITH_TIMEOUT(
        health(&status).value(QStringLiteral("state")).toObject().value(QStringLiteral("running")).toBool(),
        60000);

    m_line = std::make_unique<Simulator>(QStringList{QStringLiteral("torfresma"), QStringLiteral("--connect"),
                                                     QStringLiteral("127.0.0.1:%1").arg(linePort),
                                                     QStringLiteral("--stdin"), QStringLiteral("--interval"),
                                                     QStringLiteral("1")});
    // Returning only after the connection lets a test type its first box at once.
    QTRY_VERIFY_WITH_TIMEOUT(m_line->count(QStringLiteral("connected: ")) > 0, 30000);
}

// `status` must not be null; it receives the HTTP status, also for a 503, whose body is parsed
// just the same. A body that is not JSON gives an empty object.
QJsonObject TestHostHttp::health(int *status) {
    const Answer a = get(m_base.resolved(QUrl(QStringLiteral("/health"))));
    *status = a.status;
    return QJsonDocument::fromJson(a.body).object();
}

// Version 0.0.4 is Prometheus's text format. Any other answer gives an empty text, for which
// sample() returns -1, so a poll goes on and a comparison with an expected value fails.
QByteArray TestHostHttp::metrics() {
    const Answer a = get(m_base.resolved(QUrl(QStringLiteral("/metrics"))));
    if (a.status != 200 || !a.contentType.startsWith("text/plain; version=0.0.4"))
        return {};
    return a.body;
}

// Six lines go in: two boxes recorded, ERROR_0004 twice, ERROR_0005 once and ERROR_0024 once. The
// outcomes add up to 2 + 2 + 1 + 1 = 6, the number expected for replies, cycles and label runs
// alike.
void TestHostHttp::metricsCountBoxesByOutcomeAndCode() {
    Simulator printer({QStringLiteral("printer"), QStringLiteral("--port"), QString::number(freePort()),
                       QStringLiteral("--folder"), QDir::tempPath()});
    QVERIFY(printer.where().startsWith(QLatin1String("listening: ")));
    startStation(printer.listeningPort());

    for (const QByteArray &box :
         {kRecorded304, kRecorded305, kNoPreLabel, kProduced, kNoPreLabel, kReaderTimeout})
        m_line->type(box);
    QTRY_COMPARE_WITH_TIMEOUT(m_line->count(QStringLiteral("reply: ")), 6, 60000);
    // The line may have its answer just before the box's end is counted.
    QTRY_COMPARE_WITH_TIMEOUT(sample(metrics(), "orvex_box_cycle_seconds_count"), 6.0, 30000);
    // All samples are compared from this one scrape, so they belong to the same moment.
    const QByteArray text = metrics();
    // Histogram buckets are cumulative, so the +Inf bucket has to equal the count of cycles.
    const QList<QPair<QByteArray, double>> expected{
        {"orvex_boxes_total{outcome=\"recorded\",code=\"\"}", 2},
        {"orvex_boxes_total{outcome=\"refused\",code=\"ERROR_0004\"}", 2},
        {"orvex_boxes_total{outcome=\"refused\",code=\"ERROR_0005\"}", 1},
        {"orvex_boxes_total{outcome=\"refused\",code=\"ERROR_0024\"}", 1},
        {"orvex_box_cycle_seconds_count", 6},
        {"orvex_box_cycle_seconds_bucket{le=\"+Inf\"}", 6},
        // The demo's line prints an error label for a refused box too.
        {"orvex_label_runs_total", 6},
        {"orvex_label_failures_total", 0},
        {"orvex_line_connections_total", 1},
        {"orvex_database_reconnects_total", 0},
        {"orvex_reading_thread_up", 1},
        {"orvex_peer_up{peer=\"database\"}", 1},
        {"orvex_peer_up{peer=\"line\"}", 1},
        {"orvex_peer_up{peer=\"printer\"}", 1},
        {"orvex_healthy", 1},
    };
    for (const auto &[series, value] : expected)
        QVERIFY2(sample(text, series) == value, qPrintable(QStringLiteral("%1 is %2, not %3")
                                                               .arg(QString::fromUtf8(series))
                                                               .arg(sample(text, series))
                                                               .arg(value)));
    // One series for each pair of outcome and code above. A fifth would mean a box was counted
    // under a pair the table does not list.
    QCOMPARE(text.count("orvex_boxes_total{"), 4);
    const QString verdict = promtoolVerdict(text);
    QVERIFY2(verdict.isEmpty(), qPrintable(verdict));

    int status = 0;
    const QJsonObject h = health(&status);
    QCOMPARE(status, 200);
    QCOMPARE(h.value(QStringLiteral("healthy")).toBool(), true);
    const QJsonObject state = h.value(QStringLiteral("state")).toObject();
    QCOMPARE(state.value(QStringLiteral("station")).toString(), TestDatabase::station());
    QCOMPARE(state.value(QStringLiteral("line")).toInt(), 1);
    QVERIFY(!state.value(QStringLiteral("status")).toString().isEmpty());
    const QJsonObject peers = h.value(QStringLiteral("peers")).toObject();
    for (const char *name : {"database", "line", "printer"})
        QVERIFY2(peers.value(QLatin1String(name)).toObject().value(QStringLiteral("well")).toBool(), name);
    QCOMPARE(h.value(QStringLiteral("labelWorker")).toObject().value(QStringLiteral("runs")).toInt(), 6);
    // Every box ended: the intake journal holds none once the idle station looked.
    QTRY_COMPARE_WITH_TIMEOUT(sample(metrics(), "orvex_intake_pending_boxes"), 0.0, 30000);

    // Anything else is not found; a request that never ends is cut off, and the server goes on.
    QCOMPARE(get(m_base.resolved(QUrl(QStringLiteral("/")))).status, 404);
    QCOMPARE(get(m_base.resolved(QUrl(QStringLiteral("/health/x")))).status, 404);
    QTcpSocket endless;
    endless.connectToHost(m_base.host(), quint16(m_base.port()));
    QVERIFY(endless.waitForConnected(10000));
    // No blank line follows, so the header never ends and the server has no complete request to
    // answer.
    endless.write("GET /health HTTP/1.1\r\nHost: x\r\n");
    const QByteArray header = "X-Filler: " + QByteArray(1000, 'a') + "\r\n";
    // At most 64 lines of 1012 bytes, 64768 bytes in all. The loop stops early when the server
    // closes the connection; otherwise the wait below gives it 20 more seconds to do so.
    for (int i = 0; i < 64 && endless.state() == QAbstractSocket::ConnectedState; ++i) {
        endless.write(header);
        endless.waitForBytesWritten(1000);
    }
    QTRY_COMPARE_WITH_TIMEOUT(endless.state(), QAbstractSocket::UnconnectedState, 20000);
    // An empty answer or an error status will do, but not a success for a request that was never
    // finished.
    QVERIFY(!endless.readAll().startsWith("HTTP/1.1 200"));
    // Connections that ended are not counted against the ones served at once.
    for (int i = 0; i < 20; ++i)
        QCOMPARE(get(m_base.resolved(QUrl(QStringLiteral("/metrics")))).status, 200);
}

void TestHostHttp::unreachablePrinterFailsHealth() {
    // A port nobody listens on: the printer refuses every connection.
    startStation(freePort());
    m_line->type(kRecorded304);
    QTRY_COMPARE_WITH_TIMEOUT(m_line->count(QStringLiteral("reply: ")), 1, 60000);
    QTRY_COMPARE_WITH_TIMEOUT(sample(metrics(), "orvex_box_cycle_seconds_count"), 1.0, 30000);
    int status = 0;
    QJsonObject h = health(&status);
    QCOMPARE(status, 503);
    QCOMPARE(h.value(QStringLiteral("healthy")).toBool(), false);
    const QJsonObject printer =
        h.value(QStringLiteral("peers")).toObject().value(QStringLiteral("printer")).toObject();
    QCOMPARE(printer.value(QStringLiteral("well")).toBool(), false);
    // The key must be there and hold null: the printer has not worked once since the start. A
    // missing key would be undefined, not null, and fail here.
    QVERIFY(printer.value(QStringLiteral("lastWell")).isNull());
    QVERIFY(
        printer.value(QStringLiteral("problem")).toString().startsWith(QLatin1String("tcp://127.0.0.1:")));
    const QJsonArray problems = h.value(QStringLiteral("problems")).toArray();
    // Exactly one problem, so the line and the database are not blamed for the printer.
    QCOMPARE(problems.size(), 1);
    QVERIFY(problems[0].toString().startsWith(QLatin1String("printer: ")));
    // The box is recorded, its label owed.
    const QByteArray text = metrics();
    QCOMPARE(sample(text, "orvex_boxes_total{outcome=\"recorded\",code=\"\"}"), 1.0);
    // Its label is tried again now and then: every try fails.
    QVERIFY(sample(text, "orvex_label_failures_total") >= 1);
    // Both numbers come from the same scrape; read separately, a retry in between could make them
    // differ.
    QCOMPARE(sample(text, "orvex_label_failures_total"), sample(text, "orvex_label_runs_total"));
    QCOMPARE(sample(text, "orvex_peer_up{peer=\"printer\"}"), 0.0);
    QCOMPARE(sample(text, "orvex_healthy"), 0.0);
    // The intake journal still holds the box whose label is owed.
    QTRY_COMPARE_WITH_TIMEOUT(sample(metrics(), "orvex_intake_pending_boxes"), 1.0, 30000);
    QCOMPARE(health(&status).value(QStringLiteral("pendingBoxes")).toInt(), 1);
}

void TestHostHttp::droppedDatabaseFailsHealth() {
    if (m_db->engine() != Engine::Postgres)
        QSKIP("a SQLite plant is a local file the station keeps open: it does not drop");
    Simulator printer({QStringLiteral("printer"), QStringLiteral("--port"), QString::number(freePort()),
                       QStringLiteral("--folder"), QDir::tempPath()});
    QVERIFY(printer.where().startsWith(QLatin1String("listening: ")));
    startStation(printer.listeningPort());
    m_line->type(kRecorded304);
    QTRY_COMPARE_WITH_TIMEOUT(m_line->count(QStringLiteral("reply: ")), 1, 60000);
    int status = 0;
    health(&status);
    QCOMPARE(status, 200);

    // The database goes away under the station: its sessions end and no new one is let in.
    const QString name = m_db->uri().database;
    // The test's own session is spared below, because it shares the database with the station and
    // is needed after the drop.
    const QString ownSession = scalar(QStringLiteral("SELECT pg_backend_pid()")).toString();
    // New connections are barred before the sessions are ended; the other way round the station
    // could reconnect in between.
    QVERIFY(onServer(QStringLiteral("ALTER DATABASE \"%1\" ALLOW_CONNECTIONS false").arg(name)));
    QVERIFY(onServer(QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                                    "WHERE datname = '%1' AND pid <> %2")
                         .arg(name, ownSession)));
    m_line->type(kRecorded305);
    // Keeps the last answer polled, so the checks below look at the same one that brought the 503.
    QJsonObject h;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            h = health(&status);
            return status == 503;
        }(),
        60000);
    const QJsonObject database =
        h.value(QStringLiteral("peers")).toObject().value(QStringLiteral("database")).toObject();
    QVERIFY2(!database.value(QStringLiteral("well")).toBool(), QJsonDocument(h).toJson().constData());
    QVERIFY(!database.value(QStringLiteral("problem")).toString().isEmpty());
    // Unlike the printer that never answered, the database worked before it went away, so the time
    // it was last well is known.
    QVERIFY(!database.value(QStringLiteral("lastWell")).isNull());
    // Searches the list instead of expecting a single entry, since other problems may be reported
    // beside the database's.
    bool named = false;
    for (const QJsonValue &p : h.value(QStringLiteral("problems")).toArray())
        named = named || p.toString().startsWith(QLatin1String("database: "));
    QVERIFY(named);

    // Back again: the station reconnects and says so.
    QVERIFY(onServer(QStringLiteral("ALTER DATABASE \"%1\" ALLOW_CONNECTIONS true").arg(name)));
    // At least one reconnect, not an exact number. A scrape that fails meanwhile reads as -1 and
    // is tried again.
    QTRY_VERIFY_WITH_TIMEOUT(sample(metrics(), "orvex_database_reconnects_total") >= 1, 60000);
    // Asks only for the database's own state, not for a status of 200, which would depend on the
    // other peers too.
    QTRY_VERIFY_WITH_TIMEOUT(health(&status)
                                 .value(QStringLiteral("peers"))
                                 .toObject()
                                 .value(QStringLiteral("database"))
                                 .toObject()
                                 .value(QStringLiteral("well"))
                                 .toBool(),
                             60000);
}

// A QCoreApplication is enough: it gives the event loop that the network calls and the polling
// need, without a display.
QTEST_GUILESS_MAIN(TestHostHttp)
#include "tst_host_http.moc"
