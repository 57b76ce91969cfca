/*
 * Turns a scale's text into a weight and a stable flag. geraStringLeitura cuts frames out of a
 * stream, and processarString reads the weight from one frame at configured positions and judges
 * whether it is stable. The last accepted weight and flag are kept in the object and stand again
 * when a frame is refused. Frames must be passed in the order received, because stability may
 * depend on repeated weights.
 */
#include "U_RotinaBalanca.h"

#include "NumberText.h"

#include <QLocale>

#include <climits>
#include <cmath>
#include <optional>

namespace {

// Frame length of the TCP framer when none is configured.
constexpr int kDefaultFrameLength = 25;

QString withoutLineEnds(const QString &s) {
    QString t = s;
    t.remove(QLatin1Char('\r'));
    t.remove(QLatin1Char('\n'));
    return t;
}

// The characters of `t` from 1-based `position`, at most `length` of them; positions below 1 select
// nothing, so a scale that was never configured never yields a weight.
QString slice(const QString &t, int position, int length) {
    if (position < 1 || length <= 0 || position > t.size())
        return {};
    return t.mid(position - 1, length);
}

// A weight field that passed the character check holds digits, blanks and at most one point. The
// point is a decimal separator only where the current number format says so.
std::optional<double> fieldNumber(const QString &field) {
    const QString w = field.trimmed();
    // Outer blanks are padding, inner ones spoil the number: "  125" is 125, "1 25" is nothing.
    if (w.isEmpty() || w.contains(QLatin1Char(' ')))
        return std::nullopt;
    if (w.contains(QLatin1Char('.')) && QLocale().decimalPoint() != QLatin1String("."))
        return std::nullopt;
    if (w == QLatin1String("."))
        return std::nullopt;
    bool ok = false;
    const double value = w.toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

} // namespace

void TBalanca::restaurar() {
    FPeso = FPesoAnterior;
    FPesoEstavel = FPesoEstavelAnterior;
}

QString TBalanca::CaracterEstabilizacao(const QString &s) const {
    return slice(withoutLineEnds(s), FPosicaoCaracterEstabilizacao, 1);
}

// The divisor for the weight: 2 decimals give 100, 0 give 1, -1 gives 0.1. A count too large
// overflows to infinity, or to zero when negative, and ExtrairPeso refuses both.
long double TBalanca::FatorDecimais() const {
    long double factor = 1;
    for (int i = 0; i < std::abs(int(FCasasDecimaisPeso)) && std::isfinite(factor) && factor != 0; ++i)
        factor *= 10;
    return FCasasDecimaisPeso < 0 ? 1 / factor : factor;
}

// Has two ways to fail. An unusable factor or result gives nullopt, and the frame is refused. A
// field that is no number gives the previous weight, so the frame counts as processed and as a
// repeat of that weight.
std::optional<long double> TBalanca::ExtrairPeso(const QString &s) const {
    const long double factor = FatorDecimais();
    if (!std::isfinite(factor) || factor == 0)
        return std::nullopt;
    QString w = slice(withoutLineEnds(s), FPosicaoInicioPeso, FTamanhoPeso);
    // The first comma and the first point are dropped, as the decimals come from the factor:
    // "001,250" becomes 001250 and, with 3 decimals, 1.25.
    const qsizetype comma = w.indexOf(QLatin1Char(','));
    if (comma >= 0)
        w.remove(comma, 1);
    const qsizetype point = w.indexOf(QLatin1Char('.'));
    if (point >= 0)
        w.remove(point, 1);
    // Blanks and one further point are tolerated; any other character besides digits makes the two
    // texts differ.
    QString digitsOnly = w;
    const qsizetype otherPoint = digitsOnly.indexOf(QLatin1Char('.'));
    if (otherPoint >= 0)
        digitsOnly.remove(otherPoint, 1);
    digitsOnly.remove(QLatin1Char(' '));
    if (SomenteDigitos(w) != digitsOnly)
        return FPesoAnterior;
    const std::optional<double> number = fieldNumber(w);
    if (!number)
        return FPesoAnterior;
    const long double weight = static_cast<long double>(*number) / factor;
    if (!std::isfinite(weight))
        return std::nullopt;
    return weight;
}

void TBalanca::processarString(const QVariant &stringBalanca) {
    // Cleared first, so that every early return reports the frame as not processed.
    FStringProcessada = false;
    QString s = stringBalanca.toString();
    // A longer text is cut to the configured length and a shorter one refused; a length of 0 or
    // less turns the check off.
    if (FTamanhoBuffer > 0) {
        if (s.size() > FTamanhoBuffer) {
            s.truncate(FTamanhoBuffer);
        } else if (s.size() < FTamanhoBuffer) {
            restaurar();
            return;
        }
    }
    const std::optional<long double> weight = ExtrairPeso(s);
    if (!weight) {
        restaurar();
        return;
    }
    FPeso = *weight;

    // Counts repeats, not readings: 12, 10, 10, 10 leaves the count at 2. With 2 verifications
    // required, the third 10 is the first stable one. The limit keeps the counter from
    // overflowing.
    if (FPeso == FPesoAnterior) {
        if (QuantidadeVezesPesoVerificado < INT_MAX)
            ++QuantidadeVezesPesoVerificado;
    } else {
        QuantidadeVezesPesoVerificado = 0;
    }
    if (FUtilizaEstabilizacaoBalanca == 1)
        FPesoEstavel = CaracterEstabilizacao(s) == FCaracterPesoEstavel;
    else if (FUtilizaEstabilizacaoBalanca == 0)
        FPesoEstavel = QuantidadeVezesPesoVerificado >= FQuantidadeVerificacoesPeso;
    else
        FPesoEstavel = false;
    // With no verifications required, the comparison above would hold for any weight.
    if (FQuantidadeVerificacoesPeso == 0 && FUtilizaEstabilizacaoBalanca == 0)
        FPesoEstavel = false;
    // Comes last, so it overrides every rule above.
    if (FUtilizaProtocoloPrt1)
        FPesoEstavel = true;
    // Reached only by an accepted frame; these are the values restaurar() goes back to.
    FPesoAnterior = FPeso;
    FPesoEstavelAnterior = FPesoEstavel;
    FStringProcessada = true;
}

// Returns at most one frame per call, without its start character, or an empty text while none is
// complete. With length 4 and start character *, the text "x*1234*5" yields "1234" and leaves "*5"
// for the next call.
QString TBalanca::geraStringLeitura(const QString &str) {
    try {
        const int n = FTamanhoBuffer > 0 ? int(FTamanhoBuffer) : kDefaultFrameLength;
        FStringSerial += str;
        if (FStringSerial.size() < n)
            return {};
        QString frame;
        const qsizetype start = FStringSerial.indexOf(QChar(char16_t(FCaracterInicioString & 0xFFFF)));
        if (start >= 0) {
            // The frame is still incomplete: what precedes its start character is dropped and the
            // rest waits for more text.
            if (FStringSerial.size() - (start + 1) < n) {
                FStringSerial.remove(0, start);
            } else {
                frame = FStringSerial.mid(start + 1, n);
                FStringSerial.remove(0, start + 1 + n);
            }
        }
        // Keeps a started frame whole even when frames are longer than the usual cap.
        const qsizetype limit = qMax<qsizetype>(MaximoBufferSerial, n + 1);
        // Drops the oldest text, so input without a start character cannot grow the buffer
        // endlessly.
        if (FStringSerial.size() > limit)
            FStringSerial.remove(0, FStringSerial.size() - limit);
        return frame;
    } catch (...) {
        FStringSerial.clear();
        return {};
    }
}
