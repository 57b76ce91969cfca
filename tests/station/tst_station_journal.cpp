/*
 * Exercises IntakeJournal, the label record functions and two ModuleSettings getters as a Qt Test
 * program. Journal tests work on real SQLite files in temporary folders: they append entries,
 * change them through the setters, often close and reopen the file, and compare what comes back.
 * Helpers take away root's file override or cap file growth while they are in scope, so that a
 * real refusal by the system reaches the journal. The label tests walk the label's field list with
 * macros, fill each field by its type, and compare the decoded record more strictly than == does.
 * Environment variables, the settings file and Qt's connection names are shared by the whole
 * process, so tests put them back or check that nothing is left.
 */
#include "labels/EtiquetaRecord.h"
#include "module/ModuleSettings.h"
#include "station/IntakeJournal.h"

#include <QDir>
#include <QFileInfo>
#include <QPoint>
#include <QRandomGenerator>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QtEndian>
#include <QtTest>

#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <memory>

// The intake journal on its own files, without a database server: what it keeps survives closing
// it, which entries it reports as not ended, how it fails when the disk refuses; the label record
// it keeps; and the settings that place and prune it.
class TestIntakeJournal : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs a slot whose name ends in _data before the slot of the same name without it,
    // then runs that one once per row. Renaming one of a pair without the other breaks the link,
    // and QFETCH then finds no data.
    void dataFolder_data();
    void dataFolder();
    void keepDays_data();
    void keepDays();
    void pathStaysInFolder_data();
    void pathStaysInFolder();
    void everyChangeSurvivesReopening();
    void stampsIncreaseWithinOneJournal();
    void unfinishedInOrderWithLimit();
    void unansweredRecordedIsTheLatestWithThatMessage();
    void pruneDropsOnlyWhatEndedBefore();
    void pragmasAreWalAndFull();
    void readOnlyFolderFailsToOpen_data();
    void readOnlyFolderFailsToOpen();
    void openRefusesWhatIsNotAJournal_data();
    void openRefusesWhatIsNotAJournal();
    void refusedWriteKeepsEarlierEntries();
    void oversizedValuesAreRefused();
    void twoStationsAndLinesAreTwoFiles();

    void labelRecordKeepsEveryField();
    void labelRecordKeepsVariants_data();
    void labelRecordKeepsVariants();
    void labelRecordRefusesAnUnknownType();
    void labelRecordRefusesWhatItDidNotWrite();
};

namespace {

using State = IntakeJournal::State;

// Drops the root's right to write anywhere, for the folder's permissions to count; restores it.
class WithoutFileOverride {
public:
    // Works at two levels: capget reads the present sets into m_saved, and a reduced copy is put
    // in force with capset. If either call fails m_dropped stays false, and ok() then accepts only
    // a process that is not root.
    WithoutFileOverride() {
        // Version 3 of this interface carries 64 capability bits in two 32-bit words, which is why
        // m_saved and reduced are arrays of two.
        m_header.version = _LINUX_CAPABILITY_VERSION_3;
        // Zero means the calling thread, so only code run on the test's own thread loses the
        // right.
        m_header.pid = 0;
        if (syscall(SYS_capget, &m_header, m_saved) != 0)
            return;
        __user_cap_data_struct reduced[2];
        std::memcpy(reduced, m_saved, sizeof reduced);
        // Capability numbers index a bit across the two words: CAP_FOWNER is 3, so 3 / 32 picks
        // word 0 and 3 % 32 clears bit 3, mask 0x8. Only the effective set is reduced; the
        // permitted set keeps the bits, and without them there the destructor could not raise them
        // again.
        for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
            reduced[cap / 32].effective &= ~(1u << (cap % 32));
        m_dropped = syscall(SYS_capset, &m_header, reduced) == 0;
    }
    // Puts the saved sets back only if they were replaced, so a failed constructor leaves nothing
    // to undo.
    ~WithoutFileOverride() {
        if (m_dropped)
            syscall(SYS_capset, &m_header, m_saved);
    }
    // True when folder permissions can be expected to bind: the override was dropped, or the
    // process does not run as root. Tests check this first, since under a full root the folder
    // would still be writable and the case would prove nothing.
    bool ok() const { return m_dropped || geteuid() != 0; }

private:
    __user_cap_header_struct m_header{};
    __user_cap_data_struct m_saved[2]{};
    bool m_dropped = false;
};

// Files may not grow past `bytes` while it lives: the kernel refuses the write (EFBIG) instead of
// sending SIGXFSZ. Both are restored after.
class FileSizeLimit {
public:
    // Lowers only the soft limit and leaves the hard one as it was, because an unprivileged
    // process may raise the soft limit again up to the hard one but cannot raise the hard one. The
    // limit counts for every file the process writes, not just the journal.
    explicit FileSizeLimit(qint64 bytes) {
        getrlimit(RLIMIT_FSIZE, &m_saved);
        // Ignored before the limit is set: the default action of SIGXFSZ ends the process, so a
        // write between the two steps in the other order could kill the test.
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_saved;
        limit.rlim_cur = rlim_t(bytes);
        m_set = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    // Undoes the constructor in reverse, limit first and signal handler second, so the default
    // action is not back in force while the low limit still holds.
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_handler);
    }
    bool ok() const { return m_set; }

private:
    rlimit m_saved{};
    void (*m_handler)(int) = SIG_DFL;
    bool m_set = false;
};

// Gives an open journal or null, with the reason printed as a warning. Callers check the pointer
// before using it; the journal closes when the pointer goes out of scope, which the reopening
// tests rely on.
std::unique_ptr<IntakeJournal> opened(const QString &path) {
    auto journal = std::make_unique<IntakeJournal>();
    QString error;
    if (!journal->open(path, &error)) {
        qWarning("%s", qPrintable(error));
        return nullptr;
    }
    return journal;
}

// Turns a refused append into -1, so a test can check the id with > 0 and still see the reason in
// the log.
qint64 appended(IntakeJournal &journal, const QString &message) {
    QString error;
    const auto entry = journal.append(message, &error);
    if (!entry)
        qWarning("%s", qPrintable(error));
    return entry ? entry->id : -1;
}

// Keeps the order of the entries, so comparing two id lists checks the order as well as the
// content.
QList<qint64> ids(const QList<IntakeJournal::Entry> &entries) {
    QList<qint64> out;
    for (const auto &e : entries)
        out << e.id;
    return out;
}

// Qt keeps connection names in one registry for the process. Filtering on the prefix leaves out
// the connections the tests open themselves, such as "check" and "later", so an empty list means
// that no journal left one behind.
QStringList journalConnections() {
    QStringList out;
    for (const QString &name : QSqlDatabase::connectionNames())
        if (name.startsWith(QLatin1String("orvex-intake-journal-")))
            out << name;
    return out;
}

// Waits until the clock has passed `ms`, so that what follows is stamped after it.
void passMillisecond(qint64 ms) {
    // The comparison is <=, so the loop ends only when the clock shows a later millisecond than
    // ms: for ms = 1000 it returns at 1001 or after. Sleeping 0.2 ms at a time keeps the overshoot
    // small.
    while (QDateTime::currentMSecsSinceEpoch() <= ms)
        QThread::usleep(200);
}

