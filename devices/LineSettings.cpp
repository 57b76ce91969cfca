#include "LineSettings.h"

#include "SerialPort.h"

#include <algorithm>
#include <array>

namespace {

constexpr std::array BaudBalanca{110,   300,   600,   1200,  2400,   4800,   9600,  14400,
                                 19200, 38400, 56000, 57600, 115200, 128000, 256000};
constexpr std::array BaudLeitor{2400, 4800, 9600, 14400, 19200, 38400};

template <std::size_t N>
void aplicar(SerialPort &port, const std::array<int, N> &baudsAceitos, qint32 baud, qint32 dados,
             double parada, TParidadePeriferico paridade, TControleFluxo fluxo) {
    if (std::find(baudsAceitos.begin(), baudsAceitos.end(), baud) != baudsAceitos.end())
        port.setBaudRate(baud);
    if (dados >= 5 && dados <= 8)
        port.setDataBits(QSerialPort::DataBits(dados));
    port.setStopBitsSetting(parada == 1     ? SerialPort::StopBitsSetting::One
                            : parada == 1.5 ? SerialPort::StopBitsSetting::OneAndHalf
                                            : SerialPort::StopBitsSetting::Two);
    switch (paridade) {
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
    switch (fluxo) {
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
    aplicar(port, BaudBalanca, p.BitsSegundos, p.BitsDados, p.BitsParada, p.Paridade, p.ControleFluxo);
}

void LineSettings::applyReader(SerialPort &port, const TParametrizacaoPeriferico &p) {
    aplicar(port, BaudLeitor, p.BitsSegundosLeitor, p.BitsDadosLeitor, p.BitsParadaLeitor, p.ParidadeLeitor,
            p.ControleFluxoLeitor);
}
