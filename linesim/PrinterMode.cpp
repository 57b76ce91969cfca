/*
 * Acts as a label printer on a TCP port, taking one connection as one label. Bytes gather per
 * client in m_labels; status requests at the front are cut off and answered, and what remains at
 * disconnection is the label. It goes straight to keep(), or into m_held while a holding fault is
 * set; clearing the fault sends the held labels through keep() too, so both paths share one count.
 * The fault is set by start() or by a typed line, and is read again at each connection, status
 * request and disconnection.
 */
#include "PrinterMode.h"

#include "Listen.h"
#include "StdinLines.h"

#include <QDir>
#include <QFile>
#include <QTcpSocket>

#include <cstdio>

namespace linesim {

namespace {

constexpr QByteArrayView kStatusRequest = "~HS";
// A label larger than this is no label; the connection is dropped rather than held in memory.
constexpr qsizetype kMaximumLabel = 4 * 1024 * 1024;
// Labels held while in error: beyond this many the oldest are dropped, as a full buffer would.
constexpr qsizetype kMaximumHeld = 1000;

// Refuse is left out because it only turns new connections away: one accepted before the switch
// still delivers its label to keep().
bool holdsLabels(PrinterMode::Fault fault) {
    return fault != PrinterMode::Fault::None && fault != PrinterMode::Fault::Refuse;
}

} // namespace

PrinterMode::PrinterMode(const Options &options) : m_options(options) {
    // The shared default in Options is another port, so it is replaced in this mode's own copy
    // unless the user gave one.
    if (!m_options.portSet)
        m_options.port = 9100;
    connect(&m_server, &QTcpServer::newConnection, this, &PrinterMode::accept);
}

QByteArray PrinterMode::statusAnswer(Fault fault) {
    if (fault == Fault::Silent)
        return {};
    // First string: communication settings, paper-out flag, pause flag, label length, ...
    // Second string: function settings, unused, head-up flag, ribbon-out flag, ...
    const auto flag = [fault](Fault on) { return fault == on ? '1' : '0'; };
    // The leading \x02 is a literal of its own because a hex escape takes in every hex digit after
    // it, here the 030. With PaperOut the first string begins 030,1,0 and the second 000,0,0,0.
    return QByteArrayLiteral("\x02") + "030," + flag(Fault::PaperOut) + ',' + flag(Fault::Paused) +
           ",0245,000,0,0,0,000,0,0,0\x03\r\n" + QByteArrayLiteral("\x02") + "000,0," + flag(Fault::HeadOpen) +
           ',' + flag(Fault::RibbonOut) + ",1,2,4,0,00000000,1,000\x03\r\n" +
           QByteArrayLiteral("\x02") + "1234,0\x03\r\n";
}

// Names match exactly, case included. On an unknown name `fault` is left untouched.
bool PrinterMode::faultNamed(const QString &name, Fault &fault) {
    static const QList<std::pair<QString, Fault>> names{
        {QStringLiteral("none"), Fault::None},           {QStringLiteral("refuse"), Fault::Refuse},
        {QStringLiteral("paper-out"), Fault::PaperOut},  {QStringLiteral("paused"), Fault::Paused},
        {QStringLiteral("head-open"), Fault::HeadOpen},  {QStringLiteral("ribbon-out"), Fault::RibbonOut},
        {QStringLiteral("silent"), Fault::Silent},
    };
    for (const auto &[n, f] : names)
        if (n == name) {
            fault = f;
            return true;
        }
    return false;
}

bool PrinterMode::start(QString &error) {
    if (m_options.failures.size() > 1) {
        error = QStringLiteral("--fail: the printer takes one switch");
        return false;
    }
    // faultNamed() would accept "none", so it is ruled out first; a valid switch is stored in
    // m_fault by this same test.
    if (!m_options.failures.isEmpty() &&
        (m_options.failures.first() == QLatin1String("none") ||
         !faultNamed(m_options.failures.first(), m_fault))) {
        error = QStringLiteral("--fail %1: not a switch of the printer (refuse, paper-out, paused, head-open, ribbon-out, silent)")
                    .arg(m_options.failures.first());
        return false;
    }
    if (!m_options.folder.isEmpty() && !QDir().mkpath(m_options.folder)) {
        error = QStringLiteral("cannot create the folder %1").arg(m_options.folder);
        return false;
    }
    // Labels of earlier runs stay: numbering goes on after them.
    if (!m_options.folder.isEmpty())
        m_count = int(QDir(m_options.folder).entryList({QStringLiteral("label-*.zpl")}, QDir::Files).size());
    if (!listenOn(m_server, m_options, error))
        return false;
    say(QStringLiteral("listening: %1:%2")
            .arg(m_server.serverAddress().toString())
            .arg(m_server.serverPort()));
    // Only when asked: a printer started in the background must not stop for reading the terminal.
    if (m_options.readStdin) {
        m_stdin = new StdinLines(this);
        connect(m_stdin, &StdinLines::line, this, &PrinterMode::typed);
    }
    return true;
}

// simplified() trims and collapses spaces, so "  fault   paused " still gives two words. A blank
// line is ignored without a message.
void PrinterMode::typed(const QString &line) {
    const QStringList words = line.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    Fault fault = Fault::None;
    if (words.size() == 2 && words.first() == QLatin1String("fault") && faultNamed(words.at(1), fault)) {
        setFault(fault, words.at(1));
        return;
    }
    if (!words.isEmpty())
        std::fprintf(stderr, "not a command (fault none|refuse|paper-out|paused|head-open|ribbon-out|silent): %s\n",
                     qPrintable(line));
}

// Only None releases the held labels; going from one fault to another, Refuse included, leaves
// them waiting.
void PrinterMode::setFault(Fault fault, const QString &name) {
    m_fault = fault;
    say(QStringLiteral("fault: %1").arg(name));
    if (m_fault != Fault::None)
        return;
    // Back in order: what waited in the buffer prints now, in the order it came.
    const QList<QByteArray> held = std::exchange(m_held, {});
    for (const QByteArray &label : held)
        keep(label);
}

void PrinterMode::accept() {
    // One newConnection signal may stand for several waiting clients, hence the loop.
    while (QTcpSocket *client = m_server.nextPendingConnection()) {
        // No signal of this socket is connected yet, so finished() will not run for it and it must
        // be scheduled for deletion here.
        if (m_fault == Fault::Refuse) {
            client->abort();
            client->deleteLater();
            say(QStringLiteral("refused"));
            continue;
        }
        m_labels.insert(client, QByteArray());
        connect(client, &QTcpSocket::readyRead, this, [this, client] { received(client); });
        connect(client, &QTcpSocket::disconnected, this, [this, client] { finished(client); });
    }
}

void PrinterMode::received(QTcpSocket *client) {
    QByteArray &label = m_labels[client];
    // TCP may cut the data anywhere, so a partial request waits for its rest: "~H" followed by
    // "S~HS^XA" gives two answers and leaves "^XA" as the start of the label. Only the front is
    // examined; a ~HS further in stays part of the label.
    label += client->readAll();
    // The station asks for the status before it sends the label; answer every request.
    while (label.startsWith(kStatusRequest)) {
        label.remove(0, kStatusRequest.size());
        // When silent the answer is empty, but the request is still removed and so never ends up
        // in the label.
        client->write(statusAnswer(m_fault));
    }
    if (label.size() > kMaximumLabel) {
        say(QStringLiteral("dropped: more than %1 bytes").arg(kMaximumLabel));
        // abort() emits disconnected before it returns, so finished() runs inside it. The label
        // must be empty by then or it would be kept, and the reference must not be used afterwards
        // because finished() takes the entry out of the hash.
        label.clear();
        client->abort();
    }
}

void PrinterMode::finished(QTcpSocket *client) {
    const QByteArray label = m_labels.take(client);
    // This runs inside a signal of the socket, so deletion has to wait for the event loop.
    client->deleteLater();
    // A connection that only asked for the status leaves nothing and does not count as a label.
    if (label.isEmpty())
        return;
    if (holdsLabels(m_fault)) {
        if (m_held.size() >= kMaximumHeld)
            m_held.removeFirst();
        m_held.append(label);
        say(QStringLiteral("held: %1 bytes").arg(label.size()));
        return;
    }
    keep(label);
}

// The count rises before the write, so a failed write uses up its number. With 7 labels found at
// start the next is label-00008.zpl; five digits is a minimum width, not a limit.
void PrinterMode::keep(const QByteArray &label) {
    ++m_count;
    if (m_options.folder.isEmpty()) {
        say(QStringLiteral("label: %1 bytes").arg(label.size()));
        return;
    }
    const QString path =
        QDir(m_options.folder).filePath(QStringLiteral("label-%1.zpl").arg(m_count, 5, 10, QLatin1Char('0')));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(label) != label.size()) {
        say(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
        return;
    }
    say(QStringLiteral("label: %1 bytes in %2").arg(label.size()).arg(path));
}

} // namespace linesim
