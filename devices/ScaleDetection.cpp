/*
 * Finds the scale by listening: each candidate name is probed until one yields text, and a newly
 * found name is stored through a database function. All probes reuse the caller's port object,
 * closing and reopening it, so it ends up on the last name tried.
 */
#include "Rotinas.h"

#include "SerialPortNames.h"

#include "module/DbQuery.h"

#include <QSignalBlocker>

namespace {

// A silent port is given 31 short waits before it counts as silent.
constexpr int kProbeReads = 31;
// 31 waits of 4 ms make 124 ms for a silent port; 21 silent ports, the current one and COM1 to
// COM20, take about 2.6 s.
constexpr int kProbeWaitMs = 4;
constexpr int kProbeMaxBytes = 1024;

} // namespace

QString LerPortaSerial(SerialPort *port, const QString &name) {
    if (!port)
        return {};
    port->close();
    port->setPort(name);
    if (!port->openPort())
        return {};
    // What the probe reads is not a packet for the port's splitter.
    const QSignalBlocker noSignals(port);
    for (int i = 0; i < kProbeReads; ++i) {
        port->waitForReadyRead(kProbeWaitMs);
        // The first bytes may be only part of a frame, which is enough to show that something
        // talks.
        const QByteArray text = port->read(kProbeMaxBytes);
        if (!text.isEmpty())
            return QString::fromLatin1(text);
    }
    return {};
}

DeviceFailure DetectarPortaBalanca(const TParametrizacaoPeriferico &params, SerialPort *port) {
    if (params.detectar_porta_serial != 1 || !port)
        return {};
    // If the current name answers, the loop is skipped and `found` stays empty, so nothing is
    // stored.
    QString text = LerPortaSerial(port, port->port());
    QString found;
    for (int n = SerialPortNames::PrimeiraPortaDetectada;
         text.isEmpty() && n <= SerialPortNames::UltimaPortaDetectada; ++n) {
        const QString name = QStringLiteral("COM%1").arg(n);
        text = LerPortaSerial(port, name);
        if (!text.isEmpty())
            found = name;
    }
    if (text.isEmpty())
        return DeviceFailure::scaleNotFound();
    if (!found.isEmpty() && found != params.PortaComunicacao)
        GravarPortaSerialBalanca(params, found);
    return {};
}

void GravarPortaSerialBalanca(const TParametrizacaoPeriferico &params, const QString &port) {
    if (port.trimmed().isEmpty())
        return;
    DbQuery q;
    q.prepare(
        QStringLiteral("SELECT pkg_parametro_balanca_item_setar_porta_serial_balanca("
                       "CAST(:p_id_parametro_balanca_item AS double precision), CAST(:p_porta AS text))"));
    q.bind(QStringLiteral("p_id_parametro_balanca_item"), params.id_parametro_balanca_item.toDouble());
    q.bind(QStringLiteral("p_porta"), port);
    q.exec();
}
