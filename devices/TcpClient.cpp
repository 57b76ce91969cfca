/*
 * Validates the stored address before connecting and passes received bytes on as Latin-1 text.
 */
#include "TcpClient.h"

TcpClient::TcpClient(QObject *parent) : QTcpSocket(parent) {
    connect(this, &QIODevice::readyRead, this, [this] { emit textReceived(QString::fromLatin1(readAll())); });
}

bool TcpClient::openConnection() {
    if (m_host.trimmed().isEmpty()) {
        setErrorString(QStringLiteral("Endereço não informado"));
        return false;
    }
    if (m_port < 1 || m_port > 65535) {
        setErrorString(QStringLiteral("Porta %1 inválida").arg(m_port));
        return false;
    }
    connectToHost(m_host.trimmed(), quint16(m_port));
    // Catches a connection refused at once. UnknownSocketError is what a socket without any error
    // reports, so it does not count.
    if (state() == QAbstractSocket::UnconnectedState && error() != QAbstractSocket::UnknownSocketError)
        return false;
    return true;
}
