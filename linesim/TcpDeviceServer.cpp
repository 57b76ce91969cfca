/*
 * Sends the same bytes to every connected client and merges what they send into one received
 * signal. Sockets delete themselves on disconnection, and m_clients holds guarded pointers that
 * then turn null, so its users check each entry.
 */
#include "TcpDeviceServer.h"

namespace linesim {

TcpDeviceServer::TcpDeviceServer(QObject *parent) : QObject(parent) {
    connect(&m_server, &QTcpServer::newConnection, this, &TcpDeviceServer::accept);
}

bool TcpDeviceServer::listen(const QHostAddress &address, quint16 port) {
    return m_server.listen(address, port);
}

int TcpDeviceServer::clientCount() const {
    int n = 0;
    // A socket that has disconnected may still await deletion, so the state is checked as well as
    // the pointer.
    for (const QPointer<QTcpSocket> &c : m_clients)
        if (c && c->state() == QAbstractSocket::ConnectedState)
            ++n;
    return n;
}

void TcpDeviceServer::accept() {
    while (QTcpSocket *client = m_server.nextPendingConnection()) {
        m_clients.append(client);
        connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
        connect(client, &QTcpSocket::readyRead, this, [this, client] { emit received(client->readAll()); });
        emit clientConnected();
    }
}

void TcpDeviceServer::write(const QByteArray &bytes) {
    // Entries of deleted sockets are cleared out here, before each send.
    m_clients.removeAll(nullptr);
    // The limit is tested before queuing, so a client gets a text whole or not at all, and its
    // queue can pass MaximumPending by one text.
    for (const QPointer<QTcpSocket> &c : std::as_const(m_clients))
        // A station that stops reading loses texts rather than making us hold them all.
        if (c && c->state() == QAbstractSocket::ConnectedState && c->bytesToWrite() < MaximumPending)
            c->write(bytes);
}

// Listening ends first, then abort() drops each client along with its unsent bytes.
void TcpDeviceServer::close() {
    m_server.close();
    for (const QPointer<QTcpSocket> &c : std::as_const(m_clients))
        if (c)
            c->abort();
    m_clients.clear();
}

} // namespace linesim
