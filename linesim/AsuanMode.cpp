/*
 * Runs the PLC script as a child process, writing one command per line to its input and reading
 * progress lines from its output. READY starts the generated boxes when no texts were sent, and
 * each TAKEN line brings the count that lets the next one go. scheduleNext holds a box back until
 * that count has caught up with the boxes handed over.
 */
#include "AsuanMode.h"

#include <QStandardPaths>
#include <QTimer>

#include <csignal>
#include <sys/prctl.h>

namespace linesim {

AsuanMode::AsuanMode(const Options &options) : m_options(options) {}

// Asks the script to end and waits up to five seconds before killing it, so closing can take about
// ten seconds at worst.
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
    const QStringList args{QStringLiteral(ORVEX_NODE_DIR "/asuan-plc.mjs"), QStringLiteral("--port"),
                           QString::number(m_options.portSet ? m_options.port : 4840)};
    // Checked before the process starts, so a refusal leaves nothing running. With 5000 pre-labels
    // from 330000, the last one accepted is 334999.
    if (m_options.first > 0) {
        const QPair<qint64, int> stock = DemoBoxes::stockRange(DemoBoxes::Line::Asuan);
        if (m_options.first < stock.first || m_options.first >= stock.first + stock.second) {
            error = QStringLiteral("--first: the line's stock runs from %1 to %2")
                        .arg(stock.first)
                        .arg(stock.first + stock.second - 1);
            return false;
        }
    }
    // A negative count leaves m_boxes empty, which scheduleNext takes as nothing to generate; zero
    // generates without end.
    if (m_options.generate >= 0)
        m_boxes.emplace(DemoBoxes::Line::Asuan, m_options.errorPercent, m_options.seed, m_options.first);
    // What the PLC says is ours to read (it tells when a box was taken) and is passed on as it is.
    m_plc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The PLC's server ends with the simulator, however the simulator ends.
    m_plc.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    // Connected before the start so that no early output or exit is missed.
    connect(&m_plc, &QProcess::finished, this, &Mode::done);
    connect(&m_plc, &QProcess::readyReadStandardOutput, this, [this] {
        while (m_plc.canReadLine())
            plcLine(QString::fromUtf8(m_plc.readLine()).trimmed());
    });
    m_plc.start(QStringLiteral("node"), args);
    if (!m_plc.waitForStarted(10000)) {
        error = m_plc.errorString();
        return false;
    }
    // Counting the texts in m_sent makes generated boxes wait for them: after three texts, the
    // first one goes at "TAKEN 3".
    for (const QString &t : std::as_const(m_options.texts)) {
        m_plc.write("box " + t.toLatin1() + '\n');
        ++m_sent;
    }
    return true;
}

void AsuanMode::plcLine(const QString &line) {
    say(line);
    if (line.startsWith(QLatin1String("READY ")) && m_sent == 0) {
        scheduleNext(0);
    } else if (line.startsWith(QLatin1String("TAKEN "))) {
        // The maximum keeps the count from going back; a number that does not parse reads as 0 and
        // changes nothing.
        m_taken = qMax(m_taken, line.mid(6).toLongLong());
        scheduleNext(m_options.interval);
    }
}

void AsuanMode::scheduleNext(int delay) {
    if (!m_boxes || m_scheduled || m_taken < m_sent)
        return;
    if (m_options.generate > 0 && m_generated >= m_options.generate)
        return;
    // Set until the timer fires, so several TAKEN lines within one interval still send a single
    // box.
    m_scheduled = true;
    QTimer::singleShot(delay, this, &AsuanMode::sendGenerated);
}

void AsuanMode::sendGenerated() {
    m_scheduled = false;
    bool unreadable = false;
    const QString box = m_boxes->next(&unreadable);
    ++m_generated;
    ++m_sent;
    m_plc.write((unreadable ? "bad " : "box ") + box.toLatin1() + '\n');
}

} // namespace linesim
