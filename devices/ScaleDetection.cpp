#include "Rotinas.h"

#include "DeviceMessages.h"
#include "SerialPortNames.h"

#include "module/DbQuery.h"
#include "module/Messages.h"

#include <QSignalBlocker>

namespace {

// A silent port is given 31 short waits before it counts as silent.
constexpr int LeiturasProbe = 31;
constexpr int EsperaLeituraMs = 4;
constexpr int MaximoLido = 1024;

} // namespace

QString LerPortaSerial(SerialPort *porta, const QString &nome) {
    if (!porta)
        return {};
    porta->close();
    porta->setPort(nome);
    if (!porta->openPort())
        return {};
    // What the probe reads is not a packet for the port's splitter.
    const QSignalBlocker semSinais(porta);
    for (int i = 0; i < LeiturasProbe; ++i) {
        porta->waitForReadyRead(EsperaLeituraMs);
        const QByteArray lido = porta->read(MaximoLido);
        if (!lido.isEmpty())
            return QString::fromLatin1(lido);
    }
    return {};
}

void DetectarPortaBalanca(const TParametrizacaoPeriferico &parametro, SerialPort *porta) {
    if (parametro.detectar_porta_serial != 1 || !porta)
        return;
    QString lido = LerPortaSerial(porta, porta->port());
    QString encontrada;
    for (int n = SerialPortNames::PrimeiraPortaDetectada;
         lido.isEmpty() && n <= SerialPortNames::UltimaPortaDetectada; ++n) {
        const QString nome = QStringLiteral("COM%1").arg(n);
        lido = LerPortaSerial(porta, nome);
        if (!lido.isEmpty())
            encontrada = nome;
    }
    if (lido.isEmpty()) {
        Messages::show(MessageKind::Warning, QStringLiteral("Aviso"), DeviceMessages::scaleNotFound());
        return;
    }
    if (!encontrada.isEmpty() && encontrada != parametro.PortaComunicacao)
        GravarPortaSerialBalanca(parametro, encontrada);
}

void GravarPortaSerialBalanca(const TParametrizacaoPeriferico &parametro, const QString &porta) {
    if (porta.trimmed().isEmpty())
        return;
    DbQuery q;
    q.prepare(
        QStringLiteral("SELECT pkg_parametro_balanca_item_setar_porta_serial_balanca("
                       "CAST(:p_id_parametro_balanca_item AS double precision), CAST(:p_porta AS text))"));
    q.bind(QStringLiteral("p_id_parametro_balanca_item"), parametro.id_parametro_balanca_item.toDouble());
    q.bind(QStringLiteral("p_porta"), porta);
    q.exec();
}
