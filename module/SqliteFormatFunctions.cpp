#include "SqliteFormatFunctions.h"

#include "SqliteValues.h"
#include <QDateTime>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <cstdio>
#include <optional>
#include <sqlite3.h>

// Text masks of labels, identical on both engines (see docs/database.md).
//
// formatar_numero(valor, mascara): "9" digit, "0" digit shown as zero when not significant (and
// every digit after it), "D" decimal comma, "." decimal point, "G" thousands point, "," comma,
// "FM" in front trims blanks and the trailing zeros of "9" decimals. One position in front for the
// sign. Too many digits: "#" over the whole width. An empty mask: the number as it is, with a
// decimal comma.
//
// formatar_data(valor, mascara): YYYY YYY YY Y RRRR RR Q MM MON MONTH WW W IW DDD DD D DY DAY
// HH24 HH12 HH MI SS SSSSS AM PM; FM switches fill mode (no leading zeros, names not padded) on and
// off. Portuguese names, Sunday the first day (D = 1), in the letter case the mask writes them;
// MONTH padded to 9 characters and DAY to 13. Text in double quotes, blanks and ASCII punctuation
// copied; anything else: error "Formato de data inválido". An empty mask: DD/MM/YYYY.

using namespace SqliteValues;

namespace {

// A non-negative decimal number as digits: the value with 15 significant digits, as PostgreSQL
// turns a double precision into numeric.
struct Decimal {
    QString inteiro; // at least "0"
    QString fracao;  // may be empty
};

Decimal decimal(double valor) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.14e", valor < 0 ? -valor : valor);
    // d.dddddddddddddde[+-]x: 15 significant digits and an exponent
    const QString texto = QString::fromLatin1(buffer);
    QString digitos = texto.left(1) + texto.mid(2, 14);
    const int expoente = texto.mid(texto.indexOf(QLatin1Char('e')) + 1).toInt();
    Decimal d;
    const int ponto = expoente + 1; // digits before the point
    if (ponto <= 0) {
        d.inteiro = QStringLiteral("0");
        d.fracao = QString(-ponto, QLatin1Char('0')) + digitos;
    } else if (ponto >= digitos.size()) {
        d.inteiro = digitos + QString(ponto - digitos.size(), QLatin1Char('0'));
    } else {
        d.inteiro = digitos.left(ponto);
        d.fracao = digitos.mid(ponto);
    }
    while (d.fracao.endsWith(QLatin1Char('0')))
        d.fracao.chop(1);
    while (d.inteiro.size() > 1 && d.inteiro.startsWith(QLatin1Char('0')))
        d.inteiro.remove(0, 1);
    return d;
}

// Rounds to `casas` decimals, halves away from zero; the fraction gets exactly `casas` digits.
Decimal arredondar(Decimal d, int casas) {
    QString fracao = d.fracao + QString(qMax(0, casas - int(d.fracao.size())), QLatin1Char('0'));
    const bool sobe = fracao.size() > casas && fracao[casas] >= QLatin1Char('5');
    QString digitos = d.inteiro + fracao.left(casas);
    if (sobe) {
        int i = int(digitos.size()) - 1;
        while (i >= 0 && digitos[i] == QLatin1Char('9'))
            digitos[i--] = QLatin1Char('0');
        if (i < 0)
            digitos.prepend(QLatin1Char('1'));
        else
            digitos[i] = QChar(digitos[i].unicode() + 1);
    }
    Decimal r;
    r.inteiro = digitos.left(digitos.size() - casas);
    r.fracao = digitos.right(casas);
    while (r.inteiro.size() > 1 && r.inteiro.startsWith(QLatin1Char('0')))
        r.inteiro.remove(0, 1);
    return r;
}

