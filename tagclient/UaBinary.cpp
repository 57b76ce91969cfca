/*
 * Turns values into the OPC UA binary encoding and back, and splits message bodies into chunks and
 * joins them again. Writer appends little-endian bytes to one buffer, while Reader moves a single
 * position through a span of bytes and carries a memory budget and a nesting depth that limit what
 * one message may cost. The field order of a Writer method and its Reader counterpart must match,
 * so the two change together. A finished body goes through encodeSymmetricChunks; on the way in,
 * decodeSymmetricChunk strips the headers and MessageAssembler collects the bodies until a final
 * chunk. Malformed input throws DecodeError, and exceeded size or memory limits throw UaError.
 */
#include "UaBinary.h"

#include <array>
#include <bit>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace tagclient::ua {

namespace {

// Nesting of Variants, DataValues and DiagnosticInfos in one message; deeper is an attack or garbage.
constexpr int MaxDepth = 16;
// 1601-01-01 to 1970-01-01 in 100-ns units.
constexpr std::int64_t UnixEpochAsDateTime = 116444736000000000LL;

// Counts one level of nesting for as long as it lives. Reader::variant, dataValue and
// skipDiagnosticInfo share the same counter, so a DataValue inside a Variant inside a DataValue
// counts as three levels, and the recursion ends before it can use up the stack.
struct DepthGuard {
    explicit DepthGuard(int &d) : depth(d) {
        // Level 16 is still accepted, level 17 throws.
        if (++depth > MaxDepth)
            throw DecodeError("values nested too deeply");
    }
    ~DepthGuard() { --depth; }
    DepthGuard(const DepthGuard &) = delete;
    DepthGuard &operator=(const DepthGuard &) = delete;
    // A reference to the Reader's own counter, so the guard must not outlive that Reader.
    int &depth;
};

// The position of a character is its 6-bit value. Encoding indexes the table and decoding searches
// it, so the order matters in both directions.
constexpr char Base64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64Encode(std::string_view in) {
    std::string out;
    std::size_t i = 0;
    // Each full group of three bytes becomes four characters. Writing the condition as i + 2 <
    // size avoids subtracting from an unsigned size that may be 0.
    for (; i + 2 < in.size(); i += 3) {
        std::uint32_t n =
            (std::uint8_t(in[i]) << 16) | (std::uint8_t(in[i + 1]) << 8) | std::uint8_t(in[i + 2]);
        for (int s = 18; s >= 0; s -= 6)
            out += Base64Alphabet[(n >> s) & 63];
    }
    // One byte left over gives two characters and two pads: "M" is 77, whose upper six bits are 19
    // (T) and whose lower two bits, filled with zeros, make 16 (Q), hence "TQ==".
    if (i + 1 == in.size()) {
        std::uint32_t n = std::uint8_t(in[i]) << 16;
        out += Base64Alphabet[(n >> 18) & 63];
        out += Base64Alphabet[(n >> 12) & 63];
        out += "==";
    } else if (i + 2 == in.size()) {
        // Two bytes left over are 16 bits, which need three characters and one pad.
        std::uint32_t n = (std::uint8_t(in[i]) << 16) | (std::uint8_t(in[i + 1]) << 8);
        out += Base64Alphabet[(n >> 18) & 63];
        out += Base64Alphabet[(n >> 12) & 63];
        out += Base64Alphabet[(n >> 6) & 63];
        out += '=';
    }
    return out;
}

// Collects six bits per character and emits a byte whenever eight are there. For "TQ==", T and Q
// give 19 * 64 + 16 = 1232 with 12 bits held; shifting out the lower 4 leaves 77, "M". The
// remaining bits are padding and are dropped. An empty text decodes to an empty string, which
// differs from the nullopt for a foreign character.
std::optional<std::string> base64Decode(std::string_view in) {
    std::string out;
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : in) {
        // Decoding ends at the first pad.
        if (c == '=')
            break;
        const char *p = std::strchr(Base64Alphabet, c);
        // strchr also finds the terminating zero of the alphabet, so a zero byte in the input
        // would pass as value 64 without its own test.
        if (c == '\0' || p == nullptr)
            return std::nullopt;
        // Bits already emitted stay in acc and move out at the top; only the lowest bits, counted
        // by bits, still matter.
        acc = (acc << 6) | std::uint32_t(p - Base64Alphabet);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += char((acc >> bits) & 0xFF);
        }
    }
    return out;
}

// Formats the 16 wire bytes of a Guid. The first three fields are read as little-endian numbers
// and the last eight bytes are shown in their stored order, which guidFromText reverses. Any other
// length gives an empty text.
std::string guidText(std::string_view raw) {
    if (raw.size() != 16)
        return {};
    Reader r({reinterpret_cast<const std::uint8_t *>(raw.data()), raw.size()});
    // The text takes 36 characters and a terminating zero.
    char buf[40];
    std::uint32_t d1 = r.u32();
    std::uint16_t d2 = r.u16(), d3 = r.u16();
    auto b = r.raw(8);
    std::snprintf(buf, sizeof buf, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", d1, d2, d3, b[0], b[1],
                  b[2], b[3], b[4], b[5], b[6], b[7]);
    return buf;
}

