#pragma once

#include <QMetaType>
#include <QString>

// What went wrong with a scale, reader or line connection, and the text the operator is to be
// shown for it (a \r breaks the line). Device code only reports it; the plug-in shows it in a
// warning window, and a headless station prints it.
struct DeviceFailure {
    enum class Kind {
        None,
        PortUnavailable, // the configured port does not exist or another program holds it
        SocketNotOpened, // a TCP device could not even start connecting
        SocketInactive,  // a TCP device did not connect in time
        UnknownDevice,   // the device object is of no kind the routines know
        ScaleNotFound,   // detection found no port on which a scale talks
        PortLost,        // an open port's far end went away
    };

    Kind kind = Kind::None;
    QString text;

    explicit operator bool() const { return kind != Kind::None; }
    // The title of the window that shows it.
    QString title() const;

    static DeviceFailure portUnavailable(const QString &port);
    static DeviceFailure socketNotOpened(const QString &host, int port, const QString &error);
    static DeviceFailure socketInactive(const QString &host, int port);
    static DeviceFailure unknownDevice();
    static DeviceFailure scaleNotFound();
    static DeviceFailure portLost(const QString &port, const QString &error);
};
Q_DECLARE_METATYPE(DeviceFailure)

// The outcome of opening or probing a device: whether it is ready, and the failure to show when
// there is one. A device that is simply not ready yet (a TCP scale still connecting, a record
// without a port) is not ok and carries no failure.
struct DeviceResult {
    bool ok = false;
    DeviceFailure failure;

    explicit operator bool() const { return ok; }
    static DeviceResult success() { return {true, {}}; }
    static DeviceResult notReady() { return {}; }
    static DeviceResult failed(DeviceFailure f) { return {false, std::move(f)}; }
};
