#pragma once

#include "module/Messages.h"

#include <QObject>
#include <memory>
#include <mutex>
#include <vector>

class QDialog;

// Shows the module's messages as windows on the user-interface thread: Information, Warning and
// Error as message boxes, Standard in the standard message window. Called from another thread it
// blocks that thread until the user has closed the window, or until dismissWaiting() lets it go.
// Make it on the user-interface thread.
class WidgetMessageSink : public QObject, public MessageSink {
    Q_OBJECT
public:
    explicit WidgetMessageSink(QObject *parent = nullptr);
    // Lets every waiting thread go.
    ~WidgetMessageSink() override;
    void show(const Message &message) override;
    void dismissWaiting() override;
    int waitingCount() const override;

private:
    struct Waiting;
    std::unique_ptr<QDialog> window(const Message &message) const;
    void present(const Message &message, const std::shared_ptr<Waiting> &waiting);

    mutable std::mutex m_mutex;
    std::vector<std::shared_ptr<Waiting>> m_waiting;
    int m_open = 0; // windows open on the user-interface thread; that thread only
};