// The common reflected CRC-32: start from all ones, take in one byte at a time from the low end,
// and invert at the end. It is computed here on its own, so a record sealed by it and accepted
// also confirms which checksum the record uses.
quint32 crc32(const QByteArray &bytes) {
    quint32 crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
        crc ^= quint8(c);
        // The mask 0u - (crc & 1u) stands in for a branch: with a low bit of 1 it is 0xFFFFFFFF
        // and the polynomial is mixed in, with 0 it is 0 and only the shift remains.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A record with its body changed by `change` and its checksum made right again, so that only
// the change can refuse it.
QByteArray resealed(QByteArray record, const std::function<void(QByteArray &)> &change) {
    // The last four bytes are the checksum, so change sees the body alone and may lengthen or
    // shorten it. The record is taken by value, which leaves the caller's copy as it was for the
    // next case.
    record.chop(4);
    change(record);
    // Stored low byte first whatever the machine's own order, then copied as raw bytes below.
    const quint32 crc = qToLittleEndian(crc32(record));
    record.append(reinterpret_cast<const char *>(&crc), 4);
    return record;
}

// Exact sameness, stricter than ==: null and empty differ, a variant's type counts, a date-time's
// zone counts, a double's bits count.
bool same(bool a, bool b) {
    // The overloads share one name so that the field macros can call same() on a field of any
    // listed type and let the compiler pick the comparison. A new field type in those lists needs
    // an overload here and a sample<T>() below.
    return a == b;
}
bool same(qint16 a, qint16 b) {
    return a == b;
}
bool same(qint32 a, qint32 b) {
    return a == b;
}
bool same(double a, double b) {
    // Comparing bits tells 0.0 from -0.0, which == calls equal, and accepts a NaN that came back
    // with the same bits, which == would reject.
    return std::memcmp(&a, &b, sizeof a) == 0;
}
bool same(const QString &a, const QString &b) {
    // QString's == treats a null string and an empty one as equal, so the null flag is compared on
    // its own.
    return a == b && a.isNull() == b.isNull();
}
bool same(const QByteArray &a, const QByteArray &b) {
    return a == b && a.isNull() == b.isNull();
}
bool same(const QDateTime &a, const QDateTime &b) {
    if (a.isValid() != b.isValid() || a.isNull() != b.isNull())
        return false;
    // QDateTime's == compares the moment only: 12:00 at -03:00 equals 15:00 UTC. Spec, offset,
    // zone and the printed form are therefore compared too. Two invalid values have passed the
    // check above and count as the same.
    return !a.isValid() ||
           (a == b && a.timeSpec() == b.timeSpec() && a.offsetFromUtc() == b.offsetFromUtc() &&
            a.timeZone() == b.timeZone() && a.toString(Qt::ISODateWithMs) == b.toString(Qt::ISODateWithMs));
}
bool same(const QVariant &a, const QVariant &b) {
    // The type is compared before the value, as QVariant's == may convert between number types and
    // call an int 1 and a long long 1 equal.
    if (a.isValid() != b.isValid() || a.metaType() != b.metaType() || a.isNull() != b.isNull())
        return false;
    // Past the check above both sides agree on validity, type and nullness, so two missing values
    // need no look at their content.
    if (!a.isValid() || a.isNull())
        return true;
    // Types for which == is too loose go to the strict overloads; the rest, such as integers,
    // dates and byte-exact times, are settled by == in the default branch.
    switch (a.metaType().id()) {
    case QMetaType::QString:
        return same(a.toString(), b.toString());
    case QMetaType::QByteArray:
        return same(a.toByteArray(), b.toByteArray());
    case QMetaType::QDateTime:
        return same(a.toDateTime(), b.toDateTime());
    case QMetaType::Double:
        return same(a.toDouble(), b.toDouble());
    case QMetaType::Float: {
        // Read as float and not through the double overload, so the four bytes actually held are
        // what is compared.
        const float x = a.toFloat(), y = b.toFloat();
        return std::memcmp(&x, &y, sizeof x) == 0;
    }
    default:
        return a == b;
    }
}
bool same(const LoteAbateList &a, const LoteAbateList &b) {
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        // A missing lot must stay missing: the pointers are compared for presence, not address,
        // since a decoded list holds newly made lots.
        if (!same(a[i].first, b[i].first) || bool(a[i].second) != bool(b[i].second))
            return false;
        if (!a[i].second)
            continue;
// Expands to one comparison for each field of TLoteAbate. The return leaves the enclosing
// function, so the first differing field ends the comparison, and a field added to the list is
// covered without a change here.
#define SAME_LOT(type, name, init)                                                                           \
    if (!same(a[i].second->name, b[i].second->name))                                                         \
        return false;
        ORVEX_LOTE_ABATE_FIELDS(SAME_LOT)
#undef SAME_LOT
    }
    return true;
}

// A value of each field type, different from the field's initial value and from field to field.
template <typename T> T sample(int n);
// Ignores n, since true is the only value that can differ from an initial false. A bool field that
// starts as true would be caught by the DIFFERS check in labelRecordKeepsEveryField.
template <> bool sample<bool>(int) {
    return true;
}
// Negative, so a record that lost the sign would show: n = 5 gives -105.
template <> qint16 sample<qint16>(int n) {
    return qint16(-100 - n);
}
template <> qint32 sample<qint32>(int n) {
    return 100000 + n;
}
// The fraction 0.125 is a power of two, so n + 0.125 is held exactly and compares bit for bit.
template <> double sample<double>(int n) {
    return n + 0.125;
}
// Mixes accents, a no-break space, a semicolon and both quote marks, to show text that a narrower
// encoding or a separator-based format would spoil.
template <> QString sample<QString>(int n) {
    return QStringLiteral("campo %1 ção \u00a0;'\"").arg(n);
}
// The remainders keep all parts in range for any n from 0 up. For n = 30 the month is 1 + 6 = 7,
// the day 1 + 2 = 3, the hour 6 and the milliseconds 1 + 30 = 31: 2026-07-03 06:07:09.031, local
// time.
template <> QDateTime sample<QDateTime>(int n) {
    return QDateTime(QDate(2026, 1 + n % 12, 1 + n % 28), QTime(n % 24, 7, 9, 1 + n % 999));
}
// Successive numbers rotate through five kinds of value, so neighbouring variant fields tend to
// differ in type as well as content. For n = 7 the remainder is 2, giving the UTC date-time with 7
// ms.
template <> QVariant sample<QVariant>(int n) {
    switch (n % 5) {
    case 0:
        // Too large for 32 bits from the first number on: n = 5 gives 50000000000.
        return QVariant(qlonglong(n) * 10000000000LL);
    case 1:
        return QVariant(QStringLiteral("v%1").arg(n));
    case 2:
        return QVariant(QDateTime(QDate(2025, 12, 31), QTime(23, 59, 59, n % 1000), Qt::UTC));
    case 3:
        return QVariant(QString(QLatin1String(""))); // empty, not null
    default:
        return QVariant(n + 0.5);
    }
}
template <> LoteAbateList sample<LoteAbateList>(int n) {
    // Between them the two lots cover a named and a null name, integers of two widths, a typed
    // null and a fraction. Fields not set here keep their initial values.
    auto first = std::make_shared<TLoteAbate>();
    first->idLoteAbate = qlonglong(7000 + n);
    first->quantidadePeca = 12;
    auto second = std::make_shared<TLoteAbate>();
    second->idLoteAbate = QVariant(QMetaType::fromType<qlonglong>()); // a database NULL
    second->quantidadePeca = QVariant(3.5);
    return {{QStringLiteral("lote A"), first}, {QString(), second}};
}

} // namespace

