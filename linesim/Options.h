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
    bool portSet = false;
    // Line modes.
    QString connectTo;    // --connect host:port (Torfresma)
    int generate = -1;    // --generate N boxes of the demo plant; 0 = without end, -1 = not asked
    int errorPercent = 0; // --errors: share of generated boxes that are failure cases
    quint32 seed = 1;     // --seed of the generated boxes; the clock when not given
    qint64 first = 0;     // --first pre-label of the stock the generated boxes start at; 0 = not asked
    QStringList failures; // --fail, as given
    int replyTimeout = 10000;
    int splitGap = 200; // ms between the pieces of a split message
    QString folder;     // --folder: where the printer keeps its labels
    bool resend = false;     // Torfresma: a box left without its reply goes again after reconnecting
    bool resendLast = false; // Aplipack: the last box of a connection goes again to the next one
};

// Reads the arguments (program name first). False with a message for the user when they are
// wrong; `helpText` then holds the usage.
bool parseOptions(const QStringList &arguments, Options &options, QString &message, QString &helpText);

} // namespace linesim