std::optional<std::string> guidFromText(std::string_view text) {
    // The size test comes first, since it makes the four fixed positions valid to index.
    if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-')
        return std::nullopt;
    std::string hex;
    for (char c : text)
        if (c != '-')
            hex += c;
    std::array<std::uint8_t, 16> v{};
    for (std::size_t i = 0; i < 16; ++i) {
        auto [p, ec] = std::from_chars(hex.data() + 2 * i, hex.data() + 2 * i + 2, v[i], 16);
        // Both digits of a pair must be consumed. Without the pointer test "1G" would pass as 1,
        // because from_chars stops at the first character that is not a digit without reporting an
        // error.
        if (ec != std::errc() || p != hex.data() + 2 * i + 2)
            return std::nullopt;
    }
    // Data1..Data3 are little-endian on the wire, the text shows them big-endian.
    std::array<std::uint8_t, 16> w = {v[3], v[2], v[1],  v[0],  v[5],  v[4],  v[7],  v[6],
                                      v[8], v[9], v[10], v[11], v[12], v[13], v[14], v[15]};
    return std::string(reinterpret_cast<const char *>(w.data()), w.size());
}

} // namespace

// Looks up the name by the upper 16 bits only, as the lower half of a status code carries extra
// flags. The hex part still shows the full code: 0x803B0001 gives "BadNotWritable (0x803B0001)". A
// code without an entry gives the hex text alone.
std::string status::describe(std::uint32_t code) {
    struct Name {
        std::uint32_t code;
        const char *name;
    };
    static constexpr Name names[] = {
        {Good, "Good"},
        {BadUnexpectedError, "BadUnexpectedError"},
        {BadCommunicationError, "BadCommunicationError"},
        {BadDecodingError, "BadDecodingError"},
        {BadTimeout, "BadTimeout"},
        {BadTcpMessageTooLarge, "BadTcpMessageTooLarge"},
        {BadNotConnected, "BadNotConnected"},
        {BadConnectionClosed, "BadConnectionClosed"},
        {BadSessionIdInvalid, "BadSessionIdInvalid"},
        {BadSessionClosed, "BadSessionClosed"},
        {BadSecureChannelIdInvalid, "BadSecureChannelIdInvalid"},
        {BadNodeIdUnknown, "BadNodeIdUnknown"},
        {BadTypeMismatch, "BadTypeMismatch"},
        {BadOutOfRange, "BadOutOfRange"},
        {BadRequestTooLarge, "BadRequestTooLarge"},
        {BadResponseTooLarge, "BadResponseTooLarge"},
        {0x803B0000, "BadNotWritable"},
        {0x801F0000, "BadUserAccessDenied"},
        {0x808B0000, "BadDeviceFailure"},
        {0x80200000, "BadIdentityTokenInvalid"},
        {0x80210000, "BadIdentityTokenRejected"},
    };
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", code);
    for (const auto &n : names)
        if (n.code == (code & 0xFFFF0000u))
            return std::string(n.name) + " (" + hex + ")";
    return hex;
}

// ---- NodeId text form ----

std::string NodeId::toString() const {
    // Namespace 0 is left out, and parse takes a missing prefix as namespace 0, so the text form
    // survives the round trip.
    std::string s = ns != 0 ? "ns=" + std::to_string(ns) + ";" : std::string();
    switch (kind) {
    case Kind::Numeric:
        return s + "i=" + std::to_string(numeric);
    case Kind::String:
        return s + "s=" + text;
    case Kind::Guid:
        return s + "g=" + guidText(text);
    case Kind::Opaque:
        return s + "b=" + base64Encode(text);
    }
    return s;
}

// Accepts the forms that toString produces, such as "ns=2;i=300", and returns nullopt for anything
// else instead of throwing. The namespace prefix is cut off first, so the rest is handled the same
// with or without it.
std::optional<NodeId> NodeId::parse(std::string_view text) {
    NodeId id;
    if (text.starts_with("ns=")) {
        std::size_t semi = text.find(';');
        if (semi == std::string_view::npos)
            return std::nullopt;
        auto [p, ec] = std::from_chars(text.data() + 3, text.data() + semi, id.ns);
        // The number must fill the whole range up to the semicolon. This rejects "ns=;", "ns=2x;"
        // and a number too large for the field.
        if (ec != std::errc() || p != text.data() + semi)
            return std::nullopt;
        text.remove_prefix(semi + 1);
    }
    if (text.size() < 2 || text[1] != '=')
        return std::nullopt;
    // What follows the "=" is taken whole, so a string id may itself contain ";" or "=".
    std::string_view value = text.substr(2);
    switch (text[0]) {
    case 'i': {
        id.kind = Kind::Numeric;
        auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), id.numeric);
        if (value.empty() || ec != std::errc() || p != value.data() + value.size())
            return std::nullopt;
        return id;
    }
    case 's':
        id.kind = Kind::String;
        // An empty value is accepted here, unlike for a numeric id, which needs at least one
        // digit.
        id.text = std::string(value);
        return id;
    case 'g':
        if (auto raw = guidFromText(value)) {
            id.kind = Kind::Guid;
            id.text = *raw;
            return id;
        }
        return std::nullopt;
    case 'b':
        if (auto raw = base64Decode(value)) {
            id.kind = Kind::Opaque;
            id.text = *raw;
            return id;
        }
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

