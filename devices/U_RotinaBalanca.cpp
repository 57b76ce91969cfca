#include "U_RotinaBalanca.h"

#include "NumberText.h"

#include <QLocale>

#include <climits>
#include <cmath>
#include <optional>

namespace {

// Frame length of the TCP framer when none is configured.
constexpr int TamanhoQuadroPadrao = 25;

QString semFinsDeLinha(const QString &s) {
    QString t = s;
    t.remove(QLatin1Char('\r'));
    t.remove(QLatin1Char('\n'));
    return t;
}

// The characters of `t` from 1-based `posicao`, at most `tamanho` of them; positions below 1 select
// nothing, so a scale that was never configured never yields a weight.
QString trecho(const QString &t, int posicao, int tamanho) {
    if (posicao < 1 || tamanho <= 0 || posicao > t.size())
        return {};
    return t.mid(posicao - 1, tamanho);
}

// A weight field that passed the character check holds digits, blanks and at most one point. The
// point is a decimal separator only where the current number format says so.
std::optional<double> numeroDoCampo(const QString &campo) {
    const QString w = campo.trimmed();
    if (w.isEmpty() || w.contains(QLatin1Char(' ')))
        return std::nullopt;
    if (w.contains(QLatin1Char('.')) && QLocale().decimalPoint() != QLatin1String("."))
        return std::nullopt;
    if (w == QLatin1String("."))
        return std::nullopt;
    bool ok = false;
    const double valor = w.toDouble(&ok);
    if (!ok || !std::isfinite(valor))
        return std::nullopt;
    return valor;
}

} // namespace

void TBalanca::restaurar() {
    FPeso = FPesoAnterior;
    FPesoEstavel = FPesoEstavelAnterior;
}

QString TBalanca::CaracterEstabilizacao(const QString &s) const {
    return trecho(semFinsDeLinha(s), FPosicaoCaracterEstabilizacao, 1);
}

long double TBalanca::FatorDecimais() const {
    long double fator = 1;
    for (int i = 0; i < std::abs(int(FCasasDecimaisPeso)) && std::isfinite(fator) && fator != 0; ++i)
        fator *= 10;
    return FCasasDecimaisPeso < 0 ? 1 / fator : fator;
}

std::optional<long double> TBalanca::ExtrairPeso(const QString &s) const {
    const long double fator = FatorDecimais();
    if (!std::isfinite(fator) || fator == 0)
        return std::nullopt;
    QString w = trecho(semFinsDeLinha(s), FPosicaoInicioPeso, FTamanhoPeso);
    const qsizetype virgula = w.indexOf(QLatin1Char(','));
    if (virgula >= 0)
        w.remove(virgula, 1);
    const qsizetype ponto = w.indexOf(QLatin1Char('.'));
    if (ponto >= 0)
        w.remove(ponto, 1);
    QString conferencia = w;
    const qsizetype outroPonto = conferencia.indexOf(QLatin1Char('.'));
    if (outroPonto >= 0)
        conferencia.remove(outroPonto, 1);
    conferencia.remove(QLatin1Char(' '));
    if (SomenteDigitos(w) != conferencia)
        return FPesoAnterior;
    const std::optional<double> numero = numeroDoCampo(w);
    if (!numero)
        return FPesoAnterior;
    const long double peso = static_cast<long double>(*numero) / fator;
    if (!std::isfinite(peso))
        return std::nullopt;
    return peso;
}

void TBalanca::processarString(const QVariant &stringBalanca) {
    FStringProcessada = false;
    QString s = stringBalanca.toString();
    if (FTamanhoBuffer > 0) {
        if (s.size() > FTamanhoBuffer) {
            s.truncate(FTamanhoBuffer);
        } else if (s.size() < FTamanhoBuffer) {
            restaurar();
            return;
        }
    }
    const std::optional<long double> peso = ExtrairPeso(s);
    if (!peso) {
        restaurar();
        return;
    }
    FPeso = *peso;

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
    if (FQuantidadeVerificacoesPeso == 0 && FUtilizaEstabilizacaoBalanca == 0)
        FPesoEstavel = false;
    if (FUtilizaProtocoloPrt1)
        FPesoEstavel = true;
    FPesoAnterior = FPeso;
    FPesoEstavelAnterior = FPesoEstavel;
    FStringProcessada = true;
}

QString TBalanca::geraStringLeitura(const QString &str) {
    try {
        const int n = FTamanhoBuffer > 0 ? int(FTamanhoBuffer) : TamanhoQuadroPadrao;
        FStringSerial += str;
        if (FStringSerial.size() < n)
            return {};
        QString quadro;
        const qsizetype inicio = FStringSerial.indexOf(QChar(char16_t(FCaracterInicioString & 0xFFFF)));
        if (inicio >= 0) {
            if (FStringSerial.size() - (inicio + 1) < n) {
                FStringSerial.remove(0, inicio);
            } else {
                quadro = FStringSerial.mid(inicio + 1, n);
                FStringSerial.remove(0, inicio + 1 + n);
            }
        }
        // Keeps a started frame whole even when frames are longer than the usual cap.
        const qsizetype limite = qMax<qsizetype>(MaximoBufferSerial, n + 1);
        if (FStringSerial.size() > limite)
            FStringSerial.remove(0, FStringSerial.size() - limite);
        return quadro;
    } catch (...) {
        FStringSerial.clear();
        return {};
    }
}
