/*
 * Moves single values between OPC UA variants and the caller's fixed-size WTVariant, and turns
 * file times into local date-times. For a read, fillVariant picks the kind of value and renders it
 * through scalarText, adding scalarNumber for numbers and booleans. For a write, the value passes
 * through text: writeText extracts it and variantFromText parses it for the tag's type, so numbers
 * and typed texts meet the same range checks. No state is kept between calls, and a value that
 * does not convert comes back as an empty optional.
 */
#include "ValueConversion.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>

namespace tagclient {

using ua::BuiltinType;

namespace {

// to_chars without a format gives the shortest digits that parse back to the same value. That can
// be the exponent form: 1000000.0 becomes 1e+06, which parseInteger has to accept on a write.
template <typename T> std::string shortest(T v) {
    char buf[64];
    auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
    return ec == std::errc() ? std::string(buf, p) : std::string();
}

std::string scalarText(BuiltinType type, const ua::Scalar &s) {
    if (auto b = std::get_if<bool>(&s))
        return *b ? "1" : "0";
    if (auto i = std::get_if<std::int64_t>(&s))
        return type == BuiltinType::DateTime ? ua::dateTimeToIso(*i) : std::to_string(*i);
    if (auto u = std::get_if<std::uint64_t>(&s))
        return std::to_string(*u);
    // A Float is held widened to double and is narrowed first, so 0.1f prints as 0.1 and not as
    // 0.10000000149011612.
    if (auto d = std::get_if<double>(&s))
        return type == BuiltinType::Float ? shortest(static_cast<float>(*d)) : shortest(*d);
    if (auto t = std::get_if<std::string>(&s))
        return type == BuiltinType::ByteString ? *t : ua::utf8ToLatin1(*t);
    return {};
}

double scalarNumber(const ua::Scalar &s) {
    if (auto b = std::get_if<bool>(&s))
        return *b ? 1 : 0;
    if (auto i = std::get_if<std::int64_t>(&s))
        return static_cast<double>(*i);
    if (auto u = std::get_if<std::uint64_t>(&s))
        return static_cast<double>(*u);
    if (auto d = std::get_if<double>(&s))
        return *d;
    return 0;
}

// Relies on the order of the enumerators: SByte to Double must span just the numeric types.
// Boolean stays out because fillVariant reports it as a kind of its own.
bool isNumberType(BuiltinType t) {
    return (t >= BuiltinType::SByte && t <= BuiltinType::Double) || t == BuiltinType::StatusCode;
}

bool isStructureType(BuiltinType t) {
    return t == BuiltinType::ExtensionObject || t == BuiltinType::DataValue || t == BuiltinType::Variant ||
           t == BuiltinType::DiagnosticInfo;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// The comma is replaced only when there is no point: 1,5 gives 1.5, but in 1,234.5 parsing stops
// at the comma and the result is empty. The whole text must be used up, and inf and nan fail the
// finite check.
std::optional<double> parseDouble(std::string_view text) {
    std::string s(trim(text));
    // A comma is the decimal separator of the station's locale.
    if (s.find('.') == std::string::npos)
        std::replace(s.begin(), s.end(), ',', '.');
    if (!s.empty() && s.front() == '+')
        s.erase(0, 1);
    double v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || ec != std::errc() || p != s.data() + s.size() || !std::isfinite(v))
        return std::nullopt;
    return v;
}

template <typename T> std::optional<T> parseInteger(std::string_view text) {
    std::string_view s = trim(text);
    if (!s.empty() && s.front() == '+')
        s.remove_prefix(1);
    T v{};
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (!s.empty() && ec == std::errc() && p == s.data() + s.size())
        return v;
    if (ec == std::errc::result_out_of_range)
        return std::nullopt;
    // "1.0" or "1,0" from a number formatted as text.
    auto d = parseDouble(text);
    // The upper test is strict because INT64_MAX rounds up to 2^63 as a double, and casting that
    // back would overflow. So 1e+06 gives 1000000, while 1.5 fails the trunc test.
    if (d && std::trunc(*d) == *d && *d >= static_cast<double>(std::numeric_limits<T>::min()) &&
        *d < static_cast<double>(std::numeric_limits<T>::max()))
        return static_cast<T>(*d);
    return std::nullopt;
}

} // namespace

void fillVariant(const ua::Variant *value, WTVariant &out) {
    // Zeroing the struct also supplies the terminator of text and a number of 0 for kinds without
    // one.
    std::memset(&out, 0, sizeof out);
    std::string text;
    if (value == nullptr || value->isNull()) {
        out.type = WTC_VALUE_EMPTY;
    } else if (value->isArray) {
        out.type = WTC_VALUE_TEXT;
        for (std::size_t i = 0; i < value->values.size(); ++i) {
            if (i > 0)
                text += ',';
            text += scalarText(value->type, value->values[i]);
        }
    } else if (isStructureType(value->type)) {
        out.type = WTC_VALUE_OTHER;
    } else {
        const ua::Scalar &s = value->values.front();
        text = scalarText(value->type, s);
        if (value->type == BuiltinType::Boolean) {
            out.type = WTC_VALUE_BOOL;
            out.number = scalarNumber(s);
        } else if (isNumberType(value->type)) {
            out.type = WTC_VALUE_NUMBER;
            out.number = scalarNumber(s);
        } else {
            out.type = WTC_VALUE_TEXT;
        }
    }
    // textLength keeps the full length while the copy stops at 255 bytes, before the final zero. A
    // text of 300 characters gives textLength 300 and its first 255 characters.
    out.textLength = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
    std::memcpy(out.text, text.data(), std::min<std::size_t>(text.size(), WTC_TEXT_CAPACITY - 1));
}

std::optional<std::string> writeText(const WTVariant &value) {
    switch (value.type) {
    case WTC_VALUE_TEXT:
        // strnlen stops at the end of the array, so a text without a terminator does not lead to
        // reading past the struct.
        return std::string(value.text, strnlen(value.text, WTC_TEXT_CAPACITY));
    case WTC_VALUE_BOOL:
        return value.number != 0 ? "1" : "0";
    case WTC_VALUE_NUMBER:
        return std::isfinite(value.number) ? std::optional(shortest(value.number)) : std::nullopt;
    default:
        return std::nullopt;
    }
}

// Also depends on enumerator order, with String directly after the numbers. Keep it in step with
// the switch in variantFromText, since builtinOf uses it to choose the types stored with an item.
bool isWritableType(BuiltinType type) {
    return (type >= BuiltinType::Boolean && type <= BuiltinType::String) || type == BuiltinType::ByteString;
}

std::optional<ua::Variant> variantFromText(std::string_view latin1, BuiltinType type, std::string &error) {
    auto fail = [&](const char *what) -> std::optional<ua::Variant> {
        error = "\"" + ua::latin1ToUtf8(latin1) + "\" is not " + what;
        return std::nullopt;
    };
    // The argument only carries the type T. The text is parsed at 64 bits and then compared with
    // T's limits, so for a Byte 255 passes and 256 fails; the variant receives the 64-bit integer.
    auto integer = [&]<typename T>(T) -> std::optional<ua::Variant> {
        auto v = parseInteger<std::int64_t>(latin1);
        if constexpr (std::is_unsigned_v<T>) {
            auto u = parseInteger<std::uint64_t>(latin1);
            if (!u || *u > std::numeric_limits<T>::max())
                return fail("an unsigned integer in the tag's range");
            return ua::Variant::scalar(type, std::uint64_t(*u));
        } else {
            if (!v || *v < std::numeric_limits<T>::min() || *v > std::numeric_limits<T>::max())
                return fail("an integer in the tag's range");
            return ua::Variant::scalar(type, std::int64_t(*v));
        }
    };
    switch (type) {
    case BuiltinType::Boolean: {
        std::string s(trim(latin1));
        std::transform(s.begin(), s.end(), s.begin(),
                       [](char c) { return char(std::tolower((unsigned char)c)); });
        // -1 is how automation texts write true.
        if (s == "1" || s == "-1" || s == "true")
            return ua::Variant::scalar(type, true);
        if (s == "0" || s == "false")
            return ua::Variant::scalar(type, false);
        return fail("a boolean (1, 0, true, false)");
    }
    case BuiltinType::SByte:
        return integer(std::int8_t{});
    case BuiltinType::Byte:
        return integer(std::uint8_t{});
    case BuiltinType::Int16:
        return integer(std::int16_t{});
    case BuiltinType::UInt16:
        return integer(std::uint16_t{});
    case BuiltinType::Int32:
        return integer(std::int32_t{});
    case BuiltinType::UInt32:
        return integer(std::uint32_t{});
    case BuiltinType::Int64:
        return integer(std::int64_t{});
    case BuiltinType::UInt64:
        return integer(std::uint64_t{});
    case BuiltinType::Float: {
        auto d = parseDouble(latin1);
        if (!d || std::fabs(*d) > std::numeric_limits<float>::max())
            return fail("a number in the tag's range");
        return ua::Variant::scalar(type, *d);
    }
    case BuiltinType::Double: {
        auto d = parseDouble(latin1);
        if (!d)
            return fail("a number");
        return ua::Variant::scalar(type, *d);
    }
    case BuiltinType::String:
        return ua::Variant::scalar(type, ua::latin1ToUtf8(latin1));
    case BuiltinType::ByteString:
        return ua::Variant::scalar(type, std::string(latin1));
    default:
        error = "tags of this data type are not written from text";
        return std::nullopt;
    }
}

double fileTimeToVBDate(std::uint64_t fileTime) {
    constexpr std::int64_t UnitsPerSecond = 10000000;
    constexpr std::int64_t UnixEpoch = 116444736000000000LL; // 1970-01-01 as a file time
    constexpr double UnixEpochAsVBDate = 25569;              // 1970-01-01 as a date-time
    const std::uint64_t last = static_cast<std::uint64_t>(ua::MaxDateTime);
    // The clamp comes before the cast, as a file time above the signed range would turn negative.
    const std::int64_t units = static_cast<std::int64_t>(std::min(fileTime, last)) - UnixEpoch;
    std::int64_t seconds = units / UnitsPerSecond;
    std::int64_t rest = units % UnitsPerSecond;
    // Division truncates toward zero, so one unit before 1970 gives seconds 0 and rest -1; this
    // turns them into seconds -1 and rest 9999999.
    if (rest < 0) {
        rest += UnitsPerSecond;
        --seconds;
    }
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm local{};
    // This is the offset in force at that moment, summer time included. If localtime_r fails, the
    // time stays in UTC.
    const long offset = localtime_r(&t, &local) ? local.tm_gmtoff : 0;
    const double days =
        (static_cast<double>(seconds + offset) + static_cast<double>(rest) / UnitsPerSecond) / 86400.0 +
        UnixEpochAsVBDate;
    if (days >= 0)
        return days;
    // Before the epoch the whole days count back but the time of day still counts forward.
    const double whole = std::floor(days);
    // For -1.25 whole is -2 and fraction 0.75, so the result is -2.75: day -2 at 18:00.
    const double fraction = days - whole;
    return fraction == 0 ? whole : whole - fraction;
}

} // namespace tagclient
