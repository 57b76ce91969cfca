// What /health and /metrics say, from the station's reports alone: the rules that make the
// station unwell, the exposition text (escaping, the cycle-time histogram) and the --http address.
#include "host/HealthMetrics.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QtTest>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The value of the sample whose line starts with `series` (name and labels as written).
std::optional<double> sampleValue(const QByteArray &text, const QString &series) {
    // The space added after the series makes the whole name and label set match, so a longer name
    // that merely begins the same way is passed over. The first match wins, and what follows the
    // space is read as the number.
    for (const QByteArray &line : text.split('\n'))
        if (line.startsWith(series.toUtf8() + ' '))
            return line.mid(series.toUtf8().size() + 1).toDouble();
    // An absent series gives no value rather than 0, so a comparison with an expected 0 still
    // fails when the sample was not written at all.
    return std::nullopt;
}

// Sets just one of the two times: a well peer gets lastWell and a failing one lastFault, while the
// other keeps its default.
Telemetry::PeerState peer(bool well, const QString &problem = {}) {
    Telemetry::PeerState p;
    p.used = true;
    p.well = well;
    p.problem = problem;
    (well ? p.lastWell : p.lastFault) = QDateTime::currentDateTimeUtc();
    return p;
}

} // namespace

// The cases reach HealthMetrics in two ways. rules() fills the Inputs by hand, so ages and
// failures are exact. The others, apart from the address parsing, report through Telemetry's
// functions and pass its snapshot on, which also tests how those reports are counted.
class TestHostHealth : public QObject {
    Q_OBJECT
private slots:
    // Telemetry's state is shared by the whole process. QtTest calls init() before each test
    // function and each data row, so the exact counts expected below start from nothing.
    void init() { Telemetry::reset(); }
    void rules_data();
    void rules();
    void healthDocument();
    void labelValuesEscaped_data();
    void labelValuesEscaped();
    void histogramCumulative();
    void boxesByOutcomeAndCode();
    void everyFamilyHasHelpAndType();
    void listenAddress_data();
    void listenAddress();
};

void TestHostHealth::rules_data() {
    QTest::addColumn<bool>("startWanted");
    QTest::addColumn<bool>("reading");
    QTest::addColumn<qint64>("sinceBeatMs");   // -1: never beat
    QTest::addColumn<int>("failingPeer");      // -1: none; else a Telemetry::Peer
    QTest::addColumn<int>("labelBusyS");       // -1: idle
    // Only the beginnings are compared, so the wording after the prefix can change without
    // touching these rows; the number and order of the problems cannot.
    QTest::addColumn<QStringList>("expected"); // the start of each problem, in order

    const QStringList none;
    // The LL suffix is needed: QtTest checks a row's values against the column types when the row
    // is built, and a plain int is not accepted for a qint64 column.
    QTest::newRow("running, beating, peers well") << true << true << 200LL << -1 << -1 << none;
    QTest::newRow("not asked to start, not running") << false << false << -1LL << -1 << -1 << none;
    QTest::newRow("asked to start, not running")
        << true << false << -1LL << -1 << -1 << QStringList{QStringLiteral("station:")};
    // This row and the next enclose the beat limit: 9999 ms is still well and 10001 ms is not. A
    // change of the limit has to move both.
    QTest::newRow("beat just under the limit") << true << true << 9999LL << -1 << -1 << none;
    QTest::newRow("no beat past the limit")
        << true << true << 10001LL << -1 << -1 << QStringList{QStringLiteral("reading thread:")};
    // The beat rule follows whether the thread is reading, not whether a start was wanted. The -1
    // must be handled as no beat at all, because as a plain number it would pass as below the
    // limit.
    QTest::newRow("running, never beat")
        << false << true << -1LL << -1 << -1 << QStringList{QStringLiteral("reading thread:")};
    QTest::newRow("stopped thread's old beat does not count")
        << false << false << 60000LL << -1 << -1 << none;
    QTest::newRow("printer failing") << true << true << 100LL << int(Telemetry::Peer::Printer) << -1
                                     << QStringList{QStringLiteral("printer: ")};
    QTest::newRow("database failing") << true << true << 100LL << int(Telemetry::Peer::Database) << -1
                                      << QStringList{QStringLiteral("database: ")};
    // Problems add up, with the station's own before the peer's. The missing beat adds no third
    // one, since the thread is not reading.
    QTest::newRow("plc failing, station stopped")
        << true << false << -1LL << int(Telemetry::Peer::Plc) << -1
        << QStringList{QStringLiteral("station:"), QStringLiteral("plc: ")};
    // 59 s and 61 s enclose the limit of a label run in the same way as the beat rows above.
    QTest::newRow("label run within its limit") << true << true << 100LL << -1 << 59 << none;
    QTest::newRow("label run stuck") << true << true << 100LL << -1 << 61
                                     << QStringList{QStringLiteral("label worker:")};
}

