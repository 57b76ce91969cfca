#pragma once

#include "module/Cp1252.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QThread>
#include <QWaitCondition>
#include <atomic>
#include <deque>
#include <functional>
#include <optional>

// Line equipment speaks single-byte Windows-1252 both ways (module/Cp1252.h).

// Messages a line delivered, oldest first, until the reading thread takes them. The reading
// thread sleeps in wait() until one arrives or a stop is asked.
class LineMessages {
public:
    static constexpr int Capacity = 10000;

    // False when the queue is full: the message was not kept. `origem` names the connection it
    // came from (0: the link's only one).
    bool push(const QString &message, quint64 origem = 0);
    // The oldest message and, in `origem`, its connection; nullopt when `stop` was set (woken by
    // wake()) or, with a `timeoutMs` of 0 or more, when none came within it.
    std::optional<QString> wait(const std::atomic<bool> &stop, quint64 *origem = nullptr, int timeoutMs = -1);
    void wake();
    int size() const;

private:
    mutable QMutex m_mutex;
    QWaitCondition m_changed;
    std::deque<std::pair<QString, quint64>> m_queue;
};

// Cuts a TCP byte stream into messages: CR and/or LF end one; bytes left pending after an idle
// gap are one message too (flush); a message never grows past MaximumMessage bytes: what
// exceeds it up to the next boundary is dropped, so an endless peer cannot grow memory.
class LineFramer {
public:
    static constexpr int MaximumMessage = 1024;
    QList<QByteArray> feed(const QByteArray &bytes);
    QByteArray flush();
    bool pending() const { return !m_buffer.isEmpty(); }

private:
    QByteArray m_buffer;
    bool m_discarding = false;
};

// The network link to one line, run on a thread of its own; messages land in messages().
class LineLink : public QObject {
    Q_OBJECT
public:
    ~LineLink() override;
    // Starts the link's thread; false with `error` set when it could not (port in use...).
    bool start(QString *error);
    // Disconnects and joins the link's thread.
    void stop();
    // Sends a reply to the line (Torfresma), to the connection `origem` of a message (0: the
    // first); from any thread. Nothing when that connection is gone.
    void reply(const QString &text, quint64 origem = 0);
    LineMessages &messages() { return m_messages; }
    // Wakes every wait of the reading thread on this link, so that it sees a stop at once.
    virtual void wake() { m_messages.wake(); }

signals:
    void status(const QString &text);
    void monitor(const QString &text);

protected:
    LineLink() = default;
    // Runs on the link's thread: sets up the sockets; false with `error` on failure.
    virtual bool setUp(QString *error) = 0;
    virtual void tearDown() = 0;
    // Only a line that is answered (Torfresma) sends; the others drop the replies.
    virtual void send(const QByteArray &) {}
    virtual void sendTo(const QByteArray &bytes, quint64 origem) {
        Q_UNUSED(origem);
        send(bytes);
    }
    // Frames `bytes` of one connection and queues each message.
    void received(LineFramer &framer, const QByteArray &bytes, quint64 origem = 0);
    void deliver(const QByteArray &message, quint64 origem = 0);

private:
    class Thread;
    LineMessages m_messages;
    QThread *m_thread = nullptr;
    QObject *m_context = nullptr; // lives on the link's thread
};

// Where a line meets the station: Torfresma listens on the port and takes the peer from the host
// (empty: any peer); Aplipack connects to host:port.
struct LineEndpoint {
    QString host;
    quint16 port = 0;
};

// Torfresma: each line's equipment connects to the station's server on its line's port, from its
// line's host; replies go to the connection the message came from.
class TorfresmaLink : public LineLink {
    Q_OBJECT
public:
    // The lines served; host names are resolved when the link starts.
    explicit TorfresmaLink(QList<LineEndpoint> lines);
    TorfresmaLink(quint16 port, const QString &host);
    // The first line's port once it listens.
    quint16 port() const { return m_port.load(); }
    // Whether `peer` may connect when the line names `host` (an address; a name never matches).
    static bool peerAllowed(const QHostAddress &peer, const QString &host);
    // The hosts that did not resolve when the link started, and the status text that says so
    // (empty when every host resolved); from any thread.
    QString hostsWarning() const;

protected:
    bool setUp(QString *error) override;
    void tearDown() override;
    void send(const QByteArray &bytes) override;
    void sendTo(const QByteArray &bytes, quint64 origem) override;

private:
    struct State;
    QList<LineEndpoint> m_lines;
    std::atomic<quint16> m_port;
    mutable QMutex m_warningMutex;
    QString m_warning;
    State *m_state = nullptr;
};

// Aplipack: the station connects to the line's server, sends nothing, and reconnects every
// RetryMs while the line is gone.
class AplipackLink : public LineLink {
    Q_OBJECT
public:
    static constexpr int RetryMs = 3000;
    AplipackLink(const QString &host, quint16 port);

protected:
    bool setUp(QString *error) override;
    void tearDown() override;

private:
    struct State;
    QString m_host;
    quint16 m_port;
    State *m_state = nullptr;
};
