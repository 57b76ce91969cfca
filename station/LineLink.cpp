/*
 * Receives text messages from production-line equipment over TCP and hands them to a reading
 * thread. Socket bytes go through a framer, are decoded and trimmed, and wait in a bounded queue
 * guarded by a mutex. Sockets, timers and framers belong to the link's own thread, which runs
 * setUp, then an event loop, then tearDown. Replies travel the other way, posted from the caller's
 * thread to that loop. One link listens and tells its connections apart by id; the other dials out
 * and retries after a loss.
 */
#include "LineLink.h"

#include "DeviceTexts.h"
#include "module/Telemetry.h"

#include <QHostInfo>
#include <QMutexLocker>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <map>
#include <memory>
#include <vector>

namespace {

// Bytes pending without a boundary become one message after this quiet time.
constexpr int kIdleGapMs = 300;

} // namespace

// A full queue refuses the new message instead of blocking, so the link's thread is not held up by
// a slow reader and the older messages keep their place.
bool LineMessages::push(const QString &message, quint64 origem) {
    QMutexLocker lock(&m_mutex);
    if (int(m_queue.size()) >= Capacity)
        return false;
    m_queue.emplace_back(message, origem);
    m_changed.wakeAll();
    return true;
}

std::optional<QString> LineMessages::wait(const std::atomic<bool> &stop, quint64 *origem, int timeoutMs) {
    QMutexLocker lock(&m_mutex);
    // The deadline is fixed once, before the loop, so a wake that brings no message does not
    // extend the total wait. A timeout of 0 makes this a poll.
    QDeadlineTimer deadline =
        timeoutMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(timeoutMs);
    while (m_queue.empty() && !stop.load())
        if (!m_changed.wait(&m_mutex, deadline))
            break;
    // A stop wins over queued messages: they stay in the queue and nullopt is returned.
    if (stop.load() || m_queue.empty())
        return std::nullopt;
    // Moved out before pop_front, which destroys the element.
    auto [m, de] = std::move(m_queue.front());
    m_queue.pop_front();
    if (origem)
        *origem = de;
    return m;
}

// Set the stop flag before calling this. Taking the mutex keeps the wake from falling between a
// waiter's test of the flag and its sleep, where it would be lost.
void LineMessages::wake() {
    QMutexLocker lock(&m_mutex);
    m_changed.wakeAll();
}

int LineMessages::size() const {
    QMutexLocker lock(&m_mutex);
    return int(m_queue.size());
}

// The buffer outlives the call, so a message split over several packets is joined. In a CR LF pair
// the LF finds the buffer empty and yields no second message.
QList<QByteArray> LineFramer::feed(const QByteArray &bytes) {
    QList<QByteArray> out;
    for (char c : bytes) {
        if (c == '\r' || c == '\n') {
            if (!m_buffer.isEmpty())
                out << m_buffer;
            m_buffer.clear();
            m_discarding = false;
            continue;
        }
        if (m_discarding)
            continue;
        // Tested before the byte is added: 1024 bytes followed by CR pass whole, while a 1025th
        // byte sends out the first 1024 and is itself dropped with the rest.
        if (m_buffer.size() >= MaximumMessage) {
            // Deliver what fits (it will be refused as malformed) and drop the rest of this run.
            out << m_buffer;
            m_buffer.clear();
            m_discarding = true;
            continue;
        }
        m_buffer += c;
    }
    return out;
}

// Also ends a discard in progress, so the next byte starts a new message.
QByteArray LineFramer::flush() {
    QByteArray m = m_buffer;
    m_buffer.clear();
    m_discarding = false;
    return m;
}

// ---------------------------------------------------------------- LineLink

class LineLink::Thread : public QThread {
public:
    explicit Thread(LineLink *link) : m_link(link) {}
    bool ok = false;
    QString error;
    // Guards the start handshake (ok, error, started) and afterwards m_context, which reply()
    // reads from other threads.
    QMutex mutex;
    QWaitCondition ready;
    bool started = false;

protected:
    void run() override {
        // Created inside run(), so it belongs to this thread and calls queued to it execute in
        // exec() below.
        QObject context;
        {
            QMutexLocker lock(&mutex);
            m_link->m_context = &context;
            ok = m_link->setUp(&error);
            started = true;
            ready.wakeAll();
        }
        if (ok)
            exec();
        // Runs on this thread because the sockets were created here, and also after a failed
        // setUp, so tearDown must cope with a partly built state.
        m_link->tearDown();
        QMutexLocker lock(&mutex);
        // Cleared under the lock before the context is destroyed at the end of run(), so reply()
        // sees either a live object or null.
        m_link->m_context = nullptr;
    }

private:
    LineLink *m_link;
};

