/*
 * Encodes field data into a grid of black and white modules through libzint. encodeZplSymbol
 * translates the symbology into zint's own number, sets the options that matter to it, runs the
 * encoder and unpacks the resulting bits to one byte a module. Sizes in dots, bar heights and
 * placement stay with the caller. Failures come back as an empty optional, so no half-built symbol
 * is returned.
 */
#include "ZplBarcode.h"

#include <zint.h>

#include <memory>

namespace {

struct SymbolDeleter {
    void operator()(zint_symbol *symbol) const { ZBarcode_Delete(symbol); }
};

int zintType(ZplSymbology symbology) {
    switch (symbology) {
    case ZplSymbology::Code128Auto:
        return BARCODE_CODE128;
    case ZplSymbology::Code128B:
        return BARCODE_CODE128B;
    case ZplSymbology::Gs1_128:
        return BARCODE_GS1_128;
    case ZplSymbology::Ean13:
        return BARCODE_EANX;
    case ZplSymbology::Interleaved2of5:
        return BARCODE_C25INTER;
    case ZplSymbology::Code39:
        return BARCODE_CODE39;
    case ZplSymbology::QrCode:
        return BARCODE_QRCODE;
    case ZplSymbology::DataMatrix:
        return BARCODE_DATAMATRIX;
    }
    return BARCODE_CODE128;
}

} // namespace

std::optional<ZplSymbol> encodeZplSymbol(ZplSymbology symbology, const QByteArray &data,
                                         const ZplSymbolOptions &options) {
    // Beyond what any of these symbologies holds; zint refuses long data itself, this keeps its
    // work small.
    if (data.isEmpty() || data.size() > 8000)
        return std::nullopt;
    std::unique_ptr<zint_symbol, SymbolDeleter> symbol(ZBarcode_Create());
    if (!symbol)
        return std::nullopt;
    symbol->symbology = zintType(symbology);
    // GS1_MODE makes zint read application identifiers in square brackets, as in "[01]"; the other
    // symbologies take the bytes as plain data.
    symbol->input_mode = symbology == ZplSymbology::Gs1_128 ? GS1_MODE : DATA_MODE;
    switch (symbology) {
    case ZplSymbology::QrCode:
        symbol->option_1 = options.qrErrorLevel;
        break;
    case ZplSymbology::DataMatrix:
        symbol->option_3 = DM_SQUARE;
        break;
    case ZplSymbology::Code39:
    case ZplSymbology::Interleaved2of5:
        symbol->option_2 = options.checkDigit ? 1 : 0;
        break;
    default:
        break;
    }
    const int result = ZBarcode_Encode(
        symbol.get(), reinterpret_cast<const unsigned char *>(data.constData()), int(data.size()));
    // Codes below ZINT_ERROR are warnings that still leave a usable symbol, so they pass.
    if (result >= ZINT_ERROR || symbol->width <= 0 || symbol->rows <= 0)
        return std::nullopt;
    ZplSymbol out;
    out.columns = symbol->width;
    // encoded_data holds each row's modules as bits, least significant first.
    for (int r = 0; r < symbol->rows && r < 200; ++r) {
        QByteArray row(out.columns, '\0');
        // Module 10 is bit 2 of byte 1: 10 >> 3 is 1 and 10 & 7 is 2.
        for (int c = 0; c < out.columns && c < 144 * 8; ++c)
            row[c] = char((symbol->encoded_data[r][c >> 3] >> (c & 7)) & 1);
        out.rows << row;
    }
    out.humanReadable = QString::fromUtf8(reinterpret_cast<const char *>(symbol->text));
    return out;
}