void TestIntakeJournal::dataFolder_data() {
    QTest::addColumn<QByteArray>("ambiente"); // empty: unset
    QTest::addColumn<QString>("arquivo");     // empty: not in the file
    QTest::addColumn<QString>("pasta");       // empty: the user's data folder
    QTest::newRow("default") << QByteArray() << QString() << QString();
    QTest::newRow("file") << QByteArray() << QStringLiteral("/srv/estacao") << QStringLiteral("/srv/estacao");
    QTest::newRow("environment over file")
        << QByteArray("/tmp/dados") << QStringLiteral("/srv/estacao") << QStringLiteral("/tmp/dados");
}

void TestIntakeJournal::dataFolder() {
    QFETCH(QByteArray, ambiente);
    QFETCH(QString, arquivo);
    QFETCH(QString, pasta);
    // Worked out when the test runs, as the user's data folder differs from one account to the
    // next and cannot stand in the table.
    if (pasta.isEmpty())
        pasta = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                QStringLiteral("/producaoautomatizada");
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("estacao.ini"));
    if (!arquivo.isEmpty()) {
        // The inner block matters: QSettings writes its file at the latest when it is destroyed,
        // so the value is on disk before ModuleSettings reads it.
        QSettings s(ini, QSettings::IniFormat);
        s.setValue(QStringLiteral("station/data_folder"), arquivo);
    }
    // Cleared explicitly for the empty case, or a variable set in the shell that started the tests
    // would decide the result.
    if (ambiente.isEmpty())
        qunsetenv("ORVEX_DATA_FOLDER");
    else
        qputenv("ORVEX_DATA_FOLDER", ambiente);
    ModuleSettings::setFile(ini);
    // Read into a local first and compared last: a failing QCOMPARE returns from the function at
    // once, and the file override and the variable would otherwise stay in force for the tests
    // that follow.
    const QString lida = ModuleSettings::dataFolder();
    ModuleSettings::setFile(QString());
    qunsetenv("ORVEX_DATA_FOLDER");
    QCOMPARE(QDir::cleanPath(lida), QDir::cleanPath(pasta));
}

void TestIntakeJournal::keepDays_data() {
    QTest::addColumn<QByteArray>("ambiente"); // empty: unset
    QTest::addColumn<QVariant>("arquivo");    // invalid: not in the file
    QTest::addColumn<int>("dias");
    QTest::newRow("default") << QByteArray() << QVariant() << 7;
    QTest::newRow("file") << QByteArray() << QVariant(30) << 30;
    QTest::newRow("environment over file") << QByteArray("3") << QVariant(30) << 3;
    // A number below one in the environment gives the default of 7, even with 30 in the file. Text
    // that is no number, as in the "semana" row, instead lets the file's value through.
    QTest::newRow("environment zero") << QByteArray("0") << QVariant(30) << 7;
    QTest::newRow("environment negative") << QByteArray("-2") << QVariant() << 7;
    QTest::newRow("environment not a number") << QByteArray("semana") << QVariant(14) << 14;
    QTest::newRow("file zero") << QByteArray() << QVariant(0) << 7;
    QTest::newRow("file not a number") << QByteArray() << QVariant(QStringLiteral("muitos")) << 7;
}

void TestIntakeJournal::keepDays() {
    QFETCH(QByteArray, ambiente);
    QFETCH(QVariant, arquivo);
    QFETCH(int, dias);
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("estacao.ini"));
    // An invalid QVariant stands for a key that is absent, which is a different case from a key
    // holding 0 or unreadable text.
    if (arquivo.isValid()) {
        QSettings s(ini, QSettings::IniFormat);
        s.setValue(QStringLiteral("journal/keep_days"), arquivo);
    }
    if (ambiente.isEmpty())
        qunsetenv("ORVEX_JOURNAL_KEEP_DAYS");
    else
        qputenv("ORVEX_JOURNAL_KEEP_DAYS", ambiente);
    ModuleSettings::setFile(ini);
    // As in dataFolder, both overrides are undone before the comparison can leave the function.
    const int lidos = ModuleSettings::journalKeepDays();
    ModuleSettings::setFile(QString());
    qunsetenv("ORVEX_JOURNAL_KEEP_DAYS");
    QCOMPARE(lidos, dias);
}

void TestIntakeJournal::pathStaysInFolder_data() {
    QTest::addColumn<QString>("estacao");
    QTest::addColumn<int>("linha");
    QTest::addColumn<QString>("arquivo");
    QTest::newRow("plain") << QStringLiteral("ESTACAO_1") << 3 << QStringLiteral("intake-ESTACAO_1-3.sqlite");
    QTest::newRow("dash kept") << QStringLiteral("linha-a") << 0 << QStringLiteral("intake-linha-a-0.sqlite");
    // One underscore replaces each refused character: the two dots and the slash of "../x" become
    // three, then x follows. With no dot or slash left, the name cannot climb out of the folder.
    QTest::newRow("parent") << QStringLiteral("../x") << 1 << QStringLiteral("intake-___x-1.sqlite");
    QTest::newRow("slash") << QStringLiteral("a/b") << 1 << QStringLiteral("intake-a_b-1.sqlite");
    QTest::newRow("absolute") << QStringLiteral("/etc/passwd") << 1
                              << QStringLiteral("intake-_etc_passwd-1.sqlite");
    QTest::newRow("empty") << QString() << 2 << QStringLiteral("intake-_-2.sqlite");
    QTest::newRow("spaces") << QStringLiteral("Linha  2 ") << 2
                            << QStringLiteral("intake-Linha__2_-2.sqlite");
    // The ç, the ã and the trailing nul each become one underscore, giving "Esta__o_".
    // QStringLiteral keeps the embedded nul because it takes its length from the literal, not from
    // a terminator.
    QTest::newRow("accents and nul") << QStringLiteral("Estação\u0000") << 4
                                     << QStringLiteral("intake-Esta__o_-4.sqlite");
    QTest::newRow("dots only") << QStringLiteral("..") << 5 << QStringLiteral("intake-__-5.sqlite");
}

