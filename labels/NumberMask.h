#pragma once

#include <QString>

// Formats a number with a picture mask: "0" a digit shown even when it is a leading or trailing
// zero, "#" a digit shown only when significant, "." the decimal point, "," grouping of thousands,
// text between single or double quotes copied, any other character copied, ";" separating the
// masks of positive, negative and zero values. Digits beyond the mask's integer positions are kept.
// The output uses the comma as decimal separator and the point between thousands.
QString formatNumberMask(const QString &mascara, double valor);
