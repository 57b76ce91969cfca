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

    // False when the queue is full: the message was not kept.
    bool push(const QString &message);
    // The oldest message; nullopt when `stop` was set (woken by wake()).
    std::optional<QString> wait(const std::atomic<bool> &stop);
    void wake();
    int size() const;

private:
    mutable QMutex m_mutex;
    QWaitCondition m_changed;
    std::deque<QString> m_queue;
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
    // Starts the link's thread; false with `erro` set when it could not (port in use...).
    bool start(QString *erro);
    // Disconnects and joins the link's thread.
    void stop();
    // Sends a reply to the line (Torfresma); from any thread. Nothing when no line is connected.
    void reply(const QString &text);
    LineMessages &messages() { return m_messages; }
    // Wakes every wait of the reading thread on this link, so that it sees a stop at once.
    virtual void wake() { m_messages.wake(); }

signals:
    void status(const QString &text);
    void monitor(const QString &text);

protected:
    LineLink() = default;
    // Runs on the link's thread: sets up the sockets; false with `erro` on failure.
    virtual bool setUp(QString *erro) = 0;
    virtual void tearDown() = 0;
    virtual void send(const QByteArray &bytes) = 0;
    // Frames `bytes` of one connection and queues each message.
    void received(LineFramer &framer, const QByteArray &bytes);
    void deliver(const QByteArray &message);

private:
    class Thread;
    LineMessages m_messages;
    QThread *m_thread = nullptr;
    QObject *m_context = nullptr; // lives on the link's thread
};

// Torfresma: the line connects to the station's server; replies go to the first connection.
class TorfresmaLink : public LineLink {
    Q_OBJECT
public:
    // `host` empty: any peer; else only that address (IPv4-mapped IPv6 counts as IPv4).
    TorfresmaLink(quint16 port, const QString &host);
    quint16 port() const { return m_port.load(); }
    // Whether `peer` may connect when the line names `host`.
    static bool peerAllowed(const QHostAddress &peer, const QString &host);

protected:
    bool setUp(QString *erro) override;
    void tearDown() override;
    void send(const QByteArray &bytes) override;

private:
    struct State;
    std::atomic<quint16> m_port;
    QString m_host;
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
    bool setUp(QString *erro) override;
    void tearDown() override;
    void send(const QByteArray &) override {}

private:
    struct State;
    QString m_host;
    quint16 m_port;
    State *m_state = nullptr;
};
