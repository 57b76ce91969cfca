#pragma once

#include "module/Messages.h"

#include <QObject>

// Shows the module's messages as windows on the user-interface thread: Information, Warning and
// Error as message boxes, Standard in the standard message window. Called from another thread it
// blocks that thread until the user has closed the window. Make it on the user-interface thread.
class WidgetMessageSink : public QObject, public MessageSink {
    Q_OBJECT
public:
    explicit WidgetMessageSink(QObject *parent = nullptr);
    void show(const Message &message) override;

private:
    void present(const Message &message);
};
