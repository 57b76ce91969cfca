#pragma once

#include "DeviceFailure.h"

#include <QSerialPort>
#include <QString>

// A serial port known by the name the configuration gives it (COM3, or a device path), resolved
// to its Linux device each time it opens (SerialPortNames). It opens exclusively: a port that
// another program holds does not open.
//
// When the far end goes away (cable pulled, adapter removed, simulator ended) the port closes
// itself and emits portLost() once; it can be opened again later.
class SerialPort : public QSerialPort {
    Q_OBJECT
public:
    // Stop bits as configured. Linux has no setting for one and a half: the device is given two,
    // which a UART sends as one and a half with 5 data bits.
    enum class StopBitsSetting { One, OneAndHalf, Two };

    explicit SerialPort(QObject *parent = nullptr);
    ~SerialPort() override;

    QString port() const { return m_port; }
    void setPort(const QString &name) { m_port = name; }

    StopBitsSetting stopBitsSetting() const { return m_stopBits; }
    void setStopBitsSetting(StopBitsSetting value);

    // Opens `port()` for reading and writing. False, with the port closed, when it cannot.
    bool openPort();
    // Drops whatever waits in both directions.
    void clearBuffers();

signals:
    void portLost(const DeviceFailure &failure);

private:
    void onError(QSerialPort::SerialPortError error);

    QString m_port;
    StopBitsSetting m_stopBits = StopBitsSetting::One;
};
