#pragma once

#include "module/DatabaseUri.h"

#include <QHostAddress>
#include <QString>
#include <QTcpServer>

// What tests that start a station, a simulator or a server in another process hand them.

// A port free on `on` now (the next to listen may still take it first: tests on one machine
// rarely race for it, and a clash fails loudly).
inline quint16 freePort(QHostAddress::SpecialAddress on = QHostAddress::LocalHost) {
    QTcpServer s;
    s.listen(on);
    return s.serverPort();
}

// The text another process opens `uri` with, as its user and with its password (unlike
// DatabaseUri::redacted, which leaves the password out).
inline QString uriText(const DatabaseUri &uri) {
    if (uri.engine == Engine::Sqlite)
        return uri.redacted();
    const QString user = uri.password.isEmpty() ? uri.user : uri.user + QLatin1Char(':') + uri.password;
    return QStringLiteral("postgresql://%1@%2:%3/%4").arg(user, uri.host).arg(uri.port).arg(uri.database);
}
