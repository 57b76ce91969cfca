#pragma once

#include <QDeadlineTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>

// The simulator program (LINESIM_PROGRAM, its path, comes from the build) and what it prints,
// line by line.
class Simulator {
public:
    explicit Simulator(const QStringList &arguments) {
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] {
            while (m_process.canReadLine())
                m_lines << QString::fromUtf8(m_process.readLine()).chopped(1);
        });
        m_process.setProgram(QStringLiteral(LINESIM_PROGRAM));
        m_process.setArguments(arguments);
        m_process.start();
    }
    ~Simulator() { kill(); }
    Simulator(const Simulator &) = delete;
    Simulator &operator=(const Simulator &) = delete;

    const QStringList &lines() const { return m_lines; }
    // The first line the simulator prints ("device: /dev/pts/N", "listening: host:port"...);
    // empty when it said nothing within 10 s.
    QString where() {
        if (!m_process.waitForStarted())
            return {};
        while (m_lines.isEmpty())
            if (!m_process.waitForReadyRead(10000))
                return {};
        return m_lines.first();
    }
    // Waits until the simulator printed `line`; false when it did not within `ms`.
    bool waitFor(const QString &line, int ms) {
        QDeadlineTimer deadline(ms);
        while (!m_lines.contains(line)) {
            if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning)
                return false;
            m_process.waitForReadyRead(int(qBound(qint64(1), deadline.remainingTime(), qint64(100))));
        }
        return true;
    }
    // The device path of a pseudo-terminal mode; empty when it did not say.
    QString device() {
        const QString w = where();
        return w.startsWith(QLatin1String("device: ")) ? w.mid(8) : QString();
    }
    // Types on the simulator's standard input.
    void type(const QByteArray &line) {
        m_process.write(line);
        m_process.waitForBytesWritten(10000);
    }
    void kill() {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.kill();
        m_process.waitForFinished();
    }
    bool said(const QString &line) const { return m_lines.contains(line); }
    qsizetype count(const QString &prefix) const {
        return std::count_if(m_lines.begin(), m_lines.end(),
                             [&](const QString &l) { return l.startsWith(prefix); });
    }
    bool finished() const { return m_process.state() == QProcess::NotRunning; }
    int exitCode() const { return m_process.exitCode(); }
    qint64 pid() const { return m_process.processId(); }
    QString errors() { return QString::fromUtf8(m_process.readAllStandardError()); }
    // The port of "listening: 127.0.0.1:N", 0 while not said.
    quint16 listeningPort() const {
        static const QRegularExpression form(QStringLiteral(R"(^listening: 127\.0\.0\.1:(\d+)$)"));
        for (const QString &l : m_lines)
            if (const QRegularExpressionMatch m = form.match(l); m.hasMatch())
                return quint16(m.captured(1).toUInt());
        return 0;
    }

private:
    QProcess m_process;
    QStringList m_lines;
};
