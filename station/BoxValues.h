#pragma once

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QVariant>
#include <optional>

// The values of the box in work: LimpaVariaveis sets them back to these defaults at the start of
// every cycle, so nothing here reaches the next box.
struct BoxValues {
    QString vERRO; // the error text of the box; empty while no step failed
    QString FRetorno;
    QString FCodigoProduto, FNumeroCaixa, FTemperatura, FTipoLinha, FPecas, FPeso;
    QString FSequencialProduto;
    QString numero_op;
    QVariant data_producao, data_Validade, data_abate;
    double vIdLoteEntrada = 0;
    double vPesoPadraoReal = 0;
    double vIdProcesso = 0;
    double vEmpresa = 0;
    QString numeroCaixa;
    // Read once per box: the pre-label with its line, the company's SIF and whether a box was
    // already produced from it (B7 to B9); the database's time of the box.
    QVariantMap preLabel;
    QDateTime now;
    qint64 logRowId = 0; // the success row's id, drawn with the box number
    // The destination of the order's item, read with the item (B15) for the separation lot (B19):
    // an empty map when it has none; nothing when it was not read.
    std::optional<QVariantMap> destination;
};

// The random positions drawn for the separation lots this thread opened.
struct SampleDraws {
    // Lots kept at most (one per order the station serves at a time).
    static constexpr int kLots = 32;
    QMap<qint64, QList<int>> byLot;
    QList<int> last;      // the positions of the lot opened last
    bool lotFull = false; // left by the most recent continued lot

    bool drawn(qint64 lot, int position) const { return byLot.value(lot).contains(position); }
};

// What carries over from one box to the next: the previous reading string, the configuration and
// rows read once, the sample draws, and every box value the cycle's start leaves alone (the
// order resolution of the next box overwrites most of them).
struct CarriedValues {
    QString FStringAnterior;
    QVariant utiliza_rendimento;
    SampleDraws draws;
    QString Origem; // kept when the line's process type is none of the known five

    // Rows kept across steps and boxes: the box's line, company parameters, the order row (B13's
    // last warehouse fallback reads the previous box's) and the order details.
    QVariantMap linha;
    QVariantMap parametros;
    QVariantMap ordem;
    QVariantMap orderDetails;
    bool orderDetailsRead = false;
    QVariant piecesRead;

    double Peso_Gravar = 0;
    int vLinhaProducao = 0; // line of the last pre-label read (an acquisition may set it first)
    int vImprimiEtiquetaErro = 0;
    QVariant errorLayout; // error-label layout of the line vImprimiEtiquetaErro came from
    QString Operacao, v_origem;
    QVariant codigo_almoxarifado;
    double peca_minima = 0, peca_maxima = 0, peso_minimo = 0, peso_maximo = 0;
    bool utilizaControlePC = false;
    QVariant data_impressa;
    QDateTime p_data;
    double idioma_padrao = 0;
    QString sexo;
    double parametro_lote = 0;
    QString operacao_lote, numero_lote;
    double generica = 0;
    double tipo_movimento = 0;
    double p_tara = 0, tara_embalagem = 0, peso_embalagem_externa = 0;
    double peso_embalagem_agregado = 0, taraAgregada = 0, p_pesoCarretilha = 0, p_pesoGancheira = 0;
    QString v_especieMovimento;
    QString reprocessingKind, reclassificationKind;
    int codigoSIF = 0;
    QString vControleValor; // last line message handled: the same Aplipack message again is a resend
};
