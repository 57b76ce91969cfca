/*
 * Formats numbers by cutting the mask at its semicolons, parsing the chosen section into integer
 * and fraction elements, and laying the rounded digits over those elements from left to right.
 * formatNumberMask picks the section from the sign and passes on the absolute value, so a minus
 * sign is added only when the first section is used. formatBoxNumber runs the same path once for
 * the sequence value and, if asked, again for the factory code. No state is kept between calls.
 */
#include "NumberMask.h"

#include <QList>
#include <QRegularExpression>
#include <QStringList>
#include <cmath>

namespace {

struct Elemento {
    enum Tipo { Zero, Cerquilha, Ponto, Texto } tipo;
    QString texto;
};

struct Secao {
    QList<Elemento> inteiro;
    QList<Elemento> fracao;
    bool temPonto = false;
    bool agrupa = false;
};

// The quotes stay in the parts because analisar needs them to recognise literal text: 0;"a;b"
// gives the two parts 0 and "a;b". There is always at least one part, even for an empty mask, so
// partes[0] can be read without a check.
QStringList secoes(const QString &mascara) {
    QStringList partes;
    QString atual;
    // A null QChar means the scan is outside quotes; otherwise it holds the quote that must close
    // the text, so a ' inside "..." is ordinary text.
    QChar aspas;
    for (const QChar c : mascara) {
        if (!aspas.isNull()) {
            if (c == aspas)
                aspas = QChar();
        } else if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            aspas = c;
        } else if (c == QLatin1Char(';')) {
            partes << atual;
            atual.clear();
            continue;
        }
        atual += c;
    }
    partes << atual;
    return partes;
}

// The mask #,##0.00 gives four integer places (#, #, #, 0), two Zero places in the fraction, and
// both flags set. The point and the commas leave no element behind.
Secao analisar(const QString &mascara) {
    Secao s;
    for (qsizetype i = 0; i < mascara.size(); ++i) {
        const QChar c = mascara[i];
        QList<Elemento> &destino = s.temPonto ? s.fracao : s.inteiro;
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            // A quote that is never closed takes the rest of the mask as text. Otherwise i ends on
            // the closing quote and the loop's increment steps over it.
            const qsizetype fim = mascara.indexOf(c, i + 1);
            const qsizetype ate = fim < 0 ? mascara.size() : fim;
            destino.append(Elemento{Elemento::Texto, mascara.mid(i + 1, ate - i - 1)});
            i = ate;
        } else if (c == QLatin1Char('0')) {
            destino.append(Elemento{Elemento::Zero, {}});
        } else if (c == QLatin1Char('#')) {
            destino.append(Elemento{Elemento::Cerquilha, {}});
        } else if (c == QLatin1Char('.') && !s.temPonto) {
            s.temPonto = true;
        } else if (c == QLatin1Char(',')) {
            // The position of the comma does not matter, only that it stands before the point.
            // After the point it is dropped. A second point, by contrast, falls through to the
            // last branch and is copied as text.
            if (!s.temPonto)
                s.agrupa = true;
        } else {
            destino.append(Elemento{Elemento::Texto, QString(c)});
        }
    }
    return s;
}

bool ehDigito(const Elemento &e) {
    return e.tipo == Elemento::Zero || e.tipo == Elemento::Cerquilha;
}