std::optional<QString> formatarNumero(double valor, const QString &mascaraCompleta) {
    const bool negativo = valor < 0;
    if (mascaraCompleta.isEmpty()) {
        const Decimal d = decimal(valor);
        const bool zero = d.inteiro == QLatin1String("0") && d.fracao.isEmpty();
        return (negativo && !zero ? QStringLiteral("-") : QString()) + d.inteiro +
               (d.fracao.isEmpty() ? QString() : QLatin1Char(',') + d.fracao);
    }
    QString mascara = mascaraCompleta;
    const bool fm = mascara.startsWith(QLatin1String("FM"), Qt::CaseInsensitive);
    if (fm)
        mascara.remove(0, 2);

    QString inteiros; // 9, 0, G (thousands point) and , per element
    QString decimais; // 9 and 0
    QChar separador;  // decimal separator written
    for (const QChar c : mascara) {
        const QChar u = c.toUpper();
        if (u == QLatin1Char('9') || u == QLatin1Char('0')) {
            (separador.isNull() ? inteiros : decimais) += u;
        } else if ((u == QLatin1Char('D') || u == QLatin1Char('.')) && separador.isNull()) {
            separador = u == QLatin1Char('D') ? QLatin1Char(',') : QLatin1Char('.');
        } else if ((u == QLatin1Char('G') || u == QLatin1Char(',')) && separador.isNull()) {
            inteiros += u;
        } else {
            return std::nullopt;
        }
    }

    const int casas = int(decimais.size());
    const Decimal r = arredondar(decimal(valor), casas);
    const QString digitos = r.inteiro == QLatin1String("0") ? QString() : r.inteiro;
    int posicoes = 0;
    int primeiroZero = -1;
    for (const QChar c : inteiros)
        if (c == QLatin1Char('9') || c == QLatin1Char('0')) {
            if (c == QLatin1Char('0') && primeiroZero < 0)
                primeiroZero = posicoes;
            ++posicoes;
        }
    const int largura = int(mascara.size()) + 1;
    if (digitos.size() > posicoes)
        return fm ? QString(largura - 1, QLatin1Char('#')) : QString(largura, QLatin1Char('#'));

    // Digit positions from `inicio` on print; the ones before are blank.
    int inicio = posicoes - int(digitos.size());
    if (primeiroZero >= 0 && primeiroZero < inicio)
        inicio = primeiroZero;
    if (inicio == posicoes && casas == 0 && posicoes > 0)
        inicio = posicoes - 1; // zero shows as 0
    QString corpo;
    int posicao = 0;
    bool anteriorImprime = false;
    for (const QChar c : inteiros) {
        if (c == QLatin1Char('9') || c == QLatin1Char('0')) {
            anteriorImprime = posicao >= inicio;
            if (!anteriorImprime)
                corpo += QLatin1Char(' ');
            else {
                const int indice = posicao - (posicoes - int(digitos.size()));
                corpo += indice >= 0 ? digitos[indice] : QLatin1Char('0');
            }
            ++posicao;
        } else {
            corpo += anteriorImprime ? (c == QLatin1Char('G') ? QLatin1Char('.') : QLatin1Char(','))
                                     : QLatin1Char(' ');
        }
    }
    QString fracao = r.fracao;
    if (fm) {
        int fim = casas;
        while (fim > 0 && decimais[fim - 1] == QLatin1Char('9') && fracao[fim - 1] == QLatin1Char('0'))
            --fim;
        fracao = fracao.left(fim);
    }
    if (!separador.isNull() && (!fm || !fracao.isEmpty()))
        corpo += separador + fracao;

    const bool zero = digitos.isEmpty() && !r.fracao.contains(QRegularExpression(QStringLiteral("[1-9]")));
    qsizetype brancos = 0;
    while (brancos < corpo.size() && corpo[brancos] == QLatin1Char(' '))
        ++brancos;
    const QString texto =
        corpo.left(brancos) + (negativo && !zero ? QLatin1Char('-') : QLatin1Char(' ')) + corpo.mid(brancos);
    return fm ? texto.trimmed() : texto;
}

const char *const kMeses[] = {"janeiro", "fevereiro", "março",    "abril",   "maio",     "junho",
                              "julho",   "agosto",    "setembro", "outubro", "novembro", "dezembro"};
