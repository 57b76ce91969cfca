#pragma once

#include "Options.h"

#include <QHostAddress>
#include <QString>

namespace linesim {

// Listens on --listen and --port; false with `error` when it cannot. `Server` is a QTcpServer or
// anything with listen(address, port) and errorString().
template <class Server> bool listenOn(Server &server, const Options &options, QString &error) {
    const QHostAddress address(options.listen);
    if (address.isNull()) {
        error = QStringLiteral("--listen: %1 is not an address").arg(options.listen);
        return false;
    }
    if (!server.listen(address, quint16(options.port))) {
        error = QStringLiteral("%1:%2: %3")
                    .arg(options.listen, QString::number(options.port), server.errorString());
        return false;
    }
    return true;
}

} // namespace linesim