// ---- Writer ----

void Writer::u16(std::uint16_t v) {
    u8(std::uint8_t(v));
    u8(std::uint8_t(v >> 8));
}

void Writer::u32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        u8(std::uint8_t(v >> (8 * i)));
}

void Writer::u64(std::uint64_t v) {
    for (int i = 0; i < 8; ++i)
        u8(std::uint8_t(v >> (8 * i)));
}

// The bit pattern is sent unchanged, so NaN payloads and negative zero are kept.
void Writer::f32(float v) {
    u32(std::bit_cast<std::uint32_t>(v));
}
void Writer::f64(double v) {
    u64(std::bit_cast<std::uint64_t>(v));
}

// A 32-bit length, then the bytes without a terminator. An empty string is written with length 0
// and stays distinct from a null string, which Reader::optString recognizes by length -1.
void Writer::string(std::string_view s) {
    i32(static_cast<std::int32_t>(s.size()));
    raw({reinterpret_cast<const std::uint8_t *>(s.data()), s.size()});
}

void Writer::optString(const std::optional<std::string> &s) {
    if (s)
        string(*s);
    else
        nullString();
}

// Without a URI and a server index both flags stay clear, so the bytes are those of a plain node
// id.
void Writer::nodeId(const NodeId &id) {
    expandedNodeId({id, {}, 0});
}

// The low six bits of the first byte select the form of the id; 0x80 and 0x40 announce a namespace
// URI and a server index, which follow the id in that order.
void Writer::expandedNodeId(const ExpandedNodeId &e) {
    const NodeId &id = e.id;
    std::uint8_t flags = (e.namespaceUri.empty() ? 0 : 0x80) | (e.serverIndex != 0 ? 0x40 : 0);
    switch (id.kind) {
    case NodeId::Kind::Numeric:
        // The smallest form that holds the id.
        if (id.ns == 0 && id.numeric <= 0xFF) {
            // Two bytes: id 85 in namespace 0 becomes 00 55. This form has no room for a
            // namespace, hence the test for 0.
            u8(0x00 | flags);
            u8(std::uint8_t(id.numeric));
        } else if (id.ns <= 0xFF && id.numeric <= 0xFFFF) {
            // Four bytes: ns=2;i=300 becomes 01 02 2C 01. A namespace above 255 or an id above
            // 65535 needs the seven-byte form below.
            u8(0x01 | flags);
            u8(std::uint8_t(id.ns));
            u16(std::uint16_t(id.numeric));
        } else {
            u8(0x02 | flags);
            u16(id.ns);
            u32(id.numeric);
        }
        break;
    case NodeId::Kind::String:
        u8(0x03 | flags);
        u16(id.ns);
        string(id.text);
        break;
    case NodeId::Kind::Guid:
        // This form carries no length, so a text of another size would shift everything after it.
        // The test runs before the first byte of the id is written.
        if (id.text.size() != 16)
            throw std::invalid_argument("a Guid node id needs 16 bytes");
        u8(0x04 | flags);
        u16(id.ns);
        raw({reinterpret_cast<const std::uint8_t *>(id.text.data()), 16});
        break;
    case NodeId::Kind::Opaque:
        u8(0x05 | flags);
        u16(id.ns);
        string(id.text);
        break;
    }
    if (flags & 0x80)
        string(e.namespaceUri);
    if (flags & 0x40)
        u32(e.serverIndex);
}

void Writer::qualifiedName(const QualifiedName &q) {
    u16(q.ns);
    string(q.name);
}

void Writer::localizedText(const LocalizedText &t) {
    // Only the parts named in the mask are written. An empty part is left out, and
    // Reader::localizedText returns it as empty again.
    u8((t.locale.empty() ? 0 : 0x01) | (t.text.empty() ? 0 : 0x02));
    if (!t.locale.empty())
        string(t.locale);
    if (!t.text.empty())
        string(t.text);
}

