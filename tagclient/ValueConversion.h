// Values between the caller's WTVariant (Latin-1 text, numbers) and OPC UA Variants.
#pragma once

#include "UaBinary.h"
#include "WTClient.h"

namespace tagclient {

// Fills out from a value read from the server; null or no value gives an empty variant.
void fillVariant(const ua::Variant *value, WTVariant &out);

// The text that a write carries: the text of a text variant, or the number of a number or bool.
// Empty when the variant holds nothing to write.
std::optional<std::string> writeText(const WTVariant &value);

// Converts a caller's Latin-1 text to a value of the tag's type; empty result and error set when
// it does not convert (not a number, out of range, a type that is not written from text).
std::optional<ua::Variant> variantFromText(std::string_view latin1, ua::BuiltinType type, std::string &error);

// Types that variantFromText produces.
bool isWritableType(ua::BuiltinType type);

// File time (100 ns since 1601 UTC) to a date-time in local time: days since 1899-12-30 with the
// time of day as the fraction (before 1899-12-30 the fraction still counts forward from midnight).
double fileTimeToVBDate(std::uint64_t fileTime);

} // namespace tagclient