void TestIntakeJournal::pathStaysInFolder() {
    QFETCH(QString, estacao);
    QFETCH(int, linha);
    QFETCH(QString, arquivo);
    QTemporaryDir dir;
    const QString path = IntakeJournal::pathFor(dir.path(), estacao, linha);
    QCOMPARE(QFileInfo(path).fileName(), arquivo);
    // Compares the parent folder as well as the name, since a name that looks right could still
    // lie in another folder.
    QCOMPARE(QFileInfo(path).absolutePath(), QFileInfo(dir.path()).absoluteFilePath());
    // And it opens there.
    const auto journal = opened(path);
    QVERIFY(journal);
    // The *.sqlite filter leaves out the -wal and -shm files SQLite may keep beside an open
    // journal, so exactly one name is expected.
    QCOMPARE(QDir(dir.path()).entryList({QStringLiteral("*.sqlite")}, QDir::Files), QStringList{arquivo});
}

void TestIntakeJournal::everyChangeSurvivesReopening() {
    QTemporaryDir dir;
    const QString path = IntakeJournal::pathFor(dir.path(), QStringLiteral("E1"), 1);
    TEtiqueta etiqueta;
    etiqueta.numeroCaixa = QStringLiteral("000123");
    const QByteArray label = etiquetaToBytes(etiqueta);
    QVERIFY(!label.isEmpty());
    QList<IntakeJournal::Entry> expected;
    {
        const auto journal = opened(path);
        QVERIFY(journal);
        QVERIFY(journal->isOpen());
        QCOMPARE(journal->path(), path);
        QString error;
        // Untouched; with a reading; recorded with its label printed and answered; refused.
        const QStringList messages{QStringLiteral("000010011111"), QStringLiteral("scan|1234"),
                                   QStringLiteral("0000200 ção\t"), QStringLiteral("")};
        // What append returns becomes the expected entry, and the steps below change it in
        // parallel with the journal. The last message is empty, so an empty line has to be
        // accepted as well.
        for (const QString &m : messages) {
            const auto e = journal->append(m, &error);
            QVERIFY2(e, qPrintable(error));
            QCOMPARE(e->message, m);
            QCOMPARE(e->state, State::Received);
            expected << *e;
        }
        QVERIFY2(journal->setReading(expected[1].id, QStringLiteral("LEITURA 12.345"), &error),
                 qPrintable(error));
        expected[1].reading = QStringLiteral("LEITURA 12.345");
        // The pre-label does not fit in 32 bits, so a narrower column or conversion would show
        // after reopening.
        QVERIFY(journal->setLabel(expected[2].id, 987654321012LL, label, &error));
        QVERIFY(journal->setState(expected[2].id, State::Recorded, &error));
        QVERIFY(journal->setLabelPrinted(expected[2].id, &error));
        QVERIFY(journal->setAnswered(expected[2].id, &error));
        expected[2].preLabel = 987654321012LL;
        expected[2].label = label;
        expected[2].state = State::Recorded;
        expected[2].labelPrinted = true;
        expected[2].answered = true;
        QVERIFY(journal->setState(expected[3].id, State::Refused, &error));
        expected[3].state = State::Refused;
        // A change to an entry that does not exist fails.
        error.clear();
        // An UPDATE that matches no row is no error in SQL, so the journal has to notice by itself
        // that nothing changed. Clearing error first makes sure the message checked next comes
        // from this call.
        QVERIFY(!journal->setState(999999, State::Recorded, &error));
        QVERIFY(!error.isEmpty());
        QVERIFY(!journal->entry(999999));
    }
    // The journal of the block above is gone by now; its connection must be gone too, so the
    // reading below comes from a new connection to the file.
    QVERIFY(journalConnections().isEmpty());
    const auto journal = opened(path);
    QVERIFY(journal);
    for (const auto &want : std::as_const(expected)) {
        const auto got = journal->entry(want.id);
        QVERIFY(got);
        QCOMPARE(got->receivedAt, want.receivedAt);
        QCOMPARE(got->receivedAt.time().msec(), want.receivedAt.time().msec());
        QCOMPARE(got->message, want.message);
        QCOMPARE(got->reading, want.reading);
        QCOMPARE(got->state, want.state);
        QCOMPARE(got->preLabel, want.preLabel);
        QCOMPARE(got->label, want.label);
        QCOMPARE(got->labelPrinted, want.labelPrinted);
        QCOMPARE(got->answered, want.answered);
        // Ended: refused, or recorded with its label printed.
        QCOMPARE(got->endedAt.isValid(), want.state == State::Refused || want.labelPrinted);
    }
    // Decodes the stored label once more: equal bytes show the blob was kept, this shows it can
    // still be turned back into a label.
    QVERIFY(etiquetaFromBytes(journal->entry(expected[2].id)->label));
    QCOMPARE(etiquetaFromBytes(journal->entry(expected[2].id)->label)->numeroCaixa, QStringLiteral("000123"));
}

void TestIntakeJournal::stampsIncreaseWithinOneJournal() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("j.sqlite"));
    QDateTime last;
    {
        const auto journal = opened(path);
        QVERIFY(journal);
        QString error;
        // Many appends fall in one millisecond; each still gets its own later stamp.
        for (int i = 0; i < 200; ++i) {
            // The clock alone cannot give 200 different milliseconds in a fast loop, so a stamp
            // must be moved past the last one when the clock has not advanced. The check is
            // strict: equal stamps fail.
            const auto e = journal->append(QStringLiteral("caixa"), &error);
            QVERIFY2(e, qPrintable(error));
            QCOMPARE(e->receivedAt.timeSpec(), Qt::LocalTime);
            if (last.isValid())
                QVERIFY2(e->receivedAt > last, qPrintable(e->receivedAt.toString(Qt::ISODateWithMs)));
            last = e->receivedAt;
        }
    }
    // Reopened, the next stamp still follows the last one kept; so do those of two journals on
    // one file, taking turns.
    const auto journal = opened(path);
    const auto other = opened(path);
    QVERIFY(journal && other);
    for (int i = 0; i < 50; ++i) {
        // Even turns use the first journal and odd turns the second, so each must take account of
        // what the other wrote and cannot rely on a last stamp held in memory. The null error
        // pointer is an accepted argument.
        const auto next = (i % 2 ? *other : *journal).append(QStringLiteral("caixa"), nullptr);
        QVERIFY(next);
        QVERIFY(next->receivedAt > last);
        // Read through the first journal even when the second one wrote it, which shows that the
        // entry is committed and visible to other connections.
        QCOMPARE(journal->entry(next->id)->receivedAt, next->receivedAt);
        last = next->receivedAt;
    }
}

