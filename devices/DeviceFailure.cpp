/*
 * Builds failure values, pairing a Kind with finished operator text. The inactive-socket failure
 * borrows the unavailable-port wording, and title() picks the window title from the kind alone.
 */
#include "DeviceFailure.h"

QString DeviceFailure::title() const {
    return kind == Kind::ScaleNotFound ? QStringLiteral("Aviso") : QStringLiteral(".:: Advertência ::.");
}

DeviceFailure DeviceFailure::portUnavailable(const QString &port) {
    QString text =
        QStringLiteral("Porta de Comunicação parametrizada \"%1\" não existe ou está indisponível.");
    // replace() swaps the marker in a single pass over the local text, so a port name that itself
    // contains %1 is not expanded again.
    return {Kind::PortUnavailable, text.replace(QLatin1String("%1"), port)};
}

DeviceFailure DeviceFailure::socketNotOpened(const QString &host, int port, const QString &error) {
    return {Kind::SocketNotOpened, QStringLiteral("Não foi possível abrir a porta de comunicação \"") + host +
                                       QLatin1Char(':') + QString::number(port) + QLatin1Char('\r') + error};
}

DeviceFailure DeviceFailure::socketInactive(const QString &host, int port) {
    DeviceFailure f = portUnavailable(host + QLatin1Char(':') + QString::number(port));
    // portUnavailable() has already set PortUnavailable, so the kind must be overwritten or
    // callers could not tell an inactive socket from a missing port.
    f.kind = Kind::SocketInactive;
    return f;
}

DeviceFailure DeviceFailure::unknownDevice() {
    return {Kind::UnknownDevice,
            QStringLiteral("Dispositivo desconhecido.\rEntre em contato com o suporte técnico!")};
}

DeviceFailure DeviceFailure::scaleNotFound() {
    return {
        Kind::ScaleNotFound,
        QStringLiteral("Atenção! Balança não localizada! Verifique se a Balança está ligada e conectada na "
                       "Estação de Trabalho!!")};
}

DeviceFailure DeviceFailure::portLost(const QString &port, const QString &error) {
    return {Kind::PortLost,
            QStringLiteral("Porta de Comunicação \"") + port + QStringLiteral("\" desconectada: ") + error};
}
