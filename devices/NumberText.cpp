#include "NumberText.h"

#include <QLocale>

#include <cmath>

QString SomenteDigitos(const QString &text) {
    QString digits;
    digits.reserve(text.size());
    for (const QChar c : text)
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            digits.append(c);
    return digits;
}

double TextoParaNumero(const QString &text, double fallback) {
    QLocale format;
    QString t = text;
    if (format.decimalPoint() == QLatin1String(","))
        t.remove(QLatin1Char('.'));
    // Thousands separators are accepted only as the '.' removed above, never in the middle of a
    // number typed with the separator of another format.
    format.setNumberOptions(format.numberOptions() | QLocale::RejectGroupSeparator);
    bool ok = false;
    const double value = format.toDouble(t.trimmed(), &ok);
    return ok && std::isfinite(value) ? value : fallback;
}

std::optional<double> finiteNumber(const QString &text) {
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}
