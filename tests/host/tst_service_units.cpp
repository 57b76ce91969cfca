// The service's decisions without a process: when the watchdog is petted, and what a journal
// entry holds.
#include "host/ServiceJournal.h"
#include "host/Watchdog.h"

#include <QTemporaryFile>
#include <QtTest>
#include <sys/stat.h>

using namespace std::chrono_literals;
using Watchdog::Verdict;

// Lets a Verdict be held in a QVariant, which is how the "verdict" column carries it from the
// table to QFETCH.
Q_DECLARE_METATYPE(Watchdog::Verdict)

class TestServiceUnits : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs a slot once for each row that its _data slot adds; a slot without one runs
    // once.
    void watchdogJudges_data();
    void watchdogJudges();
    void stuckThreadIsDescribed();
    void boxEntries_data();
    void boxEntries();
    void problemsAndStationLines_data();
    void problemsAndStationLines();
    void outsideTextIsBounded();
    void journalStreamIsRecognised_data();
    void journalStreamIsRecognised();
};

// The rows sit on and just past the two limits, then combine a silent reading thread with a busy
// label run, a stopped station and an open operator message. An Alive row expects silentMs 0.
void TestServiceUnits::watchdogJudges_data() {
    QTest::addColumn<bool>("reading");
    QTest::addColumn<qint64>("sinceBeatMs"); // -1: never beat
    QTest::addColumn<qint64>("labelBusyMs"); // -1: idle
    QTest::addColumn<bool>("operatorWaits");
    QTest::addColumn<Verdict>("verdict");
    QTest::addColumn<qint64>("silentMs");
    // Interval 10 s, label runs bounded by 60 s.
    QTest::newRow("idle station, fresh beat")
        << true << qint64(900) << qint64(-1) << false << Verdict::Alive << qint64(0);
    // The interval itself still counts as alive: 10000 ms passes and 10001 ms, in the next row,
    // does not.
    QTest::newRow("beat exactly at the interval")
        << true << qint64(10000) << qint64(-1) << false << Verdict::Alive << qint64(0);
    QTest::newRow("reading silent past the interval")
        << true << qint64(10001) << qint64(-1) << false << Verdict::ReadingStuck << qint64(10001);
    // With reading off the beat's age plays no part, so even 600 s of silence stays Alive.
    QTest::newRow("stopped station: an old beat is no hang")
        << false << qint64(600000) << qint64(-1) << false << Verdict::Alive << qint64(0);
    QTest::newRow("never started") << false << qint64(-1) << qint64(-1) << false << Verdict::Alive
                                   << qint64(0);
    // The beat is 40 s old but the label run began 35 s ago, so the thread had been silent for
    // only 5 s when it started, which is within the interval.
    QTest::newRow("reading waits on a label run within its bound")
        << true << qint64(40000) << qint64(35000) << false << Verdict::Alive << qint64(0);
    // Here 50 - 35 = 15 s had passed without a beat when the label run began, so the run does not
    // excuse the silence. The time told is the whole 50 s.
    QTest::newRow("reading silent since well before the label run")
        << true << qint64(50000) << qint64(35000) << false << Verdict::ReadingStuck << qint64(50000);
    // The bound is inclusive too: 60000 ms is Alive and 60001 ms is stuck, however fresh the beat.
    QTest::newRow("label run at its bound")
        << true << qint64(500) << qint64(60000) << false << Verdict::Alive << qint64(0);
    QTest::newRow("label run past its bound")
        << true << qint64(500) << qint64(60001) << false << Verdict::LabelStuck << qint64(60001);
    // Unlike the beat, the label run is judged even with reading off.
    QTest::newRow("label run past its bound, station stopped")
        << false << qint64(-1) << qint64(90000) << false << Verdict::LabelStuck << qint64(90000);
    // Reading was silent for 120 - 90 = 30 s before the label run, so both limits are broken. The
    // label verdict wins and brings its own 90 s, not the 120 s.
    QTest::newRow("label and reading both stuck: the label is told")
        << true << qint64(120000) << qint64(90000) << false << Verdict::LabelStuck << qint64(90000);
    // A label run of 290 s is far past its bound; operatorWaits alone keeps the verdict Alive.
    QTest::newRow("a message waits for the operator")
        << true << qint64(300000) << qint64(290000) << true << Verdict::Alive << qint64(0);
}

