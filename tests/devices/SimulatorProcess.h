#pragma once

#include <QProcess>
#include <QStringList>

// The line simulator program, started with `arguments` and killed with the object.
class Simulator {
public:
    Simulator(const QString &program, const QStringList &arguments) {
        m_process.setProgram(program);
        m_process.setArguments(arguments);
        m_process.start();
    }
    ~Simulator() { kill(); }
    Simulator(const Simulator &) = delete;
    Simulator &operator=(const Simulator &) = delete;

    // The first line the simulator prints: "device: /dev/pts/N" or "listening: host:port".
    QString where() {
        if (!m_process.waitForStarted())
            return {};
        while (!m_process.canReadLine())
            if (!m_process.waitForReadyRead(10000))
                return {};
        return QString::fromLocal8Bit(m_process.readLine()).trimmed();
    }
    // The device path of a pseudo-terminal mode; empty when it did not say.
    QString device() {
        const QString w = where();
        return w.startsWith(QLatin1String("device: ")) ? w.mid(8) : QString();
    }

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

private:
    QProcess m_process;
};
