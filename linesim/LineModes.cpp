/*
 * Plays two packing lines against a station over TCP: one dials out and waits for a reply to each
 * box, the other listens and pushes boxes on a timer. A shared base prepares the message sources,
 * hands out one message at a time, encodes it and writes it, mixing in the faults asked for.
 * prepare() must succeed first, since it fills both the fault settings and the sources. Everything
 * runs on the event loop, so flags such as m_waiting, m_stalled and m_finishing decide what a late
 * timer or socket signal may still do.
 */
#include "LineModes.h"

#include "Escapes.h"
#include "Listen.h"
#include "StdinLines.h"
#include "module/Cp1252.h"

#include <QFile>
#include <QHostAddress>
#include <QTextStream>

#include <cstdio>

namespace linesim {

namespace {

constexpr int ReplyIdleMs = 100;      // a reply without terminator ends after this quiet time
constexpr int RetryMs = 1000;         // between attempts to reach the station
constexpr qint64 MaximumReply = 4096; // longer replies are cut: a station never says that much
// Size of one write in startEndless(), which tops up the socket while fewer than two of these,
// 65536 bytes, are queued.
constexpr qint64 EndlessChunk = 32 * 1024;

// N from "name=N", or `fallback` for a bare "name".
bool countOf(const QString &value, bool hasValue, int fallback, int &out) {
    if (!hasValue) {
        out = fallback;
        return true;
    }
    bool ok = false;
    // toInt() also fails on an empty value, so "stall=" is refused and not taken as the bare
    // "stall". A negative number is refused as well, which keeps -1 free as an internal mark.
    out = value.toInt(&ok);
    return ok && out >= 0;
}

} // namespace

// Each branch tests the mode and the form of the switch along with its name, so "split=2", or
// "refuse" on a Torfresma line, falls through to the last branch as unknown. Fields are written as
// the switches are read: of two equal switches the later one wins, and after a false return the
// struct is only partly filled.
bool LineFailures::parse(const QStringList &switches, bool torfresma, QString &error) {
    for (const QString &s : switches) {
        const qsizetype eq = s.indexOf(QLatin1Char('='));
        const QString name = eq < 0 ? s : s.left(eq);
        const QString value = eq < 0 ? QString() : s.mid(eq + 1);
        const bool hasValue = eq >= 0;
        bool ok = true;
        if (name == QLatin1String("stall")) {
            // A bare "stall" gives 0, which means silent from the first box on. The unset value is
            // -1, so 0 has to stay a real setting.
            ok = countOf(value, hasValue, 0, stallAfter);
        } else if (name == QLatin1String("close-after")) {
            // The number is required here, because there is no sensible count for a bare
            // "close-after".
            ok = hasValue && countOf(value, true, 0, closeAfter) && closeAfter > 0;
        } else if (name == QLatin1String("garbled")) {
            // A bare "garbled" gives 1, so each message is spoiled. Zero is refused because wire()
            // divides by this number.
            ok = countOf(value, hasValue, 1, garbleEvery) && garbleEvery > 0;
        } else if (name == QLatin1String("no-reply") && torfresma && !hasValue) {
            noReply = true;
        } else if (name == QLatin1String("refuse") && !torfresma) {
            // A bare "refuse" becomes -1, which accept() reads as refusing without end. countOf()
            // turns down a typed "-1", so the bare form is the way to get it.
            ok = countOf(value, hasValue, -1, refuse) && refuse != 0;
        } else if (name == QLatin1String("split") && !hasValue) {
            split = true;
        } else if (name == QLatin1String("no-terminator") && !hasValue) {
            noTerminator = true;
        } else if (name == QLatin1String("endless") && !hasValue) {
            endless = true;
        } else if (name == QLatin1String("batch") && !torfresma) {
            ok = hasValue && countOf(value, true, 1, batch) && batch > 0;
        } else {
            error = QStringLiteral("--fail %1: not a switch of this mode").arg(s);
            return false;
        }
        if (!ok) {
            error = QStringLiteral("--fail %1: give a whole number above 0").arg(s);
            return false;
        }
    }
    return true;
}

LineMode::LineMode(DemoBoxes::Line line, const Options &options) : m_options(options), m_line(line) {}

// Checks the options against the kind of line and sets up the sources. Standard input comes last
// because it is also the fallback when neither texts nor generated boxes were asked for, which is
// known only after the script has been read.
bool LineMode::prepare(QString &error) {
    if (!m_fail.parse(m_options.failures, m_line == DemoBoxes::Line::Torfresma, error))
        return false;
    if (m_options.resend && m_line != DemoBoxes::Line::Torfresma) {
        error = QStringLiteral("--resend is for a Torfresma line");
        return false;
    }
    if (m_options.resendLast && m_line != DemoBoxes::Line::Aplipack) {
        error = QStringLiteral("--resend-last is for an Aplipack line");
        return false;
    }
    if (m_options.hasWeight) {
        error = QStringLiteral("--weight is for scales");
        return false;
    }
    // Script lines are added behind the --text values, so both form one list that nextMessage()
    // plays through as a whole for each round.
    m_texts = m_options.texts;
    if (!m_options.script.isEmpty()) {
        QFile script(m_options.script);
        if (!script.open(QIODevice::ReadOnly | QIODevice::Text)) {
            error = QStringLiteral("%1: %2").arg(m_options.script, script.errorString());
            return false;
        }
        QTextStream in(&script);
        while (!in.atEnd()) {
            const QString line = in.readLine();
            // Empty lines are skipped, as they would otherwise go out as messages of their own.
            if (!line.isEmpty())
                m_texts << line;
        }
    }
    if (m_options.first > 0) {
        // The pair is the first number and the count, so the upper bound is exclusive: a stock
        // starting at 100 with 50 entries accepts 100 to 149.
        const QPair<qint64, int> stock = DemoBoxes::stockRange(m_line);
        if (m_options.first < stock.first || m_options.first >= stock.first + stock.second) {
            error = QStringLiteral("--first: the line's stock runs from %1 to %2")
                        .arg(stock.first)
                        .arg(stock.first + stock.second - 1);
            return false;
        }
    }
    // A negative count means that no boxes were asked for, and m_boxes stays empty. Zero still
    // creates the generator, since it stands for boxes without end.
    if (m_options.generate >= 0)
        m_boxes.emplace(m_line, m_options.errorPercent, m_options.seed, m_options.first);
    if (m_options.readStdin || (m_texts.isEmpty() && !m_boxes)) {
        // Must be false while input is open: exhausted() would otherwise report the end during a
        // pause in typing.
        m_stdinEnded = false;
        m_stdin = new StdinLines(this);
        connect(m_stdin, &StdinLines::line, this, [this](const QString &text) {
            m_typed << text;
            typedLineReady();
        });
        // The end of input wakes the mode too, although no line is waiting. A mode that sits idle
        // then asks for a message, gets none, finds exhausted() true and can end.
        connect(m_stdin, &StdinLines::ended, this, [this] {
            m_stdinEnded = true;
            typedLineReady();
        });
    }
    return true;
}

// Takes from the sources in a fixed order: the text list, then generated boxes, then typed lines.
// A source without end therefore keeps the later ones from being reached. An empty result means
// nothing is ready now; exhausted() tells whether something can still come.
std::optional<QString> LineMode::nextMessage() {
    const qint64 listTotal = m_texts.size() * qint64(m_options.rounds);
    // With 3 texts and 2 rounds listTotal is 6, and index 4 plays text 1 of the second round. The
    // product is 64 bits wide because rounds may be as high as a thousand million.
    if (!m_texts.isEmpty() && (m_options.rounds == 0 || m_textIndex < listTotal)) {
        const QString t = m_texts.at(m_textIndex % m_texts.size());
        // Without an end the index wraps at the list size, so it cannot overflow in a long run;
        // otherwise it counts up to listTotal.
        m_textIndex = m_options.rounds == 0 ? (m_textIndex + 1) % m_texts.size() : m_textIndex + 1;
        return t;
    }
    if (m_boxes && (m_options.generate == 0 || m_generated < m_options.generate)) {
        ++m_generated;
        return m_boxes->next();
    }
    if (!m_typed.isEmpty())
        return m_typed.takeFirst();
    return std::nullopt;
}

// Each source must be finished: a list or generator set to run without end never is, and standard
// input counts as finished when it was not opened.
bool LineMode::exhausted() const {
    const bool listDone = m_texts.isEmpty() ||
                          (m_options.rounds > 0 && m_textIndex >= m_texts.size() * qint64(m_options.rounds));
    const bool boxesDone = !m_boxes || (m_options.generate > 0 && m_generated >= m_options.generate);
    return listDone && boxesDone && m_typed.isEmpty() && m_stdinEnded;
}

// Turns a message into the bytes to send, adding the fault and the terminator. Each call counts
// towards the garbling, so a box that is sent again may differ in its bytes from the first time.
QByteArray LineMode::wire(const QString &message) {
    // Encoded first, so that escapes then give their bytes as they are.
    QByteArray bytes = decodeEscapes(QString::fromLatin1(encodeCp1252(message)));
    ++m_wired;
    // With garbled=3 the messages 3, 6, 9 and 12 get kinds 0, 1, 2 and 3, and message 15 starts
    // again at kind 0.
    if (m_fail.garbleEvery > 0 && m_wired % m_fail.garbleEvery == 0) {
        // Bad input a station must survive, one kind after the other.
        const qint64 kind = (m_wired / m_fail.garbleEvery - 1) % 4;
        const qsizetype middle = bytes.size() / 2;
        if (kind == 0) {
            // A letter inside the product code.
            const qsizetype at = m_line == DemoBoxes::Line::Torfresma ? 5 : 12;
            if (at < bytes.size())
                bytes[at] = 'X';
            else
                bytes.append('X');
        } else if (kind == 1) {
            // The length is given because the bytes include a zero, at which a plain C string
            // would end.
            bytes.insert(middle, QByteArray("\x07\x00\x1b", 3));
        } else if (kind == 2) {
            bytes.insert(middle, QByteArray("\xff\x81\xfe", 3));
        } else {
            bytes.append(QByteArray(2000, '9'));
        }
    }
    // Added after the garbling, so the bad bytes stay inside one message and the next one starts
    // on a clean boundary.
    if (!m_fail.noTerminator)
        bytes.append("\r\n");
    return bytes;
}

// Writes the bytes whole, or with split as two halves with a gap between them. Callers must check
// holdingSplit() before the next call, or a new message would land between the halves.
void LineMode::deliver(QTcpSocket *socket, const QByteArray &bytes) {
    verbose("sent", bytes);
    if (!m_fail.split || bytes.size() < 2) {
        socket->write(bytes);
        return;
    }
    const qsizetype half = bytes.size() / 2;
    socket->write(bytes.left(half));
    // Hands the first half to the system now; left in the socket's buffer it could go out together
    // with the second.
    socket->flush();
    // The socket may be deleted during the gap, so the timer must not hold a plain pointer to it.
    QPointer<QTcpSocket> guard(socket);
    m_holdingSplit = true;
    QTimer::singleShot(m_options.splitGap, this, [this, guard, rest = bytes.mid(half)] {
        m_holdingSplit = false;
        if (guard && guard->state() == QAbstractSocket::ConnectedState)
            guard->write(rest);
    });
}

void LineMode::startEndless(QTcpSocket *socket) {
    say(QStringLiteral("endless: sending bytes without a message boundary"));
    // Built once and shared by later calls. The last copy of the pattern is cut so that the chunk
    // has exactly EndlessChunk bytes.
    static const QByteArray chunk = [] {
        QByteArray c;
        c.reserve(EndlessChunk);
        while (c.size() < EndlessChunk)
            c.append("0000010010000000304R1012%");
        return c.left(EndlessChunk);
    }();
    // Refill as the station takes them, so that our own memory stays flat.
    const auto refill = [socket] {
        // With 65535 bytes queued one more chunk still goes in, so the queue peaks at 98303 bytes.
        // The state check ends the loop when the connection goes.
        while (socket->state() == QAbstractSocket::ConnectedState &&
               socket->bytesToWrite() < 2 * EndlessChunk)
            socket->write(chunk);
    };
    // The socket is also the context object, so the connection ends with it and the lambda cannot
    // run on a deleted socket.
    connect(socket, &QTcpSocket::bytesWritten, socket, refill);
    refill();
}

void LineMode::verbose(const char *what, const QByteArray &bytes) const {
    if (m_options.verbose)
        std::fprintf(stderr, "%s: %s\n", what, visible(bytes).toLocal8Bit().constData());
}

// ---------------------------------------------------------------- Torfresma

TorfresmaMode::TorfresmaMode(const Options &options) : LineMode(DemoBoxes::Line::Torfresma, options) {
    m_replyTimer.setSingleShot(true);
    m_idleTimer.setSingleShot(true);
    m_nextTimer.setSingleShot(true);
    m_retryTimer.setSingleShot(true);
    m_idleTimer.setInterval(ReplyIdleMs);
    connect(&m_replyTimer, &QTimer::timeout, this, &TorfresmaMode::replyMissing);
    connect(&m_idleTimer, &QTimer::timeout, this, [this] {
        // The buffer may have been emptied by a complete line since the timer was started, and an
        // empty reply must not count as an answer.
        if (!m_in.isEmpty())
            reply(std::exchange(m_in, {}));
    });
    connect(&m_nextTimer, &QTimer::timeout, this, &TorfresmaMode::sendNext);
    connect(&m_retryTimer, &QTimer::timeout, this, &TorfresmaMode::connectToStation);
    connect(&m_socket, &QTcpSocket::connected, this, &TorfresmaMode::connected);
    connect(&m_socket, &QTcpSocket::disconnected, this, &TorfresmaMode::disconnected);
    connect(&m_socket, &QTcpSocket::readyRead, this, &TorfresmaMode::readReplies);
    connect(&m_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
        // Handles failed attempts to connect. An error on a socket that is still open is left to
        // disconnected(), which starts its own retry.
        if (m_socket.state() != QAbstractSocket::UnconnectedState || m_finishing)
            return;
        // Told once per outage, not at each attempt; connected() clears the flag.
        if (!m_toldWaiting) {
            std::fprintf(stderr, "orvex-linesim: waiting for the station at %s:%u (%s)\n",
                         m_host.toLocal8Bit().constData(), unsigned(m_port),
                         m_socket.errorString().toLocal8Bit().constData());
            m_toldWaiting = true;
        }
        m_retryTimer.start(RetryMs);
    });
}

