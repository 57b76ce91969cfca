/*
 * Keeps a journal of received boxes in an SQLite file and tracks each one until it ends. append
 * inserts a row and returns its id; the setters then change that row through Data::update, and the
 * readers turn rows back into Entry values with entryFrom. State, printed flag and ended_at work
 * together: setState and setLabelPrinted each recompute the end, and unfinished, unfinishedCount
 * and prune go by ended_at alone. open must succeed first, since otherwise the writers fail and
 * the readers return nothing or -1. Each change is a single statement, which SQLite commits by
 * itself.
 */
#include "IntakeJournal.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>
#include <atomic>

namespace {

// Far above what a line, a scan or an Asuan read hands over (a line message is at most 1 KiB) and
// above any label record; a larger value is refused whole, never cut.
constexpr qsizetype MaximumText = 16 * 1024;
// Counted in bytes, whereas MaximumText counts the UTF-16 units of a QString.
constexpr qsizetype MaximumLabel = 1024 * 1024;
// Caps latest as well as unfinished, since both read through entriesWhere.
constexpr int MaximumUnfinished = 10000;
// How long SQLite retries when another connection holds the lock before the statement fails; the
// calling thread is blocked meanwhile.
constexpr int BusyTimeoutMs = 5000;
// The file's layout, in PRAGMA user_version. Writing it at each open also proves the file writable.
constexpr int SchemaVersion = 1;

// Times are kept as milliseconds since 1970 (UTC), so that their order does not depend on the
// clock's offset; they are read back as local time.
const char *const Schema[] = {
    "CREATE TABLE IF NOT EXISTS intake_entry ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " received_at INTEGER NOT NULL UNIQUE,"
    " message TEXT NOT NULL,"
    " reading TEXT NOT NULL DEFAULT '',"
    " state INTEGER NOT NULL DEFAULT 0 CHECK (state IN (0, 1, 2)),"
    " pre_label INTEGER NOT NULL DEFAULT 0,"
    " label BLOB,"
    " label_printed INTEGER NOT NULL DEFAULT 0,"
    " answered INTEGER NOT NULL DEFAULT 0,"
    " ended_at INTEGER)",
    // An entry ended when it was refused, or recorded with its label printed; ended_at is set then
    // and only then, so the entries that did not end are those without it.
    "CREATE INDEX IF NOT EXISTS intake_entry_unfinished ON intake_entry (id) WHERE ended_at IS NULL",
    "CREATE INDEX IF NOT EXISTS intake_entry_unanswered ON intake_entry (message, id)"
    " WHERE state = 1 AND answered = 0",
    "CREATE INDEX IF NOT EXISTS intake_entry_ended ON intake_entry (ended_at) WHERE ended_at IS NOT NULL",
};

// entryFrom reads these by position, so a column added or moved here must be changed there too.
const char *const Columns =
    "id, received_at, message, reading, state, pre_label, label, label_printed, answered, ended_at";

// Qt's connection names are shared by the whole process, and adding a name twice replaces the
// first connection. The counter gives each journal its own, also when journals are created on
// different threads.
std::atomic<quint64> connections{0};

// These numbers are stored in the file and repeated as literals in the CHECK, in the index
// conditions and in the queries below. Renumbering them would change the meaning of rows already
// kept.
int stateCode(IntakeJournal::State state) {
    switch (state) {
    case IntakeJournal::State::Received:
        return 0;
    case IntakeJournal::State::Recorded:
        return 1;
    case IntakeJournal::State::Refused:
        return 2;
    }
    return 0;
}

IntakeJournal::State stateOf(int code) {
    switch (code) {
    case 1:
        return IntakeJournal::State::Recorded;
    case 2:
        return IntakeJournal::State::Refused;
    default:
        return IntakeJournal::State::Received;
    }
}

// NULL becomes an invalid QDateTime, so endedAt is valid just for entries that ended.
QDateTime localTime(const QVariant &ms) {
    return ms.isNull() ? QDateTime() : QDateTime::fromMSecsSinceEpoch(ms.toLongLong(), Qt::LocalTime);
}

// The query must already stand on a row selected with Columns.
IntakeJournal::Entry entryFrom(const QSqlQuery &q) {
    IntakeJournal::Entry e;
    e.id = q.value(0).toLongLong();
    e.receivedAt = localTime(q.value(1));
    e.message = q.value(2).toString();
    e.reading = q.value(3).toString();
    e.state = stateOf(q.value(4).toInt());
    e.preLabel = q.value(5).toLongLong();
    e.label = q.value(6).toByteArray();
    e.labelPrinted = q.value(7).toInt() != 0;
    e.answered = q.value(8).toInt() != 0;
    e.endedAt = localTime(q.value(9));
    return e;
}

void fail(QString *error, const QString &reason) {
    if (error)
        *error = reason;
}

} // namespace

