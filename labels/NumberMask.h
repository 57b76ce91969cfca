#pragma once

#include <QString>

// Formats a number with a picture mask: "0" a digit shown even when it is a leading or trailing
// zero, "#" a digit shown only when significant, "." the decimal point, "," grouping of thousands,
// text between single or double quotes copied, any other character copied, ";" separating the
// masks of positive, negative and zero values. Digits beyond the mask's integer positions are kept.
// The output uses the comma as decimal separator and the point between thousands.
QString formatNumberMask(const QString &mascara, double valor);

// The number of a box: the sequence value `sequencial` under the company's box-number mask ("00000000"
// when it has none), then, when `comFabrica`, the line's factory code in three digits. Empty when
// the factory code must be appended and is not a number. The lot entry and the label both take it.
QString formatBoxNumber(const QString &mascara, double sequencial, bool comFabrica,
                        const QString &codigoFabrica);
