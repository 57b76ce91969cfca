/*
 * Creates a pseudo-terminal pair and ties its master side to the event loop. open() runs the
 * system calls in their required order, and a failing step goes through fail(), which undoes the
 * earlier ones. Afterwards write() feeds the master, while the notifier calls readMaster() for
 * what comes back.
 */
#include "PseudoTerminal.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace linesim {

PseudoTerminal::PseudoTerminal(QObject *parent) : QObject(parent) {}

PseudoTerminal::~PseudoTerminal() {
    close();
}

bool PseudoTerminal::fail(const QString &what) {
    // The text of errno is taken before close(), whose system calls may change it.
    m_error = QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(std::strerror(errno)));
    close();
    return false;
}

bool PseudoTerminal::open() {
    close();
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_master < 0)
        return fail(QStringLiteral("posix_openpt"));
    // The slave can be opened only after it has been granted and unlocked.
    if (::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0)
        return fail(QStringLiteral("grantpt"));
    char name[128] = {};
    if (::ptsname_r(m_master, name, sizeof name) != 0)
        return fail(QStringLiteral("ptsname"));
    m_path = QString::fromLocal8Bit(name);
    // Holding this side open also matters when the station closes its port: on Linux, reading a
    // master whose slave has no opener fails with EIO.
    m_slave = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_slave < 0)
        return fail(m_path);
    termios raw{};
    if (::tcgetattr(m_slave, &raw) != 0)
        return fail(m_path);
    ::cfmakeraw(&raw);
    if (::tcsetattr(m_slave, TCSANOW, &raw) != 0)
        return fail(m_path);
    // Without O_NONBLOCK a full terminal buffer would stop the whole event loop in write().
    const int flags = ::fcntl(m_master, F_GETFL);
    if (flags < 0 || ::fcntl(m_master, F_SETFL, flags | O_NONBLOCK) != 0)
        return fail(QStringLiteral("fcntl"));
    m_notifier = new QSocketNotifier(m_master, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &PseudoTerminal::readMaster);
    return true;
}

void PseudoTerminal::close() {
    // The notifier goes first so that it never watches a closed descriptor. The -1 values make a
    // second call harmless.
    delete m_notifier;
    m_notifier = nullptr;
    if (m_slave >= 0)
        ::close(m_slave);
    if (m_master >= 0)
        ::close(m_master);
    m_slave = -1;
    m_master = -1;
}

bool PseudoTerminal::write(const QByteArray &bytes) {
    if (m_master < 0)
        return false;
    qsizetype done = 0;
    while (done < bytes.size()) {
        // The kernel may take only a part: of 300 bytes with room for 200, the first call takes
        // 200, the next fails with EAGAIN and the last 100 are lost.
        const ssize_t n = ::write(m_master, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0)
            done += n;
        else if (n < 0 && errno == EINTR)
            continue;
        else
            return false;
    }
    return true;
}

void PseudoTerminal::readMaster() {
    char buffer[1024];
    // Anything beyond 1024 bytes stays readable and activates the notifier again.
    const ssize_t n = ::read(m_master, buffer, sizeof buffer);
    if (n > 0)
        emit received(QByteArray(buffer, qsizetype(n)));
}

} // namespace linesim