void TestIntakeJournal::unfinishedInOrderWithLimit() {
    QTemporaryDir dir;
    const auto journal = opened(dir.filePath(QStringLiteral("j.sqlite")));
    QVERIFY(journal);
    QString error;
    struct Case {
        State state;
        bool printed;
        bool answered;
        bool unfinished;
    };
    // The last column follows one rule: received, or recorded with the label not printed. Refused
    // entries have ended, and answered does not count, as the fifth row shows: recorded and
    // answered, yet still unfinished.
    const QList<Case> cases{
        {State::Received, false, false, true}, {State::Recorded, false, false, true},
        {State::Recorded, true, false, false}, {State::Refused, false, false, false},
        {State::Recorded, false, true, true},  {State::Received, false, false, true},
        {State::Recorded, true, true, false},  {State::Refused, false, true, false},
        {State::Recorded, false, false, true},
    };
    QList<qint64> want;
    for (const Case &c : cases) {
        const qint64 id = appended(*journal, QStringLiteral("m"));
        QVERIFY(id > 0);
        // The label may be marked before the state: the entry ends once both hold.
        if (c.printed)
            QVERIFY(journal->setLabelPrinted(id, &error));
        // Append already leaves an entry in Received, so there is no state to set for those rows.
        if (c.state != State::Received)
            QVERIFY(journal->setState(id, c.state, &error));
        if (c.answered)
            QVERIFY(journal->setAnswered(id, &error));
        if (c.unfinished)
            want << id;
    }
    QCOMPARE(ids(journal->unfinished()), want);
    // The limit takes from the oldest end. Zero and negative limits below must give nothing; a
    // negative LIMIT in SQLite means no limit, so such a value cannot simply be passed on.
    QCOMPARE(ids(journal->unfinished(2)), want.mid(0, 2));
    QVERIFY(journal->unfinished(0).isEmpty());
    QVERIFY(journal->unfinished(-1).isEmpty());
    // A recorded entry ends once its label prints.
    QVERIFY(journal->setLabelPrinted(want[1], &error));
    // The second wanted id belongs to the second row, recorded without a label, so printing its
    // label ends it and the other four stay in order.
    want.removeAt(1);
    QCOMPARE(ids(journal->unfinished()), want);
}

void TestIntakeJournal::unansweredRecordedIsTheLatestWithThatMessage() {
    QTemporaryDir dir;
    const auto journal = opened(dir.filePath(QStringLiteral("j.sqlite")));
    QVERIFY(journal);
    const QString m = QStringLiteral("000010011111");
    QString error;
    // Builds an entry in a chosen condition by the journal's own setters and returns its id, so
    // the table of cases below reads as one line per entry.
    const auto add = [&](const QString &message, State state, bool printed, bool answered) {
        const qint64 id = appended(*journal, message);
        if (state != State::Received)
            journal->setState(id, state, &error);
        if (printed)
            journal->setLabelPrinted(id, &error);
        if (answered)
            journal->setAnswered(id, &error);
        return id;
    };
    QVERIFY(!journal->unansweredRecorded(m));
    add(m, State::Recorded, false, false);
    // Its label is printed while the earlier match's is not: the search must go by state, answer
    // and message, and not by whether anything is still to print.
    const qint64 latest = add(m, State::Recorded, true, false);
    add(m, State::Recorded, true, true);                      // answered
    add(m, State::Received, false, false);                    // not recorded
    add(m, State::Refused, false, false);                     // refused
    add(m + QLatin1Char(' '), State::Recorded, false, false); // another message
    // The first 11 of the 12 characters, so a prefix match would wrongly find it; the line above
    // does the same for a trailing space.
    add(m.left(11), State::Recorded, false, false);           // another message
    const auto found = journal->unansweredRecorded(m);
    QVERIFY(found);
    QCOMPARE(found->id, latest);
    QCOMPARE(found->message, m);
    // Answering the newest match uncovers the one before it, so the next search returns a smaller
    // id and not an empty result.
    QVERIFY(journal->setAnswered(latest, &error));
    QVERIFY(journal->unansweredRecorded(m));
    QVERIFY(journal->unansweredRecorded(m)->id < latest);
    QVERIFY(!journal->unansweredRecorded(QStringLiteral("nunca")));
}

void TestIntakeJournal::pruneDropsOnlyWhatEndedBefore() {
    QTemporaryDir dir;
    const auto journal = opened(dir.filePath(QStringLiteral("j.sqlite")));
    QVERIFY(journal);
    QString error;
    QList<qint64> early, late, open;
    // The three groups are appended in turn, so their ids and arrival times interleave. Pruning by
    // id or by arrival could not give the expected result; only the time of ending separates them.
    for (int i = 0; i < 3; ++i) {
        early << appended(*journal, QStringLiteral("a"));
        late << appended(*journal, QStringLiteral("b"));
        open << appended(*journal, QStringLiteral("c"));
    }
    // Open ones: received, and recorded without a label.
    QVERIFY(journal->setState(open[1], State::Recorded, &error));
    // A printed label without the Recorded state does not end an entry, so this one must outlive
    // the pruning too.
    QVERIFY(journal->setLabelPrinted(open[2], &error));
    QVERIFY(journal->setState(early[0], State::Refused, &error));
    QVERIFY(journal->setState(early[1], State::Recorded, &error));
    QVERIFY(journal->setLabelPrinted(early[1], &error));
    QVERIFY(journal->setState(early[2], State::Refused, &error));
    // The clock is pushed on twice: once so that cut lies after the last early ending, and once
    // more so that the late endings fall after cut. Without the waits all could share one
    // millisecond and the counts would depend on luck.
    passMillisecond(journal->entry(early[2])->endedAt.toMSecsSinceEpoch());
    const QDateTime cut = QDateTime::currentDateTime();
    passMillisecond(cut.toMSecsSinceEpoch());
    for (const qint64 id : std::as_const(late)) {
        QVERIFY(journal->setState(id, State::Recorded, &error));
        QVERIFY(journal->setLabelPrinted(id, &error));
    }
    QCOMPARE(journal->prune(cut), 3);
    for (const qint64 id : std::as_const(early))
        QVERIFY(!journal->entry(id));
    for (const qint64 id : late + open)
        QVERIFY(journal->entry(id));
    QCOMPARE(journal->prune(cut), 0);
    // With the limit set a day ahead the three late entries go as well, while the open ones stay
    // however old they are: an entry without an end is not prunable.
    QCOMPARE(journal->prune(QDateTime::currentDateTime().addDays(1)), 3);
    QCOMPARE(ids(journal->unfinished()), open);
}

void TestIntakeJournal::pragmasAreWalAndFull() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("j.sqlite"));
    {
        const auto a = opened(path);
        const auto b = opened(dir.filePath(QStringLiteral("k.sqlite")));
        QVERIFY(a && b);
        const QStringList names = journalConnections();
        QCOMPARE(names.size(), 2);
        const QString name = names.first();
        // The false argument asks Qt not to open the connection if it is closed, so the test sees
        // the journal's connection as the journal left it.
        QSqlDatabase db = QSqlDatabase::database(name, false);
        QVERIFY(db.databaseName() == path || db.databaseName() == dir.filePath(QStringLiteral("k.sqlite")));
        QSqlQuery q(db);
        const auto pragma = [&](const char *p) {
            return q.exec(QStringLiteral("PRAGMA %1").arg(QLatin1String(p))) && q.next() ? q.value(0)
                                                                                         : QVariant();
        };
        QCOMPARE(pragma("journal_mode").toString(), QStringLiteral("wal"));
        // In WAL mode FULL syncs the log at each commit, where NORMAL leaves that to checkpoints.
        // An entry reported as kept therefore should survive a power cut as well as a crash of the
        // program.
        QCOMPARE(pragma("synchronous").toInt(), 2); // FULL
        // With a busy timeout, SQLite waits for another connection's lock for that many
        // milliseconds before it reports the file as busy.
        QVERIFY(pragma("busy_timeout").toInt() >= 1000);
        // The query and the handle refer to the journal's connection. They are let go before the
        // journals close, as Qt warns about removing a connection still in use and the queries on
        // it stop working.
        q = QSqlQuery();
        db = QSqlDatabase();
    }
    // Each journal's connection went with it.
    QVERIFY(journalConnections().isEmpty());
    // WAL is kept in the file itself.
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("check"));
        db.setDatabaseName(path);
        QVERIFY(db.open());
        QSqlQuery q(db);
        QVERIFY(q.exec(QStringLiteral("PRAGMA journal_mode")) && q.next());
        QCOMPARE(q.value(0).toString(), QStringLiteral("wal"));
    }
    // Called after the block, when db and q are destroyed, for the same reason.
    QSqlDatabase::removeDatabase(QStringLiteral("check"));
}