LineLink::~LineLink() {
    stop();
}

// Blocks until setUp has finished on the new thread, host lookups included. Calling it on a
// running link changes nothing and returns true.
bool LineLink::start(QString *error) {
    if (m_thread)
        return true;
    auto *t = new Thread(this);
    t->setObjectName(QStringLiteral("LineLink"));
    m_thread = t;
    t->start();
    QMutexLocker lock(&t->mutex);
    while (!t->started)
        t->ready.wait(&t->mutex);
    if (!t->ok) {
        if (error)
            *error = t->error;
        // run() needs this mutex to clear m_context, so waiting for the thread with it held would
        // deadlock.
        lock.unlock();
        t->wait();
        delete t;
        m_thread = nullptr;
        return false;
    }
    return true;
}

// Returns only after tearDown has run and the thread has ended. Messages already queued remain
// readable.
void LineLink::stop() {
    if (!m_thread)
        return;
    m_thread->quit();
    m_thread->wait();
    delete m_thread;
    m_thread = nullptr;
}

void LineLink::reply(const QString &text, quint64 origem) {
    auto *t = static_cast<Thread *>(m_thread);
    if (!t)
        return;
    QMutexLocker lock(&t->mutex);
    if (!m_context)
        return;
    const QByteArray bytes = encodeCp1252(text) + "\r\n";
    // Queued so that the write happens on the thread that owns the sockets; the bytes are captured
    // by value because the caller has moved on by then.
    QMetaObject::invokeMethod(
        m_context, [this, bytes, origem] { sendTo(bytes, origem); }, Qt::QueuedConnection);
}

void LineLink::received(LineFramer &framer, const QByteArray &bytes, quint64 origem) {
    for (const QByteArray &m : framer.feed(bytes))
        deliver(m, origem);
}

void LineLink::deliver(const QByteArray &message, quint64 origem) {
    // Taken as the reader's and scale's packets are: without the framing around it (a message of
    // blanks alone goes on as an empty one, which the cycle passes over).
    const QString text = trimDeviceText(decodeCp1252(message));
    Telemetry::seenWell(Telemetry::Peer::Line);
    // The message is marked as a sign of life even if the full queue then drops it; the monitor
    // text is what remains of it.
    if (!m_messages.push(text, origem))
        emit monitor(QStringLiteral("Mensagem da linha descartada (fila cheia): ") + text);
}

// ---------------------------------------------------------------- Torfresma

namespace {

// A server listening on both protocols can report an IPv4 peer in its IPv6-mapped form. Reducing
// both sides to plain IPv4 lets them compare equal.
QHostAddress normalised(const QHostAddress &a) {
    bool v4 = false;
    const quint32 ip = a.toIPv4Address(&v4);
    return v4 ? QHostAddress(ip) : a;
}

// Who may connect on one port: any peer, or the addresses of its lines' hosts.
struct Allowed {
    bool any = false;
    QList<QHostAddress> addresses;
    bool admits(const QHostAddress &peer) const { return any || addresses.contains(normalised(peer)); }
};

} // namespace

struct TorfresmaLink::State {
    struct Conn {
        QPointer<QTcpSocket> socket;
        quint64 id = 0;
        LineFramer framer;
        std::unique_ptr<QTimer> idle;
    };
    std::vector<std::unique_ptr<QTcpServer>> servers;
    std::map<QTcpSocket *, std::unique_ptr<Conn>> conns;
    // The map is sorted by pointer value, so arrival order has to be kept separately for replies
    // with origin 0.
    QList<QPointer<QTcpSocket>> order; // first connection first
    // Incremented before use, so the first connection gets 1 and 0 stays free to mean the first
    // connected one. Ids are not reused while the link runs, so a late reply cannot reach a newer
    // connection.
    quint64 nextId = 0;
};

// The port is read from m_lines because the argument has already been moved from; this relies on
// m_lines being declared before m_port.
TorfresmaLink::TorfresmaLink(QList<LineEndpoint> lines)
    : m_lines(std::move(lines)), m_port(m_lines.isEmpty() ? 0 : m_lines.first().port) {
    for (LineEndpoint &l : m_lines)
        l.host = l.host.trimmed();
}

TorfresmaLink::TorfresmaLink(quint16 port, const QString &host)
    : TorfresmaLink(QList<LineEndpoint>{LineEndpoint{host, port}}) {}