// Success means only that the target could be parsed. The station may start later, as failed
// attempts are repeated each RetryMs.
bool TorfresmaMode::start(QString &error) {
    if (!prepare(error))
        return false;
    const QString target =
        m_options.connectTo.isEmpty() ? QStringLiteral("127.0.0.1:9101") : m_options.connectTo;
    // The last colon separates the port, so a host part that has colons itself is kept whole. A
    // colon at position 0 leaves no host and is refused.
    const qsizetype colon = target.lastIndexOf(QLatin1Char(':'));
    bool ok = false;
    const int port = colon > 0 ? target.mid(colon + 1).toInt(&ok) : 0;
    if (!ok || port <= 0 || port > 65535) {
        error = QStringLiteral("--connect: %1 is not host:port").arg(target);
        return false;
    }
    m_host = target.left(colon);
    m_port = quint16(port);
    connectToStation();
    return true;
}

void TorfresmaMode::connectToStation() {
    if (m_socket.state() == QAbstractSocket::UnconnectedState && !m_finishing)
        m_socket.connectToHost(m_host, m_port);
}

void TorfresmaMode::connected() {
    say(QStringLiteral("connected: %1:%2").arg(m_host, QString::number(m_port)));
    m_toldWaiting = false;
    // This count and the input buffer belong to one connection, while m_sent and m_unanswered live
    // on across connections.
    m_onConnection = 0;
    m_in.clear();
    if (m_fail.endless) {
        startEndless(&m_socket);
        return;
    }
    if (m_fail.stallAfter == 0) {
        m_stalled = true;
        say(QStringLiteral("stalled after 0 boxes"));
        return;
    }
    // The start delay applies to the first connection; after a reconnect sending goes on at once.
    m_nextTimer.start(m_everConnected ? 0 : m_options.delay);
    m_everConnected = true;
}

