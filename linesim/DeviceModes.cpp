/*
 * Plays a barcode reader or a scale over one of two links. start checks the options, opens the
 * link, and then gives the feeder either texts or a weight to repeat. Feeder output and typed
 * texts both leave through send, which picks the link. Standard input can change the weight while
 * it plays, and the mode ends once both the feeder and the input are through, if so asked.
 */
#include "DeviceModes.h"

#include "Escapes.h"
#include "Listen.h"
#include "StdinLines.h"

#include <QFile>
#include <QRegularExpression>
#include <QTextStream>

#include <cstdio>

namespace linesim {

namespace {} // namespace

DeviceMode::DeviceMode(Kind kind, Link link, const Options &options)
    : m_kind(kind), m_link(link), m_options(options), m_feeder([this](const QByteArray &b) { send(b); }) {
    // A reader sends no start characters and ends with CR LF unless told otherwise. The defaults
    // are kept in escaped form because framed decodes them at each use.
    if (m_kind == Kind::Reader) {
        if (!m_options.startSet)
            m_options.frame.start.clear();
        if (!m_options.stopSet)
            m_options.frame.stop = QStringLiteral("\\r\\n");
    }
    m_feeder.setInterval(m_options.interval);
    connect(&m_feeder, &Feeder::finished, this, &DeviceMode::finishIfDone);
    if (m_options.verbose) {
        const auto show = [](const QByteArray &b) {
            std::fprintf(stderr, "received: %s\n", visible(b).toLocal8Bit().constData());
        };
        connect(&m_pty, &PseudoTerminal::received, this, show);
        connect(&m_tcp, &TcpDeviceServer::received, this, show);
    }
}

// The parts are decoded separately, so a backslash ending the text cannot join the stop sequence
// and change its meaning.
QByteArray DeviceMode::framed(const QString &text) const {
    return decodeEscapes(m_options.frame.start) + decodeEscapes(text) + decodeEscapes(m_options.frame.stop);
}

void DeviceMode::send(const QByteArray &bytes) {
    if (m_link == Link::PseudoTerminal)
        m_pty.write(bytes);
    else
        m_tcp.write(bytes);
    if (m_options.verbose)
        std::fprintf(stderr, "sent: %s\n", visible(bytes).toLocal8Bit().constData());
}

bool DeviceMode::start(QString &error) {
    // Options are refused before a link is opened or a file is read.
    if (!m_options.failures.isEmpty() || m_options.generate >= 0 || !m_options.connectTo.isEmpty()) {
        error = QStringLiteral("--fail, --generate and --connect are for the line modes (a scale fails with "
                               "--unstable)");
        return false;
    }
    if (m_kind == Kind::Reader && m_options.hasWeight) {
        error = QStringLiteral("--weight is for scales");
        return false;
    }
    QStringList texts = m_options.texts;
    if (!m_options.script.isEmpty()) {
        QFile script(m_options.script);
        if (!script.open(QIODevice::ReadOnly | QIODevice::Text)) {
            error = QStringLiteral("%1: %2").arg(m_options.script, script.errorString());
            return false;
        }
        // Script lines follow the --text ones. A blank line is kept and goes out as the start and
        // stop characters alone.
        QTextStream in(&script);
        while (!in.atEnd())
            texts << in.readLine();
    }

    if (m_link == Link::PseudoTerminal) {
        if (!m_pty.open()) {
            error = m_pty.errorString();
            return false;
        }
        say(QStringLiteral("device: %1").arg(m_pty.devicePath()));
    } else {
        if (!listenOn(m_tcp, m_options, error))
            return false;
        say(QStringLiteral("listening: %1:%2")
                .arg(m_tcp.address().toString(), QString::number(m_tcp.port())));
    }

    // Texts take precedence: when a weight is given as well, the feeder does not play it at the
    // start.
    if (!texts.isEmpty()) {
        QList<QByteArray> bytes;
        for (const QString &t : std::as_const(texts))
            bytes << framed(t);
        m_feeder.playTexts(bytes, m_options.rounds);
        m_feeder.start(m_options.delay);
    } else if (m_options.hasWeight) {
        m_feeder.playWeight(m_options.frame, m_options.weight, m_options.stable, m_options.frames);
        m_feeder.start(m_options.delay);
    }
    // With nothing to play, standard input is read even without being asked for. The flag starts
    // out true, so a run that does not read input is not held open by it.
    if (m_options.readStdin || (texts.isEmpty() && !m_options.hasWeight)) {
        m_stdinEnded = false;
        m_stdin = new StdinLines(this);
        connect(m_stdin, &StdinLines::line, this, &DeviceMode::typed);
        connect(m_stdin, &StdinLines::ended, this, [this] {
            m_stdinEnded = true;
            finishIfDone();
        });
    }
    return true;
}

// Reached from the feeder's end and from the input's end; whichever comes last finds both
// conditions met.
void DeviceMode::finishIfDone() {
    if (m_options.exitWhenDone && m_stdinEnded && !m_feeder.isActive())
        emit done();
}

// Returns false for a line that is not a weight, and the caller then sends it as text. "12,5 u"
// sets 12.5 unstable, while "12.5kg" matches the pattern but is refused for its mark "kg".
bool DeviceMode::typedWeight(const QString &line) {
    static const QRegularExpression form(QStringLiteral(R"(^\s*(-?\d+(?:[.,]\d+)?)\s*(\S*)\s*$)"));
    const QRegularExpressionMatch m = form.match(line);
    if (!m.hasMatch())
        return false;
    const double weight = m.captured(1).replace(QLatin1Char(','), QLatin1Char('.')).toDouble();
    const QString mark = m.captured(2);
    // A weight typed without a mark keeps the stability now playing, or the option's when no
    // weight is playing.
    bool stable = m_feeder.playingWeight() ? m_feeder.stable() : m_options.stable;
    if (mark.compare(QLatin1String("s"), Qt::CaseInsensitive) == 0 || mark == m_options.frame.stableChar)
        stable = true;
    else if (mark.compare(QLatin1String("u"), Qt::CaseInsensitive) == 0 ||
             mark == m_options.frame.unstableChar)
        stable = false;
    else if (!mark.isEmpty())
        return false;
    // A weight already playing is changed in place, keeping its rhythm and its frame limit.
    // Otherwise weight mode replaces the texts at once and, with 0 frames, repeats without end.
    if (m_feeder.playingWeight()) {
        m_feeder.setWeight(weight, stable);
    } else {
        m_feeder.playWeight(m_options.frame, weight, stable, 0);
        m_feeder.start(0);
    }
    return true;
}

void DeviceMode::typed(const QString &line) {
    // A reader skips the weight test, so a typed "12.5" goes out as a barcode.
    if (m_kind == Kind::Scale && typedWeight(line))
        return;
    send(framed(line));
}

} // namespace linesim
