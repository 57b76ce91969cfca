/*
 * Passes each message to the sink in use, or to a built-in recording sink while none is set. The
 * free functions all go through sink(), so a change by set() takes effect from the next call.
 */
#include "Messages.h"

#include <QDebug>
#include <atomic>

namespace {
RecordingMessageSink &fallbackSink() {
    // Built on first use, which C++ makes thread-safe.
    static RecordingMessageSink sink;
    return sink;
}
std::atomic<MessageSink *> current{nullptr};
} // namespace

void RecordingMessageSink::show(const Message &message) {
    {
        // Held for the append only, not while printing.
        QMutexLocker lock(&m_mutex);
        m_messages.append(message);
    }
    qInfo().noquote() << QStringLiteral("[mensagem] %1: %2").arg(message.title, message.text);
}

QList<Message> RecordingMessageSink::messages() const {
    QMutexLocker lock(&m_mutex);
    // A copy, so the caller can walk it while other threads add messages.
    return m_messages;
}

QStringList RecordingMessageSink::texts() const {
    QMutexLocker lock(&m_mutex);
    QStringList out;
    for (const Message &m : m_messages)
        out << m.text;
    return out;
}

void RecordingMessageSink::clear() {
    QMutexLocker lock(&m_mutex);
    m_messages.clear();
}

void Messages::set(MessageSink *sink) {
    current.store(sink);
}

bool Messages::isSet() {
    return current.load() != nullptr;
}

MessageSink &Messages::sink() {
    // Loaded once, so a set(nullptr) between test and use cannot yield a null reference.
    MessageSink *s = current.load();
    return s ? *s : fallbackSink();
}

void Messages::show(MessageKind kind, const QString &title, const QString &text, int fontSize) {
    sink().show(Message{kind, title, text, fontSize});
}

void Messages::warning(const QString &text) {
    show(MessageKind::Warning, QStringLiteral(".:: Advertência ::."), text);
}

void Messages::dismissWaiting() {
    sink().dismissWaiting();
}

int Messages::waitingCount() {
    return sink().waitingCount();
}