void TestHostHealth::rules() {
    QFETCH(bool, startWanted);
    QFETCH(bool, reading);
    QFETCH(qint64, sinceBeatMs);
    QFETCH(int, failingPeer);
    QFETCH(int, labelBusyS);
    QFETCH(QStringList, expected);

    HealthMetrics::Inputs in;
    // One instant serves the whole row. The busy time is counted back from it, so a run of 59 s
    // stays exactly 59 s old however slowly the test runs.
    in.now = Clock::now();
    in.startWanted = startWanted;
    in.station.reading = reading;
    in.station.sinceReadingBeat = std::chrono::milliseconds(sinceBeatMs);
    // Every peer in use and well, but the failing one; the unused ones never count.
    for (int i = 0; i < Telemetry::kPeers; ++i)
        if (i != int(Telemetry::Peer::Scale))
            in.station.peers[size_t(i)] =
                peer(i != failingPeer, i == failingPeer ? QStringLiteral("gone") : QString());
    // The worker's lastBeat stays unset here, and the rows that expect no problem show that this
    // alone does not make the station unwell.
    in.labelWorker.workers = 1;
    // A row with -1 leaves busySince unset, which stands for an idle worker.
    if (labelBusyS >= 0)
        in.labelWorker.busySince = in.now - std::chrono::seconds(labelBusyS);

    const QStringList got = HealthMetrics::problems(in);
    // The sizes must agree before the loop, which uses got's index on expected; QCOMPARE leaves
    // the function when they differ.
    QCOMPARE(got.size(), expected.size());
    for (qsizetype i = 0; i < got.size(); ++i)
        QVERIFY2(got[i].startsWith(expected[i]), qPrintable(got[i]));
    // The peer's own problem text has to be carried into the message. It is looked for in the last
    // entry because a failing peer comes after the station's problem in these rows.
    if (failingPeer >= 0)
        QVERIFY(got.last().endsWith(QLatin1String("gone")));
    // The document and the gauge say the same.
    QCOMPARE(HealthMetrics::healthJson(in).value(QStringLiteral("healthy")).toBool(), expected.isEmpty());
    QCOMPARE(sampleValue(HealthMetrics::metricsText(in), QStringLiteral("orvex_healthy")),
             std::optional<double>(expected.isEmpty() ? 1 : 0));
}

