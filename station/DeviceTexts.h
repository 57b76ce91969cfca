#pragma once

#include <QMutex>
#include <QString>
#include <QWaitCondition>
#include <array>
#include <atomic>

// A device's text without the blanks and control characters around it (STX, ETX, NUL, CR, LF,
// ...), as the receive handlers that trim store it; what lies between stays as it came.
QString trimDeviceText(const QString &text);

// The last text received from each device, written by the window's receive handlers and read
// and cleared by the reading thread. Each text is replaced whole; the last message wins.
class DeviceTexts {
public:
    enum Field {
        ComPortLeitor,       // reader's serial packet, trimmed
        ComPortBalanca,      // scale's serial packet, trimmed
        ClientBalanca,       // scale over TCP, as received
        ClientAutomatizacao, // line server (client side), trimmed
        ServerAutomatizacao, // line client (server side), as received
        ControleValor,       // used by the acquisition step
        FieldCount
    };

    void store(Field field, const QString &text);
    QString peek(Field field) const;
    // The text, leaving the field empty.
    QString take(Field field);
    void clear(Field field);
    // Sleeps until the field is non-empty, `stop` is set or the time runs out; then takes it.
    // Returns an empty text on a stop or a time-out.
    QString waitAndTake(Field field, int timeoutMs, const std::atomic<bool> &stop);
    // Wakes every waiter, so that it sees a stop request at once.
    void wakeAll();

private:
    mutable QMutex m_mutex;
    QWaitCondition m_changed;
    std::array<QString, FieldCount> m_texts;
};
