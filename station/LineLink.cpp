#include "LineLink.h"

#include <QMutexLocker>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <map>
#include <memory>

namespace {

// Bytes pending without a boundary become one message after this quiet time.
constexpr int kIdleGapMs = 300;

} // namespace

bool LineMessages::push(const QString &message) {
    QMutexLocker lock(&m_mutex);
    if (int(m_queue.size()) >= Capacity)
        return false;
    m_queue.push_back(message);
    m_changed.wakeAll();
    return true;
}

std::optional<QString> LineMessages::wait(const std::atomic<bool> &stop) {
    QMutexLocker lock(&m_mutex);
    while (m_queue.empty() && !stop.load())
        m_changed.wait(&m_mutex);
    if (stop.load())
        return std::nullopt;
    QString m = m_queue.front();
    m_queue.pop_front();
    return m;
}

void LineMessages::wake() {
    QMutexLocker lock(&m_mutex);
    m_changed.wakeAll();
}

int LineMessages::size() const {
    QMutexLocker lock(&m_mutex);
    return int(m_queue.size());
}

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
    QString erro;
    QMutex mutex;
    QWaitCondition ready;
    bool started = false;

protected:
    void run() override {
        QObject context;
        {
            QMutexLocker lock(&mutex);
            m_link->m_context = &context;
            ok = m_link->setUp(&erro);
            started = true;
            ready.wakeAll();
        }
        if (ok)
            exec();
        m_link->tearDown();
        QMutexLocker lock(&mutex);
        m_link->m_context = nullptr;
    }

private:
    LineLink *m_link;
};

LineLink::~LineLink() {
    stop();
}

bool LineLink::start(QString *erro) {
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
        if (erro)
            *erro = t->erro;
        lock.unlock();
        t->wait();
        delete t;
        m_thread = nullptr;
        return false;
    }
    return true;
}

void LineLink::stop() {
    if (!m_thread)
        return;
    m_thread->quit();
    m_thread->wait();
    delete m_thread;
    m_thread = nullptr;
}

void LineLink::reply(const QString &text) {
    auto *t = static_cast<Thread *>(m_thread);
    if (!t)
        return;
    QMutexLocker lock(&t->mutex);
    if (!m_context)
        return;
    const QByteArray bytes = encodeCp1252(text) + "\r\n";
    QMetaObject::invokeMethod(
        m_context, [this, bytes] { send(bytes); }, Qt::QueuedConnection);
}

void LineLink::received(LineFramer &framer, const QByteArray &bytes) {
    for (const QByteArray &m : framer.feed(bytes))
        deliver(m);
}

void LineLink::deliver(const QByteArray &message) {
    const QString text = decodeCp1252(message);
    if (!m_messages.push(text))
        emit monitor(QStringLiteral("Mensagem da linha descartada (fila cheia): ") + text);
}

// ---------------------------------------------------------------- Torfresma

struct TorfresmaLink::State {
    QTcpServer server;
    struct Conn {
        QPointer<QTcpSocket> socket;
        LineFramer framer;
        std::unique_ptr<QTimer> idle;
    };
    std::map<QTcpSocket *, std::unique_ptr<Conn>> conns;
    QList<QPointer<QTcpSocket>> order; // first connection first
};

TorfresmaLink::TorfresmaLink(quint16 port, const QString &host) : m_port(port), m_host(host.trimmed()) {}

bool TorfresmaLink::peerAllowed(const QHostAddress &peer, const QString &host) {
    const QString h = host.trimmed();
    if (h.isEmpty())
        return true;
    bool v4 = false;
    const quint32 ip = peer.toIPv4Address(&v4);
    const QHostAddress p = v4 ? QHostAddress(ip) : peer;
    QHostAddress wanted(h);
    bool wv4 = false;
    const quint32 wip = wanted.toIPv4Address(&wv4);
    if (wv4)
        wanted = QHostAddress(wip);
    return !wanted.isNull() && p == wanted;
}