// The type decides the width on the wire, the Scalar only holds the widened value. Integers may
// come as signed or unsigned, and narrowing keeps the low bits: 300 written as Byte goes out as
// 44, so a caller has to check the range beforehand. A Boolean, floating-point or text type with
// the wrong alternative throws std::bad_variant_access.
void Writer::scalar(BuiltinType type, const Scalar &v) {
    auto asInt = [&]() -> std::int64_t {
        if (auto p = std::get_if<std::int64_t>(&v))
            return *p;
        if (auto q = std::get_if<std::uint64_t>(&v))
            return static_cast<std::int64_t>(*q);
        throw std::invalid_argument("integer expected");
    };
    auto asUInt = [&]() -> std::uint64_t {
        if (auto p = std::get_if<std::uint64_t>(&v))
            return *p;
        if (auto q = std::get_if<std::int64_t>(&v))
            return static_cast<std::uint64_t>(*q);
        throw std::invalid_argument("integer expected");
    };
    switch (type) {
    case BuiltinType::Boolean:
        boolean(std::get<bool>(v));
        break;
    case BuiltinType::SByte:
        u8(static_cast<std::uint8_t>(asInt()));
        break;
    case BuiltinType::Byte:
        u8(static_cast<std::uint8_t>(asUInt()));
        break;
    case BuiltinType::Int16:
        u16(static_cast<std::uint16_t>(asInt()));
        break;
    case BuiltinType::UInt16:
        u16(static_cast<std::uint16_t>(asUInt()));
        break;
    case BuiltinType::Int32:
        i32(static_cast<std::int32_t>(asInt()));
        break;
    case BuiltinType::UInt32:
    case BuiltinType::StatusCode:
        u32(static_cast<std::uint32_t>(asUInt()));
        break;
    case BuiltinType::Int64:
    case BuiltinType::DateTime:
        i64(asInt());
        break;
    case BuiltinType::UInt64:
        u64(asUInt());
        break;
    case BuiltinType::Float:
        // Both floating-point types are held as double; a Float loses precision here.
        f32(static_cast<float>(std::get<double>(v)));
        break;
    case BuiltinType::Double:
        f64(std::get<double>(v));
        break;
    case BuiltinType::String:
    case BuiltinType::ByteString:
    case BuiltinType::XmlElement:
        string(std::get<std::string>(v));
        break;
    default:
        // Types such as Guid and NodeId are turned into text by Reader::scalar, so a value that
        // was read with one of them cannot be written back.
        throw std::invalid_argument("this value type is not written");
    }
}

void Writer::variant(const Variant &v) {
    // A Null is one zero byte, whatever isArray and values say.
    if (v.type == BuiltinType::Null) {
        u8(0);
        return;
    }
    // The low six bits hold the type, 0x80 marks an array and 0x40 marks dimensions after the
    // elements. Dimensions of a scalar are ignored.
    std::uint8_t mask = std::uint8_t(v.type);
    if (v.isArray)
        mask |= 0x80;
    if (v.isArray && !v.dimensions.empty())
        mask |= 0x40;
    u8(mask);
    if (!v.isArray) {
        if (v.values.size() != 1)
            throw std::invalid_argument("a scalar variant holds one value");
        scalar(v.type, v.values.front());
        return;
    }
    // Elements follow without a type byte of their own. A 2 by 3 matrix is the length 6, six
    // elements, then the length 2 and the dimensions 2 and 3.
    i32(static_cast<std::int32_t>(v.values.size()));
    for (const auto &e : v.values)
        scalar(v.type, e);
    if (mask & 0x40) {
        i32(static_cast<std::int32_t>(v.dimensions.size()));
        for (auto d : v.dimensions)
            i32(d);
    }
}

void Writer::dataValue(const DataValue &v) {
    // Picoseconds are announced only together with their timestamp, and a Good status is left out,
    // so a reader takes a missing status as Good.
    std::uint8_t mask = (v.value ? 0x01 : 0) | (v.status != status::Good ? 0x02 : 0) |
                        (v.sourceTimestamp ? 0x04 : 0) | (v.serverTimestamp ? 0x08 : 0) |
                        (v.sourceTimestamp && v.sourcePicoseconds ? 0x10 : 0) |
                        (v.serverTimestamp && v.serverPicoseconds ? 0x20 : 0);
    u8(mask);
    if (mask & 0x01)
        variant(*v.value);
    if (mask & 0x02)
        u32(v.status);
    if (mask & 0x04)
        i64(*v.sourceTimestamp);
    // The wire order is not the order of the mask bits: the source picoseconds (0x10) come
    // directly after the source timestamp and before the server timestamp (0x08).
    if (mask & 0x10)
        u16(v.sourcePicoseconds);
    if (mask & 0x08)
        i64(*v.serverTimestamp);
    if (mask & 0x20)
        u16(v.serverPicoseconds);
}

void Writer::extensionObject(const NodeId &encodingId, const Bytes &body) {
    nodeId(encodingId);
    // 0x01 says that the body follows as a byte string. Its length lets a receiver pass over a
    // type it does not know.
    u8(0x01);
    string({reinterpret_cast<const char *>(body.data()), body.size()});
}

void Writer::emptyExtensionObject() {
    nodeId({});
    u8(0);
}

