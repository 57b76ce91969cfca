#pragma once

#include "Feeder.h"
#include "Mode.h"
#include "PseudoTerminal.h"
#include "TcpDeviceServer.h"

namespace linesim {

class StdinLines;

// A barcode reader or a scale, on a pseudo-terminal or (a scale) on a TCP port. It sends the
// --text and --script texts, or the --weight frames, and what is typed on standard input: a
// reader sends each typed line; a scale takes a typed "12.345" (optionally followed by s or u,
// or its stability characters) as its new weight and any other line as a text.
class DeviceMode : public Mode {
    Q_OBJECT
public:
    enum class Kind { Reader, Scale };
    enum class Link { PseudoTerminal, Tcp };

    DeviceMode(Kind kind, Link link, const Options &options);
    bool start(QString &error) override;

private:
    void send(const QByteArray &bytes);
    void typed(const QString &line);
    bool typedWeight(const QString &line);
    QByteArray framed(const QString &text) const;
    void finishIfDone();

    Kind m_kind;
    Link m_link;
    Options m_options;
    PseudoTerminal m_pty;
    TcpDeviceServer m_tcp;
    Feeder m_feeder;
    StdinLines *m_stdin = nullptr;
    bool m_stdinEnded = true;
};

} // namespace linesim
