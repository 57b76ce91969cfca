// The station's entries in the journal, as a real station process sends them: the test runs in a
// mount namespace of its own where /run is a scratch folder and plays journald's socket there
// (/run/systemd/journal/socket); the station's standard error is the "journal stream" that
// JOURNAL_STREAM names. Needs root (a mount namespace); skipped otherwise.
#include "DatagramSocket.h"
#include "tests/faults/StationRig.h"

#include <QDeadlineTimer>
#include <QSqlError>
#include <QSqlQuery>
#include <QtTest>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

namespace {

// Why the scratch /run could not be made; empty when it was.
QString namespaceProblem;

void privateRun() {
    if (::geteuid() != 0) {
        namespaceProblem = QStringLiteral("not root");
        return;
    }
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0) {
        namespaceProblem =
            QStringLiteral("no private mount namespace: ") + QString::fromLocal8Bit(strerror(errno));
        return;
    }
    if (!QDir().mkpath(QStringLiteral("/run/systemd/journal")))
        namespaceProblem = QStringLiteral("/run/systemd/journal not made");
}

QString torfresmaBox(qint64 preLabel, int product) {
    return QStringLiteral("%1%2R1012%20520g")
        .arg(product, 9, 10, QLatin1Char('0'))
        .arg(preLabel, 10, 10, QLatin1Char('0'));
}

using Fields = QMultiMap<QByteArray, QByteArray>;

// The journal's native protocol: "NAME=value\n", or "NAME\n" + 64-bit little-endian size + value
// + "\n" for a value with line breaks.
Fields parse(const QByteArray &d) {
    Fields f;
    qsizetype at = 0;
    while (at < d.size()) {
        const qsizetype nl = d.indexOf('\n', at);
        if (nl < 0)
            break;
        const QByteArray line = d.mid(at, nl - at);
        const qsizetype eq = line.indexOf('=');
        if (eq >= 0) {
            f.insert(line.left(eq), line.mid(eq + 1));
            at = nl + 1;
            continue;
        }
        if (nl + 9 > d.size())
            break;
        quint64 size = 0;
        for (int i = 7; i >= 0; --i)
            size = (size << 8) | quint8(d.at(nl + 1 + i));
        f.insert(line, d.mid(nl + 9, qsizetype(size)));
        at = nl + 9 + qsizetype(size) + 1;
    }
    return f;
}

} // namespace

class TestServiceJournal : public QObject {
    Q_OBJECT
private slots:
    void boxEntriesCarryTheirFields();
};

