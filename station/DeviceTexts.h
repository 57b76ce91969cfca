#pragma once

#include <QString>

// A device's text without the blanks and control characters around it (STX, ETX, NUL, CR, LF,
// ...), as every reader, scale and line message is taken (SerialLink, LineLink); what lies
// between stays as it came.
QString trimDeviceText(const QString &text);