void TorfresmaMode::disconnected() {
    m_nextTimer.stop();
    m_idleTimer.stop();
    // A reply without a terminator may still be waiting for the idle timer. Passing it on first
    // clears m_waiting, so its box counts as answered and is not kept for sending again.
    if (!m_in.isEmpty())
        reply(std::exchange(m_in, {}));
    if (m_finishing) {
        emit done();
        return;
    }
    say(QStringLiteral("disconnected"));
    // The connection went while a box was waiting for its reply. The reply timer is stopped so
    // that the same box is not reported a second time.
    if (m_waiting) {
        m_replyTimer.stop();
        m_waiting = false;
        say(QStringLiteral("no reply: %1").arg(m_awaiting));
        leftUnanswered();
    }
    // A box kept for sending again holds off the end, although the sources are used up.
    if (exhausted() && !m_unanswered && m_options.exitWhenDone) {
        emit done();
        return;
    }
    // A line that lost its station connects again, as the real one does.
    m_retryTimer.start(RetryMs);
}

void TorfresmaMode::typedLineReady() {
    if (m_waitingForInput) {
        m_waitingForInput = false;
        sendNext();
    }
}

// The one place where boxes leave. Timers and typed lines may call it at a bad moment, so it first
// checks that the line is connected, not stalled and not waiting for a reply.
void TorfresmaMode::sendNext() {
    if (m_stalled || m_waiting || m_finishing || m_socket.state() != QAbstractSocket::ConnectedState)
        return;
    if (holdingSplit()) {
        m_nextTimer.start(m_options.splitGap);
        return;
    }
    // Checked before the next box, not after the last, so that the reply to the last one can still
    // arrive. With close-after=2 the third call closes the connection, and disconnected() then
    // arranges the next one.
    if (m_fail.closeAfter > 0 && m_onConnection >= m_fail.closeAfter) {
        say(QStringLiteral("closing after %1 boxes").arg(m_onConnection));
        m_socket.disconnectFromHost();
        return;
    }
    if (m_fail.stallAfter > 0 && m_sent >= m_fail.stallAfter) {
        m_stalled = true;
        say(QStringLiteral("stalled after %1 boxes").arg(m_sent));
        return;
    }
    // A box that never got its reply goes before the next one: the line cannot know whether the
    // station kept it.
    const bool resending = m_unanswered.has_value();
    const std::optional<QString> message =
        resending ? std::exchange(m_unanswered, std::nullopt) : nextMessage();
    if (!message) {
        if (exhausted()) {
            if (m_options.exitWhenDone)
                finish();
        } else {
            // Nothing is scheduled from here; typedLineReady() calls back when a line or the end
            // of input arrives.
            m_waitingForInput = true;
        }
        return;
    }
    deliver(&m_socket, wire(*message));
    ++m_onConnection;
    // A repeated box counts for the connection but not in m_sent, so stall=N counts different
    // boxes.
    if (resending) {
        say(QStringLiteral("resent: %1").arg(*message));
    } else {
        ++m_sent;
        say(QStringLiteral("sent: %1").arg(*message));
    }
    // m_waiting stays false, so a reply that does come is printed and has no effect on the pace.
    if (m_fail.noReply) {
        m_nextTimer.start(m_options.interval);
        return;
    }
    m_awaiting = *message;
    m_waiting = true;
    // The station cannot answer before the second half arrives, so the gap is added: a timeout of
    // 10000 and a gap of 200 give 10200.
    m_replyTimer.start(m_options.replyTimeout + (m_fail.split ? m_options.splitGap : 0));
}