// Overwrites four bytes that have already been written, so a size can be filled in once it is
// known. It does not extend the buffer; at() throws std::out_of_range past the end.
void Writer::putU32At(std::size_t offset, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        buf_.at(offset + i) = std::uint8_t(v >> (8 * i));
}

// ---- Reader ----

void Reader::need(std::size_t n) const {
    if (n > remaining())
        throw DecodeError("message ends before its data");
}

std::uint8_t Reader::u8() {
    need(1);
    return data_[pos_++];
}

std::uint16_t Reader::u16() {
    need(2);
    std::uint16_t v = std::uint16_t(data_[pos_] | (data_[pos_ + 1] << 8));
    pos_ += 2;
    return v;
}

std::uint32_t Reader::u32() {
    need(4);
    std::uint32_t v = 0;
    // Starts with the highest byte, so 2C 01 00 00 yields 0x12C, which is 300.
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | data_[pos_ + i];
    pos_ += 4;
    return v;
}

std::uint64_t Reader::u64() {
    need(8);
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | data_[pos_ + i];
    pos_ += 8;
    return v;
}

float Reader::f32() {
    return std::bit_cast<float>(u32());
}
double Reader::f64() {
    return std::bit_cast<double>(u64());
}

// Returns a view into the message, not a copy; it is valid only as long as the message bytes are.
std::span<const std::uint8_t> Reader::raw(std::size_t n) {
    need(n);
    auto s = data_.subspan(pos_, n);
    pos_ += n;
    return s;
}

std::optional<std::string> Reader::optString() {
    std::int32_t n = i32();
    if (n == -1)
        return std::nullopt;
    // Only -1 stands for null. Any other negative length would become an enormous size after the
    // conversion.
    if (n < 0)
        throw DecodeError("negative string length");
    // The length is checked against the message and then against the budget before the string is
    // allocated.
    auto s = raw(std::size_t(n));
    charge(s.size());
    return std::string(reinterpret_cast<const char *>(s.data()), s.size());
}

// Reads an element count and checks it before the caller allocates or loops. minElementSize is the
// fewest bytes an element can take on the wire, elementMemory what it takes once decoded. Null and
// empty arrays both return 0.
std::size_t Reader::arrayLength(std::size_t minElementSize, std::size_t elementMemory) {
    std::int32_t n = i32();
    if (n == -1 || n == 0)
        return 0;
    if (n < 0)
        throw DecodeError("negative array length");
    // Elements that take no bytes (arrays of Null) would let a few bytes stand for any amount of work.
    if (minElementSize == 0 || std::size_t(n) > remaining() / minElementSize)
        throw DecodeError("array longer than its message");
    // A small message can decode to much more memory, since a one-byte element still takes a whole
    // Scalar. Passing this test also means that the product charged next cannot overflow.
    if (elementMemory != 0 && std::size_t(n) > budget_ / elementMemory)
        throw UaError(status::BadResponseTooLarge, "the reply needs more memory than allowed");
    charge(std::size_t(n) * elementMemory);
    return std::size_t(n);
}

// The budget covers the whole message, not a single value: decoding many small strings and arrays
// uses it up just as one large one does.
void Reader::charge(std::size_t bytes) {
    if (bytes > budget_)
        throw UaError(status::BadResponseTooLarge, "the reply needs more memory than allowed");
    budget_ -= bytes;
}

// Lower bounds for arrayLength. A value above the true minimum would refuse valid arrays, one
// below it only weakens the check. Composite types add up their smallest parts: a QualifiedName is
// a 2-byte namespace and a 4-byte length, an ExtensionObject a 2-byte node id and an encoding
// byte.
std::size_t Reader::minEncodedSize(BuiltinType type) {
    switch (type) {
    case BuiltinType::Null:
        // Makes arrayLength reject a non-empty array of Null.
        return 0;
    case BuiltinType::Boolean:
    case BuiltinType::SByte:
    case BuiltinType::Byte:
    case BuiltinType::LocalizedText:
    case BuiltinType::DataValue:
    case BuiltinType::Variant:
    case BuiltinType::DiagnosticInfo:
        return 1;
    case BuiltinType::Int16:
    case BuiltinType::UInt16:
    case BuiltinType::NodeId:
    case BuiltinType::ExpandedNodeId:
        return 2;
    case BuiltinType::ExtensionObject:
        return 3;
    case BuiltinType::Int32:
    case BuiltinType::UInt32:
    case BuiltinType::Float:
    case BuiltinType::String:
    case BuiltinType::ByteString:
    case BuiltinType::XmlElement:
    case BuiltinType::StatusCode:
        return 4;
    case BuiltinType::QualifiedName:
        return 6;
    case BuiltinType::Int64:
    case BuiltinType::UInt64:
    case BuiltinType::Double:
    case BuiltinType::DateTime:
        return 8;
    case BuiltinType::Guid:
        return 16;
    }
    return 1;
}

