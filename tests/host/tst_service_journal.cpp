// The station's entries in the journal, as a real station process sends them: the test runs in a
// mount namespace of its own where /run is a scratch folder and plays journald's socket there
// (/run/systemd/journal/socket); the station's standard error is the "journal stream" that
// JOURNAL_STREAM names. Needs root (a mount namespace); skipped otherwise.
#include "DatagramSocket.h"
#include "tests/faults/StationRig.h"

#include <QDeadlineTimer>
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
        namespaceProblem = QStringLiteral("no private mount namespace: ") + QString::fromLocal8Bit(strerror(errno));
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
    QProcess station;
    station.setProcessEnvironment(env);
    station.setStandardErrorFile(stderrFile, QIODevice::Append);
    station.setStandardOutputFile(dir.filePath(QStringLiteral("stdout")));
    station.start(QStringLiteral(ORVEX_HOST_BINARY), rig.stationArguments());
    QVERIFY(station.waitForStarted(30000));

    const qint64 recorded = 110000, refused = 99991; // the second is no pre-label: ERROR_0004
    rig.startTorfresma({torfresmaBox(recorded, 1001), torfresmaBox(refused, 1001)});
    QList<Fields> boxes;
    const QDeadlineTimer deadline(90000);
    while (boxes.size() < 2 && !deadline.hasExpired() && station.state() == QProcess::Running) {
        const qsizetype before = journal.datagrams().size();
        journal.receive(50);
        for (qsizetype i = before; i < journal.datagrams().size(); ++i) {
            const Fields f = parse(journal.datagrams().at(i));
            if (f.contains("OUTCOME"))
                boxes << f;
        }
        rig.line()->poll(0);
    }
    station.terminate();
    QVERIFY(station.waitForFinished(60000));
    QCOMPARE(station.exitCode(), 0);
    QCOMPARE(boxes.size(), 2);

    struct Expected {
        qint64 preLabel;
        QByteArray outcome, priority, errorCode;
    };
    const Expected expected[] = {{recorded, "recorded", "6", ""}, {refused, "refused", "4", "ERROR_0004"}};
    for (int i = 0; i < 2; ++i) {
        const Fields &f = boxes.at(i);
        const Expected &e = expected[i];
        QCOMPARE(f.value("OUTCOME"), e.outcome);
        QCOMPARE(f.value("PRIORITY"), e.priority);
        QCOMPARE(f.value("STATION"), TestDatabase::station().toUtf8());
        QCOMPARE(f.value("LINE"), QByteArray("1"));
        QCOMPARE(f.value("ERROR_CODE"), e.errorCode);
        QCOMPARE(f.contains("ERROR_CODE"), !e.errorCode.isEmpty());
        QVERIFY2(f.value("BOX").contains(QByteArray::number(e.preLabel)), f.value("BOX").constData());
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
