#pragma once

#include "Options.h"

#include <QList>
#include <QObject>

#include <functional>
#include <memory>

namespace linesim {

// One piece of line equipment the simulator can play. A mode sets itself up in start(), tells on
// standard output where a station finds it, and runs in the event loop until the program ends;
// it emits done() when it has nothing more to do and the options ask to end then.
class Mode : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // False with `error` when it cannot be set up.
    virtual bool start(QString &error) = 0;

signals:
    void done();
};

struct ModeInfo {
    const char *name;
    const char *summary;
    std::function<std::unique_ptr<Mode>(const Options &)> make;
};

// Tells a line on standard output, at once: stations and scripts read it as it comes.
void say(const QString &line);

// Every mode, in the order the help lists them. New modes are added to this table.
const QList<ModeInfo> &modes();

} // namespace linesim