// Reads the expanded form, so a URI or server index is consumed and the position stays right even
// though both are dropped.
NodeId Reader::nodeId() {
    ExpandedNodeId e = expandedNodeId();
    return e.id;
}

ExpandedNodeId Reader::expandedNodeId() {
    ExpandedNodeId e;
    NodeId &id = e.id;
    std::uint8_t mask = u8();
    // The two flag bits are masked off here and evaluated after the id, where their fields are.
    switch (mask & 0x3F) {
    case 0x00:
        id.numeric = u8();
        break;
    case 0x01:
        id.ns = u8();
        id.numeric = u16();
        break;
    case 0x02:
        id.ns = u16();
        id.numeric = u32();
        break;
    case 0x03:
        id.ns = u16();
        id.kind = NodeId::Kind::String;
        id.text = string();
        break;
    case 0x04: {
        id.ns = u16();
        id.kind = NodeId::Kind::Guid;
        auto g = raw(16);
        id.text.assign(reinterpret_cast<const char *>(g.data()), g.size());
        break;
    }
    case 0x05:
        id.ns = u16();
        id.kind = NodeId::Kind::Opaque;
        id.text = string();
        break;
    default:
        throw DecodeError("unknown node id encoding");
    }
    if (mask & 0x80)
        e.namespaceUri = string();
    if (mask & 0x40)
        e.serverIndex = u32();
    return e;
}

QualifiedName Reader::qualifiedName() {
    QualifiedName q;
    q.ns = u16();
    q.name = string();
    return q;
}

LocalizedText Reader::localizedText() {
    LocalizedText t;
    std::uint8_t mask = u8();
    if (mask & 0x01)
        t.locale = string();
    if (mask & 0x02)
        t.text = string();
    return t;
}

// Moves past the object without interpreting it. Both body encodings start with a length, so
// optString can step over either; the bytes still count against the budget.
void Reader::skipExtensionObject() {
    nodeId();
    std::uint8_t encoding = u8();
    if (encoding == 0x01 || encoding == 0x02)
        optString();
    else if (encoding != 0x00)
        throw DecodeError("unknown extension object encoding");
}

// Reads each announced field only to move the position. The inner diagnostic info comes last and
// recurses, which the guard limits.
void Reader::skipDiagnosticInfo() {
    DepthGuard guard(depth_);
    std::uint8_t mask = u8();
    if (mask & 0x01)
        i32(); // symbolic id
    if (mask & 0x02)
        i32(); // namespace uri
    if (mask & 0x08)
        i32(); // locale
    if (mask & 0x04)
        i32(); // localized text
    if (mask & 0x10)
        optString();
    if (mask & 0x20)
        u32();
    if (mask & 0x40)
        skipDiagnosticInfo();
}

// Widens integers to 64 bits and floats to double, and turns ids and names into text. Namespace
// and locale are lost for QualifiedName and LocalizedText. Structured types are read to the end
// but yield an empty Scalar, because the position must reach the next element even when the value
// is not kept.
Scalar Reader::scalar(BuiltinType type) {
    switch (type) {
    case BuiltinType::Null:
        return {};
    case BuiltinType::Boolean:
        return boolean();
    case BuiltinType::SByte:
        // The cast to the signed type comes before the widening: byte FF becomes -1, not 255.
        return std::int64_t(static_cast<std::int8_t>(u8()));
    case BuiltinType::Byte:
        return std::uint64_t(u8());
    case BuiltinType::Int16:
        return std::int64_t(static_cast<std::int16_t>(u16()));
    case BuiltinType::UInt16:
        return std::uint64_t(u16());
    case BuiltinType::Int32:
        return std::int64_t(i32());
    case BuiltinType::UInt32:
    case BuiltinType::StatusCode:
        return std::uint64_t(u32());
    case BuiltinType::Int64:
    case BuiltinType::DateTime:
        return i64();
    case BuiltinType::UInt64:
        return u64();
    case BuiltinType::Float:
        return double(f32());
    case BuiltinType::Double:
        return f64();
    case BuiltinType::String:
    case BuiltinType::ByteString:
    case BuiltinType::XmlElement:
        return string();
    case BuiltinType::Guid: {
        auto g = raw(16);
        return guidText({reinterpret_cast<const char *>(g.data()), g.size()});
    }
    case BuiltinType::NodeId:
        return nodeId().toString();
    case BuiltinType::ExpandedNodeId:
        return expandedNodeId().id.toString();
    case BuiltinType::QualifiedName:
        return qualifiedName().name;
    case BuiltinType::LocalizedText:
        return localizedText().text;
    case BuiltinType::ExtensionObject:
        skipExtensionObject();
        return {};
    case BuiltinType::DataValue:
        dataValue();
        return {};
    case BuiltinType::Variant:
        variant();
        return {};
    case BuiltinType::DiagnosticInfo:
        skipDiagnosticInfo();
        return {};
    }
    throw DecodeError("unknown built-in type");
}

