#include "AsuanMode.h"

#include <QStandardPaths>

#include <csignal>
#include <sys/prctl.h>

namespace linesim {

AsuanMode::AsuanMode(const Options &options) : m_options(options) {}

AsuanMode::~AsuanMode() {
    if (m_plc.state() == QProcess::NotRunning)
        return;
    m_plc.terminate();
    if (!m_plc.waitForFinished(5000)) {
        m_plc.kill();
        m_plc.waitForFinished(5000);
    }
}

bool AsuanMode::start(QString &error) {
    if (QStandardPaths::findExecutable(QStringLiteral("node")).isEmpty()) {
        error = QStringLiteral("node is not installed (the PLC's OPC UA server is a node-opcua script)");
        return false;
    }
    QStringList args{QStringLiteral(ORVEX_NODE_DIR "/asuan-plc.mjs"), QStringLiteral("--port"),
                     QString::number(m_options.portSet ? m_options.port : 4840)};
    if (m_options.generate >= 0) {
        args << QStringLiteral("--demo") << QString::number(m_options.generate)
             << QStringLiteral("--interval") << QString::number(m_options.interval);
        if (m_options.errorPercent > 0)
            args << QStringLiteral("--bad-every") << QString::number(qMax(1, 100 / m_options.errorPercent));
    }
    m_plc.setProcessChannelMode(QProcess::ForwardedChannels);
    // The PLC's server ends with the simulator, however the simulator ends.
    m_plc.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    connect(&m_plc, &QProcess::finished, this, &Mode::done);
    m_plc.start(QStringLiteral("node"), args);
    if (!m_plc.waitForStarted(10000)) {
        error = m_plc.errorString();
        return false;
    }
    for (const QString &t : std::as_const(m_options.texts))
        m_plc.write("box " + t.toLatin1() + '\n');
    return true;
}

} // namespace linesim
