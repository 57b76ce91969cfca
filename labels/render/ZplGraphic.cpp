/*
 * Decodes the data of a ^GF field into rows of packed bits. decodeZplGraphic checks the sizes,
 * picks the decoder by the format letter and the ":Z64:" or ":B64:" prefix, then pads the result
 * to whole rows. The decoders stop near the byte total they are given, and a short or damaged
 * field still yields a picture, white where data is missing.
 */
#include "ZplGraphic.h"

#include <zlib.h>

#include <algorithm>

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// zlib into at most `limit` bytes: a stream that inflates to more is cut there, so a small field
// cannot claim gigabytes.
QByteArray inflateBounded(const QByteArray &compressed, qsizetype limit) {
    QByteArray out(limit, '\0');
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        return {};
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(compressed.data()));
    stream.avail_in = uInt(compressed.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(limit);
    // The return code is not needed: avail_out tells how much was written, so a broken or cut
    // stream yields the bytes inflated up to that point.
    inflate(&stream, Z_FINISH);
    const qsizetype produced = limit - qsizetype(stream.avail_out);
    inflateEnd(&stream);
    out.truncate(produced);
    return out;
}

// The ASCII hex form: each row 2 * bytesPerRow digits, with repeat counts and row shorthands.
QByteArray decodeHex(QByteArrayView data, int bytesPerRow, qsizetype totalBytes) {
    const qsizetype rowDigits = qsizetype(bytesPerRow) * 2;
    QByteArray nibbles;
    nibbles.reserve(totalBytes * 2);
    QByteArray row;
    QByteArray previous(rowDigits, '\0');
    int count = 0;
    // Completes the current row with `fill` and keeps a copy, which a later ':' repeats.
    auto endRow = [&](char fill) {
        if (row.size() < rowDigits)
            row.append(rowDigits - row.size(), fill);
        nibbles += row;
        previous = row;
        row.clear();
    };
    for (const char c : data) {
        if (nibbles.size() >= totalBytes * 2)
            break;
        if (c >= 'G' && c <= 'Y') {
            // Counts add up until a digit uses them: "hMF" is 40 + 7, so 47 digits F. The cap
            // keeps a long run of count letters from overflowing the int.
            count = int(std::min<qsizetype>(count + (c - 'G' + 1), totalBytes * 2));
        } else if (c >= 'g' && c <= 'z') {
            count = int(std::min<qsizetype>(count + (c - 'g' + 1) * 20, totalBytes * 2));
        } else if (c == ',') {
            endRow(0);
            count = 0;
        } else if (c == '!') {
            endRow(15);
            count = 0;
        } else if (c == ':') {
            // On an empty row this copies the whole previous row; on a started one, just the part
            // not yet given.
            row += previous.mid(row.size());
            endRow(0);
            count = 0;
        } else if (const int v = hexValue(c); v >= 0) {
            for (int i = std::max(count, 1); i > 0 && nibbles.size() < totalBytes * 2; --i) {
                row.append(char(v));
                if (row.size() == rowDigits)
                    endRow(0);
            }
            count = 0;
        }
    }
    if (!row.isEmpty())
        endRow(0);
    QByteArray bytes(nibbles.size() / 2, '\0');
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char((nibbles[2 * i] << 4) | nibbles[2 * i + 1]);
    return bytes;
}

} // namespace

std::optional<ZplGraphicBits> decodeZplGraphic(char format, qsizetype totalBytes, int bytesPerRow,
                                               QByteArrayView data, qsizetype maxBytes) {
    if (bytesPerRow <= 0 || totalBytes <= 0 || bytesPerRow > maxBytes)
        return std::nullopt;
    totalBytes = std::min(totalBytes, maxBytes);
    QByteArray bytes;
    if (format == 'A') {
        const QByteArrayView trimmed = data.trimmed();
        if (trimmed.startsWith(":Z64:") || trimmed.startsWith(":B64:")) {
            QByteArrayView body = trimmed.sliced(5);
            if (const qsizetype crc = body.indexOf(':'); crc >= 0)
                body = body.first(crc);
            const QByteArray decoded = QByteArray::fromBase64(body.toByteArray());
            bytes =
                trimmed.startsWith(":Z64:") ? inflateBounded(decoded, totalBytes) : decoded.left(totalBytes);
        } else {
            bytes = decodeHex(trimmed, bytesPerRow, totalBytes);
        }
    } else if (format == 'B') {
        bytes = data.first(std::min(data.size(), totalBytes)).toByteArray();
    } else {
        return std::nullopt;
    }
    ZplGraphicBits out;
    out.bytesPerRow = bytesPerRow;
    // Rounds up, so 10 bytes in rows of 4 make 3 rows; the resize below fills the last two bytes
    // with white.
    out.rows = int((totalBytes + bytesPerRow - 1) / bytesPerRow);
    out.bits = bytes;
    out.bits.resize(qsizetype(out.rows) * bytesPerRow, '\0');
    return out;
}
