/*
 * Reads the options, starts the mode whose name matches and runs the event loop until that mode
 * reports done. The exit code is 2 for wrong usage and 1 when the mode cannot start.
 */
#include "Mode.h"
#include "Options.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("orvex-linesim"));

    linesim::Options options;
    QString message;
    QString help;
    // A false result without a message is no error: the help goes to stdout with exit code 0.
    if (!linesim::parseOptions(QCoreApplication::arguments(), options, message, help)) {
        if (!message.isEmpty())
            std::fprintf(stderr, "orvex-linesim: %s\n\n", message.toLocal8Bit().constData());
        std::fprintf(message.isEmpty() ? stdout : stderr, "%s", help.toLocal8Bit().constData());
        return message.isEmpty() ? 0 : 2;
    }
    for (const linesim::ModeInfo &info : linesim::modes()) {
        if (options.mode != QLatin1String(info.name))
            continue;
        const std::unique_ptr<linesim::Mode> mode = info.make(options);
        // Queued because a mode may emit done inside start(), before exec() runs; a direct quit()
        // would then have no loop to end.
        QObject::connect(mode.get(), &linesim::Mode::done, &app, &QCoreApplication::quit,
                         Qt::QueuedConnection);
        QString error;
        if (!mode->start(error)) {
            std::fprintf(stderr, "orvex-linesim: %s\n", error.toLocal8Bit().constData());
            return 1;
        }
        return app.exec();
    }
    // Reached only when no mode bears the requested name.
    std::fprintf(stderr, "orvex-linesim: unknown mode %s\n\n%s", options.mode.toLocal8Bit().constData(),
                 help.toLocal8Bit().constData());
    return 2;
}