void TorfresmaMode::readReplies() {
    m_in.append(m_socket.readAll());
    qsizetype end;
    // "OK\r\n" is cut at the line feed and loses its carriage return. If the carriage return came
    // alone in an earlier read, it ended the line, and the late line feed gives an empty line that
    // is skipped.
    while ((end = m_in.indexOf('\n')) >= 0 || (end = m_in.indexOf('\r')) >= 0) {
        QByteArray line = m_in.left(end);
        m_in.remove(0, end + 1);
        if (line.endsWith('\r'))
            line.chop(1);
        if (!line.isEmpty())
            reply(line);
    }
    if (m_in.size() > MaximumReply)
        reply(std::exchange(m_in, {}).left(MaximumReply));
    // Started again with each arrival, so the quiet time runs from the last bytes received.
    if (!m_in.isEmpty())
        m_idleTimer.start();
}

void TorfresmaMode::reply(const QByteArray &bytes) {
    verbose("received", bytes);
    say(QStringLiteral("reply: %1").arg(decodeCp1252(bytes)));
    // Late or extra replies are printed but must not start m_nextTimer, since the pace is one
    // reply for one box.
    if (!m_waiting)
        return;
    m_waiting = false;
    m_replyTimer.stop();
    m_nextTimer.start(m_options.interval);
}