void TestIntakeJournal::readOnlyFolderFailsToOpen_data() {
    QTest::addColumn<QString>("caso");
    QTest::newRow("new file in a read-only folder") << QStringLiteral("new");
    QTest::newRow("missing folder under a read-only one") << QStringLiteral("subfolder");
    QTest::newRow("existing journal, folder and file read-only") << QStringLiteral("existing");
}

void TestIntakeJournal::readOnlyFolderFailsToOpen() {
    QFETCH(QString, caso);
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("dados"));
    QVERIFY(QDir().mkpath(folder));
    QString path = IntakeJournal::pathFor(folder, QStringLiteral("E"), 1);
    if (caso == QLatin1String("subfolder"))
        path = IntakeJournal::pathFor(folder + QStringLiteral("/sub"), QStringLiteral("E"), 1);
    if (caso == QLatin1String("existing")) {
        // The block closes the journal before the permissions change. Closing the last connection
        // normally moves the log into the main file, so the entry does not hang on a leftover -wal
        // file.
        const auto journal = opened(path);
        QVERIFY(journal);
        QVERIFY(appended(*journal, QStringLiteral("antes")) > 0);
    }
    if (QFileInfo::exists(path))
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0444), 0);
    // Without write permission on the folder no file can be created in it, which also stops SQLite
    // from making the -wal and -shm files beside an existing journal.
    QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0555), 0);
    QString error;
    bool result = true;
    bool open = true;
    {
        // Lives only around the attempt to open. It is destroyed at the end of the block, before
        // the permissions are given back and the results are checked.
        WithoutFileOverride guard;
        QVERIFY(guard.ok());
        IntakeJournal journal;
        result = journal.open(path, &error);
        open = journal.isOpen();
    }
    ::chmod(QFile::encodeName(folder).constData(), 0755);
    // The results were kept in locals so that these checks run after the folder is writable again;
    // a failure here then still lets QTemporaryDir remove it.
    QVERIFY(!result);
    QVERIFY(!open);
    QVERIFY(error.contains(path));
    QVERIFY(journalConnections().isEmpty());
    // Writable again, it opens, and what it held is there.
    ::chmod(QFile::encodeName(path).constData(), 0644);
    // In the "subfolder" case the folder still does not exist, so opening has to create it as well
    // as the file.
    const auto journal = opened(path);
    QVERIFY(journal);
    // Id 1 is the first entry of a new file, so it is there only where "antes" was appended before
    // the folder was locked.
    QCOMPARE(journal->entry(1).has_value(), caso == QLatin1String("existing"));
}

void TestIntakeJournal::openRefusesWhatIsNotAJournal_data() {
    QTest::addColumn<QString>("caso");
    QTest::newRow("another kind of file") << QStringLiteral("garbage");
    QTest::newRow("a folder") << QStringLiteral("folder");
    QTest::newRow("a journal of a later layout") << QStringLiteral("later");
}

void TestIntakeJournal::openRefusesWhatIsNotAJournal() {
    QFETCH(QString, caso);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("j.sqlite"));
    QByteArray before;
    if (caso == QLatin1String("garbage")) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Two ordinary 4096-byte pages' worth of one repeated byte, with no SQLite header at the
        // start.
        f.write(QByteArray(8192, '\x5a'));
    } else if (caso == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(path));
    } else {
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("later"));
            db.setDatabaseName(path);
            QVERIFY(db.open());
            QSqlQuery q(db);
            // Writes a number to the file's header without making any table: a valid SQLite file
            // whose layout number is higher than the journal accepts.
            QVERIFY(q.exec(QStringLiteral("PRAGMA user_version = 99")));
        }
        QSqlDatabase::removeDatabase(QStringLiteral("later"));
    }
    if (QFileInfo(path).isFile()) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // Stays empty for the folder case, where there are no bytes to compare.
        before = f.readAll();
    }
    IntakeJournal journal;
    QString error;
    QVERIFY(!journal.open(path, &error));
    QVERIFY(!journal.isOpen());
    QVERIFY(error.contains(path));
    // Appending to a journal that did not open must fail in the normal way, with an empty result,
    // and not reach for a connection that is not there.
    QVERIFY(!journal.append(QStringLiteral("m"), &error));
    // The journal object is still alive here, so a failed open has to remove its connection itself
    // and cannot leave that to the destructor.
    QVERIFY(journalConnections().isEmpty());
    // Left as it was.
    if (QFileInfo(path).isFile()) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // Byte for byte, so the layout number must be checked before anything is written. Even
        // switching the file to WAL changes its header and would show here.
        QCOMPARE(f.readAll(), before);
    }
}

void TestIntakeJournal::refusedWriteKeepsEarlierEntries() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("j.sqlite"));
    QList<qint64> kept;
    {
        const auto journal = opened(path);
        QVERIFY(journal);
        for (int i = 0; i < 5; ++i)
            kept << appended(*journal, QStringLiteral("caixa %1").arg(i));
        QString error;
        QVERIFY(journal->setState(kept[0], State::Refused, &error));
        // While the journal is open its commits lie in the -wal file. Using that file's present
        // size as the limit lets the existing content stand but refuses the next commit, which has
        // to add to it.
        const qint64 wal = QFileInfo(path + QStringLiteral("-wal")).size();
        QVERIFY(wal > 0);

        // The disk takes nothing more: no file may grow.
        std::optional<IntakeJournal::Entry> refusedAppend;
        // Results are collected under the limit and checked after it is lifted, because the test's
        // own output would be cut off too if it went to a file. The flags start as true, so a call
        // that did not set them could not pass as a refusal.
        QString appendError, stateError, printedError;
        bool stateResult = true, printedResult = true;
        {
            FileSizeLimit full(wal);
            QVERIFY(full.ok());
            refusedAppend = journal->append(QStringLiteral("perdida?"), &appendError);
            stateResult = journal->setState(kept[1], State::Recorded, &stateError);
            printedResult = journal->setLabelPrinted(kept[2], &printedError);
        }
        QVERIFY(!refusedAppend);
        QVERIFY(!appendError.isEmpty());
        QVERIFY(appendError.contains(path));
        QVERIFY(!stateResult);
        QVERIFY(!stateError.isEmpty());
        QVERIFY(!printedResult);
        QVERIFY(!printedError.isEmpty());
        // The same connection goes on once the disk takes writes again.
        QCOMPARE(journal->entry(kept[1])->state, State::Received);
        // A refused commit must not leave the connection inside an open transaction, or this
        // append on the same connection would fail as well.
        kept << appended(*journal, QStringLiteral("depois"));
        QVERIFY(kept.last() > 0);
    }
    const auto journal = opened(path);
    QVERIFY(journal);
    for (int i = 0; i < kept.size(); ++i)
        QVERIFY(journal->entry(kept[i]));
    QCOMPARE(journal->entry(kept[0])->state, State::Refused);
    QCOMPARE(journal->entry(kept[1])->state, State::Received);
    QVERIFY(!journal->entry(kept[2])->labelPrinted);
    QCOMPARE(journal->entry(kept.last())->message, QStringLiteral("depois"));
    // Everything but the refused first entry, in order and ending with "depois". The exact list
    // also shows that the append refused under the limit left no entry behind after reopening.
    QCOMPARE(ids(journal->unfinished()), kept.mid(1));
}

