/*
 * Turns the command line into an Options value, checking numbers and single characters against
 * their limits. Options that were not given keep the defaults already in the struct, because the
 * helpers write only after a successful check. The first problem ends the parsing with a message
 * for the user. Whether an option suits the chosen mode is mostly left to the mode itself, which
 * sees the --fail switches as plain text.
 */
#include "Options.h"

#include "Mode.h"

#include <QCommandLineParser>
#include <QDateTime>

namespace linesim {

namespace {

// Reads a whole number within the two limits, both included. An option that was not given counts
// as success and leaves `out` alone, so calls can be chained and defaults survive.
bool number(const QCommandLineParser &p, const QString &name, int minimum, int maximum, int &out,
            QString &message) {
    if (!p.isSet(name))
        return true;
    bool ok = false;
    const int v = p.value(name).toInt(&ok);
    // toInt() also fails on text beyond the range of int, so such a value gets this message and
    // does not wrap round.
    if (!ok || v < minimum || v > maximum) {
        message = QStringLiteral("--%1: %2 is not a whole number from %3 to %4")
                      .arg(name, p.value(name), QString::number(minimum), QString::number(maximum));
        return false;
    }
    out = v;
    return true;
}

bool character(const QCommandLineParser &p, const QString &name, QChar &out, QString &message) {
    if (!p.isSet(name))
        return true;
    // The size counts UTF-16 units, so an empty value is refused, and so is a symbol that needs
    // two units, such as an emoji.
    if (p.value(name).size() != 1) {
        message = QStringLiteral("--%1 takes one character").arg(name);
        return false;
    }
    out = p.value(name).at(0);
    return true;
}

} // namespace

// False means that the program should not go on: with a message after an error, or with an empty
// one when help was asked for. `o` may be partly filled by then and must not be used.
bool parseOptions(const QStringList &arguments, Options &o, QString &message, QString &helpText) {
    // Upper limit for counts and times. It fits an int with room to spare: the longest reply
    // timeout plus the longest split gap is 1000060000, still below 2147483647.
    constexpr int many = 1000000000;
    QCommandLineParser p;
    QString modeList;
    // Built from the mode table, so the help cannot miss an entry. The width of -10 pads on the
    // right: "scale" gets five spaces, which lines up the summaries.
    for (const ModeInfo &m : modes())
        modeList +=
            QStringLiteral("\n  %1  %2").arg(QLatin1String(m.name), -10).arg(QLatin1String(m.summary));
    p.setApplicationDescription(QStringLiteral("Plays line equipment for a packing station.\nModes:") +
                                modeList);
    p.addPositionalArgument(QStringLiteral("mode"), QStringLiteral("What to play (see Modes)."));
    p.addHelpOption();
    p.addOptions({
        {QStringLiteral("text"), QStringLiteral("Send this text (repeatable; escapes \\r \\n \\t \\xHH)."),
         QStringLiteral("text")},
        {QStringLiteral("script"), QStringLiteral("Send each line of this file as a text."),
         QStringLiteral("file")},
        {QStringLiteral("stdin"), QStringLiteral("Send the lines typed on standard input (the default when "
                                                 "nothing else is to be sent); printer: take commands "
                                                 "such as `fault paper-out` from it.")},
        {QStringLiteral("weight"), QStringLiteral("Scale: send this weight (kg) again and again."),
         QStringLiteral("kg")},
        {QStringLiteral("unstable"), QStringLiteral("Scale: mark the weight as oscillating.")},
        {QStringLiteral("interval"), QStringLiteral("Milliseconds between texts (default 100)."),
         QStringLiteral("ms")},
        {QStringLiteral("delay"), QStringLiteral("Milliseconds before the first text (default 0)."),
         QStringLiteral("ms")},
        {QStringLiteral("repeat"), QStringLiteral("Plays of the texts or script; 0 without end (default 1)."),
         QStringLiteral("n")},
        {QStringLiteral("frames"), QStringLiteral("Weight frames to send; 0 without end (default 0)."),
         QStringLiteral("n")},
        {QStringLiteral("start"), QStringLiteral("String sent before each text."), QStringLiteral("text")},
        {QStringLiteral("stop"), QStringLiteral("String sent after each text."), QStringLiteral("text")},
        {QStringLiteral("frame"),
         QStringLiteral("Scale frame layout: %S stability, %W weight digits, %P weight with point "
                        "(default \"%S %P\")."),
         QStringLiteral("layout")},
        {QStringLiteral("width"), QStringLiteral("Width of the weight field (default 7)."),
         QStringLiteral("n")},
        {QStringLiteral("decimals"), QStringLiteral("Decimals of the weight (default 3)."),
         QStringLiteral("n")},
        {QStringLiteral("stable-char"), QStringLiteral("Stability character of a stable weight (default E)."),
         QStringLiteral("c")},
        {QStringLiteral("unstable-char"),
         QStringLiteral("Stability character of an oscillating weight "
                        "(default O)."),
         QStringLiteral("c")},
        {QStringLiteral("listen"), QStringLiteral("Network modes: address to listen on (default 127.0.0.1)."),
         QStringLiteral("address")},
        {QStringLiteral("port"),
         QStringLiteral("Network modes: TCP port; 0 takes a free one (default 9200, aplipack 9102, "
                        "asuan 4840, printer 9100)."),
         QStringLiteral("port")},
        {QStringLiteral("connect"),
         QStringLiteral("Torfresma: the station's line server (default 127.0.0.1:9101)."),
         QStringLiteral("host:port")},
        {QStringLiteral("generate"),
         QStringLiteral("Line modes: send N boxes of the demo plant; 0 without end."), QStringLiteral("n")},
        {QStringLiteral("errors"),
         QStringLiteral("Line modes: percent of generated boxes that are failure cases (default 0)."),
         QStringLiteral("percent")},
        {QStringLiteral("seed"),
         QStringLiteral("Line modes: seed of the generated boxes (default: the clock)."),
         QStringLiteral("n")},
        {QStringLiteral("first"),
         QStringLiteral("Line modes: generated boxes walk the line's stock of pre-labels from this one "
                        "on, in turn, without the fixed ones (default: the fixed ones, then a drawn start)."),
         QStringLiteral("pre-label")},
        {QStringLiteral("fail"),
         QStringLiteral("Line modes: misbehave (repeatable): stall[=N], close-after=N, garbled[=N], "
                        "no-reply, refuse[=N], split, no-terminator, endless, batch=N. Printer: one of "
                        "refuse, paper-out, paused, head-open, ribbon-out, silent."),
         QStringLiteral("switch")},
        {QStringLiteral("reply-timeout"),
         QStringLiteral("Torfresma: milliseconds to wait for each reply (default 10000)."),
         QStringLiteral("ms")},
        {QStringLiteral("split-gap"),
         QStringLiteral("Line modes: milliseconds between the pieces of a split message (default 200)."),
         QStringLiteral("ms")},
        {QStringLiteral("folder"),
         QStringLiteral("Printer: keep each label received as a file in this folder."),
         QStringLiteral("folder")},
        {QStringLiteral("resend"),
         QStringLiteral("Torfresma: a box that got no reply (connection lost or no answer) is sent "
                        "again, once connected again, before the next box.")},
        {QStringLiteral("resend-last"),
         QStringLiteral("Aplipack: the last box sent on a connection is sent again first to the next "
                        "station that connects.")},
        {QStringLiteral("exit"), QStringLiteral("End when everything has been sent.")},
        {QStringLiteral("verbose"), QStringLiteral("Tell every text sent and received on standard error.")},
    });
    // Taken before parsing, so the caller has the text after a failure as well.
    helpText = p.helpText();
    // parse() reports errors to the caller, where process() would print them and end the program.
    // It also leaves the help option to be handled below.
    if (!p.parse(arguments)) {
        message = p.errorText();
        return false;
    }
    if (p.isSet(QStringLiteral("help"))) {
        // The empty message is what tells a request for help from an error.
        message.clear();
        return false;
    }
    const QStringList positional = p.positionalArguments();
    // Exactly one mode is needed. Its name is not looked up here, so an unknown one passes this
    // function.
    if (positional.size() != 1) {
        message = QStringLiteral("Give one mode.");
        return false;
    }
    o.mode = positional.first();
    // The values come in the order they were typed, which is the order they are sent in.
    o.texts = p.values(QStringLiteral("text"));
    o.script = p.value(QStringLiteral("script"));
    o.readStdin = p.isSet(QStringLiteral("stdin"));
    o.stable = !p.isSet(QStringLiteral("unstable"));
    o.exitWhenDone = p.isSet(QStringLiteral("exit"));
    o.verbose = p.isSet(QStringLiteral("verbose"));
    o.resend = p.isSet(QStringLiteral("resend"));
    o.resendLast = p.isSet(QStringLiteral("resend-last"));
    if (p.isSet(QStringLiteral("weight"))) {
        bool ok = false;
        o.weight = p.value(QStringLiteral("weight")).toDouble(&ok);
        if (!ok) {
            message = QStringLiteral("--weight: %1 is not a number").arg(p.value(QStringLiteral("weight")));
            return false;
        }
        // Kept apart from the value, because 0 is a weight that can be asked for.
        o.hasWeight = true;
    }
    // These flags tell an option given with an empty value from one not given. An empty --start
    // thus replaces the default, and a mode can see that the user chose it.
    o.startSet = p.isSet(QStringLiteral("start"));
    o.stopSet = p.isSet(QStringLiteral("stop"));
    o.frameSet = p.isSet(QStringLiteral("frame"));
    if (o.startSet)
        o.frame.start = p.value(QStringLiteral("start"));
    if (o.stopSet)
        o.frame.stop = p.value(QStringLiteral("stop"));
    if (o.frameSet)
        o.frame.layout = p.value(QStringLiteral("frame"));
    o.connectTo = p.value(QStringLiteral("connect"));
    o.folder = p.value(QStringLiteral("folder"));
    o.failures = p.values(QStringLiteral("fail"));
    // Lets a mode put its own default port in place of the general one only when the user named
    // none.
    o.portSet = p.isSet(QStringLiteral("port"));
    // This value is a mere placeholder: it is used only when --seed is given, and number() has
    // replaced it by then.
    int seed = 1;
    if (p.isSet(QStringLiteral("first"))) {
        bool ok = false;
        // Read as 64 bits, since pre-labels may be larger than an int. The check here is for a
        // positive number; whether it lies in the line's stock is checked once the line is known.
        o.first = p.value(QStringLiteral("first")).toLongLong(&ok);
        if (!ok || o.first <= 0) {
            message = QStringLiteral("--first: %1 is not a pre-label").arg(p.value(QStringLiteral("first")));
            return false;
        }
    }
    // The checks run in order and stop at the first failure, so the message belongs to the first
    // bad option. The seed's limit is the largest int, which keeps the later cast to quint32
    // exact.
    if (!number(p, QStringLiteral("seed"), 0, 2147483647, seed, message) ||
        !number(p, QStringLiteral("generate"), 0, many, o.generate, message) ||
        !number(p, QStringLiteral("errors"), 0, 100, o.errorPercent, message) ||
        !number(p, QStringLiteral("reply-timeout"), 1, many, o.replyTimeout, message) ||
        !number(p, QStringLiteral("split-gap"), 0, 60000, o.splitGap, message))
        return false;
    // Without a seed each run draws anew, so a second run on the same demo plant meets other
    // pre-labels.
    o.seed = p.isSet(QStringLiteral("seed")) ? quint32(seed) : quint32(QDateTime::currentMSecsSinceEpoch());
    // An empty address counts as not given and keeps the default.
    o.listen = p.value(QStringLiteral("listen")).isEmpty() ? o.listen : p.value(QStringLiteral("listen"));
    // Same chain as above, with its result as the answer of the whole function. The limits matter
    // to later code: a port up to 65535 survives the cast to quint16 when listening, and 0 lets
    // the system choose a free one. An interval starts at 1, while 0 repeats or frames mean
    // without end.
    return number(p, QStringLiteral("interval"), 1, many, o.interval, message) &&
           number(p, QStringLiteral("delay"), 0, many, o.delay, message) &&
           number(p, QStringLiteral("repeat"), 0, many, o.rounds, message) &&
           number(p, QStringLiteral("frames"), 0, many, o.frames, message) &&
           number(p, QStringLiteral("width"), 0, 64, o.frame.width, message) &&
           number(p, QStringLiteral("decimals"), 0, 9, o.frame.decimals, message) &&
           number(p, QStringLiteral("port"), 0, 65535, o.port, message) &&
           character(p, QStringLiteral("stable-char"), o.frame.stableChar, message) &&
           character(p, QStringLiteral("unstable-char"), o.frame.unstableChar, message);
}

} // namespace linesim
