/*
 * Returns the operator texts as plain strings, with ports, hosts and errors filled in and no
 * failure kind attached.
 */
#pragma once

#include <QString>

// The texts the device routines show; a \r breaks the line.
namespace DeviceMessages {

inline QString portUnavailable(const QString &porta) {
    return QStringLiteral("Porta de Comunicação parametrizada \"%1\" não existe ou está indisponível.")
        .arg(porta);
}

inline QString socketInactive(const QString &host, int porta) {
    // Host and port become one name first, so host h and port 4001 read as h:4001 between the
    // quotes.
    return portUnavailable(QStringLiteral("%1:%2").arg(host).arg(porta));
}

inline QString socketDidNotOpen(const QString &ip, int porta, const QString &erro) {
    // Each arg() fills the lowest-numbered marker left, so the calls must stay in the order
    // address, port, error.
    return QStringLiteral("Não foi possível abrir a porta de comunicação \"%1:%2\r%3")
        .arg(ip)
        .arg(porta)
        .arg(erro);
}

inline QString unknownDevice() {
    return QStringLiteral("Dispositivo desconhecido.\rEntre em contato com o suporte técnico!");
}

inline QString scaleNotFound() {
    return QStringLiteral(
        "Atenção! Balança não localizada! Verifique se a Balança está ligada e conectada na "
        "Estação de Trabalho!!");
}

} // namespace DeviceMessages
