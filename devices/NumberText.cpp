#include "NumberText.h"

#include <QLocale>

#include <cmath>

QString SomenteDigitos(const QString &texto) {
    QString digitos;
    digitos.reserve(texto.size());
    for (const QChar c : texto)
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            digitos.append(c);
    return digitos;
}

double TextoParaNumero(const QString &texto, double padrao) {
    QLocale formato;
    QString t = texto;
    if (formato.decimalPoint() == QLatin1String(","))
        t.remove(QLatin1Char('.'));
    // Thousands separators are accepted only as the '.' removed above, never in the middle of a
    // number typed with the separator of another format.
    formato.setNumberOptions(formato.numberOptions() | QLocale::RejectGroupSeparator);
    bool ok = false;
    const double valor = formato.toDouble(t.trimmed(), &ok);
    return ok && std::isfinite(valor) ? valor : padrao;
}

std::optional<double> finiteNumber(const QString &text) {
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}