void TestServiceJournal::boxEntriesCarryTheirFields() {
    if (!namespaceProblem.isEmpty())
        QSKIP(qPrintable(namespaceProblem));
    DatagramSocket journal(QStringLiteral("/run/systemd/journal/socket"));
    QVERIFY2(journal.isOpen(), qPrintable(journal.error()));

    StationRig rig(StationRig::Kind::Torfresma);
    QString error;
    QVERIFY2(rig.prepare(error), qPrintable(error));
    QTemporaryDir dir;
    const QString stderrFile = dir.filePath(QStringLiteral("stderr"));
    QFile(stderrFile).open(QIODevice::WriteOnly);
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(stderrFile).constData(), &st), 0);
    QProcessEnvironment env = rig.stationEnvironment();
    env.insert(QStringLiteral("JOURNAL_STREAM"),
               QStringLiteral("%1:%2").arg(qulonglong(st.st_dev)).arg(qulonglong(st.st_ino)));
    env.remove(QStringLiteral("NOTIFY_SOCKET"));
    // A box waits this long for a locked SQLite file before its transaction fails.
    env.insert(QStringLiteral("ORVEX_SQLITE_BUSY_MS"), QStringLiteral("300"));
    QProcess station;
    station.setProcessEnvironment(env);
    station.setStandardErrorFile(stderrFile, QIODevice::Append);
    station.setStandardOutputFile(dir.filePath(QStringLiteral("stdout")));
    station.start(QStringLiteral(ORVEX_HOST_BINARY), rig.stationArguments());
    QVERIFY(station.waitForStarted(30000));

    // Boxes as the journal shows them: the second is no pre-label (ERROR_0004); the third's product
    // code has a letter, unreadable; the fourth meets the database locked past its busy timeout:
    // a fault, which ends the run once its row is written.
    const QString unreadable = QStringLiteral("00000X0010000110001R1012%20520g");
    rig.startTorfresma({torfresmaBox(110000, 1001), torfresmaBox(99991, 1001), unreadable});
    QList<Fields> boxes, others;
    const auto said = [&](const QString &text) {
        return std::any_of(others.begin(), others.end(),
                           [&](const Fields &f) { return f.value("MESSAGE").startsWith(text.toUtf8()); });
    };
    const auto serve = [&](const std::function<bool()> &done) {
        const QDeadlineTimer deadline(90000);
        while (!done() && !deadline.hasExpired() && station.state() == QProcess::Running) {
            const qsizetype before = journal.datagrams().size();
            journal.receive(50);
            for (qsizetype i = before; i < journal.datagrams().size(); ++i) {
                const Fields f = parse(journal.datagrams().at(i));
                (f.contains("OUTCOME") ? boxes : others) << f;
            }
            rig.line()->poll(0);
        }
        return done();
    };
    QVERIFY(serve([&] { return boxes.size() >= 3; }));

    QSqlDatabase locker = rig.database().openAnother(QStringLiteral("locker"));
    QSqlQuery lock(locker);
    QVERIFY2(lock.exec(QStringLiteral("BEGIN IMMEDIATE")), qPrintable(lock.lastError().text()));
    rig.startTorfresma({torfresmaBox(110002, 1001)});
    const bool unavailable =
        serve([&] { return boxes.size() >= 4 && said(QStringLiteral("Banco de dados indisponível")); });
    QVERIFY(lock.exec(QStringLiteral("ROLLBACK")));
    QVERIFY(unavailable);
    QVERIFY(serve([&] { return said(QStringLiteral("Processo encerrado por falha")); }));
    station.terminate();
    QVERIFY(station.waitForFinished(60000));
    // Without a service manager the process stays after the fault, as at a screen, until SIGTERM.
    QCOMPARE(station.exitCode(), 0);
    QCOMPARE(boxes.size(), 4);

    struct Expected {
        QByteArray outcome, priority, errorCode, box;
    };
    const Expected expected[] = {{"recorded", "6", "", "0000110000"},
                                 {"refused", "4", "ERROR_0004", "0000099991"},
                                 {"bad_input", "4", "ERROR_9999", ""},
                                 {"fault", "3", "", "0000110002"}};
    for (int i = 0; i < 4; ++i) {
        const Fields &f = boxes.at(i);
        const Expected &e = expected[i];
        QCOMPARE(f.value("OUTCOME"), e.outcome);
        QCOMPARE(f.value("PRIORITY"), e.priority);
        QCOMPARE(f.value("STATION"), TestDatabase::station().toUtf8());
        QCOMPARE(f.value("LINE"), QByteArray("1"));
        if (!e.errorCode.isEmpty())
            QCOMPARE(f.value("ERROR_CODE"), e.errorCode);
        else if (e.outcome == "recorded")
            QVERIFY(!f.contains("ERROR_CODE"));
        QCOMPARE(f.value("BOX"), e.box);
        QCOMPARE(f.contains("BOX"), !e.box.isEmpty());
        bool ok = false;
        QVERIFY(f.value("CYCLE_SECONDS").toDouble(&ok) >= 0 && ok);
        QVERIFY(!f.value("MESSAGE").isEmpty());
        QCOMPARE(f.value("SYSLOG_IDENTIFIER"), QByteArray("orvex-host"));
        // The sender's own place in the source would be the same for every box: not sent.
        QVERIFY(!f.contains("CODE_FILE"));
        // Each field once.
        for (const QByteArray &name : f.uniqueKeys())
            QCOMPARE(f.count(name), 1);
    }
    // The station's faults at err, with where they happened.
    for (const QString &fault :
         {QStringLiteral("Banco de dados indisponível"), QStringLiteral("Processo encerrado por falha")}) {
        const auto f = std::find_if(others.begin(), others.end(), [&](const Fields &o) {
            return o.value("MESSAGE").startsWith(fault.toUtf8());
        });
        QVERIFY(f != others.end());
        QCOMPARE(f->value("PRIORITY"), QByteArray("3"));
        QCOMPARE(f->value("STATION"), TestDatabase::station().toUtf8());
        QCOMPARE(f->value("LINE"), QByteArray("1"));
    }
    // Nothing of the database's address (nor a password) in any entry.
    for (const QByteArray &d : journal.datagrams())
        QVERIFY(!d.contains(rig.database().uri().folder.toUtf8()));
}

int main(int argc, char *argv[]) {
    // Before any thread: a mount namespace is per process only while it has one thread.
    privateRun();
    QCoreApplication app(argc, argv);
    TestServiceJournal test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_service_journal.moc"
