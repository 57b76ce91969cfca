/*
 * Turns a line's message into fields and a reading string, and cuts a reading string back into its
 * fields, keeping no state between calls. An Aplipack message goes through parseAplipack, then
 * aplipackReading once its pre-label number is known. The cutting functions work by position, so
 * their offsets must change together with the layout built there.
 */
#include "LineMessage.h"

#include "ErrorCodes.h"
#include "devices/NumberText.h"
#include "module/Cp1252.h"

#include <cmath>

namespace LineMessage {

void validate(const QString &t) {
    if (t.size() > MaximumLength)
        throw BadLineInput("mensagem da linha longa demais");
    for (QChar c : t) {
        if (!isCp1252Printable(c))
            throw BadLineInput(QStringLiteral("caractere inválido na mensagem da linha (0x%1)")
                                   .arg(int(c.unicode()), 2, 16, QLatin1Char('0'))
                                   .toStdString());
    }
}

qint64 integer(const QString &text) {
    bool ok = false;
    const qint64 n = text.trimmed().toLongLong(&ok);
    if (!ok)
        throw BadLineInput(QStringLiteral("'%1' is not a valid integer value").arg(text).toStdString());
    return n;
}

std::optional<ErrorCode> torfresmaError(const QString &t) {
    if (t.contains(QLatin1String("ERRO1")))
        return ErrorCode::ERROR_0024;
    if (t.contains(QLatin1String("ERRO2")))
        return ErrorCode::ERROR_0025;
    if (t.contains(QLatin1String("ERRO3")))
        return ErrorCode::ERROR_0026;
    if (t.contains(QLatin1String("ERRO4")))
        return ErrorCode::ERROR_0027;
    return std::nullopt;
}

Aplipack parseAplipack(const QString &t) {
    validate(t);
    Aplipack m;
    m.identifier = t.mid(2, 7);
    m.produto = t.mid(10, 6);
    m.pecas = t.mid(16, 3);
    const QString peso = t.mid(20, 5);
    const std::optional<double> kg = finiteNumber(peso);
    // The grams must be a number too: five characters can hold 1e308.
    if (!kg || !std::isfinite(*kg * 1000.0))
        throw BadLineInput(
            QStringLiteral("'%1' is not a valid floating point value").arg(peso).toStdString());
    // Fifteen significant digits hide binary rounding: 12.34 kg becomes "12340".
    m.grams = QString::number(*kg * 1000.0, 'g', 15);
    return m;
}

// "0000000" counts as blank, "0000001" does not.
bool blankIdentifier(const QString &identificador) {
    return identificador.trimmed().isEmpty() || identificador.count(QLatin1Char('0')) == identificador.size();
}

// Product "001234", number "567", pieces "012" and grams "12340" give
// "0000012340000000567R1012%12340g" without the product's own leading zeros: it is converted to
// 1234, then padded to nine. Padding does not shorten, so a pre-label number over ten digits would
// shift the later fields.
QString aplipackReading(const Aplipack &m, const QString &preLabelNumber) {
    auto zeros = [](const QString &text, int width) {
        return text.size() >= width ? text : QString(width - text.size(), QLatin1Char('0')) + text;
    };
    const QString produto = QString::number(integer(m.produto));
    return zeros(produto, 9) + zeros(preLabelNumber, 10) + QStringLiteral("R1") + m.pecas + QLatin1Char('%') +
           m.grams + QLatin1Char('g');
}

QString numeroCaixa(const QString &leitura) {
    return leitura.mid(9, 10);
}

// Takes the last two of the three piece characters: "012" gives "12".
QString pecas(const QString &leitura) {
    return leitura.mid(22, 2);
}

QString peso(const QString &leitura) {
    QString p = leitura.mid(25);
    const qsizetype g = p.indexOf(QLatin1Char('g'));
    if (g >= 0)
        p.remove(g, 1);
    return p;
}

std::optional<double> weightKg(const QString &peso) {
    const std::optional<double> grams = finiteNumber(peso);
    if (!grams)
        return std::nullopt;
    return *grams / 1000.0;
}

} // namespace LineMessage
