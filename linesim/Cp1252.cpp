/*
 * Converts UTF-16 text to Windows-1252 and back one unit at a time; both directions share one
 * table for 0x80 to 0x9F.
 */
#include "Cp1252.h"

namespace linesim {

namespace {

// 0x80 to 0x9F; 0 marks the five bytes the code page leaves undefined (kept as the same code point).
constexpr char16_t high[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

} // namespace

QByteArray toCp1252(const QString &text) {
    QByteArray out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) {
            out.append(char(u));
            continue;
        }
        char byte = '?';
        // U+20AC matches index 0 and gives 0x80; U+0081 meets the 0 at index 1 and gives 0x81.
        for (int i = 0; i < 32; ++i)
            if (high[i] == u || (high[i] == 0 && u == 0x80 + i))
                byte = char(0x80 + i);
        out.append(byte);
    }
    return out;
}

QString fromCp1252(const QByteArray &bytes) {
    QString out;
    out.reserve(bytes.size());
    for (const char b : bytes) {
        // Where char is signed, bytes from 0x80 up would be negative and miss the table without
        // this cast.
        const auto u = static_cast<unsigned char>(b);
        if (u >= 0x80 && u < 0xA0 && high[u - 0x80] != 0)
            out.append(QChar(high[u - 0x80]));
        else
            out.append(QChar(char16_t(u)));
    }
    return out;
}

} // namespace linesim