// Goes through Telemetry's reports to the JSON document, with one peer well, one failing and the
// rest never reported, so that both values and nulls appear.
void TestHostHealth::healthDocument() {
    Telemetry::setLine(1, QStringLiteral("ESTACAO_1"));
    Telemetry::setReading(true);
    Telemetry::setStatus(QStringLiteral("ERP Disponível - Aguardando..."));
    Telemetry::seenWell(Telemetry::Peer::Line);
    Telemetry::seenFailing(Telemetry::Peer::Printer, QStringLiteral("tcp://10.0.0.9:9100: recusou"));
    HealthMetrics::Inputs in;
    in.station = Telemetry::snapshot();
    in.now = Clock::now();
    in.labelWorker.workers = 1;
    in.labelWorker.runs = 4;
    // Counted back from in.now, which is why the document's secondsSinceBeat can be expected to
    // round to 2 further down.
    in.labelWorker.lastBeat = in.now - 2s;
    const QJsonObject doc = HealthMetrics::healthJson(in);

    QCOMPARE(doc.value(QStringLiteral("healthy")).toBool(), false);
    // The printer is the only problem. A reading thread that never beat would be a second one, so
    // this also requires setReading(true) to count as a beat.
    QCOMPARE(doc.value(QStringLiteral("problems")).toArray().size(), 1);
    const QJsonObject state = doc.value(QStringLiteral("state")).toObject();
    QCOMPARE(state.value(QStringLiteral("running")).toBool(), true);
    QCOMPARE(state.value(QStringLiteral("station")).toString(), QStringLiteral("ESTACAO_1"));
    QCOMPARE(state.value(QStringLiteral("line")).toInt(), 1);
    QCOMPARE(state.value(QStringLiteral("status")).toString(),
             QStringLiteral("ERP Disponível - Aguardando..."));
    const QJsonObject peers = doc.value(QStringLiteral("peers")).toObject();
    // QJsonObject returns its keys sorted, so this list is alphabetical and not in the order of
    // Telemetry::Peer. Peers that were never reported are listed too.
    QCOMPARE(peers.keys(),
             (QStringList{QStringLiteral("database"), QStringLiteral("line"), QStringLiteral("plc"),
                          QStringLiteral("printer"), QStringLiteral("reader"), QStringLiteral("scale")}));
    const QJsonObject printer = peers.value(QStringLiteral("printer")).toObject();
    QCOMPARE(printer.value(QStringLiteral("well")).toBool(), false);
    QCOMPARE(printer.value(QStringLiteral("problem")).toString(),
             QStringLiteral("tcp://10.0.0.9:9100: recusou"));
    // The key has to be present with a null: QJsonObject gives Undefined for a missing key, and
    // isNull() is false for that.
    QVERIFY(printer.value(QStringLiteral("lastWell")).isNull());
    QVERIFY(QDateTime::fromString(printer.value(QStringLiteral("lastFault")).toString(), Qt::ISODateWithMs)
                .isValid());
    const QJsonObject line = peers.value(QStringLiteral("line")).toObject();
    QCOMPARE(line.value(QStringLiteral("well")).toBool(), true);
    QVERIFY(line.value(QStringLiteral("problem")).isNull());
    QCOMPARE(peers.value(QStringLiteral("plc")).toObject().value(QStringLiteral("used")).toBool(), false);
    const QJsonObject worker = doc.value(QStringLiteral("labelWorker")).toObject();
    QCOMPARE(worker.value(QStringLiteral("runs")).toInt(), 4);
    // No run is in progress, so the busy time is null and not 0, which would read as a run that
    // has just begun.
    QVERIFY(worker.value(QStringLiteral("busySeconds")).isNull());
    QCOMPARE(qRound(worker.value(QStringLiteral("secondsSinceBeat")).toDouble()), 2);
    QVERIFY(doc.value(QStringLiteral("readingThread"))
                .toObject()
                .value(QStringLiteral("secondsSinceBeat"))
                .toDouble() >= 0);
}

