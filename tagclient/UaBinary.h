// OPC UA binary encoding: the built-in types, and cutting messages into chunks and joining them again.
// No I/O here, so all of it is tested byte for byte without a server.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tagclient::ua {

using Bytes = std::vector<std::uint8_t>;

// A message that does not decode: the stream can no longer be trusted.
class DecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A failure with an OPC UA status code; what() says where it happened.
class UaError : public std::runtime_error {
public:
    UaError(std::uint32_t status, const std::string &text) : std::runtime_error(text), status_(status) {}
    std::uint32_t status() const { return status_; }

private:
    std::uint32_t status_;
};

namespace status {
constexpr std::uint32_t Good = 0;
constexpr std::uint32_t BadUnexpectedError = 0x80010000;
constexpr std::uint32_t BadCommunicationError = 0x80050000;
constexpr std::uint32_t BadDecodingError = 0x80070000;
constexpr std::uint32_t BadTimeout = 0x800A0000;
constexpr std::uint32_t BadTcpMessageTooLarge = 0x80800000;
constexpr std::uint32_t BadNotConnected = 0x808A0000;
constexpr std::uint32_t BadConnectionClosed = 0x80AE0000;
constexpr std::uint32_t BadSessionIdInvalid = 0x80250000;
constexpr std::uint32_t BadSessionClosed = 0x80260000;
constexpr std::uint32_t BadSecureChannelIdInvalid = 0x80220000;
constexpr std::uint32_t BadNodeIdUnknown = 0x80340000;
constexpr std::uint32_t BadTypeMismatch = 0x80740000;
constexpr std::uint32_t BadOutOfRange = 0x803C0000;
constexpr std::uint32_t BadRequestTooLarge = 0x80B80000;
constexpr std::uint32_t BadResponseTooLarge = 0x80B90000;
inline bool isBad(std::uint32_t code) {
    return (code & 0x80000000u) != 0;
}
inline bool isUncertain(std::uint32_t code) {
    return (code & 0xC0000000u) == 0x40000000u;
}
// "BadTimeout (0x800A0000)" for the codes above, the hex form for others.
std::string describe(std::uint32_t code);
} // namespace status

struct NodeId {
    enum class Kind : std::uint8_t { Numeric, String, Guid, Opaque };
    std::uint16_t ns = 0;
    Kind kind = Kind::Numeric;
    std::uint32_t numeric = 0;
    std::string text; // String: the identifier; Opaque: the bytes; Guid: the 16 bytes as on the wire

    static NodeId number(std::uint16_t ns, std::uint32_t id) { return {ns, Kind::Numeric, id, {}}; }
    static NodeId string(std::uint16_t ns, std::string id) { return {ns, Kind::String, 0, std::move(id)}; }
    bool isNull() const { return ns == 0 && kind == Kind::Numeric && numeric == 0; }
    bool operator==(const NodeId &) const = default;
    // "ns=1;s=Tag", "i=85", "ns=2;g=...", "ns=2;b=<base64>"
    std::string toString() const;
    static std::optional<NodeId> parse(std::string_view text);
};

struct ExpandedNodeId {
    NodeId id;
    std::string namespaceUri;
    std::uint32_t serverIndex = 0;
};

struct QualifiedName {
    std::uint16_t ns = 0;
    std::string name;
};

struct LocalizedText {
    std::string locale;
    std::string text;
};

// Built-in type ids as the Variant encoding numbers them.
enum class BuiltinType : std::uint8_t {
    Null = 0,
    Boolean,
    SByte,
    Byte,
    Int16,
    UInt16,
    Int32,
    UInt32,
    Int64,
    UInt64,
    Float,
    Double,
    String,
    DateTime,
    Guid,
    ByteString,
    XmlElement,
    NodeId,
    ExpandedNodeId,
    StatusCode,
    QualifiedName,
    LocalizedText,
    ExtensionObject,
    DataValue,
    Variant,
    DiagnosticInfo
};