void TestServiceUnits::watchdogJudges() {
    QFETCH(bool, reading);
    QFETCH(qint64, sinceBeatMs);
    QFETCH(qint64, labelBusyMs);
    QFETCH(bool, operatorWaits);
    QFETCH(Verdict, verdict);
    QFETCH(qint64, silentMs);
    Watchdog::Inputs in;
    in.interval = 10s;
    in.labelRunLimit = 60s;
    in.reading = reading;
    in.sinceReadingBeat = std::chrono::milliseconds(sinceBeatMs);
    // A fixed instant far from the clock's zero keeps the subtraction below positive and the
    // verdict independent of the real time.
    in.now = Watchdog::Clock::time_point(std::chrono::hours(1000));
    // An idle label is expressed by leaving labelBusySince as Inputs sets it, whereas the beat's
    // -1 is passed on as -1 ms.
    if (labelBusyMs >= 0)
        in.labelBusySince = in.now - std::chrono::milliseconds(labelBusyMs);
    in.operatorWaits = operatorWaits;
    const Watchdog::Decision d = Watchdog::judge(in);
    QCOMPARE(d.verdict, verdict);
    QCOMPARE(qint64(d.silentFor.count()), silentMs);
}

void TestServiceUnits::stuckThreadIsDescribed() {
    QVERIFY(Watchdog::describe({Verdict::Alive, 0ms}).isEmpty());
    // The text gives whole seconds: 12400 ms must read as 12 s.
    QVERIFY(Watchdog::describe({Verdict::ReadingStuck, 12400ms}).contains(QStringLiteral("12 s")));
    QVERIFY(Watchdog::describe({Verdict::LabelStuck, 61000ms}).contains(QStringLiteral("61 s")));
    // Both get the same second, so the difference has to come from the wording for each thread.
    QVERIFY(Watchdog::describe({Verdict::ReadingStuck, 1s}) != Watchdog::describe({Verdict::LabelStuck, 1s}));
}

// Priorities are syslog levels, where lower is graver: 6 for a recorded box, 4 for a refused or
// bad one, 3 for a fault.
void TestServiceUnits::boxEntries_data() {
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("errorCode");
    QTest::addColumn<double>("seconds");
    QTest::addColumn<int>("priority");
    QTest::addColumn<QByteArray>("cycleSeconds"); // empty: absent
    // The time is written with three decimals: 0.4567 is rounded to 0.457, and 0.05 below is
    // padded to 0.050.
    QTest::newRow("recorded") << "recorded"
                              << "0000110000"
                              << "" << 0.4567 << 6 << QByteArray("0.457");
    QTest::newRow("refused") << "refused"
                             << "0000099991"
                             << "ERROR_0004" << 0.05 << 4 << QByteArray("0.050");
    QTest::newRow("bad input without a box number") << "bad_input"
                                                    << ""
                                                    << "ERROR_0001" << 0.001 << 4 << QByteArray("0.001");
    // Negative seconds mean that no cycle time is known, so the field is left out instead of
    // holding -1.000.
    QTest::newRow("fault, journal's box of an earlier run") << "fault"
                                                            << "0000110001"
                                                            << "ERROR_9999" << -1.0 << 3 << QByteArray();
    // The priority follows the outcome, not the code: without a code a fault is still 3.
    QTest::newRow("fault without a code") << "fault"
                                          << "0000110002"
                                          << "" << 2.0 << 3 << QByteArray("2.000");
}

void TestServiceUnits::boxEntries() {
    QFETCH(QString, outcome);
    QFETCH(QString, box);
    QFETCH(QString, errorCode);
    QFETCH(double, seconds);
    QFETCH(int, priority);
    QFETCH(QByteArray, cycleSeconds);
    Telemetry::BoxReport r;
    r.station = QStringLiteral("EMBALAGEM_01");
    r.line = 7;
    r.box = box;
    r.outcome = outcome;
    r.errorCode = errorCode;
    r.seconds = seconds;
    const ServiceJournal::Entry e = ServiceJournal::boxEntry(r);
    QCOMPARE(e.priority, priority);
    QCOMPARE(e.value("PRIORITY"), QByteArray::number(priority));
    QCOMPARE(e.value("STATION"), QByteArray("EMBALAGEM_01"));
    QCOMPARE(e.value("LINE"), QByteArray("7"));
    QCOMPARE(e.value("OUTCOME"), outcome.toUtf8());
    // An empty input must leave its field out altogether. value() alone could not show this, as it
    // is empty for a missing field too.
    QCOMPARE(e.has("BOX"), !box.isEmpty());
    QCOMPARE(e.value("BOX"), box.toUtf8());
    QCOMPARE(e.has("ERROR_CODE"), !errorCode.isEmpty());
    QCOMPARE(e.value("ERROR_CODE"), errorCode.toUtf8());
    QCOMPARE(e.has("CYCLE_SECONDS"), !cycleSeconds.isEmpty());
    QCOMPARE(e.value("CYCLE_SECONDS"), cycleSeconds);
    // The message names the box and its code, so that a plain journal listing says what happened.
    const QByteArray message = e.value("MESSAGE");
    QVERIFY(!message.isEmpty());
    // A box without a number is named by a fixed phrase, so the message is still clear about it.
    QVERIFY(message.contains(box.isEmpty() ? QByteArray("sem número") : box.toUtf8()));
    // For the rows without a code this holds trivially, since every array contains the empty one.
    QVERIFY(message.contains(errorCode.toUtf8()));
    QVERIFY(e.fields.first().startsWith("MESSAGE="));
    QVERIFY(e.has("SYSLOG_IDENTIFIER"));
}

