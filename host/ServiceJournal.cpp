/*
 * Builds journal entries as lists of "NAME=value" byte strings and hands them to journald in one
 * call. The entry builders go through one helper that sets message, priority and program name,
 * then append the fields that are known. Building is separate from sending, so ServiceManager can
 * build a box entry on the reporting thread and send it later from the user-interface thread. Once
 * the Qt message handler is installed, Qt's own messages take the same path, sent directly on the
 * thread that logs them.
 */
#include "ServiceJournal.h"

#include <QtGlobal>
#include <cerrno>
#include <sys/stat.h>
#include <sys/uio.h>
// The place in the source is this file's own for every entry: left out.
#define SD_JOURNAL_SUPPRESS_LOCATION
#include <systemd/sd-journal.h>

#include <vector>

namespace ServiceJournal {
namespace {

// Longest value kept of a field that may come from outside (a line's message, a server's error).
constexpr int kMaxField = 200;
constexpr int kMaxMessage = 2000;

// The limit counts UTF-16 units before the conversion, so the bytes can be more: 200 units may
// become up to 600 bytes of UTF-8.
QByteArray field(const char *name, const QString &value, int limit = kMaxField) {
    return QByteArray(name) + '=' + value.left(limit).toUtf8();
}

// The program's name, as journald names the lines of its standard output.
QByteArray identifier() {
    return "SYSLOG_IDENTIFIER=" + QByteArray(program_invocation_short_name);
}

void addPlace(Entry &e, const QString &station, int line) {
    if (!station.isEmpty())
        e.fields << field("STATION", station);
    if (line > 0)
        e.fields << field("LINE", QString::number(line));
}

// The priority is kept twice, but only the PRIORITY field reaches the journal: changing
// Entry::priority afterwards does not change what is sent.
Entry make(int priority, const QString &message) {
    Entry e;
    e.priority = priority;
    e.fields << field("MESSAGE", message, kMaxMessage) << "PRIORITY=" + QByteArray::number(priority)
             << identifier();
    return e;
}

} // namespace

// The '=' in the prefix makes the name match whole: "CODE" does not find "CODE_LINE=12". An empty
// result means absent or present but empty; has() tells them apart.
QByteArray Entry::value(const char *name) const {
    const QByteArray prefix = QByteArray(name) + '=';
    for (const QByteArray &f : fields)
        if (f.startsWith(prefix))
            return f.mid(prefix.size());
    return {};
}

bool Entry::has(const char *name) const {
    const QByteArray prefix = QByteArray(name) + '=';
    return std::any_of(fields.begin(), fields.end(),
                       [&](const QByteArray &f) { return f.startsWith(prefix); });
}

Entry boxEntry(const Telemetry::BoxReport &box) {
    const QString number = box.box.isEmpty() ? QStringLiteral("sem número") : box.box.left(kMaxField);
    const QString code = box.errorCode.isEmpty() ? QString() : QStringLiteral(": ") + box.errorCode;
    // Starts at err so that an outcome not named below is reported as a fault rather than passed
    // over.
    int priority = kErr;
    QString text;
    if (box.outcome == QLatin1String("recorded")) {
        priority = kInfo;
        text = QStringLiteral("Caixa %1 gravada").arg(number);
    } else if (box.outcome == QLatin1String("refused")) {
        priority = kWarning;
        text = QStringLiteral("Caixa %1 recusada%2").arg(number, code);
    } else if (box.outcome == QLatin1String("bad_input")) {
        priority = kWarning;
        text = QStringLiteral("Leitura inválida da caixa %1%2").arg(number, code);
    } else {
        text = QStringLiteral("Falha no registro da caixa %1%2").arg(number, code);
    }
    if (box.line > 0)
        text += QStringLiteral(" (linha %1)").arg(box.line);
    Entry e = make(priority, text);
    addPlace(e, box.station, box.line);
    if (!box.box.isEmpty())
        e.fields << field("BOX", box.box);
    e.fields << field("OUTCOME", box.outcome);
    if (!box.errorCode.isEmpty())
        e.fields << field("ERROR_CODE", box.errorCode);
    // A negative time means not known and leaves the field out; 1.5 is written as "1.500".
    if (box.seconds >= 0)
        e.fields << "CYCLE_SECONDS=" + QByteArray::number(box.seconds, 'f', 3);
    return e;
}

Entry problemEntry(Telemetry::Severity severity, const QString &text, const QString &station, int line) {
    return stationEntry(severity == Telemetry::Severity::Warning ? kWarning : kErr, text, station, line);
}

Entry stationEntry(int priority, const QString &text, const QString &station, int line) {
    Entry e = make(priority, text);
    addPlace(e, station, line);
    return e;
}

bool underJournal() {
    const QByteArray stream = qgetenv("JOURNAL_STREAM");
    const qsizetype colon = stream.indexOf(':');
    // Rejects both a missing variable (-1) and an empty device part (0). "8:12345" gives device 8
    // and inode 12345.
    if (colon <= 0)
        return false;
    bool okDevice = false, okInode = false;
    const qulonglong device = stream.left(colon).toULongLong(&okDevice);
    const qulonglong inode = stream.mid(colon + 1).toULongLong(&okInode);
    if (!okDevice || !okInode)
        return false;
    // A program started by the service with its output elsewhere inherits the variable: only the
    // very stream counts.
    for (int fd : {2, 1}) {
        struct stat st {};
        if (::fstat(fd, &st) == 0 && qulonglong(st.st_dev) == device && qulonglong(st.st_ino) == inode)
            return true;
    }
    return false;
}

// The parts point into the entry's own bytes without copying, so the entry must stay unchanged
// until the call returns. The const_cast is needed because iovec has no const form; the bytes are
// only read.
bool send(const Entry &entry) {
    std::vector<iovec> parts;
    parts.reserve(size_t(entry.fields.size()));
    for (const QByteArray &f : entry.fields)
        parts.push_back({const_cast<char *>(f.constData()), size_t(f.size())});
    return sd_journal_sendv(parts.data(), int(parts.size())) >= 0;
}

namespace {
void toJournal(QtMsgType type, const QMessageLogContext &context, const QString &text) {
    int priority = kDebug;
    switch (type) {
    case QtDebugMsg:
        priority = kDebug;
        break;
    case QtInfoMsg:
        priority = kInfo;
        break;
    case QtWarningMsg:
        priority = kWarning;
        break;
    case QtCriticalMsg:
        priority = kErr;
        break;
    case QtFatalMsg:
        priority = 2; // crit
        break;
    }
    Entry e = make(priority, text);
    if (context.category && qstrcmp(context.category, "default") != 0)
        e.fields << "QT_CATEGORY=" + QByteArray(context.category);
    if (context.file)
        e.fields << "CODE_FILE=" + QByteArray(context.file)
                 << "CODE_LINE=" + QByteArray::number(context.line);
    // Standard error is the fallback when the journal refuses the entry. A fatal message goes
    // there as well, since Qt aborts the process once the handler returns.
    if (!send(e) || type == QtFatalMsg)
        fprintf(stderr, "%s\n", qPrintable(text));
}
} // namespace

// Replaces the handler for the whole process; ServiceManager's destructor puts Qt's default back.
void routeQtMessages() {
    qInstallMessageHandler(toJournal);
}

} // namespace ServiceJournal
