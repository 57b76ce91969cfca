#pragma once

#include <QString>
#include <optional>

// The characters '0' to '9' of the text, in order.
QString SomenteDigitos(const QString &text);

// The text as a number in the current number format (QLocale()), or `fallback` when it is not one.
// Where the decimal separator is ',' every '.' is taken for a thousands separator and dropped first.
double TextoParaNumero(const QString &text, double fallback);

// A number written by equipment or read from outside (C format: '.' for decimals, blanks around
// allowed); nullopt when it is not one. Only finite values count: "nan", "inf" and "infinity", in
// any case and with any sign, are not numbers here, nor is a value too large for a double.
std::optional<double> finiteNumber(const QString &text);
