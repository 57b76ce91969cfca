#pragma once

#include <QByteArray>
#include <QChar>
#include <QString>

// Windows-1252, the single-byte code page of the line equipment and the label printers. The five
// bytes it leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) decode to the C1 controls of the same
// value and encode back to themselves, so any byte string survives a decode and encode unchanged.
// A character the code page cannot hold encodes as one '?'.
QString decodeCp1252(const QByteArray &bytes);
QByteArray encodeCp1252(const QString &text);

// Whether `c` is a printable character of the code page: no control (C0, DEL, C1, which includes
// the five undefined bytes) and nothing the code page cannot hold.
bool isCp1252Printable(QChar c);
