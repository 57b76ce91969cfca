#pragma once

#include <QDateTime>
#include <QString>
#include <QVariant>

#include <optional>

// Turns the texts of a scale into a weight in kilograms and a stability flag, and cuts frames out
// of the byte stream of a scale reached over TCP. A malformed text keeps the last good weight.
// Weights are worked out in long double. Nothing here ever throws.
//
// Positions count from 1 in the text as received: for a serial scale the packet between its
// start and stop characters, trimmed; for a network scale the characters after the start
// character, as geraStringLeitura cuts them.
class TBalanca {
public:
    TBalanca() = default;

    // Decodes one scale text and updates Peso, PesoEstavel and StringProcessada.
    void processarString(const QVariant &stringBalanca);
    // Appends a received chunk and returns the next complete frame, or an empty text.
    QString geraStringLeitura(const QString &str);

    qint16 PosicaoCaracterEstabilizacao() const { return FPosicaoCaracterEstabilizacao; }
    void setPosicaoCaracterEstabilizacao(qint16 v) { FPosicaoCaracterEstabilizacao = v; }
    QString CaracterPesoEstavel() const { return FCaracterPesoEstavel; }
    void setCaracterPesoEstavel(const QString &v) { FCaracterPesoEstavel = v; }
    qint16 PosicaoInicioPeso() const { return FPosicaoInicioPeso; }
    void setPosicaoInicioPeso(qint16 v) { FPosicaoInicioPeso = v; }
    qint16 TamanhoPeso() const { return FTamanhoPeso; }
    void setTamanhoPeso(qint16 v) { FTamanhoPeso = v; }
    qint16 CasasDecimaisPeso() const { return FCasasDecimaisPeso; }
    void setCasasDecimaisPeso(qint16 v) { FCasasDecimaisPeso = v; }
    // 1: the stability character decides; 0: repeated equal weights decide.
    qint16 UtilizaEstabilizacaoBalanca() const { return FUtilizaEstabilizacaoBalanca; }
    void setUtilizaEstabilizacaoBalanca(qint16 v) { FUtilizaEstabilizacaoBalanca = v; }
    qint16 QuantidadeVerificacoesPeso() const { return FQuantidadeVerificacoesPeso; }
    void setQuantidadeVerificacoesPeso(qint16 v) { FQuantidadeVerificacoesPeso = v; }
    long double Peso() const { return FPeso; }
    bool PesoEstavel() const { return FPesoEstavel; }
    bool StringProcessada() const { return FStringProcessada; }
    void setStringProcessada(bool v) { FStringProcessada = v; }
    // Every decoded weight counts as stable.
    bool UtilizaProtocoloPrt1() const { return FUtilizaProtocoloPrt1; }
    void setUtilizaProtocoloPrt1(bool v) { FUtilizaProtocoloPrt1 = v; }
    qint32 CaracterInicioString() const { return FCaracterInicioString; }
    void setCaracterInicioString(qint32 v) { FCaracterInicioString = v; }
    QDateTime UltimaLeituraBalanca() const { return FUltimaLeituraBalanca; }
    void setUltimaLeituraBalanca(const QDateTime &v) { FUltimaLeituraBalanca = v; }
    // Frame length; 0: the framer takes 25 characters and the decoder any length.
    qint16 TamanhoBuffer() const { return FTamanhoBuffer; }
    void setTamanhoBuffer(qint16 v) { FTamanhoBuffer = v; }

    // What the TCP framer keeps when no frame can be found in it.
    static constexpr int MaximoBufferSerial = 200;

private:
    QString CaracterEstabilizacao(const QString &s) const;
    long double FatorDecimais() const;
    // The weight of the text's weight field: the previous weight when the field is not a number;
    // nullopt when no weight can be worked out at all (a decimal factor out of range).
    std::optional<long double> ExtrairPeso(const QString &s) const;
    void restaurar();

    qint16 FPosicaoCaracterEstabilizacao = 0;
    QString FCaracterPesoEstavel;
    qint16 FPosicaoInicioPeso = 0;
    qint16 FTamanhoPeso = 0;
    qint16 FCasasDecimaisPeso = 0;
    qint16 FUtilizaEstabilizacaoBalanca = 0;
    qint16 FQuantidadeVerificacoesPeso = 0;
    long double FPesoAnterior = 0;
    long double FPeso = 0;
    bool FPesoEstavel = false;
    bool FStringProcessada = false;
    bool FPesoEstavelAnterior = false;
    bool FUtilizaProtocoloPrt1 = false;
    QString FStringSerial;
    qint32 FCaracterInicioString = 0;
    QDateTime FUltimaLeituraBalanca;
    qint16 FTamanhoBuffer = 0;
    qint32 QuantidadeVezesPesoVerificado = 0;
};
