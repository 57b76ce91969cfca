#pragma once

#include "module/Cp1252.h"

#include <QDeadlineTimer>
#include <QTcpSocket>
#include <QtTest>
#include <functional>

namespace faults {

// A Torfresma line as the fault tests play it: connects (again) to wherever the station listens
// now, sends one box and reads its reply, keeping this thread's event loop running so the
// station's queued reports and restarts go on meanwhile.
class LineClient {
public:
    explicit LineClient(std::function<quint16()> port) : m_port(std::move(port)) {}

    // The reply to `box`; empty when none came within `timeoutMs` (no station, or the
    // connection closed before its reply).
    QString send(const QString &box, int timeoutMs = 30000) {
        QDeadlineTimer deadline(timeoutMs);
        if (!connected(deadline))
            return {};
        m_socket.write(encodeCp1252(box) + "\r\n");
        m_socket.flush();
        return reply(deadline);
    }

    // Sends `box` without waiting for its reply; false when no station could be reached.
    bool post(const QString &box, int timeoutMs = 30000) {
        if (!connected(QDeadlineTimer(timeoutMs)))
            return false;
        m_socket.write(encodeCp1252(box) + "\r\n");
        return m_socket.flush() || m_socket.bytesToWrite() == 0;
    }

    // The next reply line without sending anything.
    QString reply(QDeadlineTimer deadline) {
        (void)QTest::qWaitFor(
            [&] {
                m_buffer += m_socket.readAll();
                return m_buffer.contains("\r\n") || m_socket.state() != QAbstractSocket::ConnectedState;
            },
            int(qMax<qint64>(0, deadline.remainingTime())));
        m_buffer += m_socket.readAll();
        const qsizetype end = m_buffer.indexOf("\r\n");
        if (end < 0)
            return {};
        const QString line = decodeCp1252(m_buffer.left(end));
        m_buffer.remove(0, end + 2);
        return line;
    }

    // Sends `box` until an answer other than an exception comes (a line sends a box again until
    // it is answered); every reply, in order, at most `tries` of them.
    QStringList sendUntilAnswered(const QString &box, int tries = 4) {
        QStringList replies;
        for (int i = 0; i < tries; ++i) {
            const QString r = send(box);
            replies << r;
            if (!r.isEmpty() && !r.startsWith(QLatin1String("500: ")))
                break;
        }
        return replies;
    }

    // Connected to the station, within `timeoutMs`.
    bool ready(int timeoutMs = 60000) { return connected(QDeadlineTimer(timeoutMs)); }
    bool isConnected() const { return m_socket.state() == QAbstractSocket::ConnectedState; }
    void close() { m_socket.abort(); }

private:
    bool connected(const QDeadlineTimer &deadline) {
        if (m_socket.state() == QAbstractSocket::ConnectedState)
            return true;
        while (!deadline.hasExpired()) {
            m_socket.abort();
            m_buffer.clear();
            const quint16 port = m_port();
            if (port != 0) {
                m_socket.connectToHost(QHostAddress::LocalHost, port);
                if (QTest::qWaitFor([&] { return m_socket.state() == QAbstractSocket::ConnectedState; }, 1000))
                    return true;
            }
            QTest::qWait(50);
        }
        return false;
    }

    std::function<quint16()> m_port;
    QTcpSocket m_socket;
    QByteArray m_buffer;
};

} // namespace faults