// One element of a Variant. Signed integers and DateTime are held as int64, unsigned ones and
// StatusCode as uint64, Float and Double as double, Boolean as bool; texts and names as their text
// (ByteString: its bytes). Structures (ExtensionObject, nested DataValue, Variant, DiagnosticInfo)
// are decoded past and held as nothing.
using Scalar = std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string>;

struct Variant {
    BuiltinType type = BuiltinType::Null;
    bool isArray = false;
    std::vector<Scalar> values; // one element unless isArray
    std::vector<std::int32_t> dimensions;

    static Variant scalar(BuiltinType t, Scalar v) { return {t, false, {std::move(v)}, {}}; }
    bool isNull() const { return type == BuiltinType::Null; }
};

struct DataValue {
    std::optional<Variant> value;
    std::uint32_t status = status::Good;
    std::optional<std::int64_t> sourceTimestamp;
    std::optional<std::int64_t> serverTimestamp;
    std::uint16_t sourcePicoseconds = 0;
    std::uint16_t serverPicoseconds = 0;
};

// Appends little-endian encodings to a byte buffer.
class Writer {
public:
    Bytes &bytes() { return buf_; }
    void u8(std::uint8_t v) { buf_.push_back(v); }
    void boolean(bool v) { u8(v ? 1 : 0); }
    void u16(std::uint16_t v);
    void u32(std::uint32_t v);
    void u64(std::uint64_t v);
    void i32(std::int32_t v) { u32(static_cast<std::uint32_t>(v)); }
    void i64(std::int64_t v) { u64(static_cast<std::uint64_t>(v)); }
    void f32(float v);
    void f64(double v);
    void raw(std::span<const std::uint8_t> data) { buf_.insert(buf_.end(), data.begin(), data.end()); }
    void string(std::string_view s); // also ByteString and XmlElement
    void nullString() { i32(-1); }
    void optString(const std::optional<std::string> &s);
    void nodeId(const NodeId &id);
    void expandedNodeId(const ExpandedNodeId &id);
    void qualifiedName(const QualifiedName &q);
    void localizedText(const LocalizedText &t);
    void variant(const Variant &v);
    void dataValue(const DataValue &v);
    // An ExtensionObject with a binary body.
    void extensionObject(const NodeId &encodingId, const Bytes &body);
    void emptyExtensionObject();
    // Patches a UInt32 written earlier (message sizes).
    void putU32At(std::size_t offset, std::uint32_t v);

private:
    void scalar(BuiltinType type, const Scalar &v);
    Bytes buf_;
};

// What decoding one reply may allocate: its strings, array elements and records together.
constexpr std::size_t DefaultDecodeMemory = 32 * 1024 * 1024;

// Reads little-endian encodings; every read past the end or implausible length throws DecodeError.
// A count is checked against the bytes left before anything is allocated for it, and what the
// decoded values take is charged to a budget: past it, UaError(BadResponseTooLarge).
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> data, std::size_t memoryBudget = DefaultDecodeMemory)
        : data_(data), budget_(memoryBudget) {}
    std::size_t position() const { return pos_; }
    std::size_t remaining() const { return data_.size() - pos_; }
    bool atEnd() const { return pos_ == data_.size(); }

    std::uint8_t u8();
    bool boolean() { return u8() != 0; }
    std::uint16_t u16();
    std::uint32_t u32();
    std::uint64_t u64();
    std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
    std::int64_t i64() { return static_cast<std::int64_t>(u64()); }
    float f32();
    double f64();
    std::span<const std::uint8_t> raw(std::size_t n);
    std::optional<std::string> optString();
    std::string string() { return optString().value_or(std::string()); }
    NodeId nodeId();
    ExpandedNodeId expandedNodeId();
    QualifiedName qualifiedName();
    LocalizedText localizedText();
    Variant variant();
    DataValue dataValue();
    void skipDiagnosticInfo();
    void skipExtensionObject();
    // An array length: -1 (null) is 0; a count that cannot fit in what is left throws, as does one
    // whose elements (elementMemory bytes each once decoded) would overrun the memory budget.
    std::size_t arrayLength(std::size_t minElementSize, std::size_t elementMemory = 0);
    // Counts memory that the caller is about to allocate for decoded data.
    void charge(std::size_t bytes);
    // Fewest bytes that one element of the type takes on the wire.
    static std::size_t minEncodedSize(BuiltinType type);

