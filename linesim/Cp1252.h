#pragma once

#include <QByteArray>
#include <QString>

namespace linesim {

// Line equipment speaks Windows-1252. Characters it cannot hold become '?'.
QByteArray toCp1252(const QString &text);
QString fromCp1252(const QByteArray &bytes);

} // namespace linesim
