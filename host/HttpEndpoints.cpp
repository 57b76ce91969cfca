#include "HttpEndpoints.h"

#include "HealthMetrics.h"

#include <QHttpServer>
#include <QHttpServerResponse>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace HttpEndpoints {

namespace {

// What one connection may cost: the bytes of a request not answered yet (a GET is a few hundred),
// how long it may sit idle, and how many may be open at once.
constexpr qint64 kMaxRequestBytes = 16 * 1024;
constexpr int kIdleMs = 30000;
constexpr int kMaxConnections = 16;

// A listening socket whose connections are bounded before the HTTP server parses them.
class BoundedTcpServer : public QTcpServer {
public:
    using QTcpServer::QTcpServer;

protected:
    void incomingConnection(qintptr descriptor) override {
        auto *socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(descriptor) || m_open >= kMaxConnections) {
            socket->abort();
            socket->deleteLater();
            return;
        }
        ++m_open;
        connect(socket, &QObject::destroyed, this, [this] { --m_open; });
        auto *idle = new QTimer(socket);
        idle->setSingleShot(true);
        idle->setInterval(kIdleMs);
        connect(idle, &QTimer::timeout, socket, &QTcpSocket::abort);
        idle->start();
        auto pending = std::make_shared<qint64>(0);
        // Connected before the HTTP server's own slot, so it runs first.
        connect(socket, &QTcpSocket::readyRead, socket, [socket, idle, pending] {
            idle->start();
            *pending += socket->bytesAvailable();
            if (*pending > kMaxRequestBytes)
                socket->abort();
        });
        connect(socket, &QTcpSocket::bytesWritten, socket, [idle, pending] {
            idle->start();
            *pending = 0;
        });
        addPendingConnection(socket);
    }

private:
    int m_open = 0;
};

} // namespace

class Server {
public:
    QHttpServer http;
};

std::shared_ptr<Server> start(const QString &address, bool startWanted, QString *url, QString *error) {
    const std::optional<HealthMetrics::ListenAddress> where =
        HealthMetrics::parseListenAddress(address, error);
    if (!where)
        return nullptr;
    // The process's start time is the first thing Telemetry records.
    Telemetry::snapshot();
    auto server = std::make_shared<Server>();
    const auto inputs = [startWanted] {
        HealthMetrics::Inputs in;
        in.station = Telemetry::snapshot();
        in.labelWorker = TGeraEtiquetaTesteira::workerHealth();
        in.startWanted = startWanted;
        in.now = std::chrono::steady_clock::now();
        return in;
    };
    server->http.route(QStringLiteral("/health"), QHttpServerRequest::Method::Get, [inputs] {
        const HealthMetrics::Inputs in = inputs();
        const QJsonObject doc = HealthMetrics::healthJson(in);
        return QHttpServerResponse(doc, doc.value(QStringLiteral("healthy")).toBool()
                                            ? QHttpServerResponse::StatusCode::Ok
                                            : QHttpServerResponse::StatusCode::ServiceUnavailable);
    });
    server->http.route(QStringLiteral("/metrics"), QHttpServerRequest::Method::Get, [inputs] {
        return QHttpServerResponse(QByteArray(HealthMetrics::kMetricsContentType),
                                   HealthMetrics::metricsText(inputs()));
    });
    auto *tcp = new BoundedTcpServer;
    if (!tcp->listen(where->address, where->port)) {
        *error = QStringLiteral("--http %1: %2").arg(address, tcp->errorString());
        delete tcp;
        return nullptr;
    }
    server->http.bind(tcp); // takes it
    QString host = tcp->serverAddress().toString();
    if (tcp->serverAddress().protocol() == QAbstractSocket::IPv6Protocol)
        host = QLatin1Char('[') + host + QLatin1Char(']');
    *url = QStringLiteral("http://%1:%2/health").arg(host).arg(tcp->serverPort());
    return server;
}

} // namespace HttpEndpoints