private:
    Scalar scalar(BuiltinType type);
    void need(std::size_t n) const;
    std::span<const std::uint8_t> data_;
    std::size_t pos_ = 0;
    int depth_ = 0;
    std::size_t budget_;
};

// 100-ns intervals since 1601-01-01 UTC, the DateTime of OPC UA and the file time of the caller.
std::int64_t dateTimeNow();
// The last instant a DateTime stands for, 9999-12-31 23:59:59.9999999 UTC. Earlier than 1601 is 0
// and later than this is this: a server's value outside them is held to them.
constexpr std::int64_t MaxDateTime = 2650467743999999999LL;
constexpr std::int64_t clampDateTime(std::int64_t dateTime) {
    return dateTime < 0 ? 0 : dateTime > MaxDateTime ? MaxDateTime : dateTime;
}
// ISO 8601 UTC text of a DateTime, milliseconds included.
std::string dateTimeToIso(std::int64_t dateTime);

// ---- Transport framing (UA-TCP and the secure conversation header with security None) ----

// The eight bytes that begin every chunk.
struct ChunkHeader {
    std::string messageType; // "HEL", "ACK", "ERR", "RHE", "OPN", "MSG", "CLO"
    char chunkType = 'F';    // 'F' final, 'C' intermediate, 'A' abort
    std::uint32_t size = 0;  // of the whole chunk, header included
};
constexpr std::size_t ChunkHeaderSize = 8;
ChunkHeader decodeChunkHeader(std::span<const std::uint8_t> eight);

// Symmetric MSG and CLO chunks: header, channel id, token id, sequence number, request id, body.
constexpr std::size_t SymmetricOverhead = 24;

// Cuts a message body into chunks of at most chunkSize bytes each. Sequence numbers start at
// firstSequence and count up. Throws UaError(BadRequestTooLarge) beyond maxChunks (0: no limit).
std::vector<Bytes> encodeSymmetricChunks(std::string_view messageType, std::uint32_t channelId,
                                         std::uint32_t tokenId, std::uint32_t firstSequence,
                                         std::uint32_t requestId, std::span<const std::uint8_t> body,
                                         std::uint32_t chunkSize, std::uint32_t maxChunks = 0);

// One decoded MSG chunk.
struct SymmetricChunk {
    char chunkType = 'F';
    std::uint32_t channelId = 0;
    std::uint32_t tokenId = 0;
    std::uint32_t sequenceNumber = 0;
    std::uint32_t requestId = 0;
    std::span<const std::uint8_t> body;
};
SymmetricChunk decodeSymmetricChunk(std::span<const std::uint8_t> chunk);

// Joins the chunks of one response. Intermediate chunks are kept until the final one; an abort
// chunk ends the message with the status and reason that it carries.
class MessageAssembler {
public:
    enum class Result { Incomplete, Complete, Aborted };
    MessageAssembler(std::size_t maxMessageSize, std::size_t maxChunks)
        : maxMessageSize_(maxMessageSize), maxChunks_(maxChunks) {}
    // Throws UaError(BadTcpMessageTooLarge) past the limits; DecodeError on a chunk type it does
    // not know or an abort body that does not decode.
    Result add(char chunkType, std::span<const std::uint8_t> body);
    Bytes take();
    std::uint32_t abortStatus() const { return abortStatus_; }
    const std::string &abortReason() const { return abortReason_; }
    void reset();

private:
    std::size_t maxMessageSize_;
    std::size_t maxChunks_;
    std::size_t chunks_ = 0;
    Bytes message_;
    std::uint32_t abortStatus_ = 0;
    std::string abortReason_;
};

// Texts cross the C interface as Latin-1 and the wire as UTF-8. Characters beyond Latin-1 become '?'.
std::string latin1ToUtf8(std::string_view latin1);
std::string utf8ToLatin1(std::string_view utf8);

} // namespace tagclient::ua
