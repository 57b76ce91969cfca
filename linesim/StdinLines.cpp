/*
 * Turns standard input into line signals, collecting bytes in m_pending until a newline completes
 * a line.
 */
#include "StdinLines.h"

#include <QSocketNotifier>

#include <cerrno>
#include <unistd.h>

namespace linesim {

StdinLines::StdinLines(QObject *parent)
    : QObject(parent), m_notifier(new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this)) {
    connect(m_notifier, &QSocketNotifier::activated, this, &StdinLines::readSome);
}

void StdinLines::readSome() {
    char buffer[4096];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    // End of input or a read error. The descriptor would stay readable at the end and fire without
    // pause, so the notifier is disabled; a last line without a newline is still delivered before
    // ended().
    if (n <= 0) {
        m_notifier->setEnabled(false);
        if (!m_pending.isEmpty())
            emit line(QString::fromLocal8Bit(m_pending));
        m_pending.clear();
        emit ended();
        return;
    }
    // Decoding waits for the whole line, so a multibyte character split between two reads
    // survives.
    m_pending.append(buffer, qsizetype(n));
    qsizetype at;
    while ((at = m_pending.indexOf('\n')) >= 0) {
        QByteArray text = m_pending.left(at);
        m_pending.remove(0, at + 1);
        if (text.endsWith('\r'))
            text.chop(1);
        emit line(QString::fromLocal8Bit(text));
    }
}

} // namespace linesim
