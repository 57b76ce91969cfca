#pragma once

#include "Mode.h"

#include <QProcess>

namespace linesim {

// An Asuan line's PLC: its tags served over OPC UA by the node-opcua script asuan-plc.mjs, which
// delivers each box through the data tags when the station signals ready. Texts (--text) are
// boxes; --generate plays the demo plant's line 3.
class AsuanMode : public Mode {
    Q_OBJECT
public:
    explicit AsuanMode(const Options &options);
    ~AsuanMode() override;
    bool start(QString &error) override;

private:
    Options m_options;
    QProcess m_plc;
};

} // namespace linesim