// Holds the connection with its name and path. A default-constructed db means that nothing is
// open, which close and isOpen rely on.
struct IntakeJournal::Data {
    QString connection;
    QString path;
    QSqlDatabase db;

    // All three values go in with one call, so a percent sign in the path or in the database's
    // text is not taken for a placeholder.
    QString reason(const QString &what, const QSqlError &error) const {
        return QStringLiteral("intake journal %1: %2: %3").arg(path, what, error.text());
    }

    // Runs a statement; false with the database's reason.
    bool run(QSqlQuery &q, const QString &what, QString *error) const {
        if (q.exec())
            return true;
        fail(error, reason(what, q.lastError()));
        return false;
    }

    // One change to one entry: false when the statement failed or no such entry exists.
    bool update(qint64 id, const QString &set, const QList<std::pair<QString, QVariant>> &values,
                const QString &what, QString *error) const {
        if (!db.isOpen()) {
            fail(error, QStringLiteral("intake journal: not open"));
            return false;
        }
        QSqlQuery q(db);
        // The set text becomes part of the SQL, so it must come from literals in this code; data
        // belongs in values, which are bound.
        if (!q.prepare(QStringLiteral("UPDATE intake_entry SET %1 WHERE id = :id").arg(set))) {
            fail(error, reason(what, q.lastError()));
            return false;
        }
        for (const auto &[name, value] : values)
            q.bindValue(name, value);
        q.bindValue(QStringLiteral(":id"), id);
        if (!run(q, what, error))
            return false;
        // SQLite counts matched rows even when the new value equals the old one. Marking an entry
        // twice therefore succeeds, and 0 means that the id does not exist.
        if (q.numRowsAffected() != 1) {
            fail(error, QStringLiteral("intake journal %1: %2: no entry %3").arg(path, what).arg(id));
            return false;
        }
        return true;
    }

    void close() {
        if (db.isValid()) {
            db.close();
            // The handle is dropped before removeDatabase, because Qt warns that a connection is
            // still in use while a copy of it exists.
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(connection);
        }
        path.clear();
    }
};

IntakeJournal::IntakeJournal() : d(new Data) {
    d->connection = QStringLiteral("orvex-intake-journal-%1").arg(connections.fetch_add(1));
}

IntakeJournal::~IntakeJournal() {
    // Takes the connection out of Qt's process-wide list, which would otherwise keep it after the
    // journal is gone.
    d->close();
    delete d;
}

QString IntakeJournal::pathFor(const QString &folder, const QString &station, int line) {
    QString name = station;
    for (QChar &c : name) {
        const char16_t u = c.unicode();
        const bool kept = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') ||
                          u == '-' || u == '_';
        if (!kept)
            c = QLatin1Char('_');
    }
    if (name.isEmpty())
        name = QStringLiteral("_");
    // The cleaned name can no longer contain a percent sign, so the second arg fills nothing but
    // the line number.
    return QDir(folder).filePath(QStringLiteral("intake-%1-%2.sqlite").arg(name).arg(line));
}

