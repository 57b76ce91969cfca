#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// A Unix datagram socket bound at a path, as the service manager's notify socket or the journal's
// socket are: keeps every datagram it receives, in order.
class DatagramSocket {
public:
    explicit DatagramSocket(const QString &path) {
        const QByteArray p = path.toLocal8Bit();
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        if (size_t(p.size()) >= sizeof addr.sun_path)
            return;
        std::memcpy(addr.sun_path, p.constData(), size_t(p.size()));
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (m_fd >= 0 && ::bind(m_fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0) {
            m_error = QString::fromLocal8Bit(std::strerror(errno));
            ::close(m_fd);
            m_fd = -1;
        }
        // Big enough for a journal entry's datagram.
        const int size = 4 << 20;
        if (m_fd >= 0)
            ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    ~DatagramSocket() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    DatagramSocket(const DatagramSocket &) = delete;
    DatagramSocket &operator=(const DatagramSocket &) = delete;

    bool isOpen() const { return m_fd >= 0; }
    QString error() const { return m_error; }

    // Takes what arrived, waiting at most `ms` for the first datagram.
    void receive(int ms) {
        if (m_fd < 0)
            return;
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0)
            return;
        QByteArray buffer(1 << 20, Qt::Uninitialized);
        for (;;) {
            const ssize_t n = ::recv(m_fd, buffer.data(), size_t(buffer.size()), 0);
            if (n < 0)
                break;
            m_datagrams << buffer.left(n);
        }
    }
    const QList<QByteArray> &datagrams() const { return m_datagrams; }

private:
    int m_fd = -1;
    QString m_error;
    QList<QByteArray> m_datagrams;
};
