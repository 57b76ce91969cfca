#include "SerialPort.h"

#include "SerialPortNames.h"

#include <QFile>

#include <sys/stat.h>

SerialPort::SerialPort(QObject *parent) : QSerialPort(parent) {
    connect(this, &QSerialPort::errorOccurred, this, &SerialPort::onError);
}

SerialPort::~SerialPort() = default;

void SerialPort::setStopBitsSetting(StopBitsSetting value) {
    m_stopBits = value;
    setStopBits(value == StopBitsSetting::One ? QSerialPort::OneStop : QSerialPort::TwoStop);
}

bool SerialPort::openPort() {
    if (isOpen())
        close();
    const QString path = SerialPortNames::devicePath(m_port);
    // Only a character device is a serial port: a name must not make the station open a file.
    struct stat info {};
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISCHR(info.st_mode))
        return false;
    setPortName(path);
    if (!open(QIODevice::ReadWrite))
        return false;
    // Modem-line requests fail on devices without modem lines (pseudo-terminals) and leave
    // their error behind; it says nothing about the port.
    clearError();
    return true;
}

void SerialPort::clearBuffers() {
    if (isOpen())
        clear(QSerialPort::AllDirections);
    clearError();
}

void SerialPort::onError(QSerialPort::SerialPortError error) {
    // A port whose far end is gone keeps reporting read errors while it stays open.
    if ((error != QSerialPort::ReadError && error != QSerialPort::ResourceError) || !isOpen())
        return;
    const QString text = errorString();
    close();
    clearError();
    emit portLost(DeviceFailure::portLost(m_port, text));
}