bool IntakeJournal::open(const QString &path, QString *error) {
    d->close();
    const QFileInfo file(path);
    const QString folder = file.absolutePath();
    // SQLite creates a missing file but not a missing folder; mkpath also succeeds when the folder
    // is already there.
    if (!QDir().mkpath(folder)) {
        fail(error, QStringLiteral("intake journal %1: cannot create the folder %2").arg(path, folder));
        return false;
    }
    // Set before opening, because Data::reason puts the path into its messages.
    d->path = path;
    d->db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), d->connection);
    d->db.setDatabaseName(path);
    // Callers build the reason first, while path and connection still exist; close then clears
    // both, so a refused journal reports isOpen false and an empty path.
    const auto refuse = [&](const QString &reason) {
        fail(error, reason);
        d->close();
        return false;
    };
    if (!d->db.open())
        return refuse(d->reason(QStringLiteral("open"), d->db.lastError()));

    QSqlQuery q(d->db);
    // Comes first so that the statements after it already wait for a lock held by another process.
    if (!q.exec(QStringLiteral("PRAGMA busy_timeout = %1").arg(BusyTimeoutMs)))
        return refuse(d->reason(QStringLiteral("busy timeout"), q.lastError()));
    // A file this code did not write is left as it is.
    if (!q.exec(QStringLiteral("PRAGMA user_version")) || !q.next())
        return refuse(d->reason(QStringLiteral("layout version"), q.lastError()));
    // A new file reads 0 and passes, as does 1. The test stands ahead of the journal mode because
    // switching to WAL already writes to the file.
    if (q.value(0).toInt() > SchemaVersion)
        return refuse(QStringLiteral("intake journal %1: written by a later version (layout %2)")
                          .arg(path)
                          .arg(q.value(0).toInt()));
    // WAL with FULL: a commit that returned is on the disk, and a reader never waits on the writer.
    if (!q.exec(QStringLiteral("PRAGMA journal_mode = WAL")) || !q.next())
        return refuse(d->reason(QStringLiteral("journal mode"), q.lastError()));
    // When SQLite cannot switch, it may answer with the mode still in force instead of an error,
    // so a successful statement alone proves nothing.
    if (q.value(0).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0)
        return refuse(
            QStringLiteral("intake journal %1: journal mode is %2, not wal (is the folder writable?)")
                .arg(path, q.value(0).toString()));
    // synchronous belongs to the connection and is not stored in the file, so it has to be set at
    // each open.
    for (const QString &pragma : {QStringLiteral("PRAGMA synchronous = FULL"),
                                  QStringLiteral("PRAGMA user_version = %1").arg(SchemaVersion)}) {
        if (!q.exec(pragma))
            return refuse(d->reason(pragma, q.lastError()));
    }
    // The driver takes one statement per exec. IF NOT EXISTS makes repeating them harmless, but it
    // also means that a column changed in Schema does not reach a table that already exists.
    for (const char *statement : Schema) {
        if (!q.exec(QString::fromLatin1(statement)))
            return refuse(d->reason(QStringLiteral("create the table"), q.lastError()));
    }
    return true;
}

bool IntakeJournal::isOpen() const {
    return d->db.isOpen();
}

QString IntakeJournal::path() const {
    return d->path;
}

std::optional<IntakeJournal::Entry> IntakeJournal::append(const QString &message, QString *error) {
    if (!isOpen()) {
        fail(error, QStringLiteral("intake journal: not open"));
        return std::nullopt;
    }
    if (message.size() > MaximumText) {
        fail(error, QStringLiteral("intake journal %1: a message of %2 characters (at most %3)")
                        .arg(d->path)
                        .arg(message.size())
                        .arg(MaximumText));
        return std::nullopt;
    }
    // Two boxes in one millisecond, a clock set back, or another process on the same file: the
    // stamp follows the last one kept, in the insert's own write.
    QSqlQuery q(d->db);
    // With 1000 as the largest stamp kept and a clock at 990, MAX(990, 1001) stores 1001; with the
    // clock at 5000 it stores 5000. In an empty table COALESCE gives 0, so the clock's time is
    // used. The UNIQUE constraint on received_at backs this up.
    q.prepare(QStringLiteral(
        "INSERT INTO intake_entry (received_at, message) VALUES"
        " (MAX(:now, COALESCE((SELECT MAX(received_at) FROM intake_entry), 0) + 1), :message)"));
    q.bindValue(QStringLiteral(":now"), QDateTime::currentMSecsSinceEpoch());
    // Never null: an empty message is kept as empty.
    q.bindValue(QStringLiteral(":message"), message.isNull() ? QString(QLatin1String("")) : message);
    if (!d->run(q, QStringLiteral("append"), error))
        return std::nullopt;
    const qint64 id = q.lastInsertId().toLongLong();
    // The stamp was computed inside the insert and may differ from the clock's time, so it is read
    // back rather than assumed.
    q.prepare(QStringLiteral("SELECT received_at FROM intake_entry WHERE id = :id"));
    q.bindValue(QStringLiteral(":id"), id);
    if (!d->run(q, QStringLiteral("read the entry appended"), error))
        return std::nullopt;
    if (!q.next()) {
        fail(error,
             QStringLiteral("intake journal %1: entry %2 appended but not found").arg(d->path).arg(id));
        return std::nullopt;
    }
    // Fields not set here keep Entry's defaults, which match the defaults of a fresh row.
    Entry e;
    e.id = id;
    e.receivedAt = localTime(q.value(0));
    e.message = message;
    return e;
}

