#pragma once

#include "ErrorCodes.h"

#include <QString>
#include <optional>
#include <stdexcept>

// What the station reads from a line message and from a reading string, without the database:
// the cycle and the fuzz targets share these conversions.

// A line message that cannot be converted: bad input, not a fault of the station.
class BadLineInput : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace LineMessage {

// The longest line message the station reads; longer ones are malformed.
constexpr int MaximumLength = 64;

// Throws BadLineInput when `t` is not a line message at all: too long, or a control character or
// a byte the code page does not define anywhere in it. Any other character is left to the check
// of the field it falls in.
void validate(const QString &t);

// Whole-number conversion of a message field: anything else is a malformed line message.
qint64 integer(const QString &text);

// The error a Torfresma message reports (ERROR_0024 to ERROR_0027), if any.
std::optional<ErrorCode> torfresmaError(const QString &t);

// The fields of an Aplipack box message (trimmed), by position.
struct Aplipack {
    QString identifier; // characters 3 to 9: the pre-label's id_alfa
    QString produto;    // characters 11 to 16
    QString pecas;      // characters 17 to 19
    QString grams;      // the weight (characters 21 to 25, kg) in grams, as text
};
// Throws BadLineInput when the message is malformed or its weight is not a finite number.
Aplipack parseAplipack(const QString &t);
// Whether the identifier says nothing was read (blank or zeros only, whatever its length).
bool blankIdentifier(const QString &identificador);
// The reading string of an Aplipack box once its pre-label number is known; throws BadLineInput
// when the product code is not a number.
QString aplipackReading(const Aplipack &m, const QString &preLabelNumber);

// Fields of a reading string, by position.
QString numeroCaixa(const QString &leitura); // characters 10 to 19
QString pecas(const QString &leitura);       // characters 23 and 24
QString peso(const QString &leitura);        // from character 26, grams, its first 'g' dropped
// The weight in kg of the weight field; nullopt when it is not a finite number.
std::optional<double> weightKg(const QString &peso);

} // namespace LineMessage
