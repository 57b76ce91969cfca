// Any bytes a Torfresma or Aplipack line can send, cut into messages as the station cuts them:
// decoding never fails and is lossless, and every value the cycle reads from a message or its
// reading string is a finite number or refused, never NaN or infinite.
#include "FuzzInput.h"

#include "devices/NumberText.h"
#include "station/LineLink.h"
#include "station/LineMessage.h"

#include <cmath>
#include <cstdlib>
#include <optional>

namespace {

void finito(const std::optional<double> &v) {
    if (v && !std::isfinite(*v))
        std::abort();
}

// What the cycle reads from a reading string before any lookup.
void lerLeitura(const QString &leitura) {
    try {
        LineMessage::integer(leitura.left(9));
    } catch (const BadLineInput &) {
    }
    finito(finiteNumber(LineMessage::numeroCaixa(leitura)));
    finito(finiteNumber(LineMessage::pecas(leitura)));
    const std::optional<double> kg = LineMessage::weightKg(LineMessage::peso(leitura));
    finito(kg);
}

void torfresma(const QString &t) {
    LineMessage::torfresmaError(t);
    try {
        LineMessage::validate(t);
    } catch (const BadLineInput &) {
        return;
    }
    lerLeitura(t);
}

void aplipack(const QString &t) {
    if (t.isEmpty() || t.contains(QLatin1String("NO LEIDO")))
        return;
    try {
        const LineMessage::Aplipack m = LineMessage::parseAplipack(t);
        // The grams of a message that passed are a number.
        if (!finiteNumber(m.grams))
            std::abort();
        LineMessage::blankIdentifier(m.identifier);
        lerLeitura(LineMessage::aplipackReading(m, QStringLiteral("316")));
    } catch (const BadLineInput &) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzInput in(data, size);
    const auto modo = in.take<uint8_t>();
    const qsizetype pedaco = qsizetype(in.take<uint8_t>()) + 1;
    const QByteArray resto = in.rest();
    LineFramer framer;
    QList<QByteArray> mensagens;
    for (qsizetype i = 0; i < resto.size(); i += pedaco)
        mensagens << framer.feed(resto.mid(i, pedaco));
    mensagens << framer.flush();
    for (const QByteArray &bytes : std::as_const(mensagens)) {
        if (bytes.size() > LineFramer::MaximumMessage)
            std::abort();
        const QString texto = decodeCp1252(bytes);
        if (encodeCp1252(texto) != bytes)
            std::abort();
        const QString t = texto.trimmed();
        if (modo & 1)
            aplipack(t);
        else
            torfresma(t);
    }
    return 0;
}