bool TorfresmaLink::setUp(QString *erro) {
    m_state = new State;
    State *st = m_state;
    if (!st->server.listen(QHostAddress::Any, m_port.load())) {
        *erro = st->server.errorString();
        return false;
    }
    m_port.store(st->server.serverPort());
    QObject::connect(&st->server, &QTcpServer::newConnection, &st->server, [this, st] {
        while (QTcpSocket *s = st->server.nextPendingConnection()) {
            if (!peerAllowed(s->peerAddress(), m_host)) {
                emit monitor(QStringLiteral("Conexão recusada de ") + s->peerAddress().toString());
                s->abort();
                s->deleteLater();
                continue;
            }
            emit monitor(QStringLiteral("Linha conectada: ") + s->peerAddress().toString());
            auto conn = std::make_unique<State::Conn>();
            conn->socket = s;
            conn->idle = std::make_unique<QTimer>();
            conn->idle->setSingleShot(true);
            conn->idle->setInterval(kIdleGapMs);
            State::Conn *c = conn.get();
            QObject::connect(c->idle.get(), &QTimer::timeout, s, [this, c] {
                const QByteArray m = c->framer.flush();
                if (!m.isEmpty())
                    deliver(m);
            });
            QObject::connect(s, &QTcpSocket::readyRead, s, [this, c, s] {
                received(c->framer, s->readAll());
                if (c->framer.pending())
                    c->idle->start();
                else
                    c->idle->stop();
            });
            QObject::connect(s, &QTcpSocket::disconnected, s, [this, st, s] {
                emit monitor(QStringLiteral("Linha desconectada"));
                st->order.removeAll(s);
                st->conns.erase(s);
                s->deleteLater();
            });
            st->conns.emplace(s, std::move(conn));
            st->order << s;
        }
    });
    return true;
}

void TorfresmaLink::tearDown() {
    if (!m_state)
        return;
    for (auto &c : m_state->conns) {
        if (c.second->socket) {
            c.second->socket->disconnect();
            c.second->socket->abort();
            delete c.second->socket.data();
        }
    }
    m_state->conns.clear();
    m_state->server.close();
    delete m_state;
    m_state = nullptr;
}

void TorfresmaLink::send(const QByteArray &bytes) {
    if (!m_state)
        return;
    for (const auto &s : std::as_const(m_state->order)) {
        if (s && s->state() == QAbstractSocket::ConnectedState) {
            s->write(bytes);
            return;
        }
    }
}

// ---------------------------------------------------------------- Aplipack

struct AplipackLink::State {
    QTcpSocket socket;
    LineFramer framer;
    QTimer retry;
    QTimer idle;
    bool lost = false;
};

AplipackLink::AplipackLink(const QString &host, quint16 port) : m_host(host.trimmed()), m_port(port) {}

bool AplipackLink::setUp(QString *) {
    m_state = new State;
    State *st = m_state;
    st->retry.setSingleShot(true);
    st->retry.setInterval(RetryMs);
    st->idle.setSingleShot(true);
    st->idle.setInterval(kIdleGapMs);
    auto connectNow = [this, st] {
        st->socket.abort();
        st->framer.flush();
        st->socket.connectToHost(m_host, m_port);
    };
    QObject::connect(&st->retry, &QTimer::timeout, &st->socket, connectNow);
    QObject::connect(&st->socket, &QTcpSocket::connected, &st->socket, [this, st] {
        st->lost = false;
        emit status(QStringLiteral("ERP Disponível - Aguardando Retorno Server Aplipack..."));
        emit monitor(QStringLiteral("Conectado à linha ") + m_host + QLatin1Char(':') +
                     QString::number(m_port));
    });
    auto perdida = [this, st] {
        if (st->retry.isActive())
            return;
        if (!st->lost) {
            st->lost = true;
            const QString t =
                QStringLiteral("Conexão com a linha Aplipack perdida: ") + st->socket.errorString();
            emit status(t);
            emit monitor(t);
        }
        st->retry.start();
    };
    QObject::connect(&st->socket, &QTcpSocket::disconnected, &st->socket, perdida);
    QObject::connect(&st->socket, &QAbstractSocket::errorOccurred, &st->socket, perdida);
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
    connectNow();
    return true;
}

void AplipackLink::tearDown() {
    if (!m_state)
        return;
    m_state->socket.disconnect();
    m_state->retry.stop();
    m_state->socket.abort();
    delete m_state;
    m_state = nullptr;
}
