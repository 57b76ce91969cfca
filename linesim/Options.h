#pragma once

#include "ScaleFrame.h"

#include <QString>
#include <QStringList>

namespace linesim {

// What the command line asks of the simulator; the mode chooses what applies to it.
struct Options {
    QString mode;
    QStringList texts; // --text, in order
    QString script;    // --script: one text per line
    bool readStdin = false;
    bool hasWeight = false;
    double weight = 0;
    bool stable = true;
    int interval = 100; // ms between texts
    int delay = 0;      // ms before the first text
    int rounds = 1;     // plays of the texts; 0 = without end
    int frames = 0;     // weight frames; 0 = without end
    bool exitWhenDone = false;
    bool verbose = false;
    bool startSet = false;
    bool stopSet = false;
    bool frameSet = false;
    ScaleFrame frame; // start/stop here serve every mode
    QString listen = QStringLiteral("127.0.0.1");
    int port = 9200;
};

// Reads the arguments (program name first). False with a message for the user when they are
// wrong; `helpText` then holds the usage.
bool parseOptions(const QStringList &arguments, Options &options, QString &message, QString &helpText);

} // namespace linesim