bool IntakeJournal::setReading(qint64 id, const QString &reading, QString *error) {
    // Checked before the update, so a reading that is too long leaves the stored one as it was.
    if (reading.size() > MaximumText) {
        fail(error, QStringLiteral("intake journal %1: a reading of %2 characters (at most %3)")
                        .arg(d->path)
                        .arg(reading.size())
                        .arg(MaximumText));
        return false;
    }
    return d->update(id, QStringLiteral("reading = :reading"),
                     {{QStringLiteral(":reading"), reading.isNull() ? QString(QLatin1String("")) : reading}},
                     QStringLiteral("keep the reading"), error);
}

bool IntakeJournal::setLabel(qint64 id, qint64 preLabel, const QByteArray &label, QString *error) {
    if (label.size() > MaximumLabel) {
        fail(error, QStringLiteral("intake journal %1: a label record of %2 bytes (at most %3)")
                        .arg(d->path)
                        .arg(label.size())
                        .arg(MaximumLabel));
        return false;
    }
    // Pre-label and record change in one statement, so a crash cannot leave one without the other.
    return d->update(id, QStringLiteral("pre_label = :pre, label = :label"),
                     {{QStringLiteral(":pre"), preLabel}, {QStringLiteral(":label"), label}},
                     QStringLiteral("keep the label"), error);
}

// Recorded with no label printed matches neither branch, and CASE without ELSE gives NULL: the
// entry stays unfinished until setLabelPrinted. Refused ends it at once. COALESCE keeps the first
// end time when a state is marked again, while going back to Received clears it. The one code is
// bound under three names, which must agree.
bool IntakeJournal::setState(qint64 id, State state, QString *error) {
    // SET sees the row as it was: the end is computed from the new state here.
    return d->update(id,
                     QStringLiteral("state = :state, ended_at = CASE WHEN :state2 = 2 OR (:state3 = 1 AND"
                                    " label_printed <> 0) THEN COALESCE(ended_at, :now) END"),
                     {{QStringLiteral(":state"), stateCode(state)},
                      {QStringLiteral(":state2"), stateCode(state)},
                      {QStringLiteral(":state3"), stateCode(state)},
                      {QStringLiteral(":now"), QDateTime::currentMSecsSinceEpoch()}},
                     QStringLiteral("mark the state"), error);
}

// The counterpart of setState: for an entry still Received the end stays NULL, and the later
// change to Recorded finds label_printed set and ends it.
bool IntakeJournal::setLabelPrinted(qint64 id, QString *error) {
    return d->update(id,
                     QStringLiteral("label_printed = 1, ended_at = CASE WHEN state IN (1, 2)"
                                    " THEN COALESCE(ended_at, :now) END"),
                     {{QStringLiteral(":now"), QDateTime::currentMSecsSinceEpoch()}},
                     QStringLiteral("mark the label printed"), error);
}