// The expected texts are escaped twice, once for C++ and once for the exposition format: "a\\\"b"
// in the source is the five characters a, backslash, quote, b as written, less the C++ escapes.
void TestHostHealth::labelValuesEscaped_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("written");
    QTest::newRow("plain") << QStringLiteral("ESTACAO_1") << QStringLiteral("ESTACAO_1");
    QTest::newRow("quote") << QStringLiteral("a\"b") << QStringLiteral("a\\\"b");
    QTest::newRow("backslash") << QStringLiteral("C:\\x") << QStringLiteral("C:\\\\x");
    QTest::newRow("newline") << QStringLiteral("a\nb") << QStringLiteral("a\\nb");
    // The input is a backslash and the letter n, not a newline, and must become two backslashes
    // and n. Escaping newlines first and backslashes afterwards would turn a real newline into
    // this same text, making the two values indistinguishable.
    QTest::newRow("backslash before n") << QStringLiteral("\\n") << QStringLiteral("\\\\n");
    QTest::newRow("all, and non-ASCII") << QStringLiteral("Çé\\\"\n}") << QStringLiteral("Çé\\\\\\\"\\n}");
    QTest::newRow("empty") << QString() << QString();
}

void TestHostHealth::labelValuesEscaped() {
    QFETCH(QString, value);
    QFETCH(QString, written);
    QCOMPARE(HealthMetrics::escapeLabelValue(value), written);
    // As the station's name, it stays on one line of the text.
    Telemetry::setLine(2, value);
    HealthMetrics::Inputs in;
    in.station = Telemetry::snapshot();
    const QByteArray text = HealthMetrics::metricsText(in);
    // The text is split at newlines before the search, so a newline left raw in the name would
    // break the sample in two and the series would not be found.
    QCOMPARE(sampleValue(text, QStringLiteral("orvex_station_info{station=\"%1\",line=\"2\"}").arg(written)),
             std::optional<double>(1));
}

void TestHostHealth::histogramCumulative() {
    // Seconds of each box; a box of unknown duration counts as a box, not in the histogram.
    const QList<double> seconds{0.004, 0.005, 0.03, 0.3, 0.3, 2.0, 11.0, -1};
    for (double s : seconds) {
        Telemetry::BoxReport r;
        r.outcome = QStringLiteral("recorded");
        r.seconds = s;
        Telemetry::boxEnded(r);
    }
    HealthMetrics::Inputs in;
    in.station = Telemetry::snapshot();
    const QByteArray text = HealthMetrics::metricsText(in);
    // Each bucket counts the boxes up to and including its bound. 0.004 and 0.005 give 2 at 0.005;
    // 0.03 makes it 3 at 0.05; the two of 0.3 make it 5 at 0.5; 2.0 makes it 6 at 2.5; and 11.0 is
    // counted only in +Inf, which ends at 7.
    const QList<QPair<QString, double>> buckets{
        {QStringLiteral("0.005"), 2}, {QStringLiteral("0.01"), 2}, {QStringLiteral("0.025"), 2},
        {QStringLiteral("0.05"), 3},  {QStringLiteral("0.1"), 3},  {QStringLiteral("0.25"), 3},
        {QStringLiteral("0.5"), 5},   {QStringLiteral("1"), 5},    {QStringLiteral("2.5"), 6},
        {QStringLiteral("5"), 6},     {QStringLiteral("10"), 6},   {QStringLiteral("+Inf"), 7},
    };
    for (const auto &[le, count] : buckets)
        QCOMPARE(sampleValue(text, QStringLiteral("orvex_box_cycle_seconds_bucket{le=\"%1\"}").arg(le)),
                 std::optional<double>(count));
    // Eight boxes were reported, but the count has to equal the +Inf bucket, which leaves out the
    // box of unknown duration.
    QCOMPARE(sampleValue(text, QStringLiteral("orvex_box_cycle_seconds_count")), std::optional<double>(7));
    // 0.004 + 0.005 + 0.03 + 0.3 + 0.3 + 2.0 + 11.0 = 13.639 s, compared in whole milliseconds to
    // absorb floating-point error. Adding the -1 as well would give 12639.
    QCOMPARE(qRound(*sampleValue(text, QStringLiteral("orvex_box_cycle_seconds_sum")) * 1000), 13639);
    // The buckets come in order of their bounds, +Inf last.
    static const QRegularExpression le(QStringLiteral("_bucket\\{le=\"([^\"]+)\"\\}"));
    // The lookups above find a bucket wherever it stands, so the order is collected separately
    // from the text itself.
    QStringList order;
    for (auto it = le.globalMatch(QString::fromUtf8(text)); it.hasNext();)
        order << it.next().captured(1);
    QCOMPARE(order.size(), buckets.size());
    for (qsizetype i = 0; i < order.size(); ++i)
        QCOMPARE(order[i], buckets[i].first);
}

