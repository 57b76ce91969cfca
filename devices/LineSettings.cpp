/*
 * Translates the numbers and enums of a parameter record into serial port settings. Both public
 * functions feed one shared template and differ only in the fields they read and the baud list
 * they allow. A refused baud rate or data-bit count is skipped without an error.
 */
#include "LineSettings.h"

#include "SerialPort.h"

#include <algorithm>
#include <array>

namespace {

constexpr std::array kScaleBauds{110,   300,   600,   1200,  2400,   4800,   9600,  14400,
                                 19200, 38400, 56000, 57600, 115200, 128000, 256000};
// Shorter than the scale list: 115200 is set for a scale, but for a reader setBaudRate() is not
// called.
constexpr std::array kReaderBauds{2400, 4800, 9600, 14400, 19200, 38400};

template <std::size_t N>
void apply(SerialPort &port, const std::array<int, N> &accepted, qint32 baud, qint32 dataBits,
           double stopBits, TParidadePeriferico parity, TControleFluxo flow) {
    if (std::find(accepted.begin(), accepted.end(), baud) != accepted.end())
        port.setBaudRate(baud);
    // The range check keeps the cast valid, because the enumerators Data5 to Data8 have the values
    // 5 to 8.
    if (dataBits >= 5 && dataBits <= 8)
        port.setDataBits(QSerialPort::DataBits(dataBits));
    // Anything but exactly 1 or 1.5 means two stop bits, including the 0 of a record that was not
    // loaded.
    port.setStopBitsSetting(stopBits == 1     ? SerialPort::StopBitsSetting::One
                            : stopBits == 1.5 ? SerialPort::StopBitsSetting::OneAndHalf
                                              : SerialPort::StopBitsSetting::Two);
    // There is no default case, so a value outside the enum leaves the port's parity untouched.
    switch (parity) {
    case ppNenhum:
        port.setParity(QSerialPort::NoParity);
        break;
    case ppPar:
        port.setParity(QSerialPort::EvenParity);
        break;
    case ppImpar:
        port.setParity(QSerialPort::OddParity);
        break;
    case ppMarca:
        port.setParity(QSerialPort::MarkParity);
        break;
    case ppEspaco:
        port.setParity(QSerialPort::SpaceParity);
        break;
    }
    switch (flow) {
    case cfNenhum:
        port.setFlowControl(QSerialPort::NoFlowControl);
        break;
    case cfHardware:
        port.setFlowControl(QSerialPort::HardwareControl);
        break;
    case cfSoftware:
        port.setFlowControl(QSerialPort::SoftwareControl);
        break;
    }
}

} // namespace

void LineSettings::applyScale(SerialPort &port, const TParametrizacaoPeriferico &p) {
    apply(port, kScaleBauds, p.BitsSegundos, p.BitsDados, p.BitsParada, p.Paridade, p.ControleFluxo);
}

void LineSettings::applyReader(SerialPort &port, const TParametrizacaoPeriferico &p) {
    apply(port, kReaderBauds, p.BitsSegundosLeitor, p.BitsDadosLeitor, p.BitsParadaLeitor, p.ParidadeLeitor,
          p.ControleFluxoLeitor);
}
