#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariant>
#include <memory>
#include <utility>

class DbQuery;
class QFrame;
class QProgressBar;
class QStatusBar;
class QTimer;

// One slaughter lot that contributed pieces to a box.
struct TLoteAbate {
    QVariant idLoteAbate;
    QVariant quantidadePeca;
};

// Entries of TEtiqueta::listaLoteAbate: a text and the lot attached to it.
using LoteAbateList = QList<std::pair<QString, std::shared_ptr<TLoteAbate>>>;

// A label request. The requester fills it and hands a copy to the label generator, which writes
// the fields marked "generator" in its own copy. Switches of generator features that this module
// never turns on are kept so that the record stays complete; requests leave them off.
struct TEtiqueta {
    QProgressBar *BarraProgressao = nullptr;
    QStatusBar *BarraStatus = nullptr;
    DbQuery *Q_Rastreabilidade = nullptr;
    DbQuery *Q_Resumo = nullptr;
    DbQuery *Q_BuscaPallet = nullptr;
    DbQuery *Q_SaldoProducao = nullptr;
    qint32 iteracaoEtiquetas = 0; // generator: current label of the run, from 1
    bool geraLoteEntrada = false;
    bool geraProducaoAutomatica = false;
    bool validaTesteira = false;
    bool seta2ViaImpressa = false;
    QVariant idMotivoSegundaVia;
    bool validaPcPrdRastreabilidade = false;
    bool atualizaPrateleira = false;
    bool usaSpoolImpressora = false; // print queue instead of the port; port runs take the global lock
    bool imprimeTesteira = false;
    bool utilizaRendimento = false;
    bool OrdemProducaoGenerica = false;
    bool retornoValidacaoTesteira = false;
    qint32 qtdEtiquetas = 0; // 0 or less counts as 1
    bool validaQtdMinima = false;
    qint32 qtdPcMinima = 0;
    bool validaQtdMaxima = false;
    qint32 qtdPcMaxima = 0;
    bool validaPesoMinimoMaximo = false;
    double pesoMinimo = 0;
    double pesoMaximo = 0;
    bool ImprimePallet = false;
    double PreEtiquetaID = 0;
    double PreEtiquetaQtdePecas = 0;
    QString PreEtiquetasLeitura;
    QVariant idLoteEntradaGerado;
    QString origemProcessoLinha;
    QString operacaoProcessoTela;
    double sequencialProduto = 0;
    QString codigoProduto;
    QString unidadeMedidaProduto;
    QString tipoPrateleira;
    QString portaImpressora; // device or file path, tcp://host:port, GENERIC, TSPRN or PRN
    qint32 qtdPC = 0;
    bool validaTara = false;
    double tara = 0;
    double taraEmbalagem = 0;
    double taraCaixa = 0;
    bool validaPeso = false;
    double pesoLiquido = 0;
    double pesoBruto = 0;
    QDateTime dataProducao;
    QDateTime dataImpressa;
    bool validarDataValidade = false;
    QDateTime dataValidade;
    QVariant dataAbate;
    QVariant dataCongelamento;
    QVariant sexo;
    qint32 producao = 0;
    qint32 reimpressao = 0;
    qint32 reprocessamento = 0;
    qint32 reclassificacao = 0;
    double tipoMovimento = 0;
    QString especieMovimento;
    QString numeroCaixa; // "ISENTO" in any case: never numbered; generator: replaced by a drawn number
    QString codigoSif;
    double numeroLote = 0;
    double idParametroLote = 0;
    QVariant idLocalProducao;
    QVariant tipoEmbalagem;
    QVariant idOrdemVenda;
    QVariant idTabelaPcp;
    QVariant idItemTabelaPcp;
    QVariant idLoteAnteriorRep;
    QString cracha;
    QVariant idCarcacaPesagem;
    QVariant idLoteEntrada;
    qint32 banda = 0;
    double idLinhaProducao = 0;
    QVariant codigoEmpresa;
    bool validaIdiomaProduto = false;
    QVariant idIdioma;
    double idLayoutImpressao = 0;
    double idLayoutImpressaoSecundaria = 0; // below 1: none
    bool imprimeCodigoFabricaCodBar = false;
    QString codigoFabricaCodBar; // generator: refreshed when a box number is drawn
    QString sqlFixaImpressao;    // replaces the layout's own data query when not blank
    QVariant codigoCliente;
    QVariant codigoProdutoSimilar;
    QVariant sequencialProdutoSimilar;
    QVariant idPallet;
    QVariant idGancheira;
    qint16 atualizaLoteAbate = 0;
    QString nomeTerminal;
    LoteAbateList listaLoteAbate;
    double pesoPadraoReal = 0;
    bool utilizaProcessoProducao = false;
    double idProcesso = 0;
    QString agruparProcesso;
    QFrame *pnlConfirmaPesagem = nullptr;
    QTimer *TimerConfirmaPesagem = nullptr;
    double qtdeVara = 0;
    double idRecipienteIndustrial = 0;
    double taraTotalVara = 0;
    double pesoRecipiente = 0;
    DbQuery *Q_EtiquetaInterna = nullptr;
    QString rastreabilidade;
    DbQuery *Q_ParametrosAdicionais = nullptr;
    bool etiquetaInterna = false;
    bool atualizarQuantidadeEtiquetasInternasImpressas = false;
    QString dataBaseName; // empty: the default alias
    bool setaImpressaoClassificacaoFinalRastreabilidade = false;
    QString codigoBarrasEtiquetaInterna;
    QVariant idRecepcaoOrigem;
    QVariant idRastreioOrigem;
    bool etiquetaRetornoMateriaPrima = false;
    double pesoRetornoMateriaPrima = 0;
    double qtdeEtiquetaRetorno = 0;
};