void TorfresmaMode::replyMissing() {
    if (!m_waiting)
        return;
    // Cleared before abort(), which runs disconnected() on the spot; that would otherwise report
    // the box as unanswered again.
    m_waiting = false;
    say(QStringLiteral("no reply: %1").arg(m_awaiting));
    if (m_options.resend) {
        // As the real line does: it drops a silent station and connects again, then resends.
        leftUnanswered();
        m_socket.abort();
        if (!m_finishing)
            m_retryTimer.start(RetryMs);
        return;
    }
    // Without --resend the box is given up and the next one follows on the same connection.
    m_nextTimer.start(m_options.interval);
}

void TorfresmaMode::leftUnanswered() {
    if (m_options.resend && !m_fail.noReply)
        m_unanswered = m_awaiting;
}

void TorfresmaMode::finish() {
    m_finishing = true;
    // Without a connection no disconnected signal would come, so the end is told here.
    if (m_socket.state() == QAbstractSocket::UnconnectedState) {
        emit done();
        return;
    }
    // A graceful close lets the last box reach the station.
    m_socket.disconnectFromHost();
    if (m_socket.state() == QAbstractSocket::UnconnectedState)
        emit done();
}

// ---------------------------------------------------------------- Aplipack

AplipackMode::AplipackMode(const Options &options) : LineMode(DemoBoxes::Line::Aplipack, options) {
    connect(&m_server, &QTcpServer::newConnection, this, &AplipackMode::accept);
    connect(&m_sendTimer, &QTimer::timeout, this, &AplipackMode::tick);
    m_sendTimer.setInterval(qMax(1, m_options.interval));
    // The line has its own default port, used unless --port was given.
    if (!m_options.portSet)
        m_options.port = 9102;
}