void TestHostHealth::boxesByOutcomeAndCode() {
    const QList<QPair<QString, QString>> boxes{
        {QStringLiteral("recorded"), QString()},
        {QStringLiteral("recorded"), QString()},
        {QStringLiteral("refused"), QStringLiteral("ERROR_0004")},
        {QStringLiteral("refused"), QStringLiteral("ERROR_0005")},
        {QStringLiteral("refused"), QStringLiteral("ERROR_0004")},
        {QStringLiteral("fault"), QStringLiteral("ERROR_9999")},
    };
    for (const auto &[outcome, code] : boxes) {
        Telemetry::BoxReport r;
        r.outcome = outcome;
        r.errorCode = code;
        Telemetry::boxEnded(r);
    }
    // One good run and one failed: a failed run counts in the runs as well as in the failures,
    // hence 2 and 1 below.
    Telemetry::labelRun(true);
    Telemetry::labelRun(false);
    Telemetry::databaseReconnected();
    Telemetry::lineConnected();
    Telemetry::lineConnected();
    HealthMetrics::Inputs in;
    in.station = Telemetry::snapshot();
    const QByteArray text = HealthMetrics::metricsText(in);
    // A box without an error code keeps the code label with an empty value. The reading thread is
    // expected at 0 because this case never calls setReading().
    const QList<QPair<QString, double>> expected{
        {QStringLiteral("orvex_boxes_total{outcome=\"recorded\",code=\"\"}"), 2},
        {QStringLiteral("orvex_boxes_total{outcome=\"refused\",code=\"ERROR_0004\"}"), 2},
        {QStringLiteral("orvex_boxes_total{outcome=\"refused\",code=\"ERROR_0005\"}"), 1},
        {QStringLiteral("orvex_boxes_total{outcome=\"fault\",code=\"ERROR_9999\"}"), 1},
        {QStringLiteral("orvex_label_runs_total"), 2},
        {QStringLiteral("orvex_label_failures_total"), 1},
        {QStringLiteral("orvex_database_reconnects_total"), 1},
        {QStringLiteral("orvex_line_connections_total"), 2},
        {QStringLiteral("orvex_reading_thread_up"), 0},
    };
    for (const auto &[series, value] : expected)
        QCOMPARE(sampleValue(text, series), std::optional<double>(value));
    // Six boxes fall into four pairs of outcome and code, and no further series may appear, not
    // even one at zero.
    QCOMPARE(text.count("orvex_boxes_total{"), 4);
    // Optionals are compared with plain ==, without QCOMPARE's tolerance for doubles, so the text
    // must carry enough digits to give the start time back to the millisecond.
    QCOMPARE(sampleValue(text, QStringLiteral("orvex_process_start_time_seconds")),
             std::optional<double>(double(in.station.startedAt.toMSecsSinceEpoch()) / 1000.0));
}

