#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

namespace linesim {

// A device reached over TCP (a scale with a network interface): it listens, and every text it
// says goes to every connected station.
class TcpDeviceServer : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 MaximumPending = 64 * 1024;

    explicit TcpDeviceServer(QObject *parent = nullptr);

    // Port 0 takes a free one; port() tells which.
    bool listen(const QHostAddress &address, quint16 port);
    quint16 port() const { return m_server.serverPort(); }
    QHostAddress address() const { return m_server.serverAddress(); }
    QString errorString() const { return m_server.errorString(); }
    int clientCount() const;

    void write(const QByteArray &bytes);
    void close();

signals:
    void clientConnected();
    void received(const QByteArray &bytes);

private:
    void accept();

    QTcpServer m_server;
    QList<QPointer<QTcpSocket>> m_clients;
};

} // namespace linesim
