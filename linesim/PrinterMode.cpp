#include "PrinterMode.h"

#include "Listen.h"

#include <QDir>
#include <QFile>
#include <QTcpSocket>

#include <cstdio>

namespace linesim {

namespace {

constexpr QByteArrayView kStatusRequest = "~HS";
// A label larger than this is no label; the connection is dropped rather than held in memory.
constexpr qsizetype kMaximumLabel = 4 * 1024 * 1024;

} // namespace

PrinterMode::PrinterMode(const Options &options) : m_options(options) {
    if (!m_options.portSet)
        m_options.port = 9100;
    connect(&m_server, &QTcpServer::newConnection, this, &PrinterMode::accept);
}

QByteArray PrinterMode::statusAnswer() {
    return QByteArrayLiteral("\x02"
                             "030,0,0,0245,000,0,0,0,000,0,0,0\x03\r\n"
                             "\x02"
                             "000,0,0,0,1,2,4,0,00000000,1,000\x03\r\n"
                             "\x02"
                             "1234,0\x03\r\n");
}

bool PrinterMode::start(QString &error) {
    if (!m_options.folder.isEmpty() && !QDir().mkpath(m_options.folder)) {
        error = QStringLiteral("cannot create the folder %1").arg(m_options.folder);
        return false;
    }
    // Labels of earlier runs stay: numbering goes on after them.
    if (!m_options.folder.isEmpty())
        m_count = int(QDir(m_options.folder).entryList({QStringLiteral("label-*.zpl")}, QDir::Files).size());
    if (!listenOn(m_server, m_options, error))
        return false;
    say(QStringLiteral("listening: %1:%2")
            .arg(m_server.serverAddress().toString())
            .arg(m_server.serverPort()));
    return true;
}

void PrinterMode::accept() {
    while (QTcpSocket *client = m_server.nextPendingConnection()) {
        m_labels.insert(client, QByteArray());
        connect(client, &QTcpSocket::readyRead, this, [this, client] { received(client); });
        connect(client, &QTcpSocket::disconnected, this, [this, client] { finished(client); });
    }
}

void PrinterMode::received(QTcpSocket *client) {
    QByteArray &label = m_labels[client];
    label += client->readAll();
    // The station asks for the status before it sends the label; answer every request.
    while (label.startsWith(kStatusRequest)) {
        label.remove(0, kStatusRequest.size());
        client->write(statusAnswer());
    }
    if (label.size() > kMaximumLabel) {
        say(QStringLiteral("dropped: more than %1 bytes").arg(kMaximumLabel));
        label.clear();
        client->abort();
    }
}

void PrinterMode::finished(QTcpSocket *client) {
    const QByteArray label = m_labels.take(client);
    client->deleteLater();
    if (label.isEmpty())
        return;
    ++m_count;
    if (m_options.folder.isEmpty()) {
        say(QStringLiteral("label: %1 bytes").arg(label.size()));
        return;
    }
    const QString path =
        QDir(m_options.folder).filePath(QStringLiteral("label-%1.zpl").arg(m_count, 5, 10, QLatin1Char('0')));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(label) != label.size()) {
        say(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
        return;
    }
    say(QStringLiteral("label: %1 bytes in %2").arg(label.size()).arg(path));
}

} // namespace linesim
