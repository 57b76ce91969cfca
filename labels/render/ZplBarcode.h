#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// The symbologies the renderer draws, each encoded by libzint.
enum class ZplSymbology {
    Code128Auto, // subsets chosen for the shortest symbol (^BC mode A, data starting in subset C)
    Code128B,    // subset B throughout (^BC mode N without invocation codes)
    Gs1_128,     // ^BC modes U and D
    Ean13,
    Interleaved2of5,
    Code39,
    QrCode,
    DataMatrix,
};

// A symbol as modules: each row one byte a module (1 black); linear symbols have one row.
struct ZplSymbol {
    int columns = 0;
    QList<QByteArray> rows;
    QString humanReadable; // the interpretation line as the encoder spells it (with check digits)
};

struct ZplSymbolOptions {
    int qrErrorLevel = 2;    // 1 L, 2 M, 3 Q, 4 H
    bool checkDigit = false; // Code 39 and interleaved 2 of 5: add the mod-43 / mod-10 digit
};

// Nothing when the data cannot be encoded in that symbology (wrong characters, too long).
std::optional<ZplSymbol> encodeZplSymbol(ZplSymbology symbology, const QByteArray &data,
                                         const ZplSymbolOptions &options = {});
