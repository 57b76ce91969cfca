#pragma once

#include <QString>

// The characters '0' to '9' of the text, in order.
QString SomenteDigitos(const QString &texto);

// The text as a number in the current number format (QLocale()), or `padrao` when it is not one.
// Where the decimal separator is ',' every '.' is taken for a thousands separator and dropped first.
double TextoParaNumero(const QString &texto, double padrao);
