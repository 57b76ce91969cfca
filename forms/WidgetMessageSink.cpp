/*
 * Shows messages in modal windows on the thread the sink belongs to. A call from that thread opens
 * the window directly; a call from another thread records a Waiting entry, queues present() and
 * sleeps until the entry is done. Closing the window or dismissWaiting() marks it done, and the
 * woken thread removes its own entry.
 */
#include "WidgetMessageSink.h"

#include "forms/U_MensagemPadrao.h"

#include <QMessageBox>
#include <QPointer>
#include <QThread>
#include <algorithm>
#include <condition_variable>

// A message another thread waits on: released when its window closes or when it is dismissed.
struct WidgetMessageSink::Waiting {
    std::condition_variable released;
    bool done = false;        // under the sink's mutex
    // Becomes null when the dialog is destroyed, so a late dismissal finds nothing to reject.
    QPointer<QDialog> dialog; // user-interface thread only
};

WidgetMessageSink::WidgetMessageSink(QObject *parent) : QObject(parent) {}

WidgetMessageSink::~WidgetMessageSink() {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto &w : m_waiting) {
        w->done = true;
        w->released.notify_all();
    }
}

void WidgetMessageSink::show(const Message &message) {
    // Waiting here on the sink's own thread would hang, as that thread has to run the queued call.
    if (QThread::currentThread() == thread()) {
        present(message, nullptr);
        return;
    }
    // Shared, because after a dismissal show() can return before the queued call runs and looks at
    // the entry.
    auto waiting = std::make_shared<Waiting>();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Listed before the call is queued, so a dismissal can reach the message before its window
        // opens.
        m_waiting.push_back(waiting);
    }
    QMetaObject::invokeMethod(
        this, [this, message, waiting] { present(message, waiting); }, Qt::QueuedConnection);
    std::unique_lock<std::mutex> lock(m_mutex);
    // The condition also covers a release that came before the wait, and spurious wake-ups.
    waiting->released.wait(lock, [&] { return waiting->done; });
    m_waiting.erase(std::remove(m_waiting.begin(), m_waiting.end(), waiting), m_waiting.end());
}

void WidgetMessageSink::dismissWaiting() {
    // Entries are gathered under the mutex and their dialogs rejected after it is released. Call
    // this on the user-interface thread, since it touches the dialogs.
    std::vector<std::shared_ptr<Waiting>> waiting;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto &w : m_waiting) {
            if (!w->done) {
                w->done = true;
                w->released.notify_all();
                waiting.push_back(w);
            }
        }
    }
    // The window goes when its own loop next runs; a message not yet open never opens.
    for (const auto &w : waiting)
        if (w->dialog)
            w->dialog->reject();
}

int WidgetMessageSink::waitingCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Entries already done may stay listed until their thread wakes, so they are not counted: one
    // direct window and two entries, one of them done, give 2.
    int n = m_open;
    for (const auto &w : m_waiting)
        n += w->done ? 0 : 1;
    return n;
}

std::unique_ptr<QDialog> WidgetMessageSink::window(const Message &message) const {
    const QString titulo = message.title.isEmpty() ? QStringLiteral("Mensagem") : message.title;
    QMessageBox::Icon icon = QMessageBox::Information;
    switch (message.kind) {
    case MessageKind::Information:
        break;
    case MessageKind::Warning:
        icon = QMessageBox::Warning;
        break;
    case MessageKind::Error:
        icon = QMessageBox::Critical;
        break;
    case MessageKind::Standard:
        // Standard messages are the label generator's failures, each with the error sound.
        return JanelaMensagemPadrao(message.text, message.fontSize, true);
    }
    return std::make_unique<QMessageBox>(icon, titulo, message.text, QMessageBox::Ok);
}

void WidgetMessageSink::present(const Message &message, const std::shared_ptr<Waiting> &waiting) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (waiting && waiting->done)
            return; // dismissed before it opened
        // Only direct calls count here; the others are counted through their entries.
        if (!waiting)
            ++m_open;
    }
    std::unique_ptr<QDialog> janela = window(message);
    if (waiting)
        waiting->dialog = janela.get();
    // The mutex is free while the window is open, so other threads can still queue messages.
    janela->exec();
    std::lock_guard<std::mutex> lock(m_mutex);
    if (waiting) {
        waiting->done = true;
        waiting->released.notify_all();
    } else {
        --m_open;
    }
}
