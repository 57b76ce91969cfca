/*
 * Turns a number or a database value into label text, choosing the form by the variant's stored
 * type; values outside the floating-point and date cases take Qt's own string conversion.
 */
#include "ValueText.h"

#include <QDateTime>

// Fifteen significant digits hide binary rounding, so 0.1 + 0.2 gives "0,3". An exponent loses its
// plus sign: 1e+15 becomes "1E15".
QString numberText(double valor) {
    QString texto = QString::number(valor, 'g', 15);
    texto.replace(QLatin1Char('.'), QLatin1Char(','));
    texto.replace(QLatin1String("e+"), QLatin1String("E"));
    texto.replace(QLatin1String("e-"), QLatin1String("E-"));
    return texto;
}

QString valueText(const QVariant &valor) {
    if (!valor.isValid() || valor.isNull())
        return {};
    switch (valor.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
        return numberText(valor.toDouble());
    case QMetaType::QDate:
        return valor.toDate().toString(QStringLiteral("dd/MM/yyyy"));
    case QMetaType::QDateTime: {
        const QDateTime dt = valor.toDateTime();
        return dt.time() == QTime(0, 0) ? dt.toString(QStringLiteral("dd/MM/yyyy"))
                                        : dt.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"));
    }
    default:
        return valor.toString();
    }
}
