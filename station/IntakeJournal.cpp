#include "IntakeJournal.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>
#include <atomic>
#include <map>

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

struct IntakeJournal::Data {
    QString connection;
    QString path;
    QSqlDatabase db;
    // Statements prepared once per open file: the journal is written several times a box.
    std::map<QString, QSqlQuery> statements;
    bool syncsEachWrite = true; // PRAGMA synchronous is FULL, not NORMAL

    // All three values go in with one call, so a percent sign in the path or in the database's
    // text is not taken for a placeholder.
    QString reason(const QString &what, const QSqlError &error) const {
        return QStringLiteral("intake journal %1: %2: %3").arg(path, what, error.text());
    }

    // The statement `sql`, prepared on first use; null with the database's reason.
    QSqlQuery *statement(const QString &sql, const QString &what, QString *error) {
        auto it = statements.find(sql);
        if (it == statements.end()) {
            QSqlQuery q(db);
            if (!q.prepare(sql)) {
                fail(error, reason(what, q.lastError()));
                return nullptr;
            }
            it = statements.emplace(sql, std::move(q)).first;
        }
        return &it->second;
    }

    // Runs a statement; false with the database's reason.
    bool run(QSqlQuery &q, const QString &what, QString *error) const {
        if (q.exec())
            return true;
        fail(error, reason(what, q.lastError()));
        return false;
    }

    // Whether the next write syncs the disk before it returns. A write that does not is still in
    // the write-ahead log, which the next synced write takes to the disk with its own.
    bool syncNextWrite(bool sync, QString *error) {
        if (sync == syncsEachWrite)
            return true;
        QSqlQuery *q = statement(sync ? QStringLiteral("PRAGMA synchronous = FULL")
                                      : QStringLiteral("PRAGMA synchronous = NORMAL"),
                                 QStringLiteral("synchronous"), error);
        if (!q || !run(*q, QStringLiteral("synchronous"), error))
            return false;
        q->finish();
        syncsEachWrite = sync;
        return true;
    }

    // One change to one entry: false when the statement failed or no such entry exists.
    bool update(qint64 id, const QString &set, const QList<std::pair<QString, QVariant>> &values, bool sync,
                const QString &what, QString *error) {
        if (!db.isOpen()) {
            fail(error, QStringLiteral("intake journal: not open"));
            return false;
        }
        if (!syncNextWrite(sync, error))
            return false;
        QSqlQuery *q =
            statement(QStringLiteral("UPDATE intake_entry SET %1 WHERE id = :id").arg(set), what, error);
        if (!q)
            return false;
        for (const auto &[name, value] : values)
            q->bindValue(name, value);
        q->bindValue(QStringLiteral(":id"), id);
        if (!run(*q, what, error))
            return false;
        if (q->numRowsAffected() != 1) {
            fail(error, QStringLiteral("intake journal %1: %2: no entry %3").arg(path, what).arg(id));
            return false;
        }
        return true;
    }

    // The first entry `q` reads, or none.
    static std::optional<Entry> first(QSqlQuery &q);
    // Up to `limit` entries, in the order and with the filter `tail`.
    QList<Entry> entriesWhere(const char *tail, int limit);

