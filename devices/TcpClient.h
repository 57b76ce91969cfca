#pragma once

#include <QString>
#include <QTcpSocket>

// A TCP client that keeps the host and port it is set to, like the station's socket components:
// they are known before it connects and still known after a connection failed.
// Received bytes are single-byte text, widened and emitted whole as textReceived().
class TcpClient : public QTcpSocket {
    Q_OBJECT
public:
    explicit TcpClient(QObject *parent = nullptr);

    QString host() const { return m_host; }
    void setHost(const QString &host) { m_host = host; }
    int port() const { return m_port; }
    void setPort(int port) { m_port = port; }

    // Starts connecting to host():port(); the outcome comes later. False, with errorString()
    // set, when the address cannot even be tried.
    bool openConnection();
    bool isActive() const { return state() == QAbstractSocket::ConnectedState; }

signals:
    void textReceived(const QString &text);

private:
    QString m_host;
    int m_port = 0;
};
