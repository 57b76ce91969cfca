#pragma once

#include <QByteArray>
#include <QString>

namespace linesim {

// The bytes of a text typed on a command line or in a script, with \r \n \t \\ and \xHH decoded
// (STX is \x02). Characters above 255 become '?': devices speak single-byte text.
QByteArray decodeEscapes(const QString &text);

// Bytes as they are shown in messages: printable ASCII as it is, a backslash doubled, any other
// byte as \xHH, so that what was sent or received can be read back and typed again.
QString visible(const QByteArray &bytes);

} // namespace linesim