const char *const kDias[] = {"domingo",      "segunda-feira", "terça-feira", "quarta-feira",
                             "quinta-feira", "sexta-feira",   "sábado"};
// MONTH and DAY are padded to the longest name, so that the text after them stays in place.
constexpr int kLarguraMes = 9;
constexpr int kLarguraDia = 13;

// A name in the letter case of the mask's element: MONTH, Month or month.
QString nomeNaCaixa(const QString &nome, const QString &modelo) {
    if (modelo.at(0).isLower())
        return nome;
    if (modelo.size() < 2 || modelo.at(1).isLower())
        return nome.left(1).toUpper() + nome.mid(1);
    return nome.toUpper();
}

// Nothing when the mask holds something that is not an element, a quoted text or punctuation.
std::optional<QString> formatarData(const QDateTime &dt, const QString &mascaraInformada) {
    const QString mascara = mascaraInformada.isEmpty() ? QStringLiteral("DD/MM/YYYY") : mascaraInformada;
    const QDate d = dt.date();
    const QTime t = dt.time();
    const int hora12 = t.hour() % 12 == 0 ? 12 : t.hour() % 12;
    const QString mes = QString::fromUtf8(kMeses[d.month() - 1]);
    const QString dia = QString::fromUtf8(kDias[d.dayOfWeek() % 7]); // Sunday first
    bool fm = false; // fill mode off: no leading zeros, no padding of names
    QString saida;
    qsizetype i = 0;
    auto e = [&](const char *elemento) {
        const QLatin1String procurado(elemento);
        return mascara.mid(i, procurado.size()).compare(procurado, Qt::CaseInsensitive) == 0;
    };
    auto numero = [&](int valor, int largura) {
        return fm ? QString::number(valor) : QStringLiteral("%1").arg(valor, largura, 10, QLatin1Char('0'));
    };
    auto nome = [&](const QString &texto, int largura) {
        const QString naCaixa = nomeNaCaixa(texto, mascara.mid(i, 2));
        return fm || largura == 0 ? naCaixa : naCaixa.leftJustified(largura, QLatin1Char(' '));
    };
    while (i < mascara.size()) {
        const QChar c = mascara[i];
        if (c == QLatin1Char('"')) {
            const qsizetype fim = mascara.indexOf(QLatin1Char('"'), i + 1);
            if (fim < 0)
                return std::nullopt;
            saida += mascara.mid(i + 1, fim - i - 1);
            i = fim + 1;
        } else if (e("FM")) {
            fm = !fm;
            i += 2;
        } else if (e("YYYY") || e("RRRR")) {
            saida += numero(d.year(), 4);
            i += 4;
        } else if (e("YYY")) {
            saida += numero(d.year() % 1000, 3);
            i += 3;
        } else if (e("YY") || e("RR")) {
            saida += numero(d.year() % 100, 2);
            i += 2;
        } else if (e("Y")) {
            saida += numero(d.year() % 10, 1);
            i += 1;
        } else if (e("Q")) {
            saida += numero((d.month() - 1) / 3 + 1, 1);
            i += 1;
        } else if (e("MONTH")) {
            saida += nome(mes, kLarguraMes);
            i += 5;
        } else if (e("MON")) {
            saida += nome(mes.left(3), 0);
            i += 3;
        } else if (e("MM")) {
            saida += numero(d.month(), 2);
            i += 2;
        } else if (e("MI")) {
            saida += numero(t.minute(), 2);
            i += 2;
        } else if (e("WW")) {
            saida += numero((d.dayOfYear() - 1) / 7 + 1, 2);
            i += 2;
        } else if (e("W")) {
            saida += numero((d.day() - 1) / 7 + 1, 1);
            i += 1;
        } else if (e("IW")) {
            saida += numero(d.weekNumber(), 2);
            i += 2;
        } else if (e("DDD")) {
            saida += numero(d.dayOfYear(), 3);
            i += 3;
        } else if (e("DD")) {
            saida += numero(d.day(), 2);
            i += 2;
        } else if (e("DAY")) {
            saida += nome(dia, kLarguraDia);
            i += 3;
        } else if (e("DY")) {
            saida += nome(dia.left(3), 0);
            i += 2;
        } else if (e("D")) {
            saida += numero(d.dayOfWeek() % 7 + 1, 1);
            i += 1;
        } else if (e("HH24")) {
            saida += numero(t.hour(), 2);
            i += 4;
        } else if (e("HH12")) {
            saida += numero(hora12, 2);
            i += 4;
        } else if (e("HH")) {
            saida += numero(hora12, 2);
            i += 2;
        } else if (e("SSSSS")) {
            saida += numero(t.msecsSinceStartOfDay() / 1000, 5);
            i += 5;
        } else if (e("SS")) {
            saida += numero(t.second(), 2);
            i += 2;
        } else if (e("AM") || e("PM")) {
            const QString indicador = t.hour() < 12 ? QStringLiteral("AM") : QStringLiteral("PM");
            saida += c.isLower() ? indicador.toLower() : indicador;
            i += 2;
        } else if (c.unicode() > 127 || c.isLetterOrNumber()) {
            return std::nullopt;
        } else {
            saida += c;
            ++i;
        }
    }
    return saida;
}

