#pragma once

#include "DemoBoxes.h"
#include "Mode.h"

#include <QByteArray>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <optional>

namespace linesim {

class StdinLines;

// The ways a simulated line misbehaves, from the --fail switches.
struct LineFailures {
    int stallAfter = -1;  // go silent after N boxes, connection kept open
    int closeAfter = -1;  // close the connection after N boxes on it
    int garbleEvery = 0;  // every Nth box carries bad bytes
    bool noReply = false; // Torfresma: do not wait for the station's reply
    int refuse = 0;       // Aplipack: connections to refuse; -1 all
    bool split = false;   // each message in two TCP segments
    bool noTerminator = false;
    bool endless = false; // bytes without a message boundary, without end
    int batch = 1;        // Aplipack: messages per TCP segment

    // False with `error` for a switch that is unknown or not for this mode.
    bool parse(const QStringList &switches, bool torfresma, QString &error);
};

// What both line modes share: the messages to send (texts, script, generated boxes, typed
// lines) and how a message goes on the wire.
class LineMode : public Mode {
    Q_OBJECT
public:
    LineMode(DemoBoxes::Line line, const Options &options);

protected:
    bool prepare(QString &error);
    // The next message, if one is ready.
    std::optional<QString> nextMessage();
    // Nothing more will ever be ready.
    bool exhausted() const;
    QByteArray wire(const QString &message);
    // Sends on `socket`, in two segments when asked to.
    void deliver(QTcpSocket *socket, const QByteArray &bytes);
    void startEndless(QTcpSocket *socket);
    // The second piece of a split message is still to go: nothing else may go before it.
    bool holdingSplit() const { return m_holdingSplit; }
    // Called when a typed line is waiting.
    virtual void typedLineReady() = 0;
    void verbose(const char *what, const QByteArray &bytes) const;

    Options m_options;
    LineFailures m_fail;
    DemoBoxes::Line m_line;

private:
    QStringList m_texts;
    qsizetype m_textIndex = 0;
    qint64 m_generated = 0;
    std::optional<DemoBoxes> m_boxes;
    QStringList m_typed;
    StdinLines *m_stdin = nullptr;
    bool m_stdinEnded = true;
    qint64 m_wired = 0;
    bool m_holdingSplit = false;
};

// A Torfresma line: connects to the station's line server, sends a box, waits for the reply.
class TorfresmaMode : public LineMode {
    Q_OBJECT
public:
    explicit TorfresmaMode(const Options &options);
    bool start(QString &error) override;

private:
    void typedLineReady() override;
    void connectToStation();
    void connected();
    void disconnected();
    void sendNext();
    void readReplies();
    void reply(const QByteArray &bytes);
    void replyMissing();
    // The box in wait got no reply; with --resend it is kept to go again.
    void leftUnanswered();
    void finish();

    QString m_host;
    quint16 m_port = 9101;
    QTcpSocket m_socket;
    QByteArray m_in;
    QTimer m_replyTimer;
    QTimer m_idleTimer;
    QTimer m_nextTimer;
    QTimer m_retryTimer;
    QString m_awaiting;
    std::optional<QString> m_unanswered; // --resend: goes again before the next box
    bool m_waiting = false;
    bool m_waitingForInput = false;
    bool m_stalled = false;
    bool m_finishing = false;
    bool m_everConnected = false;
    bool m_toldWaiting = false;
    int m_onConnection = 0;
    int m_sent = 0;
};

// An Aplipack line server: the station connects and receives one message per box.
class AplipackMode : public LineMode {
    Q_OBJECT
public:
    explicit AplipackMode(const Options &options);
    bool start(QString &error) override;

private:
    void typedLineReady() override;
    void accept();
    void tick();
    void finish();

    QTcpServer m_server;
    QPointer<QTcpSocket> m_client;
    QTimer m_sendTimer;
    int m_refused = 0;
    std::optional<QString> m_lastSent; // --resend-last: the last box that went out
    bool m_resendPending = false;      // the new connection gets m_lastSent first
    int m_onConnection = 0;
    int m_sent = 0;
    bool m_stalled = false;
};

} // namespace linesim
