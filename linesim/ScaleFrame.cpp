/*
 * Builds the bytes a scale sends by walking the layout once and replacing its % fields. With the
 * defaults, a stable 12.345 gives the body "E 012.345", set between the decoded start and stop.
 */
#include "ScaleFrame.h"

#include "Escapes.h"

#include <cmath>

namespace linesim {

namespace {

// The sign counts towards the width: "12345" at width 7 becomes "0012345", or "-012345" when
// negative. Longer numbers are not cut.
QString padded(const QString &digits, bool negative, int width) {
    const int room = qMax(0, width - int(digits.size()) - (negative ? 1 : 0));
    return (negative ? QStringLiteral("-") : QString()) + QString(room, QLatin1Char('0')) + digits;
}

} // namespace

QByteArray ScaleFrame::text(double weight, bool stable) const {
    const bool negative = weight < 0;
    const double magnitude = std::fabs(weight);
    QString body;
    for (qsizetype i = 0; i < layout.size(); ++i) {
        const QChar c = layout.at(i);
        // A lone % at the end of the layout has no field letter and is copied as it is.
        if (c != QLatin1Char('%') || i + 1 >= layout.size()) {
            body.append(c);
            continue;
        }
        // Stepping past the letter keeps it from being read again, so "%%S" gives the text "%S",
        // not a stability character.
        const QChar field = layout.at(++i);
        if (field == QLatin1Char('S'))
            body.append(stable ? stableChar : unstableChar);
        else if (field == QLatin1Char('W'))
            body.append(
                padded(QString::number(std::llround(magnitude * std::pow(10.0, decimals))), negative, width));
        else if (field == QLatin1Char('P'))
            body.append(padded(QString::number(magnitude, 'f', qMax(0, decimals)), negative, width));
        else if (field == QLatin1Char('%'))
            body.append(field);
        else
            body.append(c).append(field);
    }
    return decodeEscapes(start) + decodeEscapes(body) + decodeEscapes(stop);
}

} // namespace linesim