    void close() {
        statements.clear();
        syncsEachWrite = true;
        if (db.isValid()) {
            db.close();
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
    // WAL: a reader never waits on the writer. FULL until a write says it may wait for the next.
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
    if (!d->syncNextWrite(true, error))
        return std::nullopt;
    QSqlQuery *q = d->statement(
        QStringLiteral("INSERT INTO intake_entry (received_at, message) VALUES"
                       " (MAX(:now, COALESCE((SELECT MAX(received_at) FROM intake_entry), 0) + 1), :message)"
                       " RETURNING id, received_at"),
        QStringLiteral("append"), error);
    if (!q)
        return std::nullopt;
    q->bindValue(QStringLiteral(":now"), QDateTime::currentMSecsSinceEpoch());
    // Never null: an empty message is kept as empty.
    q->bindValue(QStringLiteral(":message"), message.isNull() ? QString(QLatin1String("")) : message);
    if (!d->run(*q, QStringLiteral("append"), error))
        return std::nullopt;
    if (!q->next()) {
        fail(error, d->reason(QStringLiteral("append"), q->lastError()));
        q->finish();
        return std::nullopt;
    }
    const qint64 id = q->value(0).toLongLong();
    const QVariant receivedAt = q->value(1);
    // The insert commits when its statement runs to its end: a disk that refuses it says so here.
    while (q->next()) {
    }
    const QSqlError ended = q->lastError();
    q->finish();
    if (ended.isValid()) {
        fail(error, d->reason(QStringLiteral("append"), ended));
        return std::nullopt;
    }
    Entry e;
    e.id = id;
    e.receivedAt = localTime(receivedAt);
    e.message = message;
    return e;
}

bool IntakeJournal::setReading(qint64 id, const QString &reading, QString *error) {
    if (reading.size() > MaximumText) {
        fail(error, QStringLiteral("intake journal %1: a reading of %2 characters (at most %3)")
                        .arg(d->path)
                        .arg(reading.size())
                        .arg(MaximumText));
        return false;
    }
    return d->update(id, QStringLiteral("reading = :reading"),
                     {{QStringLiteral(":reading"), reading.isNull() ? QString(QLatin1String("")) : reading}},
                     true, QStringLiteral("keep the reading"), error);
}

bool IntakeJournal::setLabel(qint64 id, qint64 preLabel, const QByteArray &label, QString *error) {
    if (label.size() > MaximumLabel) {
        fail(error, QStringLiteral("intake journal %1: a label record of %2 bytes (at most %3)")
                        .arg(d->path)
                        .arg(label.size())
                        .arg(MaximumLabel));
        return false;
    }
    return d->update(id, QStringLiteral("pre_label = :pre, label = :label"),
                     {{QStringLiteral(":pre"), preLabel}, {QStringLiteral(":label"), label}}, true,
                     QStringLiteral("keep the label"), error);
}

bool IntakeJournal::setState(qint64 id, State state, QString *error) {
    // SET sees the row as it was: the end is computed from the new state here.
    return d->update(id,
                     QStringLiteral("state = :state, ended_at = CASE WHEN :state2 = 2 OR (:state3 = 1 AND"
                                    " label_printed <> 0) THEN COALESCE(ended_at, :now) END"),
                     {{QStringLiteral(":state"), stateCode(state)},
                      {QStringLiteral(":state2"), stateCode(state)},
                      {QStringLiteral(":state3"), stateCode(state)},
                      {QStringLiteral(":now"), QDateTime::currentMSecsSinceEpoch()}},
                     false, QStringLiteral("mark the state"), error);
}

bool IntakeJournal::setLabelPrinted(qint64 id, QString *error) {
    return d->update(id,
                     QStringLiteral("label_printed = 1, ended_at = CASE WHEN state IN (1, 2)"
                                    " THEN COALESCE(ended_at, :now) END"),
                     {{QStringLiteral(":now"), QDateTime::currentMSecsSinceEpoch()}}, true,
                     QStringLiteral("mark the label printed"), error);
}

bool IntakeJournal::setAnswered(qint64 id, QString *error) {
    return d->update(id, QStringLiteral("answered = 1"), {}, false, QStringLiteral("mark the answer"), error);
}

std::optional<IntakeJournal::Entry> IntakeJournal::entry(qint64 id) const {
    if (!isOpen())
        return std::nullopt;
    QSqlQuery *q =
        d->statement(QStringLiteral("SELECT %1 FROM intake_entry WHERE id = :id").arg(QLatin1String(Columns)),
                     QStringLiteral("read an entry"), nullptr);
    if (!q)
        return std::nullopt;
    q->bindValue(QStringLiteral(":id"), id);
    return d->first(*q);
}

std::optional<IntakeJournal::Entry> IntakeJournal::Data::first(QSqlQuery &q) {
    std::optional<Entry> e;
    if (q.exec() && q.next())
        e = entryFrom(q);
    // A statement kept prepared holds its read open until it is reset.
    q.finish();
    return e;
}

QList<IntakeJournal::Entry> IntakeJournal::Data::entriesWhere(const char *tail, int limit) {
    QList<IntakeJournal::Entry> out;
    if (limit <= 0 || !db.isOpen())
        return out;
    QSqlQuery *q = statement(QStringLiteral("SELECT %1 FROM intake_entry %2 LIMIT :limit")
                                 .arg(QLatin1String(Columns), QLatin1String(tail)),
                             QStringLiteral("read entries"), nullptr);
    if (!q)
        return out;
    q->bindValue(QStringLiteral(":limit"), std::min(limit, MaximumUnfinished));
    if (q->exec())
        while (q->next())
            out << entryFrom(*q);
    q->finish();
    return out;
}

QList<IntakeJournal::Entry> IntakeJournal::unfinished(int limit) const {
    return d->entriesWhere("WHERE ended_at IS NULL ORDER BY id", limit);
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
    QSqlQuery *q = d->statement(
        QStringLiteral("SELECT %1 FROM intake_entry WHERE state = 1 AND answered = 0 AND message = :message"
                       " ORDER BY id DESC LIMIT 1")
            .arg(QLatin1String(Columns)),
        QStringLiteral("find an unanswered entry"), nullptr);
    if (!q)
        return std::nullopt;
    q->bindValue(QStringLiteral(":message"), message.isNull() ? QString(QLatin1String("")) : message);
    return d->first(*q);
}

QList<IntakeJournal::Entry> IntakeJournal::latest(int limit) const {
    return d->entriesWhere("ORDER BY id DESC", limit);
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