void TestIntakeJournal::oversizedValuesAreRefused() {
    QTemporaryDir dir;
    const auto journal = opened(dir.filePath(QStringLiteral("j.sqlite")));
    QVERIFY(journal);
    const qint64 id = appended(*journal, QStringLiteral("m"));
    QString error;
    // What a line can send (1 KiB) and much more is kept as it came.
    const QString longest(4096, QLatin1Char('9'));
    // The test fixes two points, 4096 characters kept and 65536 refused, and leaves open where
    // between them the limit lies.
    const auto big = journal->append(longest, &error);
    QVERIFY(big);
    QCOMPARE(journal->entry(big->id)->message, longest);
    QVERIFY(!journal->append(QString(64 * 1024, QLatin1Char('x')), &error));
    QVERIFY(!error.isEmpty());
    error.clear();
    QVERIFY(!journal->setReading(id, QString(64 * 1024, QLatin1Char('x')), &error));
    QVERIFY(!error.isEmpty());
    error.clear();
    // The label has a bound of its own: 4 MiB must be refused, and with it the pre-label number
    // passed in the same call.
    QVERIFY(!journal->setLabel(id, 1, QByteArray(4 * 1024 * 1024, 'x'), &error));
    QVERIFY(!error.isEmpty());
    // Only the two accepted entries are listed, so the refused message was not stored in a
    // shortened form.
    QCOMPARE(ids(journal->unfinished()), (QList<qint64>{id, big->id}));
    QVERIFY(journal->entry(id)->label.isEmpty());
}

void TestIntakeJournal::twoStationsAndLinesAreTwoFiles() {
    QTemporaryDir dir;
    const QString a1 = IntakeJournal::pathFor(dir.path(), QStringLiteral("A"), 1);
    const QString a2 = IntakeJournal::pathFor(dir.path(), QStringLiteral("A"), 2);
    const QString b1 = IntakeJournal::pathFor(dir.path(), QStringLiteral("B"), 1);
    QCOMPARE(QSet<QString>({a1, a2, b1}).size(), 3);
    const auto ja1 = opened(a1);
    const auto ja2 = opened(a2);
    const auto jb1 = opened(b1);
    QVERIFY(ja1 && ja2 && jb1);
    // Three journals open at once in one thread need three connection names; a shared name would
    // make a later journal replace an earlier one's connection.
    QCOMPARE(journalConnections().size(), 3);
    QVERIFY(appended(*ja1, QStringLiteral("a1")) > 0);
    QVERIFY(appended(*ja2, QStringLiteral("a2")) > 0);
    QVERIFY(appended(*ja2, QStringLiteral("a2 bis")) > 0);
    QVERIFY(appended(*jb1, QStringLiteral("b1")) > 0);
    // Returns the messages in the journal's own order; an entry that reached the wrong file would
    // show as an extra or missing message.
    const auto messages = [](const IntakeJournal &j) {
        QStringList out;
        for (const auto &e : j.unfinished())
            out << e.message;
        return out;
    };
    QCOMPARE(messages(*ja1), QStringList{QStringLiteral("a1")});
    QCOMPARE(messages(*ja2), (QStringList{QStringLiteral("a2"), QStringLiteral("a2 bis")}));
    QCOMPARE(messages(*jb1), QStringList{QStringLiteral("b1")});
    for (const QString &p : {a1, a2, b1})
        QVERIFY(QFileInfo::exists(p));
}

void TestIntakeJournal::labelRecordKeepsEveryField() {
    TEtiqueta filled;
    int n = 0;
// Expands to one assignment per label field and raises n each time, so fields of the same type get
// different values (bools aside) and two swapped fields would be noticed.
#define FILL(type, name, init) filled.name = sample<type>(++n);
    ORVEX_ETIQUETA_FIELDS(FILL)
#undef FILL
    const TEtiqueta initial;
    // Every field differs from its initial value, so a field the record dropped would show.
#define DIFFERS(type, name, init) QVERIFY2(!same(filled.name, initial.name), #name);
    ORVEX_ETIQUETA_FIELDS(DIFFERS)
#undef DIFFERS
    for (const TEtiqueta *e : std::initializer_list<const TEtiqueta *>{&filled, &initial}) {
        const QByteArray bytes = etiquetaToBytes(*e);
        QVERIFY(!bytes.isEmpty());
        const std::optional<TEtiqueta> back = etiquetaFromBytes(bytes);
        QVERIFY(back);
// The #name argument puts the field's name in the failure message, which would otherwise point
// only at the macro line.
#define SAME(type, name, init) QVERIFY2(same(back->name, e->name), #name);
        ORVEX_ETIQUETA_FIELDS(SAME)
#undef SAME
        QCOMPARE(etiquetaToBytes(*back), bytes);
    }
}

