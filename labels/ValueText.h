#pragma once

#include <QString>
#include <QVariant>

// A number in its general form, with the comma as decimal separator (12 gives "12", 12.5 "12,5").
QString numberText(double valor);

// A value as the station writes it on labels and in messages: empty for Null, numbers as
// numberText, date-times as dd/MM/yyyy with the time only when it is not midnight.
QString valueText(const QVariant &valor);