bool TorfresmaLink::peerAllowed(const QHostAddress &peer, const QString &host) {
    const QString h = host.trimmed();
    if (h.isEmpty())
        return true;
    const QHostAddress wanted(h);
    return !wanted.isNull() && normalised(peer) == normalised(wanted);
}

QString TorfresmaLink::hostsWarning() const {
    QMutexLocker lock(&m_warningMutex);
    return m_warning;
}

bool TorfresmaLink::setUp(QString *error) {
    m_state = new State;
    State *st = m_state;
    // The peers of each port: resolved once, here, so that a host may be named.
    std::map<quint16, Allowed> byPort;
    QStringList unresolved;
    for (const LineEndpoint &l : std::as_const(m_lines)) {
        // Lines that share a port share one entry and one server, so a single line with an empty
        // host opens that port to any peer.
        Allowed &a = byPort[l.port];
        if (l.host.isEmpty()) {
            a.any = true;
            continue;
        }
        const QHostAddress literal(l.host);
        if (!literal.isNull()) {
            a.addresses << normalised(literal);
            continue;
        }
        const QHostInfo info = QHostInfo::fromName(l.host);
        if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) {
            if (!unresolved.contains(l.host))
                unresolved << l.host;
            // The port still listens without this host; if no other line adds an address to it,
            // every peer there is refused.
            continue;
        }
        for (const QHostAddress &e : info.addresses())
            a.addresses << normalised(e);
    }
    if (!unresolved.isEmpty()) {
        const QString warning =
            QStringLiteral("Host da linha não encontrado: ") + unresolved.join(QStringLiteral(", "));
        {
            QMutexLocker lock(&m_warningMutex);
            m_warning = warning;
        }
        emit monitor(warning);
        emit status(warning);
        Telemetry::seenFailing(Telemetry::Peer::Line, warning);
    }
    for (const auto &[porta, allowed] : byPort) {
        auto server = std::make_unique<QTcpServer>();
        if (!server->listen(QHostAddress::Any, porta)) {
            *error = server->errorString();
            // Servers already listening are released by tearDown, which runs after this failure
            // too.
            return false;
        }
        if (porta == m_lines.first().port)
            m_port.store(server->serverPort());
        QTcpServer *srv = server.get();
        // The allowed peers are copied into the handler because byPort ends with setUp.
        QObject::connect(srv, &QTcpServer::newConnection, srv, [this, st, srv, allowed = allowed] {
            while (QTcpSocket *s = srv->nextPendingConnection()) {
                if (!allowed.admits(s->peerAddress())) {
                    const QString t = QStringLiteral("Conexão recusada de ") + s->peerAddress().toString() +
                                      QStringLiteral(": não é o host de uma linha atendida");
                    emit monitor(t);
                    emit status(t);
                    s->abort();
                    s->deleteLater();
                    continue;
                }
                emit monitor(QStringLiteral("Linha conectada: ") + s->peerAddress().toString());
                Telemetry::lineConnected();
                Telemetry::seenWell(Telemetry::Peer::Line);
                auto conn = std::make_unique<State::Conn>();
                conn->socket = s;
                conn->id = ++st->nextId;
                conn->idle = std::make_unique<QTimer>();
                conn->idle->setSingleShot(true);
                conn->idle->setInterval(kIdleGapMs);
                // The pointer stays valid when the unique_ptr moves into the map below, as only
                // the ownership moves. The handlers use it until the entry is erased.
                State::Conn *c = conn.get();
                QObject::connect(c->idle.get(), &QTimer::timeout, s, [this, c] {
                    const QByteArray m = c->framer.flush();
                    if (!m.isEmpty())
                        deliver(m, c->id);
                });
                QObject::connect(s, &QTcpSocket::readyRead, s, [this, c, s] {
                    received(c->framer, s->readAll(), c->id);
                    // Starting a running timer restarts it, so the 300 ms count from the latest
                    // bytes and not from the first.
                    if (c->framer.pending())
                        c->idle->start();
                    else
                        c->idle->stop();
                });
                QObject::connect(s, &QTcpSocket::disconnected, s, [this, st, s] {
                    emit monitor(QStringLiteral("Linha desconectada"));
                    st->order.removeAll(s);
                    st->conns.erase(s);
                    if (st->conns.empty())
                        Telemetry::seenFailing(Telemetry::Peer::Line, QStringLiteral("Linha desconectada"));
                    // Deleted later because the socket is still emitting the signal being handled
                    // here.
                    s->deleteLater();
                });
                st->conns.emplace(s, std::move(conn));
                st->order << s;
            }
        });
        st->servers.push_back(std::move(server));
    }
    return true;
}

