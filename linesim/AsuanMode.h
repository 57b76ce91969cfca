#pragma once

#include "DemoBoxes.h"
#include "Mode.h"

#include <QProcess>
#include <optional>

namespace linesim {

// An Asuan line's PLC: its tags served over OPC UA by the node-opcua script asuan-plc.mjs, which
// delivers each box through the data tags when the station signals ready. Texts (--text) are
// boxes; --generate plays the demo plant's line 3, one box at a time: the next one goes to the
// PLC when the station has taken the one before.
class AsuanMode : public Mode {
    Q_OBJECT
public:
    explicit AsuanMode(const Options &options);
    ~AsuanMode() override;
    bool start(QString &error) override;

private:
    void plcLine(const QString &line);
    void scheduleNext(int delay);
    void sendGenerated();

    Options m_options;
    QProcess m_plc;
    std::optional<DemoBoxes> m_boxes;
    qint64 m_sent = 0;      // boxes handed to the PLC
    qint64 m_taken = 0;     // boxes the station took
    qint64 m_generated = 0; // of them, generated ones
    bool m_scheduled = false;
};

} // namespace linesim