bool AplipackMode::start(QString &error) {
    if (!prepare(error))
        return false;
    if (!listenOn(m_server, m_options, error))
        return false;
    say(QStringLiteral("listening: %1:%2")
            .arg(m_server.serverAddress().toString(), QString::number(m_server.serverPort())));
    return true;
}

void AplipackMode::accept() {
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        const QString peer = QStringLiteral("%1:%2").arg(socket->peerAddress().toString(),
                                                         QString::number(socket->peerPort()));
        // With refuse=2 the first two connections are dropped and the third is served. At -1 the
        // count plays no part.
        if (m_fail.refuse < 0 || m_refused < m_fail.refuse) {
            ++m_refused;
            say(QStringLiteral("refused: %1").arg(peer));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        if (m_client) {
            // One station at a time: the newest one takes the line.
            m_client->abort();
            m_client->deleteLater();
        }
        m_client = socket;
        m_onConnection = 0;
        // A box can be repeated only if one went out before, so tick() may read m_lastSent
        // whenever this flag is set.
        m_resendPending = m_options.resendLast && m_lastSent.has_value();
        say(QStringLiteral("client: %1").arg(peer));
        connect(socket, &QTcpSocket::readyRead, this,
                [this, socket] { verbose("received", socket->readAll()); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            socket->deleteLater();
            // Only the loss of the current client may stop the sending.
            if (m_client != socket)
                return;
            m_client = nullptr;
            m_sendTimer.stop();
            say(QStringLiteral("client gone"));
        });
        if (m_fail.endless) {
            startEndless(socket);
            continue;
        }
        // A stall outlasts the connection: a station that connects later is accepted but gets no
        // boxes.
        if (m_stalled || m_fail.stallAfter == 0) {
            m_stalled = true;
            say(QStringLiteral("stalled after %1 boxes").arg(m_sent));
            continue;
        }
        QPointer<QTcpSocket> guard(socket);
        QTimer::singleShot(m_options.delay, this, [this, guard] {
            // During the delay the socket may have gone or another may have taken its place.
            // tick() is called directly because the timer first fires after a full interval.
            if (guard && guard == m_client) {
                m_sendTimer.start();
                tick();
            }
        });
    }
}