void TorfresmaLink::tearDown() {
    if (!m_state)
        return;
    for (auto &c : m_state->conns) {
        if (c.second->socket) {
            // Handlers are detached first; otherwise abort() could run the disconnected handler,
            // which erases from the map this loop is walking.
            c.second->socket->disconnect();
            c.second->socket->abort();
            delete c.second->socket.data();
        }
    }
    m_state->conns.clear();
    for (auto &server : m_state->servers)
        server->close();
    delete m_state;
    m_state = nullptr;
}

void TorfresmaLink::send(const QByteArray &bytes) {
    sendTo(bytes, 0);
}

// With origin 0 the oldest connected socket gets the bytes. With origin 2 only the connection
// whose id is 2 does, and if it has gone nothing is sent.
void TorfresmaLink::sendTo(const QByteArray &bytes, quint64 origem) {
    if (!m_state)
        return;
    for (const auto &s : std::as_const(m_state->order)) {
        if (!s || s->state() != QAbstractSocket::ConnectedState)
            continue;
        if (origem != 0) {
            const auto it = m_state->conns.find(s.data());
            if (it == m_state->conns.end() || it->second->id != origem)
                continue;
        }
        s->write(bytes);
        return;
    }
}

// ---------------------------------------------------------------- Aplipack

struct AplipackLink::State {
    QTcpSocket socket;
    LineFramer framer;
    QTimer retry;
    QTimer idle;
    // Set from the first failure until the next successful connection, so an outage is reported
    // once and not at each retry.
    bool lost = false;
};

AplipackLink::AplipackLink(const QString &host, quint16 port) : m_host(host.trimmed()), m_port(port) {}

// Always succeeds: connecting is asynchronous, so an unreachable line leads to retries and not to
// a failed start.
bool AplipackLink::setUp(QString *) {
    m_state = new State;
    State *st = m_state;
    st->retry.setSingleShot(true);
    st->retry.setInterval(RetryMs);
    st->idle.setSingleShot(true);
    st->idle.setInterval(kIdleGapMs);
    auto connectNow = [this, st] {
        st->socket.abort();
        // Drops bytes left from the previous connection, so half a message is not joined to the
        // first one of the new connection.
        st->framer.flush();
        st->socket.connectToHost(m_host, m_port);
    };
    QObject::connect(&st->retry, &QTimer::timeout, &st->socket, connectNow);
    QObject::connect(&st->socket, &QTcpSocket::connected, &st->socket, [this, st] {
        st->lost = false;
        Telemetry::lineConnected();
        Telemetry::seenWell(Telemetry::Peer::Line);
        emit status(QStringLiteral("ERP Disponível - Aguardando Retorno Server Aplipack..."));
        emit monitor(QStringLiteral("Conectado à linha ") + m_host + QLatin1Char(':') +
                     QString::number(m_port));
    });
    auto lost = [this, st] {
        // One loss can raise both errorOccurred and disconnected; a running retry timer shows it
        // has already been handled.
        if (st->retry.isActive())
            return;
        if (!st->lost) {
            st->lost = true;
            const QString t =
                QStringLiteral("Conexão com a linha Aplipack perdida: ") + st->socket.errorString();
            emit status(t);
            emit monitor(t);
            Telemetry::seenFailing(Telemetry::Peer::Line, t);
        }
        st->retry.start();
    };
    QObject::connect(&st->socket, &QTcpSocket::disconnected, &st->socket, lost);
    QObject::connect(&st->socket, &QAbstractSocket::errorOccurred, &st->socket, lost);
    QObject::connect(&st->socket, &QTcpSocket::readyRead, &st->socket, [this, st] {
        received(st->framer, st->socket.readAll());
        if (st->framer.pending())
            st->idle.start();
        else
            st->idle.stop();
    });
    QObject::connect(&st->idle, &QTimer::timeout, &st->socket, [this, st] {
        const QByteArray m = st->framer.flush();
        if (!m.isEmpty())
            deliver(m);
    });
    // Called last, once the handlers are in place to see the outcome.
    connectNow();
    return true;
}

void AplipackLink::tearDown() {
    if (!m_state)
        return;
    // Detached before the abort, so that closing on purpose neither reports a loss nor starts the
    // retry timer again.
    m_state->socket.disconnect();
    m_state->retry.stop();
    m_state->socket.abort();
    delete m_state;
    m_state = nullptr;
}