// Has no part in ending an entry; it takes a recorded one out of what unansweredRecorded finds.
bool IntakeJournal::setAnswered(qint64 id, QString *error) {
    return d->update(id, QStringLiteral("answered = 1"), {}, QStringLiteral("mark the answer"), error);
}

std::optional<IntakeJournal::Entry> IntakeJournal::entry(qint64 id) const {
    if (!isOpen())
        return std::nullopt;
    QSqlQuery q(d->db);
    q.prepare(QStringLiteral("SELECT %1 FROM intake_entry WHERE id = :id").arg(QLatin1String(Columns)));
    q.bindValue(QStringLiteral(":id"), id);
    // A failed query and an unknown id look the same to the caller.
    if (!q.exec() || !q.next())
        return std::nullopt;
    return entryFrom(q);
}

namespace {
// Up to `limit` entries of the journal's connection, in the order and with the filter `tail`.
QList<IntakeJournal::Entry> entriesWhere(const QSqlDatabase &db, const char *tail, int limit) {
    QList<IntakeJournal::Entry> out;
    // SQLite reads a negative LIMIT as no limit, so zero and below must stop here.
    if (limit <= 0)
        return out;
    QSqlQuery q(db);
    // The rows are read once from front to back, so Qt need not keep the earlier ones in memory.
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT %1 FROM intake_entry %2 LIMIT :limit")
                  .arg(QLatin1String(Columns), QLatin1String(tail)));
    q.bindValue(QStringLiteral(":limit"), std::min(limit, MaximumUnfinished));
    if (!q.exec())
        return out;
    while (q.next())
        out << entryFrom(q);
    return out;
}
} // namespace

// The filter repeats the condition of the partial index on unfinished entries, which lets SQLite
// use it. AUTOINCREMENT does not reuse ids, so id order is the order of arrival.
QList<IntakeJournal::Entry> IntakeJournal::unfinished(int limit) const {
    return isOpen() ? entriesWhere(d->db, "WHERE ended_at IS NULL ORDER BY id", limit) : QList<Entry>();
}

// Not capped, so it can exceed the length of the list from unfinished; 0 means that nothing is
// open, -1 that the count failed.
int IntakeJournal::unfinishedCount() const {
    if (!isOpen())
        return -1;
    QSqlQuery q(d->db);
    if (!q.exec(QStringLiteral("SELECT COUNT(*) FROM intake_entry WHERE ended_at IS NULL")) || !q.next())
        return -1;
    return q.value(0).toInt();
}

std::optional<IntakeJournal::Entry> IntakeJournal::unansweredRecorded(const QString &message) const {
    if (!isOpen())
        return std::nullopt;
    QSqlQuery q(d->db);
    // The state and answered tests are literals rather than bound values so that SQLite can match
    // them to the partial index on (message, id), which also supplies the order.
    q.prepare(
        QStringLiteral("SELECT %1 FROM intake_entry WHERE state = 1 AND answered = 0 AND message = :message"
                       " ORDER BY id DESC LIMIT 1")
            .arg(QLatin1String(Columns)));
    // append stores a null message as empty text, and comparing with NULL would match no row.
    q.bindValue(QStringLiteral(":message"), message.isNull() ? QString(QLatin1String("")) : message);
    if (!q.exec() || !q.next())
        return std::nullopt;
    return entryFrom(q);
}

QList<IntakeJournal::Entry> IntakeJournal::latest(int limit) const {
    return isOpen() ? entriesWhere(d->db, "ORDER BY id DESC", limit) : QList<Entry>();
}

int IntakeJournal::prune(const QDateTime &before) {
    // An invalid date has no usable millisecond value, so it is refused before the delete.
    if (!isOpen() || !before.isValid())
        return -1;
    QSqlQuery q(d->db);
    // Unfinished entries stay however old they are, and one that ended exactly at the limit stays
    // too. An answer still outstanding does not hold an ended entry back.
    q.prepare(QStringLiteral("DELETE FROM intake_entry WHERE ended_at IS NOT NULL AND ended_at < :before"));
    q.bindValue(QStringLiteral(":before"), before.toMSecsSinceEpoch());
    if (!q.exec())
        return -1;
    return q.numRowsAffected();
}
