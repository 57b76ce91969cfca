#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

// The picture of a ^GF field: `rows` rows of `bytesPerRow` bytes, most significant bit first,
// a set bit is a black dot.
struct ZplGraphicBits {
    int bytesPerRow = 0;
    int rows = 0;
    QByteArray bits;
};

// Decodes ^GF's data: format 'A' (hex, with the ASCII compression counts G-Y and g-z, ',' '!' and
// ':', or :Z64:/:B64: base64, zlib-compressed for Z64) or 'B' (the bytes as they are). `totalBytes`
// is the field's byte count, taken as at most `maxBytes`; data missing from the field leaves white
// rows. Nothing for a format it does not draw ('C') or a row width out of range.
std::optional<ZplGraphicBits> decodeZplGraphic(char format, qsizetype totalBytes, int bytesPerRow,
                                               QByteArrayView data, qsizetype maxBytes);
