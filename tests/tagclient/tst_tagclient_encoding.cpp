// The tag client's byte-level encoding, endpoint names and value conversions, without a server.
#include "Endpoint.h"
#include "SecureChannel.h"
#include "UaBinary.h"
#include "UaClient.h"
#include "ValueConversion.h"

#include <QtTest>

#include <cstdlib>
#include <ctime>
#include <limits>

using namespace tagclient;
using namespace tagclient::ua;

// QTest keeps the cells of a data table by metatype, so the tag client types used as column types
// below are declared to Qt here. The macro has to stand at global scope, ahead of the first use of
// the type, which is why these lines come before the unnamed namespace.
Q_DECLARE_METATYPE(tagclient::ua::NodeId)
Q_DECLARE_METATYPE(tagclient::ua::Variant)
Q_DECLARE_METATYPE(tagclient::ua::DataValue)
Q_DECLARE_METATYPE(tagclient::ua::BuiltinType)

namespace {

// Gives lower-case digits without separators, the same form normalised() makes of the expected
// text, so the two can be compared directly and a failing QCOMPARE prints readable hex.
QByteArray hex(const Bytes &b) {
    return QByteArray(reinterpret_cast<const char *>(b.data()), qsizetype(b.size())).toHex();
}

// Spaces only group the fields of a literal for the reader. QByteArray::fromHex passes over
// characters that are not hex digits without reporting them, so a mistyped literal shows up as
// other bytes and not as an error.
Bytes bytes(const char *hexText) {
    QByteArray raw = QByteArray::fromHex(QByteArray(hexText).replace(' ', ""));
    return Bytes(raw.begin(), raw.end());
}

// Works on the text alone and decodes nothing: "00 FF" becomes "00ff". Use it for what hex()
// output is compared with, and bytes() for what a Reader takes in.
QByteArray normalised(const char *hexText) {
    return QByteArray(hexText).replace(' ', "").toLower();
}

// The alternative held by the Scalar matters as much as its value. The rows below pass signed
// integers and DateTime as int64_t, unsigned integers as uint64_t, Float and Double as double,
// texts as std::string, and std::monostate where the decoder keeps no content.
Variant scalarOf(BuiltinType t, Scalar s) {
    return Variant::scalar(t, std::move(s));
}

// Fills the Variant in member order: type, the array flag, values, dimensions. Leaving out dims
// gives a one-dimensional array; a matrix passes its values flat and its shape apart, as {1, 2, 3,
// 4} with {2, 2}.
Variant arrayOf(BuiltinType t, std::vector<Scalar> values, std::vector<std::int32_t> dims = {}) {
    return {t, true, std::move(values), std::move(dims)};
}

// Compares the shape as well as the content: a 2 by 2 matrix differs from a flat array of the same
// four values, and an empty array differs from a null Variant.
bool sameVariant(const Variant &a, const Variant &b) {
    return a.type == b.type && a.isArray == b.isArray && a.values == b.values && a.dimensions == b.dimensions;
}

// Guid 72962B91-FA75-4AE6-8D28-B404DC7DAF63 as the wire holds it.
const char *GuidWire = "912b9672 75fa e64a 8d28b404dc7daf63";

} // namespace

// Each slot runs on its own, with its own Writer, Reader or assembler, and keeps nothing in the
// class. Where a slot has a twin ending in _data, QtTest calls the twin first and then runs the
// slot once per row, with QFETCH reading the cells by column name. Expected bytes are written out
// by hand, so that an encoder and a decoder sharing one mistake still fail.
class TagClientEncoding : public QObject {
    Q_OBJECT

private slots:
    // The rows stand on both sides of the points where a shorter form stops fitting. Namespace 0
    // with an id up to 255 takes two bytes, a namespace up to 255 with an id up to 65535 takes
    // four, and anything larger takes the full numeric form. Numbers are little-endian, so id 256
    // is written 00 01.
    void nodeIdEncoding_data() {
        QTest::addColumn<NodeId>("id");
        QTest::addColumn<QByteArray>("wire");
        QTest::newRow("two-byte, zero") << NodeId::number(0, 0) << normalised("00 00");
        QTest::newRow("two-byte, 255") << NodeId::number(0, 255) << normalised("00 ff");
        QTest::newRow("four-byte, 256") << NodeId::number(0, 256) << normalised("01 00 0001");
        QTest::newRow("four-byte, ns 1") << NodeId::number(1, 5) << normalised("01 01 0500");
        QTest::newRow("four-byte, ns 255 id 65535") << NodeId::number(255, 65535) << normalised("01 ff ffff");
        QTest::newRow("numeric, ns 256") << NodeId::number(256, 1) << normalised("02 0001 01000000");
        QTest::newRow("numeric, id 65536") << NodeId::number(0, 65536) << normalised("02 0000 00000100");
        QTest::newRow("string") << NodeId::string(1, "Tag") << normalised("03 0100 03000000 546167");
        QTest::newRow("empty string") << NodeId::string(2, "") << normalised("03 0200 00000000");
        // The identifier holds the Guid's 16 bytes in wire order, where the first three fields are
        // little-endian: 72962B91 is stored as 91 2b 96 72. The length is given explicitly because
        // these are raw bytes, not a terminated text. On the wire a Guid has no length prefix,
        // unlike the string and opaque forms.
        NodeId guid{3, NodeId::Kind::Guid, 0,
                    std::string(reinterpret_cast<const char *>(bytes(GuidWire).data()), 16)};
        QTest::newRow("guid") << guid << normalised("04 0300 912b967275fae64a8d28b404dc7daf63");
        QTest::newRow("opaque") << NodeId{4, NodeId::Kind::Opaque, 0, std::string("\x01\x02", 2)}
                                << normalised("05 0400 02000000 0102");
    }
    // Checks both directions on the same bytes: the encoder against the hand-written wire text,
    // then the decoder against the original id. The atEnd() check catches a decoder that gets the
    // id right but leaves bytes behind, which would shift the fields after it in a real message.
    void nodeIdEncoding() {
        QFETCH(NodeId, id);
        QFETCH(QByteArray, wire);
        Writer w;
        w.nodeId(id);
        QCOMPARE(hex(w.bytes()), wire);
        Bytes in = w.bytes();
        Reader r(in);
        QVERIFY(r.nodeId() == id);
        QVERIFY(r.atEnd());
    }