void formatarNumeroSql(sqlite3_context *ctx, int, sqlite3_value **argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL)
        return sqlite3_result_null(ctx);
    const int tipo = sqlite3_value_numeric_type(argv[0]);
    if (tipo != SQLITE_INTEGER && tipo != SQLITE_FLOAT)
        return resultError(ctx,
                           QStringLiteral("formatar_numero: \"%1\" não é um número").arg(argText(argv[0])));
    const QString mascara = argText(argv[1]);
    const std::optional<QString> texto = formatarNumero(sqlite3_value_double(argv[0]), mascara);
    if (!texto)
        return resultError(ctx, QStringLiteral("Formato numérico inválido: %1").arg(mascara));
    resultText(ctx, *texto);
}

void formatarDataSql(sqlite3_context *ctx, int, sqlite3_value **argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL)
        return sqlite3_result_null(ctx);
    const QString texto = argText(argv[0]);
    QDateTime dt = QDateTime::fromString(texto, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!dt.isValid())
        dt = QDate::fromString(texto.left(10), QStringLiteral("yyyy-MM-dd")).startOfDay();
    if (!dt.isValid())
        return resultError(ctx, QStringLiteral("formatar_data: \"%1\" não é uma data").arg(texto));
    const QString mascara = argText(argv[1]);
    const std::optional<QString> saida = formatarData(dt, mascara);
    if (!saida)
        return resultError(ctx, QStringLiteral("Formato de data inválido: %1").arg(mascara));
    resultText(ctx, *saida);
}

// Pads with blanks on the right, or cuts, to `tamanho` characters.
void rpad(sqlite3_context *ctx, int, sqlite3_value **argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL)
        return sqlite3_result_null(ctx);
    const qint64 tamanho = qMax<qint64>(0, sqlite3_value_int64(argv[1]));
    const QString texto = argText(argv[0]);
    resultText(ctx, texto.size() >= tamanho ? texto.left(tamanho)
                                            : texto.leftJustified(tamanho, QLatin1Char(' ')));
}

} // namespace

void registerSqliteFormatFunctions(sqlite3 *db) {
    const int flags = SQLITE_UTF8 | SQLITE_INNOCUOUS | SQLITE_DETERMINISTIC;
    sqlite3_create_function_v2(db, "formatar_numero", 2, flags, nullptr, formatarNumeroSql, nullptr, nullptr,
                               nullptr);
    sqlite3_create_function_v2(db, "formatar_data", 2, flags, nullptr, formatarDataSql, nullptr, nullptr,
                               nullptr);
    sqlite3_create_function_v2(db, "rpad", 2, flags, nullptr, rpad, nullptr, nullptr, nullptr);
}