void TestServiceUnits::problemsAndStationLines_data() {
    QTest::addColumn<int>("severity"); // -1: a station line at err
    QTest::addColumn<QString>("station");
    QTest::addColumn<int>("line");
    QTest::addColumn<int>("priority");
    QTest::newRow("label not printed") << int(Telemetry::Severity::Warning) << "EMBALAGEM_01" << 1 << 4;
    QTest::newRow("database unavailable") << int(Telemetry::Severity::Fault) << "EMBALAGEM_01" << 1 << 3;
    QTest::newRow("before the line is known") << int(Telemetry::Severity::Fault) << "" << 0 << 3;
    QTest::newRow("start failed") << -1 << "EMBALAGEM_01" << 2 << 3;
}

void TestServiceUnits::problemsAndStationLines() {
    QFETCH(int, severity);
    QFETCH(QString, station);
    QFETCH(int, line);
    QFETCH(int, priority);
    const QString text = QStringLiteral("Banco de dados indisponível");
    // A severity of -1 is no Telemetry value; it only picks stationEntry(), so one table covers
    // both builders.
    const ServiceJournal::Entry e =
        severity < 0 ? ServiceJournal::stationEntry(ServiceJournal::kErr, text, station, line)
                     : ServiceJournal::problemEntry(Telemetry::Severity(severity), text, station, line);
    QCOMPARE(e.priority, priority);
    QCOMPARE(e.value("PRIORITY"), QByteArray::number(priority));
    // The accented text also checks that the message is stored as UTF-8.
    QCOMPARE(e.value("MESSAGE"), text.toUtf8());
    QCOMPARE(e.has("STATION"), !station.isEmpty());
    QCOMPARE(e.value("STATION"), station.toUtf8());
    QCOMPARE(e.has("LINE"), line > 0);
    QVERIFY(!e.has("BOX") && !e.has("OUTCOME"));
}

// Feeds 100000 characters into fields filled from outside. The text is ASCII, so the sizes in
// bytes equal the characters kept.
void TestServiceUnits::outsideTextIsBounded() {
    Telemetry::BoxReport r;
    r.station = QStringLiteral("E");
    r.line = 1;
    r.box = QString(100000, QLatin1Char('9'));
    r.outcome = QStringLiteral("bad_input");
    const ServiceJournal::Entry e = ServiceJournal::boxEntry(r);
    QCOMPARE(e.value("BOX").size(), 200);
    // The message quotes the box, so it needs a limit of its own; a problem's text, below, is cut
    // at exactly 2000.
    QVERIFY(e.value("MESSAGE").size() < 2100);
    const ServiceJournal::Entry p =
        ServiceJournal::problemEntry(Telemetry::Severity::Fault, QString(100000, QLatin1Char('x')), {}, 0);
    QCOMPARE(p.value("MESSAGE").size(), 2000);
}

void TestServiceUnits::journalStreamIsRecognised_data() {
    QTest::addColumn<QString>("value"); // "FD2": the device and inode of standard error
    QTest::addColumn<bool>("under");
    // The true device and inode differ from run to run, so the test puts them in place of this
    // marker.
    QTest::newRow("standard error is the stream") << "FD2" << true;
    QTest::newRow("unset") << "" << false;
    QTest::newRow("another stream") << "1:1" << false;
    QTest::newRow("garbage") << "journal" << false;
    // A device without an inode is only half the pair and must not match.
    QTest::newRow("no inode") << "12:" << false;
}

void TestServiceUnits::journalStreamIsRecognised() {
    QFETCH(QString, value);
    QFETCH(bool, under);
    // JOURNAL_STREAM has the form device:inode. Building it from descriptor 2 makes it match this
    // process's own standard error, wherever that leads.
    if (value == QLatin1String("FD2")) {
        struct stat st {};
        QCOMPARE(::fstat(2, &st), 0);
        value = QStringLiteral("%1:%2").arg(qulonglong(st.st_dev)).arg(qulonglong(st.st_ino));
    }
    // The variable belongs to the whole process and may be set by whoever runs the tests, so it is
    // put back below.
    const QByteArray before = qgetenv("JOURNAL_STREAM");
    if (value.isEmpty())
        qunsetenv("JOURNAL_STREAM");
    else
        qputenv("JOURNAL_STREAM", value.toUtf8());
    // The result is kept and compared only after the restore: a failing QCOMPARE returns at once
    // and would leave the changed value for the next rows.
    const bool got = ServiceJournal::underJournal();
    if (before.isEmpty())
        qunsetenv("JOURNAL_STREAM");
    else
        qputenv("JOURNAL_STREAM", before);
    QCOMPARE(got, under);
}

// Runs on a QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(TestServiceUnits)
#include "tst_service_units.moc"