Variant Reader::variant() {
    DepthGuard guard(depth_);
    Variant v;
    std::uint8_t mask = u8();
    std::uint8_t typeId = mask & 0x3F;
    // Must be tested before the conversion to the enum, since six bits can hold numbers beyond the
    // last type.
    if (typeId > std::uint8_t(BuiltinType::DiagnosticInfo))
        throw DecodeError("unknown variant type");
    v.type = BuiltinType(typeId);
    if (mask & 0x80) {
        v.isArray = true;
        // The count has been checked against message and budget, which keeps the reserve below
        // within bounds.
        std::size_t n = arrayLength(minEncodedSize(v.type), sizeof(Scalar));
        v.values.reserve(n);
        for (std::size_t i = 0; i < n; ++i)
            v.values.push_back(scalar(v.type));
        if (mask & 0x40) {
            // Each dimension is a 32-bit number, hence at least 4 bytes. Dimensions are read for
            // arrays only.
            std::size_t dims = arrayLength(4, sizeof(std::int32_t));
            for (std::size_t i = 0; i < dims; ++i)
                v.dimensions.push_back(i32());
        }
    } else if (v.type != BuiltinType::Null) {
        v.values.push_back(scalar(v.type));
    }
    return v;
}

// Fields follow in the order used by Writer::dataValue. Those missing from the mask keep their
// defaults.
DataValue Reader::dataValue() {
    DepthGuard guard(depth_);
    DataValue v;
    std::uint8_t mask = u8();
    if (mask & 0x01)
        v.value = variant();
    if (mask & 0x02)
        v.status = u32();
    if (mask & 0x04)
        v.sourceTimestamp = i64();
    if (mask & 0x10)
        v.sourcePicoseconds = u16();
    if (mask & 0x08)
        v.serverTimestamp = i64();
    if (mask & 0x20)
        v.serverPicoseconds = u16();
    return v;
}

// ---- Date and time ----

std::int64_t dateTimeNow() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    // Microseconds times 10 gives units of 100 ns, so the last decimal digit is 0 whenever the
    // clock is read.
    return UnixEpochAsDateTime + std::chrono::duration_cast<std::chrono::microseconds>(since).count() * 10;
}

// Formats UTC with milliseconds, cutting off finer digits. Returns an empty text if the system
// cannot convert the time.
std::string dateTimeToIso(std::int64_t dateTime) {
    std::int64_t units = clampDateTime(dateTime) - UnixEpochAsDateTime;
    std::int64_t seconds = units / 10000000;
    std::int64_t rest = units % 10000000;
    // Division rounds toward zero, so times before 1970 leave a negative rest. One unit before the
    // epoch gives 0 seconds and rest -1; borrowing a second makes it -1 and 9999999, shown as
    // 1969-12-31T23:59:59.999Z.
    if (rest < 0) {
        rest += 10000000;
        --seconds;
    }
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    if (gmtime_r(&t, &tm) == nullptr)
        return {};
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, int(rest / 10000));
    return buf;
}

// ---- Chunks ----

ChunkHeader decodeChunkHeader(std::span<const std::uint8_t> eight) {
    Reader r(eight);
    auto type = r.raw(3);
    ChunkHeader h;
    h.messageType.assign(reinterpret_cast<const char *>(type.data()), 3);
    h.chunkType = char(r.u8());
    h.size = r.u32();
    // The size counts the header itself, so a smaller value would make the remaining length
    // negative.
    if (h.size < ChunkHeaderSize)
        throw DecodeError("chunk size smaller than its header");
    return h;
}

// Cuts one body into chunks that carry the same request id and consecutive sequence numbers. The
// caller has to advance its own sequence by the number of chunks returned.
std::vector<Bytes> encodeSymmetricChunks(std::string_view messageType, std::uint32_t channelId,
                                         std::uint32_t tokenId, std::uint32_t firstSequence,
                                         std::uint32_t requestId, std::span<const std::uint8_t> body,
                                         std::uint32_t chunkSize, std::uint32_t maxChunks) {
    // A chunk must have room for at least one body byte, otherwise the division below would be by
    // zero.
    if (messageType.size() != 3 || chunkSize <= SymmetricOverhead)
        throw std::invalid_argument("bad chunk parameters");
    const std::size_t maxBody = chunkSize - SymmetricOverhead;
    // Rounds up. With 24 bytes of headers and a chunk size of 8192, a chunk takes 8168 bytes, so
    // 20000 bytes need 3 chunks, the last holding 3664. An empty body still needs one chunk to
    // carry its headers.
    const std::size_t count = body.empty() ? 1 : (body.size() + maxBody - 1) / maxBody;
    // 0 means no limit. The check comes before any chunk is built, so a refused request produces
    // no output.
    if (maxChunks != 0 && count > maxChunks)
        throw UaError(status::BadRequestTooLarge, "request needs more chunks than the server takes");
    std::vector<Bytes> chunks;
    for (std::size_t i = 0; i < count; ++i) {
        auto piece = body.subspan(i * maxBody, std::min(maxBody, body.size() - i * maxBody));
        Writer w;
        w.raw({reinterpret_cast<const std::uint8_t *>(messageType.data()), 3});
        // F marks the last chunk, C one that is continued.
        w.u8(i + 1 == count ? 'F' : 'C');
        w.u32(std::uint32_t(SymmetricOverhead + piece.size()));
        w.u32(channelId);
        w.u32(tokenId);
        w.u32(firstSequence + std::uint32_t(i));
        w.u32(requestId);
        w.raw(piece);
        chunks.push_back(std::move(w.bytes()));
    }
    return chunks;
}

