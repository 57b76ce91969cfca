#pragma once

#include "Etiqueta.h"

#include <QByteArray>
#include <optional>

// A label request as bytes, to be kept (the intake journal keeps the label of a box before its
// transaction commits) and read back by a later run of the same program. Every field of TEtiqueta
// and of its slaughter lots is kept exactly: a null QVariant stays null and keeps its type, a null
// text stays null, dates keep their milliseconds and time zone, numbers their bits.
//
// The record starts with a tag, a format version and a fingerprint of the field list, and ends with
// a checksum: a record written before a field was added, removed or retyped is refused, not read
// into the wrong fields.
//
// QVariant fields hold what the database and the cycle put there: bool, the integer types, double,
// float, text, bytes, date, time and date-time. A request holding any other type cannot be kept:
// etiquetaToBytes returns an empty array then (a record is never empty).
QByteArray etiquetaToBytes(const TEtiqueta &etiqueta);

// The request a record of etiquetaToBytes holds; nullopt for anything else (another version or
// field list, truncated, trailing bytes, a bad checksum, garbage). Reads no more than the bytes
// given and allocates no more than they can hold.
std::optional<TEtiqueta> etiquetaFromBytes(const QByteArray &bytes);