    // The first byte, c1, is the four-byte form 01 with the flag bits 80 and 40 added. Then come
    // namespace 02, id 0a00 (10), the three-byte text "urn" for flag 80 and the server index 7 for
    // flag 40.
    void expandedNodeIdFlags() {
        // Namespace uri and server index follow the identifier when their flags are set.
        Bytes in = bytes("c1 02 0a00 03000000 75726e 07000000");
        Reader r(in);
        ExpandedNodeId e = r.expandedNodeId();
        QVERIFY(e.id == NodeId::number(2, 10));
        QCOMPARE(e.namespaceUri, std::string("urn"));
        QCOMPARE(e.serverIndex, 7u);
        QVERIFY(r.atEnd());
        // Writing the decoded id back has to give the same bytes, so the encoder must set both
        // flags again from the filled uri and the nonzero index, and must still choose the
        // four-byte form for namespace 2, id 10.
        Writer w;
        w.expandedNodeId(e);
        QCOMPARE(w.bytes(), in);
    }

    // Refused rows leave the canonical cell empty, and nodeIdText() doesn't look at it. In
    // accepted rows a text without "ns=" stays without it when written back.
    void nodeIdText_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("canonical");
        QTest::newRow("objects") << "i=85" << true << "i=85";
        QTest::newRow("numeric in ns") << "ns=2;i=7" << true << "ns=2;i=7";
        QTest::newRow("string") << "ns=1;s=TagRead[0]" << true << "ns=1;s=TagRead[0]";
        // Only the semicolon after the namespace separates parts. Later ones belong to the
        // identifier, so splitting the text at each semicolon would cut this name down to "a".
        QTest::newRow("string with ;") << "ns=1;s=a;b" << true << "ns=1;s=a;b";
        QTest::newRow("guid") << "ns=3;g=72962B91-FA75-4AE6-8D28-B404DC7DAF63" << true
                              << "ns=3;g=72962B91-FA75-4AE6-8D28-B404DC7DAF63";
        QTest::newRow("opaque") << "ns=4;b=AQID" << true << "ns=4;b=AQID";
        // A bare tag name must come back as no id at all, not as a string id, so that a caller can
        // tell a name from a node id.
        QTest::newRow("plain tag name") << "TagWrite" << false << "";
        QTest::newRow("bad namespace") << "ns=x;i=1" << false << "";
        // Namespace indexes are 16 bits wide, so 70000 has to be refused; cut to 16 bits it would
        // silently address namespace 4464.
        QTest::newRow("namespace too big") << "ns=70000;i=1" << false << "";
        // The number has to use up the whole text. A parser that stops at the first character that
        // is no digit would take this for i=8.
        QTest::newRow("numeric not a number") << "i=8a" << false << "";
        QTest::newRow("short guid") << "g=72962B91" << false << "";
    }
    // toString() is called only on an accepted row, since dereferencing the empty optional of a
    // refused one would be undefined behaviour.
    void nodeIdText() {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(QString, canonical);
        auto id = NodeId::parse(text.toStdString());
        QCOMPARE(id.has_value(), valid);
        if (valid)
            QCOMPARE(QString::fromStdString(id->toString()), canonical);
    }

    // A null string is the length -1 with no bytes after it and an empty one is the length 0. The
    // two have to stay apart in both directions: the first reads back as an empty optional, the
    // second as an optional holding "".
    void stringsNullAndEmpty() {
        Writer w;
        w.nullString();
        w.string("");
        w.string("ab");
        QCOMPARE(hex(w.bytes()), normalised("ffffffff 00000000 02000000 6162"));
        Bytes in = w.bytes();
        Reader r(in);
        QCOMPARE(r.optString(), std::optional<std::string>());
        QCOMPARE(r.optString(), std::optional<std::string>(""));
        QCOMPARE(r.optString(), std::optional<std::string>("ab"));
    }

    // Each row breaks one rule of the encoding. In the string rows, -2 is refused because -1 is
    // the only negative length with a meaning, and a length of 5 is followed by just two bytes. In
    // the last row, 40 bytes of 18 each open one more Variant inside the one before, and 00 closes
    // the chain with a null.
    void malformedInputThrows_data() {
        QTest::addColumn<QByteArray>("wire");
        QTest::addColumn<int>("what");
        // what: 0 string, 1 variant, 2 node id, 3 data value
        QTest::newRow("negative string length") << QByteArray("feffffff") << 0;
        QTest::newRow("string longer than message") << QByteArray("05000000 6162") << 0;
        QTest::newRow("truncated length") << QByteArray("0500") << 0;
        QTest::newRow("unknown variant type") << QByteArray("1e") << 1;
        // The type byte 86 is the array flag 80 with Int32, 06. The count that follows is
        // 0x7fffffff with only four bytes behind it, so the decoder has to compare the count with
        // what is left before it reserves room for the elements.
        QTest::newRow("array longer than message") << QByteArray("86 ffffff7f 01000000") << 1;
        // Null elements take no bytes: five bytes could otherwise stand for two billion of them.
        QTest::newRow("array of null values") << QByteArray("80 05000000 00") << 1;
        // Three Int32 values need 12 bytes and 8 are there. The count 3 is smaller than the bytes
        // left, so the check has to multiply by the element size to catch it.
        QTest::newRow("int32 array longer than its bytes")
            << QByteArray("86 03000000 01000000 02000000") << 1;
        QTest::newRow("unknown node id encoding") << QByteArray("06 0000") << 2;
        QTest::newRow("value missing after mask") << QByteArray("01") << 3;
        // A Variant holding a Variant holding ... deeper than any real message.
        QTest::newRow("nesting too deep") << QByteArray(40, '\0').replace('\0', "18").append("00") << 1;
    }
    void malformedInputThrows() {
        QFETCH(QByteArray, wire);
        QFETCH(int, what);
        Bytes in = bytes(wire.constData());
        Reader r(in);
        // Wraps the switch so that the macro gets a single expression. The decoded values are
        // dropped on purpose: the row passes only if decoding throws DecodeError.
        auto decode = [&] {
            switch (what) {
            case 0:
                r.optString();
                break;
            case 1:
                r.variant();
                break;
            case 2:
                r.nodeId();
                break;
            default:
                r.dataValue();
            }
        };
        QVERIFY_THROWS_EXCEPTION(DecodeError, decode());
    }

    // The first byte of each wire text carries the type id in its low bits, 80 for an array and 40
    // when dimensions follow. Null is the single byte 00, with no value after it.
    void variantEncoding_data() {
        QTest::addColumn<Variant>("value");
        QTest::addColumn<QByteArray>("wire");
        QTest::newRow("null") << Variant{} << normalised("00");
        QTest::newRow("boolean") << scalarOf(BuiltinType::Boolean, true) << normalised("01 01");
        QTest::newRow("sbyte") << scalarOf(BuiltinType::SByte, std::int64_t(-1)) << normalised("02 ff");
        QTest::newRow("int16") << scalarOf(BuiltinType::Int16, std::int64_t(-2)) << normalised("04 feff");
        QTest::newRow("uint16") << scalarOf(BuiltinType::UInt16, std::uint64_t(65535))
                                << normalised("05 ffff");
        QTest::newRow("int32") << scalarOf(BuiltinType::Int32, std::int64_t(65)) << normalised("06 41000000");
        QTest::newRow("uint64") << scalarOf(BuiltinType::UInt64, std::uint64_t(0x0102030405060708ULL))
                                << normalised("09 0807060504030201");
        // The Scalar holds a double even for Float, but only four bytes go on the wire. 1.5 has an
        // exact float form, so the value read back equals the one written; a value such as 0.1
        // would come back changed.
        QTest::newRow("float") << scalarOf(BuiltinType::Float, 1.5) << normalised("0a 0000c03f");
        QTest::newRow("double") << scalarOf(BuiltinType::Double, 12.5) << normalised("0b 0000000000002940");
        QTest::newRow("string") << scalarOf(BuiltinType::String, std::string("Tag"))
                                << normalised("0c 03000000 546167");
        QTest::newRow("datetime") << scalarOf(BuiltinType::DateTime, std::int64_t(133549796967890000LL))
                                  << normalised("0d 50bc1830d576da01");
        QTest::newRow("int32 array") << arrayOf(BuiltinType::Int32, {std::int64_t(1), std::int64_t(2)})
                                     << normalised("86 02000000 01000000 02000000");
        // An array without elements keeps its type and its count of 0, and must read back as an
        // array and not as null.
        QTest::newRow("empty array") << arrayOf(BuiltinType::String, {}) << normalised("8c 00000000");
        // c3 is 80 + 40 + 03, an array of Byte with dimensions. The total count 4 and the flat
        // values come first, then the number of dimensions, 2, and the two lengths of 2.
        QTest::newRow("matrix") << arrayOf(BuiltinType::Byte,
                                           {std::uint64_t(1), std::uint64_t(2), std::uint64_t(3),
                                            std::uint64_t(4)},
                                           {2, 2})
                                << normalised("c3 04000000 01020304 02000000 02000000 02000000");
    }
    void variantEncoding() {
        QFETCH(Variant, value);
        QFETCH(QByteArray, wire);
        Writer w;
        w.variant(value);
        QCOMPARE(hex(w.bytes()), wire);
        Bytes in = w.bytes();
        Reader r(in);
        QVERIFY(sameVariant(r.variant(), value));
        QVERIFY(r.atEnd());
    }

    // These rows are only decoded, because the Variant keeps less than the wire held and couldn't
    // be written back. The localized text loses its locale "pt", the qualified name loses its
    // namespace 1, and node ids and Guids become their text form. Structures the client doesn't
    // use become std::monostate, but still have to be read through to their last byte.
    void variantDecodesStructuresPast_data() {
        QTest::addColumn<QByteArray>("wire");
        QTest::addColumn<Variant>("expected");
        QTest::newRow("localized text") << QByteArray("15 03 02000000 7074 03000000 4f6c61")
                                        << scalarOf(BuiltinType::LocalizedText, std::string("Ola"));
        QTest::newRow("qualified name") << QByteArray("14 0100 03000000 546167")
                                        << scalarOf(BuiltinType::QualifiedName, std::string("Tag"));
        QTest::newRow("node id") << QByteArray("11 0055")
                                 << scalarOf(BuiltinType::NodeId, std::string("i=85"));
        QTest::newRow("guid") << QByteArray("0e ").append(GuidWire)
                              << scalarOf(BuiltinType::Guid,
                                          std::string("72962B91-FA75-4AE6-8D28-B404DC7DAF63"));
        QTest::newRow("extension object") << QByteArray("16 01 00 0001 01 02000000 abcd")
                                          << scalarOf(BuiltinType::ExtensionObject, std::monostate{});
        // The inner Variant, an Int32 holding 7, is decoded only to find its end and is then
        // dropped.
        QTest::newRow("nested variant")
            << QByteArray("18 06 07000000") << scalarOf(BuiltinType::Variant, std::monostate{});
        // The mask 71 announces a symbolic id (01), additional info (10), an inner status code
        // (20) and an inner diagnostic info (40). The inner one has the mask 40 and so holds
        // another, whose mask 00 ends the chain. The decoder has to recurse twice to reach the
        // end.
        QTest::newRow("diagnostic info") << QByteArray("19 71 01000000 03000000 787878 0000b980 40 00")
                                         << scalarOf(BuiltinType::DiagnosticInfo, std::monostate{});
    }
    void variantDecodesStructuresPast() {
        QFETCH(QByteArray, wire);
        QFETCH(Variant, expected);
        // A trailing byte shows that the decoder stopped exactly at the value's end.
        Bytes in = bytes(QByteArray(wire).append(" 7f").constData());
        Reader r(in);
        QVERIFY(sameVariant(r.variant(), expected));
        QCOMPARE(r.u8(), 0x7f);
    }

    // The mask byte says which fields follow, and absent ones take no space. Its bits are 01
    // value, 02 status, 04 source time, 08 server time, 10 source picoseconds and 20 server
    // picoseconds.
    void dataValueMask_data() {
        QTest::addColumn<DataValue>("value");
        QTest::addColumn<QByteArray>("wire");
        DataValue empty;
        QTest::newRow("nothing") << empty << normalised("00");
        DataValue valueOnly;
        valueOnly.value = scalarOf(BuiltinType::Int16, std::int64_t(1));
        QTest::newRow("value") << valueOnly << normalised("01 04 0100");
        DataValue bad;
        bad.status = 0x808B0000;
        QTest::newRow("status") << bad << normalised("02 00008b80");
        // The mask here is 3d, which is 01 + 04 + 08 + 10 + 20; the status isn't set, so bit 02
        // stays clear. On the wire each picoseconds field comes right after its own timestamp,
        // although the mask bits are in another order. The distinct values 1 to 4 make a swap
        // visible.
        DataValue stamped = valueOnly;
        stamped.sourceTimestamp = 1;
        stamped.sourcePicoseconds = 2;
        stamped.serverTimestamp = 3;
        stamped.serverPicoseconds = 4;
        QTest::newRow("every field") << stamped
                                     << normalised("3d 04 0100 0100000000000000 0200 0300000000000000 0400");
        DataValue serverOnly;
        serverOnly.serverTimestamp = 5;
        QTest::newRow("server time only") << serverOnly << normalised("08 0500000000000000");
    }
    void dataValueMask() {
        QFETCH(DataValue, value);
        QFETCH(QByteArray, wire);
        Writer w;
        w.dataValue(value);
        QCOMPARE(hex(w.bytes()), wire);
        Bytes in = w.bytes();
        Reader r(in);
        DataValue back = r.dataValue();
        QVERIFY(r.atEnd());
        QCOMPARE(back.value.has_value(), value.value.has_value());
        // Presence was compared just above, so when value.value is set back.value is set too and
        // both can be dereferenced.
        if (value.value)
            QVERIFY(sameVariant(*back.value, *value.value));
        QCOMPARE(back.status, value.status);
        QCOMPARE(back.sourceTimestamp, value.sourceTimestamp);
        QCOMPARE(back.serverTimestamp, value.serverTimestamp);
        QCOMPARE(back.sourcePicoseconds, value.sourcePicoseconds);
        QCOMPARE(back.serverPicoseconds, value.serverPicoseconds);
    }

    // A DateTime counts steps of 100 nanoseconds from 1601-01-01 UTC, which puts the Unix epoch at
    // 116444736000000000.
    void dateTimeText_data() {
        QTest::addColumn<qint64>("dateTime");
        QTest::addColumn<QString>("iso");
        QTest::newRow("unix epoch") << qint64(116444736000000000LL) << "1970-01-01T00:00:00.000Z";
        QTest::newRow("with milliseconds") << qint64(133549796967890000LL) << "2024-03-15T12:34:56.789Z";
        // 5,000,000 steps are half a second. The division into whole seconds has to round down
        // here: rounding toward zero would give second 0 with a negative fraction in place of
        // 23:59:59.500.
        QTest::newRow("before the unix epoch")
            << qint64(116444736000000000LL - 5000000) << "1969-12-31T23:59:59.500Z";
        // A server's value outside 1601..9999 is held to the nearer end.
        QTest::newRow("before 1601") << qint64(-1) << "1601-01-01T00:00:00.000Z";
        QTest::newRow("lowest") << std::numeric_limits<qint64>::min() << "1601-01-01T00:00:00.000Z";
        QTest::newRow("highest") << std::numeric_limits<qint64>::max() << "9999-12-31T23:59:59.999Z";
    }
    void dateTimeText() {
        QFETCH(qint64, dateTime);
        QFETCH(QString, iso);
        QCOMPARE(QString::fromStdString(dateTimeToIso(dateTime)), iso);
    }

    // Each chunk spends 24 bytes on its headers, so a limit of 100 leaves 76 for the body. A body
    // of 76 fits in one chunk, 77 needs two, and 1000 needs 14 because 13 chunks hold only 988. An
    // empty body still sends one chunk, or the receiver would never see the message end.
    void chunksSplitAndJoin_data() {
        QTest::addColumn<int>("bodySize");
        QTest::addColumn<int>("chunkSize");
        QTest::addColumn<int>("chunks");
        QTest::newRow("empty body") << 0 << 100 << 1;
        QTest::newRow("fits") << 76 << 100 << 1;
        QTest::newRow("one byte over") << 77 << 100 << 2;
        QTest::newRow("many") << 1000 << 100 << 14;
    }
    void chunksSplitAndJoin() {
        QFETCH(int, bodySize);
        QFETCH(int, chunkSize);
        QFETCH(int, chunks);
        // The pattern makes chunks joined in the wrong order show. With 76 bytes per chunk, the
        // first byte moves on by 20 (modulo 256) from one chunk to the next, so the 14 chunks of
        // the longest row start with 14 different values.
        Bytes body(static_cast<std::size_t>(bodySize));
        for (std::size_t i = 0; i < body.size(); ++i)
            body[i] = std::uint8_t(i * 7);
        // Channel 11, token 22, first sequence number 100 and request 33 all differ, so header
        // fields written or read in the wrong order fail the checks below. Only the sequence
        // number changes from chunk to chunk, rising by one.
        auto encoded = encodeSymmetricChunks("MSG", 11, 22, 100, 33, body, std::uint32_t(chunkSize));
        QCOMPARE(int(encoded.size()), chunks);
        // The first argument limits the joined body in bytes and the second the number of chunks;
        // 0 means no limit, as the 14-chunk row needs.
        MessageAssembler assembler(1 << 20, 0);
        for (std::size_t i = 0; i < encoded.size(); ++i) {
            QVERIFY(encoded[i].size() <= std::size_t(chunkSize));
            SymmetricChunk c = decodeSymmetricChunk(encoded[i]);
            // 'C' marks a chunk with more to come and 'F' the final one. The assembler reports
            // Complete only on 'F', and take() is called only after that.
            QCOMPARE(c.chunkType, i + 1 == encoded.size() ? 'F' : 'C');
            QCOMPARE(c.channelId, 11u);
            QCOMPARE(c.tokenId, 22u);
            QCOMPARE(c.sequenceNumber, 100u + std::uint32_t(i));
            QCOMPARE(c.requestId, 33u);
            auto result = assembler.add(c.chunkType, c.body);
            QCOMPARE(result, i + 1 == encoded.size() ? MessageAssembler::Result::Complete
                                                     : MessageAssembler::Result::Incomplete);
        }
        QCOMPARE(assembler.take(), body);
    }

    // The size in the header counts the whole chunk: 1a is 26, the 24 header bytes and the two of
    // the body. The second check declares 255 bytes but supplies 24, and has to be refused before
    // the body is read.
    void chunkHeaderBytes() {
        auto encoded = encodeSymmetricChunks("MSG", 1, 2, 3, 4, bytes("aabb"), 8192);
        QCOMPARE(hex(encoded.front()),
                 normalised("4d534746 1a000000 01000000 02000000 03000000 04000000 aabb"));
        QVERIFY_THROWS_EXCEPTION(DecodeError,
                                 decodeSymmetricChunk(bytes("4d534746 ff000000 01000000 02000000 "
                                                            "03000000 04000000")));
    }

    // An 'A' chunk ends a message early. Its body is a status code and a reason, here 0x80B90000
    // and a text of four bytes. The part already collected, 0102, has to be dropped with it, or
    // the next message would come out as 010203. The status and reason are read before that next
    // message is added.
    void abortEndsTheMessage() {
        MessageAssembler assembler(1 << 20, 0);
        QCOMPARE(assembler.add('C', bytes("0102")), MessageAssembler::Result::Incomplete);
        QCOMPARE(assembler.add('A', bytes("0000b980 04000000 67726f73")), MessageAssembler::Result::Aborted);
        QCOMPARE(assembler.abortStatus(), status::BadResponseTooLarge);
        QCOMPARE(assembler.abortReason(), std::string("gros"));
        // The next message starts clean.
        QCOMPARE(assembler.add('F', bytes("03")), MessageAssembler::Result::Complete);
        QCOMPARE(assembler.take(), bytes("03"));
    }

    // The size limit counts the joined body, so 2 + 3 bytes break a limit of 4 even though each
    // chunk alone is below it, and the final chunk is no exception. Broken limits throw UaError,
    // while a chunk type the protocol doesn't have is a DecodeError.
    void assemblerLimits() {
        MessageAssembler bySize(4, 0);
        QCOMPARE(bySize.add('C', bytes("0102")), MessageAssembler::Result::Incomplete);
        QVERIFY_THROWS_EXCEPTION(UaError, bySize.add('F', bytes("030405")));
        MessageAssembler byCount(0, 2);
        byCount.add('C', bytes("01"));
        byCount.add('C', bytes("02"));
        QVERIFY_THROWS_EXCEPTION(UaError, byCount.add('F', bytes("03")));
        MessageAssembler unknown(0, 0);
        QVERIFY_THROWS_EXCEPTION(DecodeError, unknown.add('X', bytes("01")));
        // The sender has a chunk limit too, its last argument. 200 bytes at 76 per chunk need
        // three chunks, one more than the 2 allowed, so encoding throws and returns no partial
        // message.
        QVERIFY_THROWS_EXCEPTION(UaError, encodeSymmetricChunks("MSG", 1, 1, 1, 1, Bytes(200), 100, 2));
    }

    // Every reply the client reads, with counts and sizes a server could make up: refused before
    // anything is allocated for them, or once what they decode to passes the reply's budget.
    void repliesAreBoundedBeforeDecoding_data() {
        QTest::addColumn<int>("service"); // 0 Browse, 1 Read, 2 Write, 3 CreateSession
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<quint32>("refusal"); // 0 decodes, BadDecodingError: DecodeError, else UaError status
        // Writes what comes ahead of the body in each reply: the type id, the timestamp, the
        // request handle, a service result of 0, no diagnostics, a null string table and an empty
        // extension object. The result has to be 0, or the decoder could refuse the reply for its
        // status and never get to the counts under test.
        auto header = [](std::uint32_t typeId) {
            Writer w;
            w.nodeId(NodeId::number(0, typeId));
            w.i64(0);
            w.u32(1);
            w.u32(0);
            w.u8(0);
            w.i32(-1);
            w.emptyExtensionObject();
            return w;
        };
        // Copies the bytes into a QByteArray, which a QTest column can hold, so the row stays
        // valid after the Writer goes at the end of its block.
        auto raw = [](Writer &w) {
            return QByteArray(reinterpret_cast<const char *>(w.bytes().data()), qsizetype(w.bytes().size()));
        };
        {
            // A well-formed page that has to decode, so the limits can't pass these tests by
            // refusing everything. It holds one result with a continuation point and a single
            // reference, which the test slot then checks.
            Writer w = header(typeids::BrowseResponse);
            w.i32(1);
            w.u32(0);
            w.string("next");
            w.i32(1);
            w.nodeId(NodeId::number(0, 47));
            w.boolean(true);
            w.expandedNodeId({NodeId::string(1, "Tag"), {}, 0});
            w.qualifiedName({1, "Tag"});
            w.localizedText({{}, "Tag"});
            w.u32(2);
            w.expandedNodeId({NodeId::number(0, 63), {}, 0});
            QTest::newRow("browse page") << 0 << raw(w) << 0u;
        }
        {
            // Zeros decode as references of 18 bytes; the count claims one per byte.
            Writer w = header(typeids::BrowseResponse);
            w.i32(1);
            w.u32(0);
            w.nullString();
            // One mebibyte of zeros holds at most 58,254 references of 18 bytes, while the count
            // claims 1,048,576. Comparing the count with the bytes left would let it through; it
            // has to be compared at the smallest size a reference can have.
            w.i32(1 << 20);
            w.bytes().resize(w.bytes().size() + (1 << 20));
            QTest::newRow("browse: a reference per byte") << 0 << raw(w) << status::BadDecodingError;
        }
        {
            Writer w = header(typeids::BrowseResponse);
            w.i32(0x7fffffff);
            QTest::newRow("browse: result count") << 0 << raw(w) << status::BadDecodingError;
        }
        {
            // One text of 200,000 characters is large but legitimate, and must stay within the
            // budget that refuses the arrays in the rows below.
            Writer w = header(typeids::ReadResponse);
            w.i32(1);
            w.u8(0x01);
            w.variant(Variant::scalar(BuiltinType::String, std::string(200000, 'x')));
            QTest::newRow("read: a long text") << 1 << raw(w) << 0u;
        }
        {
            // Here the count is honest: all 2,097,152 one-byte elements are present, so the check
            // against the message length passes. The decoded elements take far more memory than
            // their wire bytes, which is what the reply's budget is for, so the refusal is
            // BadResponseTooLarge and not a decoding error.
            Writer w = header(typeids::ReadResponse);
            w.i32(1);
            w.u8(0x01);
            w.u8(0x80 | std::uint8_t(BuiltinType::Boolean));
            w.i32(2 << 20);
            w.bytes().resize(w.bytes().size() + (2 << 20), 1);
            QTest::newRow("read: 2 Mi one-byte elements") << 1 << raw(w) << status::BadResponseTooLarge;
        }
        {
            // Each array is below the budget; together they are not.
            Writer w = header(typeids::ReadResponse);
            // 64 arrays of 32,768 bytes make 2,097,152 elements, as many as in the row above. A
            // budget started afresh for each nested array would let them pass.
            w.i32(1);
            w.u8(0x01);
            w.u8(0x80 | std::uint8_t(BuiltinType::Variant));
            w.i32(64);
            for (int i = 0; i < 64; ++i) {
                w.u8(0x80 | std::uint8_t(BuiltinType::Byte));
                w.i32(1 << 15);
                w.bytes().resize(w.bytes().size() + (1 << 15), 1);
            }
            QTest::newRow("read: arrays of arrays") << 1 << raw(w) << status::BadResponseTooLarge;
        }
        {
            // Each empty text is only its four-byte length of 0, so the four mebibytes hold the
            // full count, and the texts have no characters to add up. The budget has to charge for
            // the element itself as well as for its content.
            Writer w = header(typeids::ReadResponse);
            w.i32(1);
            w.u8(0x01);
            w.u8(0x80 | std::uint8_t(BuiltinType::String));
            w.i32(1 << 20);
            w.bytes().resize(w.bytes().size() + (4 << 20), 0);
            QTest::newRow("read: 1 Mi empty texts") << 1 << raw(w) << status::BadResponseTooLarge;
        }
        {
            Writer w = header(typeids::ReadResponse);
            w.i32(0x7fffffff);
            QTest::newRow("read: result count") << 1 << raw(w) << status::BadDecodingError;
        }
        {
            // The count agrees with the two results the test asks for, so it can't be refused as a
            // mismatch. Two status codes need 8 bytes and 5 follow.
            Writer w = header(typeids::WriteResponse);
            w.i32(2);
            w.u32(0);
            w.u8(0);
            QTest::newRow("write: results longer than their bytes")
                << 2 << raw(w) << status::BadDecodingError;
        }
        {
            // The fields ahead of the endpoint list are valid, so decoding gets as far as its
            // count. That claims 65,536 endpoints in as many bytes, and an endpoint takes more
            // than one byte.
            Writer w = header(typeids::CreateSessionResponse);
            w.nodeId(NodeId::number(1, 1));
            w.nodeId(NodeId::number(1, 2));
            w.f64(1000);
            w.nullString();
            w.nullString();
            w.i32(1 << 16);
            w.bytes().resize(w.bytes().size() + (1 << 16), 0);
            QTest::newRow("create session: an endpoint per byte") << 3 << raw(w) << status::BadDecodingError;
        }
    }
    void repliesAreBoundedBeforeDecoding() {
        QFETCH(int, service);
        QFETCH(QByteArray, body);
        QFETCH(quint32, refusal);
        const Bytes in(body.begin(), body.end());
        // Stays 0 when nothing is thrown, which is what rows that should decode expect. Both
        // exception kinds are turned into a status, so a single comparison covers decoding, a
        // broken encoding and a reply over budget.
        std::uint32_t outcome = 0;
        try {
            switch (service) {
            case 0: {
                BrowsePage page = decodeBrowseResponse(in, false);
                QCOMPARE(page.references.size(), std::size_t(1));
                QCOMPARE(page.references.front().browseName.name, std::string("Tag"));
                QCOMPARE(page.continuationPoint, std::optional<std::string>("next"));
                break;
            }
            case 1:
                QCOMPARE(decodeReadResponse(in, 1).size(), std::size_t(1));
                break;
            case 2:
                decodeWriteResponse(in, 2);
                break;
            default:
                decodeCreateSessionResponse(in);
            }
        } catch (const DecodeError &) {
            outcome = status::BadDecodingError;
        } catch (const UaError &e) {
            outcome = e.status();
        }
        QCOMPARE(outcome, refusal);
    }

    // What comes off the stream around a response: chunks that break the framing throw.
    void streamFramingIsChecked() {
        // The size limit is inclusive: 65537 is refused and 65536 accepted. A size of 4 is less
        // than the 8 bytes of the chunk header itself, and a reader that subtracted the header
        // from it would go below zero.
        QVERIFY_THROWS_EXCEPTION(UaError, checkChunkHeader(bytes("4d534746 01000100"), 65536));
        QVERIFY_THROWS_EXCEPTION(DecodeError, checkChunkHeader(bytes("4d534746 04000000"), 65536));
        QCOMPARE(checkChunkHeader(bytes("4d534746 00000100"), 65536).size, 65536u);
        // An ERR message cut after its status code.
        QVERIFY_THROWS_EXCEPTION(DecodeError, decodeErrorMessage(bytes("00000280")));
        QCOMPARE(decodeErrorMessage(bytes("00000280 02000000 6f6b")).reason, std::string("ok"));
        // An acknowledge message carries five 32-bit numbers, and only two are here.
        QVERIFY_THROWS_EXCEPTION(DecodeError, decodeAcknowledge(bytes("00000000 00000100")));

        // A chunk size of 28 leaves 4 bytes for the body after the 24 of headers, so five bytes
        // are split 4 + 1.
        auto chunks = encodeSymmetricChunks("MSG", 7, 1, 1, 5, bytes("0102030405"), 28);
        QCOMPARE(int(chunks.size()), 2);
        // The collector accepts chunks of channel 7 for request 5 and joins their bodies under the
        // same two limits as MessageAssembler.
        ResponseCollector collector(7, 5, 1 << 20, 0);
        // The answer to a request given up earlier is passed over.
        auto stale = encodeSymmetricChunks("MSG", 7, 1, 1, 4, bytes("ff"), 64);
        QCOMPARE(collector.add(stale.front()), ResponseCollector::Result::Skipped);
        QCOMPARE(collector.add(chunks[0]), ResponseCollector::Result::Incomplete);
        QCOMPARE(collector.add(chunks[1]), ResponseCollector::Result::Complete);
        QCOMPARE(collector.take(), bytes("0102030405"));
        // A late answer to another request is normal and is skipped, but another channel id or a
        // message type other than the expected one means the stream can't be followed, so those
        // throw.
        auto otherChannel = encodeSymmetricChunks("MSG", 8, 1, 1, 5, bytes("01"), 64);
        QVERIFY_THROWS_EXCEPTION(DecodeError, collector.add(otherChannel.front()));
        auto close = encodeSymmetricChunks("CLO", 7, 1, 1, 5, bytes("01"), 64);
        QVERIFY_THROWS_EXCEPTION(DecodeError, collector.add(close.front()));
        // The declared size, 12, matches the bytes present, so the size check alone doesn't catch
        // this: the chunk ends after the channel id, before the token and sequence fields.
        QVERIFY_THROWS_EXCEPTION(DecodeError, collector.add(bytes("4d534746 0c000000 07000000")));
    }

    // An empty url cell marks a refused row; its host, port and folder cells are then not
    // compared.
    void endpointNames_data() {
        QTest::addColumn<QString>("machine");
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QStringList>("folder");
        QTest::newRow("this computer, Objects") << ""
                                                << ""
                                                << "opc.tcp://localhost:4840"
                                                << "localhost" << 4840 << QStringList();
        QTest::newRow("host and folder") << "plc1"
                                         << "Linha1"
                                         << "opc.tcp://plc1:4840"
                                         << "plc1" << 4840 << QStringList{"Linha1"};
        // Dots in the server name separate nested folders, and a port may follow the machine after
        // a colon.
        QTest::newRow("port and nested folder") << "10.0.0.5:4841"
                                                << "Linha1.Sub"
                                                << "opc.tcp://10.0.0.5:4841"
                                                << "10.0.0.5" << 4841 << QStringList{"Linha1", "Sub"};
        // The C++ literal stands for two backslashes and the name. They are dropped from both the
        // host and the url.
        QTest::newRow("windows machine name") << "\\\\PLC1"
                                              << ""
                                              << "opc.tcp://PLC1:4840"
                                              << "PLC1" << 4840 << QStringList();
        QTest::newRow("ipv6 with port") << "[::1]:4999"
                                        << ""
                                        << "opc.tcp://[::1]:4999"
                                        << "::1" << 4999 << QStringList();
        // With several colons and no brackets, the whole text is the address and none of it a
        // port. Brackets are added for the url, where they are needed to set the port apart, but
        // the host is kept without them.
        QTest::newRow("bare ipv6") << "::1"
                                   << ""
                                   << "opc.tcp://[::1]:4840"
                                   << "::1" << 4840 << QStringList();
        // A server given as a url replaces the machine altogether. The part after # names the
        // folder and is cut from the url, while the path /ua/plc stays because it belongs to the
        // endpoint's address.
        QTest::newRow("url wins over machine") << "ignored"
                                               << "opc.tcp://gw:4855/ua/plc#Linha1"
                                               << "opc.tcp://gw:4855/ua/plc"
                                               << "gw" << 4855 << QStringList{"Linha1"};
        // The scheme is recognised in either case and the url is kept exactly as given. The
        // default port 4840 goes into the port field only and isn't added to the url.
        QTest::newRow("url without port") << ""
                                          << "OPC.TCP://gw"
                                          << "OPC.TCP://gw"
                                          << "gw" << 4840 << QStringList();
        // This row and the next stand just outside the valid ports 1 to 65535. A bad port is
        // refused; it doesn't fall back to 4840.
        QTest::newRow("bad port") << "plc:0"
                                  << ""
                                  << ""
                                  << "" << 0 << QStringList();
        QTest::newRow("port too big") << "plc:65536"
                                      << ""
                                      << ""
                                      << "" << 0 << QStringList();
        QTest::newRow("url without host") << ""
                                          << "opc.tcp://:4840"
                                          << ""
                                          << "" << 0 << QStringList();
        QTest::newRow("unclosed bracket") << "[::1:4840"
                                          << ""
                                          << ""
                                          << "" << 0 << QStringList();
    }
    void endpointNames() {
        QFETCH(QString, machine);
        QFETCH(QString, server);
        QFETCH(QString, url);
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(QStringList, folder);
        std::string error;
        auto e = resolveEndpoint(machine.toStdString(), server.toStdString(), error);
        QCOMPARE(e.has_value(), !url.isEmpty());
        if (!e) {
            QVERIFY(!error.empty());
            return;
        }
        QCOMPARE(QString::fromStdString(e->url), url);
        QCOMPARE(QString::fromStdString(e->host), host);
        QCOMPARE(int(e->port), port);
        QStringList parts;
        for (const auto &p : e->folder)
            parts << QString::fromStdString(p);
        QCOMPARE(parts, folder);
    }

    // Numbers and Booleans fill both the text and the number; dates, texts and arrays fill the
    // text and leave the number at 0.
    void readValuesAsText_data() {
        QTest::addColumn<Variant>("value");
        QTest::addColumn<int>("type");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<double>("number");
        QTest::newRow("null") << Variant{} << WTC_VALUE_EMPTY << QByteArray() << 0.0;
        QTest::newRow("true") << scalarOf(BuiltinType::Boolean, true) << WTC_VALUE_BOOL << QByteArray("1")
                              << 1.0;
        QTest::newRow("false") << scalarOf(BuiltinType::Boolean, false) << WTC_VALUE_BOOL << QByteArray("0")
                               << 0.0;
        QTest::newRow("character code")
            << scalarOf(BuiltinType::Int16, std::int64_t(65)) << WTC_VALUE_NUMBER << QByteArray("65") << 65.0;
        // The text has to be made from the integer itself: a double can't hold this value exactly
        // and would print other last digits.
        QTest::newRow("uint64 exact")
            << scalarOf(BuiltinType::UInt64, std::uint64_t(18446744073709551615ULL)) << WTC_VALUE_NUMBER
            << QByteArray("18446744073709551615") << 1.8446744073709552e19;
        // Stored as a double, 0.1f is 0.10000000149..., so the text has to use the shortest digits
        // that give the same float, while the number keeps the widened value.
        QTest::newRow("float shortest") << scalarOf(BuiltinType::Float, double(0.1f)) << WTC_VALUE_NUMBER
                                        << QByteArray("0.1") << double(0.1f);
        QTest::newRow("double") << scalarOf(BuiltinType::Double, -12.25) << WTC_VALUE_NUMBER
                                << QByteArray("-12.25") << -12.25;
        // The literals are split before the last letter because a hex escape takes in as many hex
        // digits as follow, and 'a' is one: unsplit, it would be read as part of the escape.
        QTest::newRow("utf-8 text to latin-1") << scalarOf(BuiltinType::String, std::string("Balan\xc3\xa7"
                                                                                            "a"))
                                               << WTC_VALUE_TEXT
                                               << QByteArray("Balan\xe7"
                                                             "a")
                                               << 0.0;
        QTest::newRow("date") << scalarOf(BuiltinType::DateTime, std::int64_t(133549796967890000LL))
                              << WTC_VALUE_TEXT << QByteArray("2024-03-15T12:34:56.789Z") << 0.0;
        QTest::newRow("array") << arrayOf(BuiltinType::Int32, {std::int64_t(1), std::int64_t(-2)})
                               << WTC_VALUE_TEXT << QByteArray("1,-2") << 0.0;
        QTest::newRow("structure") << scalarOf(BuiltinType::ExtensionObject, std::monostate{})
                                   << WTC_VALUE_OTHER << QByteArray() << 0.0;
    }
    void readValuesAsText() {
        QFETCH(Variant, value);
        QFETCH(int, type);
        QFETCH(QByteArray, text);
        QFETCH(double, number);
        WTVariant out;
        // Fills the struct with a pattern first, so a field that fillVariant() leaves untouched
        // shows up. This matters most for the null row, where the text has to be terminated and
        // the number set to 0.
        std::memset(&out, 0x55, sizeof out);
        fillVariant(&value, out);
        QCOMPARE(out.type, type);
        QCOMPARE(QByteArray(out.text), text);
        QCOMPARE(out.textLength, int(text.size()));
        QCOMPARE(out.number, number);
    }

    // textLength reports the full 1000 while the text holds capacity - 1 characters and its
    // terminator, so a caller can tell from the two that the text was cut.
    void longTextIsCut() {
        Variant big = scalarOf(BuiltinType::String, std::string(1000, 'x'));
        WTVariant out;
        fillVariant(&big, out);
        QCOMPARE(out.textLength, 1000);
        QCOMPARE(qstrlen(out.text), uint(WTC_TEXT_CAPACITY - 1));
    }

    // The target type decides what a text may be, and a text that doesn't fit is refused, not
    // rounded or clipped: 32768 for Int16, -1 for Byte and 7.5 for Int32 give no value. Blanks
    // around a number are ignored, and a comma is taken as the decimal mark.
    void writeTextConverts_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<BuiltinType>("type");
        QTest::addColumn<bool>("converts");
        QTest::addColumn<Variant>("expected");
        QTest::newRow("1 to boolean")
            << QByteArray("1") << BuiltinType::Boolean << true << scalarOf(BuiltinType::Boolean, true);
        // -1 is how Visual Basic writes True, so it is accepted beside 1; any wider rule would
        // also let the 2 below through.
        QTest::newRow("-1 to boolean")
            << QByteArray("-1") << BuiltinType::Boolean << true << scalarOf(BuiltinType::Boolean, true);
        QTest::newRow("False to boolean")
            << QByteArray("False") << BuiltinType::Boolean << true << scalarOf(BuiltinType::Boolean, false);
        QTest::newRow("2 is no boolean") << QByteArray("2") << BuiltinType::Boolean << false << Variant{};
        QTest::newRow("int16") << QByteArray(" 0 ") << BuiltinType::Int16 << true
                               << scalarOf(BuiltinType::Int16, std::int64_t(0));
        QTest::newRow("int16 lowest") << QByteArray("-32768") << BuiltinType::Int16 << true
                                      << scalarOf(BuiltinType::Int16, std::int64_t(-32768));
        QTest::newRow("int16 overflow") << QByteArray("32768") << BuiltinType::Int16 << false << Variant{};
        QTest::newRow("byte negative") << QByteArray("-1") << BuiltinType::Byte << false << Variant{};
        QTest::newRow("integral decimal") << QByteArray("7,0") << BuiltinType::Int32 << true
                                          << scalarOf(BuiltinType::Int32, std::int64_t(7));
        QTest::newRow("fraction to integer") << QByteArray("7.5") << BuiltinType::Int32 << false << Variant{};
        // Has to be parsed as an integer: going through a double would round it to 2 to the power
        // of 64, which is out of range.
        QTest::newRow("uint64 max") << QByteArray("18446744073709551615") << BuiltinType::UInt64 << true
                                    << scalarOf(BuiltinType::UInt64, std::uint64_t(18446744073709551615ULL));
        QTest::newRow("comma decimal")
            << QByteArray("3,25") << BuiltinType::Double << true << scalarOf(BuiltinType::Double, 3.25);
        QTest::newRow("not a number") << QByteArray("abc") << BuiltinType::Double << false << Variant{};
        // The largest float is about 3.4e38, so 1e39 is a valid double but has to be refused here
        // before it becomes infinity.
        QTest::newRow("float overflow") << QByteArray("1e39") << BuiltinType::Float << false << Variant{};
        QTest::newRow("latin-1 to utf-8") << QByteArray("Ol\xe1") << BuiltinType::String << true
                                          << scalarOf(BuiltinType::String, std::string("Ol\xc3\xa1"));
        QTest::newRow("date not from text")
            << QByteArray("2024-01-01") << BuiltinType::DateTime << false << Variant{};
    }
    void writeTextConverts() {
        QFETCH(QByteArray, text);
        QFETCH(BuiltinType, type);
        QFETCH(bool, converts);
        QFETCH(Variant, expected);
        std::string error;
        // A refusal gives an empty optional and an error text, and a conversion leaves the error
        // empty; the two checks below hold the results to that in both directions.
        auto v = variantFromText(text.toStdString(), type, error);
        QCOMPARE(v.has_value(), converts);
        QCOMPARE(error.empty(), converts);
        if (converts)
            QVERIFY(sameVariant(*v, expected));
    }

    void writeTextOfVariant() {
        WTVariant v{};
        v.type = WTC_VALUE_NUMBER;
        v.number = 2.5;
        QCOMPARE(writeText(v), std::optional<std::string>("2.5"));
        // The number still holds 2.5 from the step above, so a Boolean is written as "1" for a
        // nonzero number, not only for 1.
        v.type = WTC_VALUE_BOOL;
        QCOMPARE(writeText(v), std::optional<std::string>("1"));
        v.type = WTC_VALUE_TEXT;
        // textLength is still 0 from the initialisation, yet the text comes out at full capacity:
        // its length is found by scanning the buffer for a terminator, not taken from that field.
        std::memset(v.text, 'a', sizeof v.text); // no terminator: stops at the capacity
        QCOMPARE(writeText(v)->size(), std::size_t(WTC_TEXT_CAPACITY));
        v.type = WTC_VALUE_EMPTY;
        QVERIFY(!writeText(v));
    }

    // The date is a count of days from 1899-12-30 in local time, with the time of day as the
    // fraction. The zone names are POSIX ones, where a positive number lies west of Greenwich:
    // BRT3 takes off three hours, or 0.125 of a day.
    void fileTimeToDate_data() {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<quint64>("fileTime");
        QTest::addColumn<double>("date");
        QTest::newRow("utc") << QByteArray("UTC0") << quint64(133549796967890000ULL) << 45366.5242683912;
        QTest::newRow("three hours west")
            << QByteArray("BRT3") << quint64(133549796967890000ULL) << 45366.3992683912;
        QTest::newRow("date-time zero") << QByteArray("UTC0") << quint64(94353120000000000ULL) << 0.0;
        QTest::newRow("unix epoch") << QByteArray("UTC0") << quint64(116444736000000000ULL) << 25569.0;
        // 1899-12-29 06:00: one day back, a quarter day forward.
        QTest::newRow("before day zero")
            << QByteArray("UTC0") << quint64(94353120000000000ULL - 648000000000ULL) << -1.25;
    }
    void fileTimeToDate() {
        QFETCH(QByteArray, zone);
        QFETCH(quint64, fileTime);
        QFETCH(double, date);
        // TZ belongs to the whole process and the C library rereads it on tzset(), so each change
        // is followed by that call. The earlier value is put back before the check, because a
        // failing QVERIFY2 returns at once and would leave the zone set for the tests after it.
        const QByteArray saved = qgetenv("TZ");
        qputenv("TZ", zone);
        tzset();
        const double got = fileTimeToVBDate(fileTime);
        qputenv("TZ", saved);
        tzset();
        // The tolerance of 1e-9 days is about 86 microseconds, finer than the milliseconds in the
        // rows and wide enough for rounding in the double.
        QVERIFY2(std::abs(got - date) < 1e-9, qPrintable(QString::number(got, 'f', 12)));
    }

    void latin1AndUtf8_data() {
        QTest::addColumn<QByteArray>("utf8");
        QTest::addColumn<QByteArray>("latin1");
        QTest::newRow("ascii") << QByteArray("TagRead[5]") << QByteArray("TagRead[5]");
        QTest::newRow("accents") << QByteArray("Produ\xc3\xa7\xc3\xa3o") << QByteArray("Produ\xe7\xe3o");
        // The euro sign takes three bytes in UTF-8 but gives a single question mark: replacement
        // goes by character, not by byte. In the next row the lead byte c3 has no continuation
        // byte and is replaced as well.
        QTest::newRow("beyond latin-1") << QByteArray("\xe2\x82\xac") << QByteArray("?");
        QTest::newRow("broken sequence") << QByteArray("a\xc3") << QByteArray("a?");
    }
    void latin1AndUtf8() {
        QFETCH(QByteArray, utf8);
        QFETCH(QByteArray, latin1);
        QCOMPARE(QByteArray::fromStdString(utf8ToLatin1(utf8.toStdString())), latin1);
        // A question mark here stands for something Latin-1 couldn't hold, so the original can't
        // be recovered, and only the other rows are converted back.
        if (!latin1.contains('?'))
            QCOMPARE(QByteArray::fromStdString(latin1ToUtf8(latin1.toStdString())), utf8);
    }
};

// Makes a main() without a QCoreApplication, so a test that needs an event loop, timers or sockets
// can't be added under this macro. The .moc include after it is required because the Q_OBJECT
// class is defined in a source file and not in a header.
QTEST_APPLESS_MAIN(TagClientEncoding)
#include "tst_tagclient_encoding.moc"
