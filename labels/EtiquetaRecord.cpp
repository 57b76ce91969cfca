/*
 * Packs a TEtiqueta into a little-endian byte record and rebuilds it from one. The two functions
 * at the end drive the work: Writer appends a header, the fields in list order and a checksum, and
 * Reader walks the same bytes with a bounded cursor. The field-list macros generate both walks, so
 * order cannot drift between them, but each put overload and its matching get must be changed
 * together, because nothing in the bytes describes a field's width. A failure anywhere discards
 * the whole record.
 */
#include "EtiquetaRecord.h"

#include <QDate>
#include <QTime>
#include <QTimeZone>
#include <QtEndian>

#include <cstring>
#include <limits>

namespace {

// Four characters with no terminating zero, so sizeof Tag is exactly the 4 bytes that are written
// and compared; use it with a length, never as a C string.
constexpr char Tag[4] = {'O', 'X', 'E', 'T'};
// Raise when the encoding of a type changes; the field list has its own fingerprint below.
constexpr quint16 FormatVersion = 1;

// Turns a listed field into the text "type name;". Renaming, retyping or reordering a field
// therefore changes the fingerprint, while changing only its initial value does not.
#define ORVEX_RECORD_NAME(type, name, init) #type " " #name ";"
constexpr char FieldList[] = "TLoteAbate{" ORVEX_LOTE_ABATE_FIELDS(
    ORVEX_RECORD_NAME) "}TEtiqueta{" ORVEX_ETIQUETA_FIELDS(ORVEX_RECORD_NAME) "}";
#undef ORVEX_RECORD_NAME

// FNV-1a: each byte is xored in before the multiplication, and the product wraps modulo 2^32 by
// unsigned arithmetic. The text "a" gives 0xE40C292C, and an empty text gives the starting value.
constexpr quint32 fnv1a(const char *text) {
    quint32 hash = 2166136261u;
    for (; *text; ++text)
        hash = (hash ^ quint8(*text)) * 16777619u;
    return hash;
}
constexpr quint32 FieldFingerprint = fnv1a(FieldList);

// A struct with exactly the listed fields and the run's known values, which a record never keeps:
// a field TEtiqueta declared beside the list would make it larger.
struct ListedFieldsOnly {
#define ORVEX_RECORD_DECLARE(type, name, init) type name = init;
    ORVEX_ETIQUETA_FIELDS(ORVEX_RECORD_DECLARE)
#undef ORVEX_RECORD_DECLARE
    std::shared_ptr<const LabelRunKnown> known;
};
static_assert(sizeof(ListedFieldsOnly) == sizeof(TEtiqueta),
              "TEtiqueta declares a field outside ORVEX_ETIQUETA_FIELDS: the label record would lose it");

// Bitwise CRC-32 in its reflected form, starting from all ones and inverted at the end. The nine
// characters "123456789" give 0xCBF43926, which is a quick check after any change here.
quint32 crc32(const char *data, qsizetype size) {
    quint32 crc = 0xFFFFFFFFu;
    for (qsizetype i = 0; i < size; ++i) {
        crc ^= quint8(data[i]);
        // Subtracting the low bit from zero gives a mask of all ones or all zeros, so the
        // polynomial is xored in only when the bit shifted out was 1.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Texts and byte arrays: this length means null.
constexpr quint32 NullLength = 0xFFFFFFFFu;

// The day of an invalid date.
constexpr qint64 NoDay = std::numeric_limits<qint64>::min();

// These numbers are stored in records and are not covered by the field fingerprint, so renumbering
// them needs a new FormatVersion.
enum class DateTimeKind : quint8 { Invalid = 0, Local = 1, Utc = 2, Offset = 3, Zone = 4 };

// Appends values to out through one overload per field type. Once ok is false the bytes in out are
// incomplete, so the caller must test it before using them.
class Writer {
public:
    QByteArray out;
    bool ok = true;

    // The stored width is sizeof(T), which is why callers name T explicitly: an implicit type
    // change at a call would silently shift every later field.
    template <typename T> void raw(T value) {
        const T le = qToLittleEndian(value);
        out.append(reinterpret_cast<const char *>(&le), sizeof le);
    }
    // An exact type for each field type; a field of any other type does not compile.
    template <typename T> void put(const T &) = delete;
    void put(bool v) { raw<quint8>(v ? 1 : 0); }
    void put(qint16 v) { raw<qint16>(v); }
    void put(qint32 v) { raw<qint32>(v); }
    // Copies the bit pattern instead of converting, so negative zero, infinities and NaN payloads
    // survive the round trip.
    void put(double v) {
        quint64 bits = 0;
        std::memcpy(&bits, &v, sizeof bits);
        raw<quint64>(bits);
    }
    // The length counts UTF-16 units, not bytes: a 4-letter text takes 4 + 4 * 2 = 12 bytes. Units
    // are copied without transcoding, so even an unpaired surrogate is kept.
    void put(const QString &v) {
        if (v.isNull()) {
            raw<quint32>(NullLength);
            return;
        }
        raw<quint32>(quint32(v.size()));
        for (const QChar c : v)
            raw<quint16>(c.unicode());
    }
    void put(const QByteArray &v) {
        if (v.isNull()) {
            raw<quint32>(NullLength);
            return;
        }
        raw<quint32>(quint32(v.size()));
        out.append(v);
    }
    void put(const QDate &v) { raw<qint64>(v.isValid() ? v.toJulianDay() : NoDay); }
    // Midnight is 0, so an invalid time needs a value outside the day: -1. One and a half seconds
    // past midnight is stored as 1500.
    void put(const QTime &v) { raw<qint32>(v.isValid() ? v.msecsSinceStartOfDay() : -1); }
    // Layout: the kind, then the offset or zone name if that kind has one, then the UTC instant in
    // milliseconds. A date-time with a fixed offset takes 1 + 4 + 8 = 13 bytes; an invalid one is
    // the kind byte alone.
    void put(const QDateTime &v) {
        if (!v.isValid()) {
            raw<quint8>(quint8(DateTimeKind::Invalid));
            return;
        }
        switch (v.timeSpec()) {
        case Qt::LocalTime:
            raw<quint8>(quint8(DateTimeKind::Local));
            break;
        case Qt::UTC:
            raw<quint8>(quint8(DateTimeKind::Utc));
            break;
        case Qt::OffsetFromUTC:
            raw<quint8>(quint8(DateTimeKind::Offset));
            // The offset is in seconds, so three hours behind UTC is stored as -10800.
            raw<qint32>(v.offsetFromUtc());
            break;
        case Qt::TimeZone:
            raw<quint8>(quint8(DateTimeKind::Zone));
            put(v.timeZone().id());
            break;
        }
        raw<qint64>(v.toMSecsSinceEpoch());
    }
    // The first byte tells three states apart: 0 for no type at all, 1 for a typed value, 2 for a
    // typed null. The type id follows for 1 and 2, and the value only for 1.
    void put(const QVariant &v) {
        if (!v.isValid()) {
            raw<quint8>(0);
            return;
        }
        const int type = v.metaType().id();
        raw<quint8>(v.isNull() ? 2 : 1);
        raw<qint32>(type);
        if (v.isNull())
            return;
        switch (type) {
        case QMetaType::Bool:
            put(v.toBool());
            break;
        case QMetaType::Int:
            raw<qint32>(v.toInt());
            break;
        case QMetaType::UInt:
            raw<quint32>(v.toUInt());
            break;
        case QMetaType::LongLong:
            raw<qint64>(v.toLongLong());
            break;
        case QMetaType::ULongLong:
            raw<quint64>(v.toULongLong());
            break;
        case QMetaType::Short:
            raw<qint16>(v.value<short>());
            break;
        case QMetaType::UShort:
            raw<quint16>(v.value<ushort>());
            break;
        case QMetaType::Double:
            put(v.toDouble());
            break;
        // Keeps the 4 bytes of the float itself; going through put(double) would store 8 bytes and
        // no longer match what Reader takes for this type.
        case QMetaType::Float: {
            const float f = v.toFloat();
            quint32 bits = 0;
            std::memcpy(&bits, &f, sizeof bits);
            raw<quint32>(bits);
            break;
        }
        case QMetaType::QString:
            put(v.toString());
            break;
        case QMetaType::QByteArray:
            put(v.toByteArray());
            break;
        case QMetaType::QDate:
            put(v.toDate());
            break;
        case QMetaType::QTime:
            put(v.toTime());
            break;
        case QMetaType::QDateTime:
            put(v.toDateTime());
            break;
        // The type id is already in out but no value follows it, so the record could not be
        // decoded; the flag makes etiquetaToBytes drop it.
        default:
            ok = false;
        }
    }
    void put(const TLoteAbate &lot) {
#define ORVEX_RECORD_PUT(type, name, init) put(lot.name);
        ORVEX_LOTE_ABATE_FIELDS(ORVEX_RECORD_PUT)
#undef ORVEX_RECORD_PUT
    }
    // Each entry is its text, a flag byte and, if the flag is 1, the lot's fields. A lot shared by
    // two entries is written twice and comes back as two separate objects.
    void put(const LoteAbateList &list) {
        raw<quint32>(quint32(list.size()));
        for (const auto &[text, lot] : list) {
            put(text);
            // The cast is required: passing the shared_ptr itself would select the deleted
            // template and not compile.
            put(bool(lot));
            if (lot)
                put(*lot);
        }
    }
};

// A cursor over bytes it does not own, which must outlive it. After a get returns false the cursor
// may stand in the middle of a field and the target may be partly filled, so the caller has to
// give up the whole read.
class Reader {
public:
    Reader(const char *data, qsizetype size) : m_data(data), m_left(size) {}
    bool atEnd() const { return m_left == 0; }

    // Checks the remaining size before touching memory; on failure neither the value nor the
    // cursor changes. The fields have no alignment padding, and qFromLittleEndian accepts an
    // unaligned pointer.
    template <typename T> bool raw(T &value) {
        if (m_left < qsizetype(sizeof(T)))
            return false;
        value = qFromLittleEndian<T>(m_data);
        m_data += sizeof(T);
        m_left -= sizeof(T);
        return true;
    }
    template <typename T> bool get(T &) = delete;
    // Accepts only the two bytes Writer produces, so a shifted or damaged record tends to fail
    // here instead of turning any nonzero byte into true.
    bool get(bool &v) {
        quint8 b = 0;
        if (!raw(b) || b > 1)
            return false;
        v = b == 1;
        return true;
    }
    bool get(qint16 &v) { return raw(v); }
    bool get(qint32 &v) { return raw(v); }
    bool get(double &v) {
        quint64 bits = 0;
        if (!raw(bits))
            return false;
        std::memcpy(&v, &bits, sizeof v);
        return true;
    }
    bool get(QString &v) {
        quint32 length = 0;
        if (!raw(length))
            return false;
        if (length == NullLength) {
            v = QString();
            return true;
        }
        // The product is taken in 64 bits so that a huge length cannot wrap, and it is tested
        // before the string is allocated. A length of 3 with 5 bytes left is refused, since 6 are
        // needed; past this test the raw calls below cannot fail.
        if (qint64(length) * 2 > m_left)
            return false;
        v = QString(qsizetype(length), Qt::Uninitialized);
        for (QChar &c : v) {
            quint16 unit = 0;
            raw(unit);
            c = QChar(unit);
        }
        return true;
    }
    bool get(QByteArray &v) {
        quint32 length = 0;
        if (!raw(length))
            return false;
        if (length == NullLength) {
            v = QByteArray();
            return true;
        }
        if (qint64(length) > m_left)
            return false;
        // Not null even when empty.
        v = QByteArray(m_data, qsizetype(length));
        m_data += length;
        m_left -= qsizetype(length);
        return true;
    }
    // NoDay lies outside the range QDate accepts and so yields an invalid date, which is the
    // wanted result for that value alone; any other day that gives an invalid date is refused.
    bool get(QDate &v) {
        qint64 day = 0;
        if (!raw(day))
            return false;
        v = QDate::fromJulianDay(day);
        return day == NoDay || v.isValid();
    }
    // Accepts -1 to 86399999, the last millisecond of a day.
    bool get(QTime &v) {
        qint32 ms = 0;
        if (!raw(ms) || ms < -1 || ms >= 24 * 3600 * 1000)
            return false;
        v = ms < 0 ? QTime() : QTime::fromMSecsSinceStartOfDay(ms);
        return true;
    }
    bool get(QDateTime &v) {
        quint8 kind = 0;
        if (!raw(kind))
            return false;
        qint32 offset = 0;
        QByteArray zone;
        // This first switch takes only the bytes that stand between the kind and the instant. The
        // date-time can be built only after the instant is read, hence the second switch on the
        // same kind.
        switch (DateTimeKind(kind)) {
        case DateTimeKind::Invalid:
            v = QDateTime();
            return true;
        case DateTimeKind::Local:
        case DateTimeKind::Utc:
            break;
        case DateTimeKind::Offset:
            if (!raw(offset))
                return false;
            break;
        case DateTimeKind::Zone:
            // A zone name must be present and no longer than 256 bytes.
            if (!get(zone) || zone.isEmpty() || zone.size() > 256)
                return false;
            break;
        default:
            return false;
        }
        qint64 ms = 0;
        if (!raw(ms))
            return false;
        switch (DateTimeKind(kind)) {
        case DateTimeKind::Local:
            v = QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime);
            break;
        case DateTimeKind::Utc:
            v = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
            break;
        case DateTimeKind::Offset:
            v = QDateTime::fromMSecsSinceEpoch(ms, Qt::OffsetFromUTC, offset);
            // An offset of 0 is written as UTC.
            if (v.timeSpec() != Qt::OffsetFromUTC || v.offsetFromUtc() != offset)
                return false;
            break;
        default: {
            // The zone must be known to the running system under exactly the stored name;
            // otherwise the record is refused rather than read with another zone.
            const QTimeZone tz(zone);
            if (!tz.isValid() || tz.id() != zone)
                return false;
            v = QDateTime::fromMSecsSinceEpoch(ms, tz);
        }
        }
        // Confirms that Qt represents the stored instant unchanged, so an out-of-range value is
        // not accepted as a different moment.
        return v.isValid() && v.toMSecsSinceEpoch() == ms;
    }
    bool get(QVariant &v) {
        quint8 kind = 0;
        if (!raw(kind) || kind > 2)
            return false;
        if (kind == 0) {
            v = QVariant();
            return true;
        }
        qint32 type = 0;
        // The type number is checked before QMetaType is built from it, and for typed nulls too,
        // so an arbitrary number from the bytes never selects a type.
        if (!raw(type) || !kept(type))
            return false;
        if (kind == 2) {
            v = QVariant(QMetaType(type));
            return true;
        }
        return value(type, v);
    }
    bool get(TLoteAbate &lot) {
#define ORVEX_RECORD_GET(type, name, init)                                                                   \
    if (!get(lot.name))                                                                                      \
        return false;
        ORVEX_LOTE_ABATE_FIELDS(ORVEX_RECORD_GET)
#undef ORVEX_RECORD_GET
        return true;
    }
    // The count is checked against the bytes left before reserve runs: a claimed 1000 entries
    // needs at least 5000 bytes, so with 300 left it is refused without allocating.
    bool get(LoteAbateList &list) {
        quint32 count = 0;
        // An entry takes at least a text's length and the lot's flag.
        if (!raw(count) || qint64(count) * 5 > m_left)
            return false;
        list.clear();
        list.reserve(qsizetype(count));
        for (quint32 i = 0; i < count; ++i) {
            QString text;
            bool hasLot = false;
            if (!get(text) || !get(hasLot))
                return false;
            // Stays null when the flag is 0, so an entry without a lot differs from one whose lot
            // has default fields.
            std::shared_ptr<TLoteAbate> lot;
            if (hasLot) {
                lot = std::make_shared<TLoteAbate>();
                if (!get(*lot))
                    return false;
            }
            list.append({text, lot});
        }
        return true;
    }

private:
    // Must name the same types as the switches in value() and in Writer's put for QVariant; a type
    // missing here is refused even if both can handle it.
    static bool kept(int type) {
        switch (type) {
        case QMetaType::Bool:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::Double:
        case QMetaType::Float:
        case QMetaType::QString:
        case QMetaType::QByteArray:
        case QMetaType::QDate:
        case QMetaType::QTime:
        case QMetaType::QDateTime:
            return true;
        default:
            return false;
        }
    }

    // For integers stored as they are. T also decides the type the QVariant reports, so it must
    // correspond to the stored type id and not merely have the same size.
    template <typename T> bool valueAs(QVariant &v) {
        T x{};
        if (!raw(x))
            return false;
        v = QVariant::fromValue(x);
        return true;
    }
    // Goes through get, so the value receives the same range and validity checks as an ordinary
    // field of that type.
    template <typename T> bool decoded(QVariant &v) {
        T x{};
        if (!get(x))
            return false;
        v = QVariant::fromValue(x);
        return true;
    }

    bool value(int type, QVariant &v) {
        switch (type) {
        case QMetaType::Bool:
            return decoded<bool>(v);
        case QMetaType::Int:
            return valueAs<qint32>(v);
        case QMetaType::UInt:
            return valueAs<quint32>(v);
        case QMetaType::LongLong:
            return valueAs<qint64>(v);
        case QMetaType::ULongLong:
            return valueAs<quint64>(v);
        case QMetaType::Short:
            return valueAs<qint16>(v);
        case QMetaType::UShort:
            return valueAs<quint16>(v);
        case QMetaType::Double:
            return decoded<double>(v);
        // Has its own branch because get has no float overload; the 4 bytes are copied back as
        // bits.
        case QMetaType::Float: {
            quint32 bits = 0;
            if (!raw(bits))
                return false;
            float f;
            std::memcpy(&f, &bits, sizeof f);
            v = QVariant::fromValue(f);
            return true;
        }
        case QMetaType::QString:
            return decoded<QString>(v);
        case QMetaType::QByteArray:
            return decoded<QByteArray>(v);
        case QMetaType::QDate:
            return decoded<QDate>(v);
        case QMetaType::QTime:
            return decoded<QTime>(v);
        case QMetaType::QDateTime:
            return decoded<QDateTime>(v);
        default:
            return false;
        }
    }

    // Both members move together: m_left is the number of readable bytes from m_data onward and
    // never goes below zero.
    const char *m_data;
    qsizetype m_left;
};

} // namespace

// Returns an empty array when a field could not be encoded. Otherwise the layout is tag, version,
// fingerprint, fields and checksum, and the order of these calls is the format.
QByteArray etiquetaToBytes(const TEtiqueta &etiqueta) {
    Writer w;
    w.out.append(Tag, sizeof Tag);
    w.raw<quint16>(FormatVersion);
    w.raw<quint32>(FieldFingerprint);
#define ORVEX_RECORD_PUT(type, name, init) w.put(etiqueta.name);
    ORVEX_ETIQUETA_FIELDS(ORVEX_RECORD_PUT)
#undef ORVEX_RECORD_PUT
    if (!w.ok)
        return {};
    // The checksum is computed before it is appended, so it covers everything ahead of it, the tag
    // included, but not itself.
    w.raw<quint32>(crc32(w.out.constData(), w.out.size()));
    return w.out;
}

std::optional<TEtiqueta> etiquetaFromBytes(const QByteArray &bytes) {
    // The header is 4 + 2 + 4 = 10 bytes and the trailer 4, so anything shorter than 14 bytes is
    // refused before the tag is compared.
    constexpr qsizetype header = sizeof Tag + sizeof(quint16) + sizeof(quint32);
    constexpr qsizetype trailer = sizeof(quint32);
    if (bytes.size() < header + trailer || std::memcmp(bytes.constData(), Tag, sizeof Tag) != 0)
        return std::nullopt;
    const qsizetype body = bytes.size() - trailer;
    // The reader ends where the checksum begins, so no field can consume it. For a 200-byte
    // record, body is 196 and the reader gets the 192 bytes after the tag.
    Reader r(bytes.constData() + sizeof Tag, body - qsizetype(sizeof Tag));
    quint16 version = 0;
    quint32 fingerprint = 0;
    // The results can be ignored: the size test above guarantees the six bytes these two reads
    // need.
    r.raw(version);
    r.raw(fingerprint);
    // Has to pass before any field is read, because the bytes that follow only make sense under
    // this exact field list.
    if (version != FormatVersion || fingerprint != FieldFingerprint)
        return std::nullopt;
    TEtiqueta etiqueta;
#define ORVEX_RECORD_GET(type, name, init)                                                                   \
    if (!r.get(etiqueta.name))                                                                               \
        return std::nullopt;
    ORVEX_ETIQUETA_FIELDS(ORVEX_RECORD_GET)
#undef ORVEX_RECORD_GET
    if (!r.atEnd())
        return std::nullopt;
    // Checked last, so that a fuzzer reaches every field's reading.
    const quint32 stored = qFromLittleEndian<quint32>(bytes.constData() + body);
    if (stored != crc32(bytes.constData(), body))
        return std::nullopt;
    return etiqueta;
}
