#include "PortSettings.h"

#include "SerialPort.h"

#include <QFileInfo>
#include <QSettings>

#include <array>
#include <utility>

namespace {

const QString Grupo = QStringLiteral("SerialPort");

const std::array<std::pair<QSerialPort::Parity, const char *>, 5> Paridades{{
    {QSerialPort::NoParity, "None"},
    {QSerialPort::EvenParity, "Even"},
    {QSerialPort::OddParity, "Odd"},
    {QSerialPort::MarkParity, "Mark"},
    {QSerialPort::SpaceParity, "Space"},
}};

const std::array<std::pair<QSerialPort::FlowControl, const char *>, 3> Fluxos{{
    {QSerialPort::NoFlowControl, "None"},
    {QSerialPort::HardwareControl, "Hardware"},
    {QSerialPort::SoftwareControl, "Software"},
}};

const std::array<std::pair<SerialPort::StopBitsSetting, const char *>, 3> Paradas{{
    {SerialPort::StopBitsSetting::One, "1"},
    {SerialPort::StopBitsSetting::OneAndHalf, "1.5"},
    {SerialPort::StopBitsSetting::Two, "2"},
}};

template <typename T, std::size_t N>
QString nomeDe(const std::array<std::pair<T, const char *>, N> &tabela, T valor) {
    for (const auto &[v, nome] : tabela)
        if (v == valor)
            return QLatin1String(nome);
    return {};
}

template <typename T, std::size_t N>
bool valorDe(const std::array<std::pair<T, const char *>, N> &tabela, const QString &nome, T &valor) {
    for (const auto &[v, n] : tabela)
        if (nome.compare(QLatin1String(n), Qt::CaseInsensitive) == 0) {
            valor = v;
            return true;
        }
    return false;
}

} // namespace

bool PortSettings::store(const SerialPort &port, const QString &file) {
    QSettings ini(file, QSettings::IniFormat);
    ini.beginGroup(Grupo);
    ini.setValue(QStringLiteral("Port"), port.port());
    ini.setValue(QStringLiteral("BaudRate"), port.baudRate());
    ini.setValue(QStringLiteral("DataBits"), int(port.dataBits()));
    ini.setValue(QStringLiteral("StopBits"), nomeDe(Paradas, port.stopBitsSetting()));
    ini.setValue(QStringLiteral("Parity"), nomeDe(Paridades, port.parity()));
    ini.setValue(QStringLiteral("FlowControl"), nomeDe(Fluxos, port.flowControl()));
    ini.endGroup();
    ini.sync();
    return ini.status() == QSettings::NoError;
}

void PortSettings::load(SerialPort &port, const QString &file) {
    if (!QFileInfo(file).isFile())
        return;
    QSettings ini(file, QSettings::IniFormat);
    ini.beginGroup(Grupo);
    if (ini.contains(QStringLiteral("Port")))
        port.setPort(ini.value(QStringLiteral("Port")).toString());
    bool ok = false;
    const int baud = ini.value(QStringLiteral("BaudRate")).toInt(&ok);
    if (ok && baud > 0)
        port.setBaudRate(baud);
    const int dados = ini.value(QStringLiteral("DataBits")).toInt(&ok);
    if (ok && dados >= 5 && dados <= 8)
        port.setDataBits(QSerialPort::DataBits(dados));
    SerialPort::StopBitsSetting parada{};
    if (valorDe(Paradas, ini.value(QStringLiteral("StopBits")).toString(), parada))
        port.setStopBitsSetting(parada);
    QSerialPort::Parity paridade{};
    if (valorDe(Paridades, ini.value(QStringLiteral("Parity")).toString(), paridade))
        port.setParity(paridade);
    QSerialPort::FlowControl fluxo{};
    if (valorDe(Fluxos, ini.value(QStringLiteral("FlowControl")).toString(), fluxo))
        port.setFlowControl(fluxo);
}