// Expects a value without sign, as both the rounding text and the digit count would otherwise
// include the minus. Through significativo it tells whether a digit other than zero was left after
// rounding.
QString formatarSecao(const Secao &s, double valor, bool *significativo) {
    int casas = 0;
    int casasMinimas = 0;
    // casas counts the decimal places and casasMinimas ends at the last "0" among them: the
    // fraction 0#0# gives 4 and 3, so only the fourth digit may be trimmed.
    for (const Elemento &e : s.fracao) {
        if (!ehDigito(e))
            continue;
        ++casas;
        if (e.tipo == Elemento::Zero)
            casasMinimas = casas;
    }
    // The rounding to the mask's places happens here, before the digits are split, so a carry
    // reaches the integer part: 9.99 under 0.0 becomes 10.0.
    const QString texto = QString::number(valor, 'f', casas);
    QString inteiro = texto.section(QLatin1Char('.'), 0, 0);
    QString fracao = casas > 0 ? texto.section(QLatin1Char('.'), 1, 1) : QString();
    while (fracao.size() > casasMinimas && fracao.endsWith(QLatin1Char('0')))
        fracao.chop(1);

    // Leading zeros are shown from the first "0" of the integer part on.
    int posicoes = 0;
    // For the mask #0## the first "0" is place 1 of 4, so at least 3 digits are shown and 7
    // becomes 007.
    int primeiroZero = -1;
    for (const Elemento &e : s.inteiro) {
        if (!ehDigito(e))
            continue;
        if (e.tipo == Elemento::Zero && primeiroZero < 0)
            primeiroZero = posicoes;
        ++posicoes;
    }
    const int minimoInteiro = primeiroZero < 0 ? 0 : posicoes - primeiroZero;
    *significativo = texto.indexOf(QRegularExpression(QStringLiteral("[1-9]"))) >= 0;
    // A lone zero is dropped so that "#" places show nothing for it; the padding below puts it
    // back when the mask has a "0". Thus 0.5 under #.00 gives ,50 and under 0.00 gives 0,50.
    if (inteiro == QLatin1String("0"))
        inteiro.clear();
    if (inteiro.size() < minimoInteiro)
        inteiro = QString(minimoInteiro - inteiro.size(), QLatin1Char('0')) + inteiro;

    // Each unit is one digit, preceded by the group separator where thousands begin.
    QStringList unidades;
    // restantes counts the digits from this one to the end. For 1234567 it is 6 at the "2" and 3
    // at the "5", which gives 1.234.567. The test on i keeps a point from leading the number.
    for (qsizetype i = 0; i < inteiro.size(); ++i) {
        const qsizetype restantes = inteiro.size() - i;
        const bool separa = s.agrupa && i > 0 && restantes % 3 == 0;
        unidades << (separa ? QStringLiteral(".") : QString()) + inteiro[i];
    }

    QString saida;
    // Digits are aligned to the right of the places. A positive sobra is the number of digits too
    // many, which the first place takes along; a negative one is the number of leading places left
    // empty. With 12345 under 00-00 sobra is 1, the first place prints 12, and the result is
    // 123-45.
    const qsizetype sobra = unidades.size() - posicoes;
    int posicao = 0;
    for (const Elemento &e : s.inteiro) {
        if (!ehDigito(e)) {
            saida += e.texto;
            continue;
        }
        if (sobra > 0) {
            if (posicao == 0)
                saida += unidades.mid(0, sobra + 1).join(QString());
            else
                saida += unidades[posicao + sobra];
        } else if (posicao + sobra >= 0) {
            saida += unidades[posicao + sobra];
        }
        ++posicao;
    }
    // A section without integer places still shows the whole digits, after its literal text: 3.5
    // under .00 gives 3,50.
    if (posicoes == 0)
        saida += unidades.join(QString());
    // The separator depends on the digits left after trimming, not on the mask: 2 under 0.## gives
    // 2 without a comma.
    if (!fracao.isEmpty())
        saida += QLatin1Char(',');
    int casa = 0;
    for (const Elemento &e : s.fracao) {
        if (!ehDigito(e)) {
            saida += e.texto;
            continue;
        }
        if (casa < fracao.size())
            saida += fracao[casa];
        ++casa;
    }
    return saida;
}

} // namespace

QString formatNumberMask(const QString &mascara, double valor) {
    const QStringList partes = secoes(mascara);
    const bool negativo = valor < 0;
    const double absoluto = std::fabs(valor);
    bool significativo = false;
    // The section is chosen from the value before rounding. An empty or absent section falls back
    // to the first one.
    if (negativo && partes.size() > 1 && !partes[1].isEmpty())
        return formatarSecao(analisar(partes[1]), absoluto, &significativo);
    if (valor == 0 && partes.size() > 2 && !partes[2].isEmpty())
        return formatarSecao(analisar(partes[2]), absoluto, &significativo);
    const QString texto = formatarSecao(analisar(partes[0]), absoluto, &significativo);
    // The minus is left out when rounding leaves only zeros: -0.004 under 0.00 prints 0,00.
    return negativo && significativo ? QLatin1Char('-') + texto : texto;
}

// With no mask, sequence 42 and factory code "7" this gives 00000042007. A code of more than three
// digits makes the number longer instead of being cut.
QString formatBoxNumber(const QString &mascara, double sequencial, bool comFabrica,
                        const QString &codigoFabrica) {
    QString numero = formatNumberMask(mascara.isEmpty() ? QStringLiteral("00000000") : mascara, sequencial);
    if (comFabrica) {
        bool ok = false;
        const double codigo = codigoFabrica.trimmed().toDouble(&ok);
        if (!ok || !std::isfinite(codigo))
            return {};
        numero += formatNumberMask(QStringLiteral("000"), codigo);
    }
    return numero;
}
