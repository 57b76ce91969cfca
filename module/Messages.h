#pragma once

#include <QMutex>
#include <QString>
#include <QStringList>

// How a message looks; the widget sink picks the icon and window from it.
enum class MessageKind {
    Information,
    Warning, // ".:: Advertência ::." boxes of the device set-up, the clock check
    Error,
    Standard, // the standard message window of the label generator
};

struct Message {
    MessageKind kind = MessageKind::Information;
    QString title;
    QString text;
    int fontSize = 0; // 0: the window's default
};

// Every user-visible message goes through one sink. show() returns when the user has closed the
// message (the widget sink) or at once (the recording sink); it may be called from any thread.
class MessageSink {
public:
    virtual ~MessageSink() = default;
    virtual void show(const Message &message) = 0;
    // Closes every message another thread is waiting on and lets those show() calls return; a
    // stop must not wait for somebody at the screen. From the user-interface thread.
    virtual void dismissWaiting() {}
    // Messages open or about to open that somebody waits on.
    virtual int waitingCount() const { return 0; }
};

// Keeps every message and prints it on standard error: for tests and headless stations.
class RecordingMessageSink : public MessageSink {
public:
    void show(const Message &message) override;
    QList<Message> messages() const;
    QStringList texts() const;
    void clear();

private:
    mutable QMutex m_mutex;
    QList<Message> m_messages;
};

namespace Messages {
// The sink in use; a recording sink until set() is called. The caller keeps ownership.
void set(MessageSink *sink);
// Whether a sink other than the built-in recording one has been set.
bool isSet();
MessageSink &sink();
void show(MessageKind kind, const QString &title, const QString &text, int fontSize = 0);
void warning(const QString &text);
void dismissWaiting();
int waitingCount();
} // namespace Messages
