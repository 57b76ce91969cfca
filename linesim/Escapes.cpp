/*
 * Converts between typed text with escapes and raw device bytes. What visible prints,
 * decodeEscapes turns back into the same bytes.
 */
#include "Escapes.h"

namespace linesim {

namespace {

// Returns -1 for a character that is no hex digit, which lets the caller test both digits before
// using them.
int hexValue(QChar c) {
    if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
        return c.unicode() - '0';
    if (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
        return c.unicode() - 'a' + 10;
    if (c >= QLatin1Char('A') && c <= QLatin1Char('F'))
        return c.unicode() - 'A' + 10;
    return -1;
}

} // namespace

QByteArray decodeEscapes(const QString &text) {
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // A backslash at the very end has nothing to escape and stands for itself.
        if (c != QLatin1Char('\\') || i + 1 >= text.size()) {
            out.append(c.unicode() <= 0xFF ? char(c.unicode()) : '?');
            continue;
        }
        const QChar e = text.at(++i);
        if (e == QLatin1Char('r')) {
            out.append('\r');
        } else if (e == QLatin1Char('n')) {
            out.append('\n');
        } else if (e == QLatin1Char('t')) {
            // Both digits must be present: "\x41" gives 4 * 16 + 1 = 65, the letter A, while "\x4"
            // falls through and gives "x4".
            out.append('\t');
        } else if (e == QLatin1Char('x') && i + 2 < text.size() && hexValue(text.at(i + 1)) >= 0 &&
                   hexValue(text.at(i + 2)) >= 0) {
            out.append(char(hexValue(text.at(i + 1)) * 16 + hexValue(text.at(i + 2))));
            i += 2;
        } else {
            // \\ and any other escaped character stand for themselves.
            out.append(e.unicode() <= 0xFF ? char(e.unicode()) : '?');
        }
    }
    return out;
}

QString visible(const QByteArray &bytes) {
    QString out;
    for (const char c : bytes) {
        // Plain char may be signed; without the cast, byte E9 could be negative and would not
        // print as "\xe9".
        const auto u = static_cast<unsigned char>(c);
        if (u == '\\')
            out += QStringLiteral("\\\\");
        else if (u >= 0x20 && u < 0x7F)
            out += QLatin1Char(c);
        else
            out += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
    }
    return out;
}

} // namespace linesim
