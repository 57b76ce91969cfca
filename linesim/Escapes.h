#pragma once

#include <QByteArray>
#include <QString>

namespace linesim {

// The bytes of a text typed on a command line or in a script, with \r \n \t \\ and \xHH decoded
// (STX is \x02). Characters above 255 become '?': devices speak single-byte text.
QByteArray decodeEscapes(const QString &text);

} // namespace linesim