void TestIntakeJournal::labelRecordKeepsVariants_data() {
    QTest::addColumn<QVariant>("valor");
    QTest::newRow("no value") << QVariant();
    // A null that still carries its type is what a database NULL looks like in a QVariant. It must
    // come back neither as "no value" nor as the zero in the next row.
    QTest::newRow("null integer") << QVariant(QMetaType::fromType<int>());
    QTest::newRow("zero integer") << QVariant(0);
    QTest::newRow("null text") << QVariant(QString());
    QTest::newRow("empty text") << QVariant(QString(QLatin1String("")));
    QTest::newRow("null text type") << QVariant(QMetaType::fromType<QString>());
    QTest::newRow("text") << QVariant(QStringLiteral("Macho ção \U0001F404"));
    QTest::newRow("bool") << QVariant(true);
    // Above 2147483647, the largest signed 32-bit value, so it would turn negative if stored as an
    // int. The unsigned long long row does the same for 64 bits.
    QTest::newRow("uint") << QVariant(4000000000u);
    QTest::newRow("long long") << QVariant(qlonglong(-9000000000000000000LL));
    QTest::newRow("unsigned long long") << QVariant(qulonglong(18000000000000000000ULL));
    QTest::newRow("short") << QVariant::fromValue(short(-7));
    QTest::newRow("unsigned short") << QVariant::fromValue(ushort(65000));
    QTest::newRow("double") << QVariant(-0.0);
    QTest::newRow("double fraction") << QVariant(12.345678901234567);
    QTest::newRow("float") << QVariant(1.5f);
    QTest::newRow("null bytes") << QVariant(QByteArray());
    QTest::newRow("empty bytes") << QVariant(QByteArray(""));
    // The length is given because the first byte is nul; without it the array would be built as
    // empty.
    QTest::newRow("bytes") << QVariant(QByteArray("\x00\xff\x01", 3));
    QTest::newRow("date") << QVariant(QDate(2026, 2, 28));
    QTest::newRow("null date") << QVariant(QMetaType::fromType<QDate>());
    QTest::newRow("invalid date") << QVariant(QDate());
    QTest::newRow("time with ms") << QVariant(QTime(23, 59, 59, 999));
    QTest::newRow("local date-time with ms") << QVariant(QDateTime(QDate(2026, 12, 16), QTime(3, 4, 5, 678)));
    QTest::newRow("utc date-time") << QVariant(QDateTime(QDate(2026, 1, 1), QTime(0, 0, 0, 1), Qt::UTC));
    // The offset is in seconds: -3 * 3600 = -10800, three hours behind UTC.
    QTest::newRow("offset date-time")
        << QVariant(QDateTime(QDate(2026, 6, 1), QTime(12, 0, 0, 5), Qt::OffsetFromUTC, -3 * 3600));
    const QTimeZone zone(QByteArrayLiteral("America/Sao_Paulo"));
    // The row exists only where the system has data for this time zone, so its absence on a bare
    // machine is no failure.
    if (zone.isValid())
        QTest::newRow("zone date-time") << QVariant(QDateTime(QDate(2026, 6, 1), QTime(12, 0), zone));
    QTest::newRow("null date-time") << QVariant(QMetaType::fromType<QDateTime>());
}

void TestIntakeJournal::labelRecordKeepsVariants() {
    QFETCH(QVariant, valor);
    TEtiqueta e;
    e.sexo = valor;
    e.idLoteEntrada = valor;
    auto lot = std::make_shared<TLoteAbate>();
    lot->idLoteAbate = valor;
    // The same value is tried in two label fields and inside a lot, as the lots are encoded within
    // the list. The second pair has no lot at all, and that has to survive as a null pointer.
    e.listaLoteAbate = {{QStringLiteral("x"), lot}, {QStringLiteral("sem lote"), nullptr}};
    // This field is a plain QDateTime, so it takes the row's value only when that is a date-time
    // and is null otherwise.
    e.dataValidade = valor.metaType().id() == QMetaType::QDateTime ? valor.toDateTime() : QDateTime();
    const QByteArray bytes = etiquetaToBytes(e);
    QVERIFY(!bytes.isEmpty());
    const auto back = etiquetaFromBytes(bytes);
    QVERIFY(back);
    QVERIFY(same(back->sexo, valor));
    QVERIFY(same(back->idLoteEntrada, valor));
    QVERIFY(same(back->listaLoteAbate, e.listaLoteAbate));
    QVERIFY(same(back->dataValidade, e.dataValidade));
    QVERIFY(!back->listaLoteAbate[1].second);
}

void TestIntakeJournal::labelRecordRefusesAnUnknownType() {
    TEtiqueta e;
    e.idPallet = QVariant::fromValue(QPoint(1, 2));
    // An empty result is how the encoder reports failure. One value of a type it cannot write
    // refuses the whole label, so no record is made that silently lacks a field.
    QVERIFY(etiquetaToBytes(e).isEmpty());
}

void TestIntakeJournal::labelRecordRefusesWhatItDidNotWrite() {
    TEtiqueta e;
    int n = 0;
#define FILL(type, name, init) e.name = sample<type>(++n);
    ORVEX_ETIQUETA_FIELDS(FILL)
#undef FILL
    const QByteArray record = etiquetaToBytes(e);
    // Guards the loops below: on a very short record they would pass while testing next to
    // nothing.
    QVERIFY(record.size() > 100);
    QVERIFY(etiquetaFromBytes(record));
    // Cut anywhere.
    for (qsizetype size = 0; size < record.size(); ++size)
        QVERIFY2(!etiquetaFromBytes(record.left(size)), qPrintable(QString::number(size)));
    // One byte changed anywhere.
    for (qsizetype i = 0; i < record.size(); ++i) {
        QByteArray changed = record;
        // Flipping one bit always changes the byte, and a CRC-32 detects any change confined to a
        // single byte, so all positions must be refused, those of the checksum included.
        changed[i] = char(changed[i] ^ 0x20);
        QVERIFY2(!etiquetaFromBytes(changed), qPrintable(QString::number(i)));
    }
    // Checksums right, the content wrong: another version, another field list, a byte more, a
    // boolean that is neither, a list longer than the bytes.
    const auto patched = [&](qsizetype at, quint8 value) {
        // Sets one byte and seals the record again, so that a refusal comes from the check on the
        // content and not from the checksum.
        return resealed(record, [=](QByteArray &b) { b[at] = char(value); });
    };
    QVERIFY(!etiquetaFromBytes(patched(4, 2)));                                                  // version
    QVERIFY(!etiquetaFromBytes(resealed(record, [](QByteArray &b) { b[6] = char(b[6] ^ 1); }))); // field list
    QVERIFY(!etiquetaFromBytes(resealed(record, [](QByteArray &b) { b.append('\0'); })));
    // Here chop works on the body, since resealed has already taken the checksum off: the last
    // field is one byte short under a correct checksum.
    QVERIFY(!etiquetaFromBytes(resealed(record, [](QByteArray &b) { b.chop(1); })));
    // The first field is an int, the second a bool at offset 14.
    QVERIFY(etiquetaFromBytes(patched(14, 0)));
    // The line above shows that a resealed record with a legal boolean is accepted, so this
    // refusal is due to the value 2 alone.
    QVERIFY(!etiquetaFromBytes(patched(14, 2)));
    // Another tag.
    QVERIFY(!etiquetaFromBytes(patched(0, 'X')));
    // Garbage.
    QVERIFY(!etiquetaFromBytes(QByteArray()));
    QVERIFY(!etiquetaFromBytes(QByteArray("OXET")));
    // The fixed seed makes the junk the same on each run, so a failure can be repeated.
    QRandomGenerator random(17);
    for (int i = 0; i < 200; ++i) {
        QByteArray junk(qsizetype(random.bounded(1, 4096)), Qt::Uninitialized);
        for (char &c : junk)
            c = char(random.bounded(256));
        // Odd rounds begin with the right tag, so the junk gets past that check and the later ones
        // have to refuse it. Junk shorter than four bytes grows to just the tag.
        if (i % 2)
            junk.replace(0, 4, "OXET");
        QVERIFY(!etiquetaFromBytes(junk));
    }
}

// The guiless form runs on QCoreApplication, so the tests need no display. The moc output is
// included below because the Q_OBJECT class is declared in this .cpp and not in a header.
QTEST_GUILESS_MAIN(TestIntakeJournal)
#include "tst_station_journal.moc"
