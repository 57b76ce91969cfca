/*
 * Copies a serial port's name and line settings into one INI group, and back again through the
 * port's setters. Storing and loading share the tables below, one turning values into text and the
 * other text into values, so what is written can be read again. Neither opens or closes the port:
 * a loaded name reaches the device at the next openPort().
 */
#include "PortSettings.h"

#include "SerialPort.h"

#include <QFileInfo>
#include <QSettings>

#include <array>
#include <utility>

namespace {

const QString kGroup = QStringLiteral("SerialPort");

const std::array<std::pair<QSerialPort::Parity, const char *>, 5> kParities{{
    {QSerialPort::NoParity, "None"},
    {QSerialPort::EvenParity, "Even"},
    {QSerialPort::OddParity, "Odd"},
    {QSerialPort::MarkParity, "Mark"},
    {QSerialPort::SpaceParity, "Space"},
}};

const std::array<std::pair<QSerialPort::FlowControl, const char *>, 3> kFlowControls{{
    {QSerialPort::NoFlowControl, "None"},
    {QSerialPort::HardwareControl, "Hardware"},
    {QSerialPort::SoftwareControl, "Software"},
}};

// Keyed on SerialPort's own setting, since QSerialPort is given two stop bits for both 1.5 and 2
// and could not tell them apart.
const std::array<std::pair<SerialPort::StopBitsSetting, const char *>, 3> kStopBits{{
    {SerialPort::StopBitsSetting::One, "1"},
    {SerialPort::StopBitsSetting::OneAndHalf, "1.5"},
    {SerialPort::StopBitsSetting::Two, "2"},
}};

// A value without a row gives an empty text, which valueOf() matches to no row, so a later load
// leaves that setting alone.
template <typename T, std::size_t N>
QString nameOf(const std::array<std::pair<T, const char *>, N> &table, T value) {
    for (const auto &[v, name] : table)
        if (v == value)
            return QLatin1String(name);
    return {};
}

// Case does not matter: "EVEN" gives EvenParity. On false `value` is untouched, so callers must
// test the result before using it.
template <typename T, std::size_t N>
bool valueOf(const std::array<std::pair<T, const char *>, N> &table, const QString &name, T &value) {
    for (const auto &[v, n] : table)
        if (name.compare(QLatin1String(n), Qt::CaseInsensitive) == 0) {
            value = v;
            return true;
        }
    return false;
}

} // namespace

bool PortSettings::store(const SerialPort &port, const QString &file) {
    QSettings ini(file, QSettings::IniFormat);
    ini.beginGroup(kGroup);
    ini.setValue(QStringLiteral("Port"), port.port());
    ini.setValue(QStringLiteral("BaudRate"), port.baudRate());
    ini.setValue(QStringLiteral("DataBits"), int(port.dataBits()));
    ini.setValue(QStringLiteral("StopBits"), nameOf(kStopBits, port.stopBitsSetting()));
    ini.setValue(QStringLiteral("Parity"), nameOf(kParities, port.parity()));
    ini.setValue(QStringLiteral("FlowControl"), nameOf(kFlowControls, port.flowControl()));
    ini.endGroup();
    // Writes the file now; otherwise that would wait for the destructor, after status() had been
    // read.
    ini.sync();
    return ini.status() == QSettings::NoError;
}

void PortSettings::load(SerialPort &port, const QString &file) {
    if (!QFileInfo(file).isFile())
        return;
    QSettings ini(file, QSettings::IniFormat);
    ini.beginGroup(kGroup);
    // A missing key would read as an empty text and wipe the port's name.
    if (ini.contains(QStringLiteral("Port")))
        port.setPort(ini.value(QStringLiteral("Port")).toString());
    bool ok = false;
    // A missing or non-numeric entry clears `ok`, which each conversion sets anew.
    const int baud = ini.value(QStringLiteral("BaudRate")).toInt(&ok);
    if (ok && baud > 0)
        port.setBaudRate(baud);
    const int dataBits = ini.value(QStringLiteral("DataBits")).toInt(&ok);
    // Checked before the cast, which would accept a number that is no DataBits value.
    if (ok && dataBits >= 5 && dataBits <= 8)
        port.setDataBits(QSerialPort::DataBits(dataBits));
    SerialPort::StopBitsSetting stopBits{};
    if (valueOf(kStopBits, ini.value(QStringLiteral("StopBits")).toString(), stopBits))
        port.setStopBitsSetting(stopBits);
    QSerialPort::Parity parity{};
    if (valueOf(kParities, ini.value(QStringLiteral("Parity")).toString(), parity))
        port.setParity(parity);
    QSerialPort::FlowControl flow{};
    if (valueOf(kFlowControls, ini.value(QStringLiteral("FlowControl")).toString(), flow))
        port.setFlowControl(flow);
}