// Takes exactly one whole chunk. The returned body is a view into it, so the chunk has to stay
// alive while the body is used.
SymmetricChunk decodeSymmetricChunk(std::span<const std::uint8_t> chunk) {
    if (chunk.size() < SymmetricOverhead)
        throw DecodeError("chunk shorter than its headers");
    ChunkHeader h = decodeChunkHeader(chunk.first(ChunkHeaderSize));
    // Bytes missing or left over mean that the caller cut the stream at the wrong place.
    if (h.size != chunk.size())
        throw DecodeError("chunk size does not match its header");
    Reader r(chunk.subspan(ChunkHeaderSize));
    SymmetricChunk c;
    c.chunkType = h.chunkType;
    c.channelId = r.u32();
    c.tokenId = r.u32();
    c.sequenceNumber = r.u32();
    c.requestId = r.u32();
    c.body = chunk.subspan(SymmetricOverhead);
    return c;
}

// Adds one chunk body to the message collected so far. Complete means that take can be called;
// Incomplete means that more chunks must follow.
MessageAssembler::Result MessageAssembler::add(char chunkType, std::span<const std::uint8_t> body) {
    // An abort carries a status and a reason instead of message data. The partial message is
    // dropped, while status and reason stay readable until the next reset.
    if (chunkType == 'A') {
        Reader r(body);
        abortStatus_ = r.u32();
        abortReason_ = r.string();
        message_.clear();
        chunks_ = 0;
        return Result::Aborted;
    }
    if (chunkType != 'C' && chunkType != 'F')
        throw DecodeError(std::string("unknown chunk type '") + chunkType + "'");
    ++chunks_;
    // Both limits treat 0 as unlimited and are tested before the bytes are added, so the message
    // never grows beyond what is allowed.
    if (maxChunks_ != 0 && chunks_ > maxChunks_)
        throw UaError(status::BadTcpMessageTooLarge, "response has more chunks than allowed");
    if (maxMessageSize_ != 0 && message_.size() + body.size() > maxMessageSize_)
        throw UaError(status::BadTcpMessageTooLarge, "response larger than allowed");
    message_.insert(message_.end(), body.begin(), body.end());
    return chunkType == 'F' ? Result::Complete : Result::Incomplete;
}

Bytes MessageAssembler::take() {
    Bytes out = std::move(message_);
    // A moved-from vector has no guaranteed content, so it is cleared before the next message.
    // This also clears the abort status and reason, which must be read before take.
    reset();
    return out;
}

void MessageAssembler::reset() {
    message_.clear();
    chunks_ = 0;
    abortStatus_ = 0;
    abortReason_.clear();
}

// ---- Latin-1 and UTF-8 ----

std::string latin1ToUtf8(std::string_view latin1) {
    std::string out;
    out.reserve(latin1.size());
    for (char ch : latin1) {
        auto c = std::uint8_t(ch);
        if (c < 0x80) {
            out += char(c);
        } else {
            // Latin-1 codes equal the first 256 Unicode code points, so two bytes always suffice:
            // E9 becomes C3 A9.
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Decodes one code point at a time and writes one byte for each, with '?' for those that Latin-1
// lacks. The result is never longer than the input, so the reserve is enough.
std::string utf8ToLatin1(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        auto c = std::uint8_t(utf8[i]);
        // The leading bits of the first byte give the length of the sequence. 0 marks a byte that
        // cannot start one, such as a stray continuation byte.
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        bool valid = len != 0 && i + len <= utf8.size();
        std::uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
        for (std::size_t k = 1; valid && k < len; ++k) {
            auto cc = std::uint8_t(utf8[i + k]);
            valid = (cc & 0xC0) == 0x80;
            // Each continuation byte adds six bits: C3 A9 starts with 3 and gives 3 * 64 + 41 =
            // 233, which is E9.
            cp = (cp << 6) | (cc & 0x3F);
        }
        if (!valid) {
            out += '?';
            // Skips only the bad first byte, so a valid character directly after a broken sequence
            // is still decoded.
            ++i;
            continue;
        }
        // A valid character outside Latin-1 costs a single '?': E2 82 AC is code point 20AC and
        // its three bytes are passed together.
        out += cp <= 0xFF ? char(cp) : '?';
        i += len;
    }
    return out;
}

} // namespace tagclient::ua
