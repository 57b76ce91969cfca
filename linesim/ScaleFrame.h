#pragma once

#include <QByteArray>
#include <QString>

namespace linesim {

// The text a scale sends for one weight, from a layout with these fields:
//   %S  the stability character (stableChar or unstableChar)
//   %W  the weight as digits without a point, decimals implied: 12.345 kg with 3 decimals is 12345
//   %P  the weight with a point: 12.345
//   %%  a percent sign
// Weights are right-aligned and zero-padded to `width`; negative weights carry a '-' sign.
// The layout may hold escapes (\x02, \r); start and stop are added around the body.
struct ScaleFrame {
    QString layout = QStringLiteral("%S %P");
    int width = 7;
    int decimals = 3;
    QChar stableChar = QLatin1Char('E');
    QChar unstableChar = QLatin1Char('O');
    QString start = QStringLiteral("\\x02");
    QString stop = QStringLiteral("\\r");

    QByteArray text(double weight, bool stable) const;
};

} // namespace linesim