// tick() stops the timer when it finds nothing to send, and this starts it again. With the timer
// running, the next tick picks up the line by itself.
void AplipackMode::typedLineReady() {
    if (m_client && !m_stalled && !m_sendTimer.isActive()) {
        m_sendTimer.start();
        tick();
    }
}

// Collects what is due into one segment and writes it with a single deliver(), so batched messages
// travel together. The stall, the close and the end are handled after the write, so what was
// collected still goes out.
void AplipackMode::tick() {
    if (!m_client || m_client->state() != QAbstractSocket::ConnectedState) {
        m_sendTimer.stop();
        return;
    }
    if (holdingSplit())
        return; // the timer comes back
    QByteArray segment;
    // The repeated box comes on top of the batch and counts neither in m_sent nor in
    // m_onConnection.
    if (m_resendPending) {
        // The station before may have gone before it kept the last box: it goes again first.
        m_resendPending = false;
        segment += wire(*m_lastSent);
        say(QStringLiteral("resent: %1").arg(*m_lastSent));
    }
    for (int i = 0; i < m_fail.batch; ++i) {
        if (m_fail.stallAfter > 0 && m_sent >= m_fail.stallAfter) {
            m_stalled = true;
            break;
        }
        const std::optional<QString> message = nextMessage();
        if (!message)
            break;
        segment += wire(*message);
        m_lastSent = *message;
        ++m_sent;
        ++m_onConnection;
        say(QStringLiteral("sent: %1").arg(*message));
        // Ends a batch early: close-after=2 with batch=3 sends two boxes and closes.
        if (m_fail.closeAfter > 0 && m_onConnection >= m_fail.closeAfter)
            break;
    }
    if (!segment.isEmpty())
        deliver(m_client, segment);
    if (m_stalled) {
        m_sendTimer.stop();
        say(QStringLiteral("stalled after %1 boxes").arg(m_sent));
        return;
    }
    if (m_fail.closeAfter > 0 && m_onConnection >= m_fail.closeAfter) {
        m_sendTimer.stop();
        say(QStringLiteral("closing after %1 boxes").arg(m_onConnection));
        QPointer<QTcpSocket> guard(m_client);
        // After a split's second piece has gone.
        QTimer::singleShot(m_fail.split ? m_options.splitGap + 50 : 0, this, [guard] {
            if (guard)
                guard->disconnectFromHost();
        });
        return;
    }
    // Nothing was ready. Either more input may come and typedLineReady() starts the timer again,
    // or the sources are used up and the mode can end.
    if (segment.isEmpty()) {
        m_sendTimer.stop();
        if (exhausted() && m_options.exitWhenDone)
            finish();
    }
}

void AplipackMode::finish() {
    if (!m_client || m_client->state() != QAbstractSocket::ConnectedState) {
        emit done();
        return;
    }
    // disconnectFromHost() first writes what is still queued, so waiting for the signal lets the
    // last box leave before the program may end.
    connect(m_client, &QTcpSocket::disconnected, this, &Mode::done);
    QTimer::singleShot(m_fail.split ? m_options.splitGap + 50 : 0, this, [this] {
        if (m_client)
            m_client->disconnectFromHost();
        else
            emit done();
    });
}

} // namespace linesim
