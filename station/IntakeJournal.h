#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

// The station's own record of every box the equipment handed over, kept on the station's disk
// before the box is acknowledged to the equipment, and marked with how the box ended. After a
// crash it says which boxes did not end: those whose transaction never committed run through the
// cycle again, those recorded without a printed label get their label.
//
// One SQLite file per station and line (WAL, synchronous FULL: an entry the call reported written
// survives a power cut). Used by one thread only (the reading thread); its connection is its own.
// Every write reports failure (disk full, read-only folder, file gone) as false / nullopt with the
// database's reason in `error` (which may be null), never by throwing; a failed write changes
// nothing. A message or reading longer than 16 Ki characters, or a label record over 1 MiB, is
// refused whole rather than cut.
class IntakeJournal {
public:
    enum class State {
        Received, // handed over, not ended: its transaction has not committed
        Recorded, // its success row committed
        Refused,  // its error or exception rows committed
    };

    struct Entry {
        qint64 id = 0;
        QDateTime receivedAt; // local time, to the millisecond
        QString message;      // what the equipment handed over, as it came
        // The reading string, when the acquisition built one that cannot be built again (a scan
        // with the weight the scale gave at the time); empty otherwise.
        QString reading;
        State state = State::Received;
        qint64 preLabel = 0; // the box's pre-label, once its label record was kept
        QByteArray label;    // the box's label record, kept before its transaction commits
        bool labelPrinted = false;
        bool answered = false; // the equipment got its answer (or needs none any more)
        QDateTime endedAt;     // when it ended: refused, or recorded with its label printed
    };

    IntakeJournal();
    ~IntakeJournal();
    IntakeJournal(const IntakeJournal &) = delete;
    IntakeJournal &operator=(const IntakeJournal &) = delete;

    // The journal's file for a station and line in `folder`, intake-<station>-<line>.sqlite: the
    // station's name with anything but ASCII letters, digits, '-' and '_' replaced by '_' (an empty
    // name is "_"), so no name leads outside the folder.
    static QString pathFor(const QString &folder, const QString &station, int line);

    // Opens the file, creating it and its folder when missing (an open journal is closed first).
    // False with `error` when it cannot be opened or written.
    bool open(const QString &path, QString *error);
    bool isOpen() const;
    QString path() const;

    // Keeps a box just handed over, stamped now; nullopt with `error` when it was not written.
    // Stamps are strictly increasing within one file, even for two boxes in one millisecond or
    // after the clock was set back.
    std::optional<Entry> append(const QString &message, QString *error);
    bool setReading(qint64 id, const QString &reading, QString *error);
    // The label record of a box about to be recorded, with its pre-label.
    bool setLabel(qint64 id, qint64 preLabel, const QByteArray &label, QString *error);
    // An entry ends (endedAt is set) once it is refused, or recorded with its label printed, in
    // whichever order the two are marked. A change to an entry that does not exist fails.
    bool setState(qint64 id, State state, QString *error);
    bool setLabelPrinted(qint64 id, QString *error);
    bool setAnswered(qint64 id, QString *error);

    // The readers return nothing (nullopt, an empty list) when the file cannot be read.
    std::optional<Entry> entry(qint64 id) const;
    // Entries that did not end, oldest first, at most `limit` (and at most 10000): received ones,
    // and recorded ones whose label was not printed.
    QList<Entry> unfinished(int limit = 1000) const;
    // How many entries did not end; -1 when the journal cannot say.
    int unfinishedCount() const;
    // The last entries appended, newest first, at most `limit`.
    QList<Entry> latest(int limit) const;
    // The latest recorded entry with this message whose answer never reached the equipment.
    std::optional<Entry> unansweredRecorded(const QString &message) const;
    // Drops the entries that ended before `before`, in one statement; returns how many, or -1
    // when the file refused it.
    int prune(const QDateTime &before);

private:
    struct Data;
    Data *d;
};