// Walks the text line by line, keeping the family last named by HELP and the set of families
// already typed; TYPE and sample lines are checked against these.
void TestHostHealth::everyFamilyHasHelpAndType() {
    Telemetry::setReading(true);
    Telemetry::seenWell(Telemetry::Peer::Database);
    HealthMetrics::Inputs in;
    in.station = Telemetry::snapshot();
    const QByteArray text = HealthMetrics::metricsText(in);
    QVERIFY(text.endsWith('\n'));
    QSet<QByteArray> typed;
    QByteArray helped;
    for (const QByteArray &line : text.split('\n')) {
        if (line.isEmpty())
            continue;
        // In "# HELP name ..." and "# TYPE name ..." the family's name is the third word.
        const QList<QByteArray> words = line.split(' ');
        if (line.startsWith("# HELP ")) {
            helped = words[2];
            continue;
        }
        if (line.startsWith("# TYPE ")) {
            QCOMPARE(words[2], helped); // HELP then TYPE, of one family
            // A second TYPE for the same family would mean its samples are split into separate
            // groups.
            QVERIFY(!typed.contains(words[2]));
            typed.insert(words[2]);
            continue;
        }
        // Checked by prefix and not by equality, because labels or a histogram's _bucket, _sum and
        // _count follow the family's name.
        QVERIFY2(line.startsWith("orvex_"), line.constData());
        // Each sample belongs to the family last typed.
        QVERIFY2(line.startsWith(helped), line.constData());
    }
    QVERIFY(typed.contains("orvex_boxes_total"));
    QVERIFY(typed.contains("orvex_reading_thread_seconds_since_beat"));
}

void TestHostHealth::listenAddress_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("address"); // empty: refused
    QTest::addColumn<int>("port");
    // Without a host the loopback address is taken, so listening on other interfaces has to be
    // asked for explicitly, as a row below does.
    QTest::newRow("port alone") << QStringLiteral("8080") << QStringLiteral("127.0.0.1") << 8080;
    QTest::newRow("colon and port") << QStringLiteral(":8095") << QStringLiteral("127.0.0.1") << 8095;
    QTest::newRow("localhost") << QStringLiteral("localhost:9") << QStringLiteral("127.0.0.1") << 9;
    // Port 0 is accepted, since it asks the system to choose a free port; the refused rows also
    // hold 0 in that column, but there it is not looked at.
    QTest::newRow("a free port") << QStringLiteral("127.0.0.1:0") << QStringLiteral("127.0.0.1") << 0;
    QTest::newRow("every interface, asked for")
        << QStringLiteral("0.0.0.0:8080") << QStringLiteral("0.0.0.0") << 8080;
    QTest::newRow("an address") << QStringLiteral("192.168.10.5:80") << QStringLiteral("192.168.10.5") << 80;
    // The brackets keep the colons of the address apart from the one before the port, and are not
    // part of the parsed address.
    QTest::newRow("IPv6") << QStringLiteral("[::1]:8080") << QStringLiteral("::1") << 8080;
    QTest::newRow("empty") << QString() << QString() << 0;
    // 65535 is the largest port, so this is the first value that does not fit.
    QTest::newRow("port too large") << QStringLiteral(":65536") << QString() << 0;
    QTest::newRow("port not a number") << QStringLiteral("127.0.0.1:http") << QString() << 0;
    QTest::newRow("negative port") << QStringLiteral(":-1") << QString() << 0;
    // localhost is accepted as a word, but other host names are refused.
    QTest::newRow("a host name") << QStringLiteral("station.local:8080") << QString() << 0;
    QTest::newRow("no port") << QStringLiteral("127.0.0.1:") << QString() << 0;
}

void TestHostHealth::listenAddress() {
    QFETCH(QString, text);
    QFETCH(QString, address);
    QFETCH(int, port);
    QString error;
    const auto got = HealthMetrics::parseListenAddress(text, &error);
    QCOMPARE(got.has_value(), !address.isEmpty());
    if (!got) {
        // A refusal must fill in the error, starting with the option's name. The return keeps the
        // empty optional from being dereferenced below.
        QVERIFY(error.startsWith(QLatin1String("--http")));
        return;
    }
    QCOMPARE(got->address, QHostAddress(address));
    QCOMPARE(int(got->port), port);
}

QTEST_GUILESS_MAIN(TestHostHealth)
#include "tst_host_health.moc"
