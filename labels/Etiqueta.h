/*
 * Holds a label request, and the slaughter lots behind a box, as plain structs whose members come
 * from macro lists. A list names each field once with its type and initial value; code that passes
 * its own macro to the list gets one expansion per field, in list order, and the structs here use
 * that to declare their members. A request reaches its lots through listaLoteAbate, which pairs a
 * text with a shared pointer, so copying a request copies the entries but not the lots themselves.
 * Other code can walk the same lists and stay in step with the structs.
 */
#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariant>
#include <memory>
#include <utility>

// TLoteAbate's fields, kept in the label record like TEtiqueta's (below).
#define ORVEX_LOTE_ABATE_FIELDS(X)                                                                           \
    X(QVariant, idLoteAbate, {})                                                                             \
    X(QVariant, quantidadePeca, {})

// One slaughter lot that contributed pieces to a box.
struct TLoteAbate {
// Turns one list entry into one member: X(QVariant, quantidadePeca, {}) becomes `QVariant
// quantidadePeca = {};`. The initial value follows an equals sign, so it must be valid in that
// form for its type. The preprocessor splits an entry at its commas and only parentheses protect
// them, not angle brackets or braces. A type such as a list of pairs therefore cannot stand in an
// entry directly and needs an alias first, as LoteAbateList does for the other list.
#define ORVEX_LOTE_ABATE_DECLARE(type, name, init) type name = init;
    // Expands to idLoteAbate and quantidadePeca, in that order. A member written by hand beside
    // this line would compile, but code that walks the list would pass over it, so new fields
    // belong in the list. Both fields start as invalid QVariants, which lets a reader tell a value
    // that was never given from a real 0. The #undef that follows keeps the helper macro from
    // reaching the files that include this header.
    ORVEX_LOTE_ABATE_FIELDS(ORVEX_LOTE_ABATE_DECLARE)
#undef ORVEX_LOTE_ABATE_DECLARE
};

// Entries of TEtiqueta::listaLoteAbate: a text and the lot attached to it.
using LoteAbateList = QList<std::pair<QString, std::shared_ptr<TLoteAbate>>>;

// Every field of TEtiqueta once, in order: X(type, name, initial value). The struct declares its
// fields from this list and the label record (EtiquetaRecord.h) writes and reads every one of them,
// so a field added here is kept in the record with no other edit.
#define ORVEX_ETIQUETA_FIELDS(X)                                                                             \
    /* generator: current label of the run, from 1 */                                                        \
    X(qint32, iteracaoEtiquetas, 0)                                                                          \
    X(bool, geraLoteEntrada, false)                                                                          \
    X(bool, geraProducaoAutomatica, false)                                                                   \
    X(bool, validaTesteira, false)                                                                           \
    X(bool, seta2ViaImpressa, false)                                                                         \
    X(QVariant, idMotivoSegundaVia, {})                                                                      \
    X(bool, validaPcPrdRastreabilidade, false)                                                               \
    X(bool, atualizaPrateleira, false)                                                                       \
    /* print queue instead of the port; port runs take the global lock */                                    \
    X(bool, usaSpoolImpressora, false)                                                                       \
    X(bool, imprimeTesteira, false)                                                                          \
    X(bool, utilizaRendimento, false)                                                                        \
    X(bool, OrdemProducaoGenerica, false)                                                                    \
    X(bool, retornoValidacaoTesteira, false)                                                                 \
    /* 0 or less counts as 1 */                                                                              \
    X(qint32, qtdEtiquetas, 0)                                                                               \
    X(bool, validaQtdMinima, false)                                                                          \
    X(qint32, qtdPcMinima, 0)                                                                                \
    X(bool, validaQtdMaxima, false)                                                                          \
    X(qint32, qtdPcMaxima, 0)                                                                                \
    X(bool, validaPesoMinimoMaximo, false)                                                                   \
    X(double, pesoMinimo, 0)                                                                                 \
    X(double, pesoMaximo, 0)                                                                                 \
    X(bool, ImprimePallet, false)                                                                            \
    X(double, PreEtiquetaID, 0)                                                                              \
    X(double, PreEtiquetaQtdePecas, 0)                                                                       \
    X(QString, PreEtiquetasLeitura, {})                                                                      \
    X(QVariant, idLoteEntradaGerado, {})                                                                     \
    X(QString, origemProcessoLinha, {})                                                                      \
    X(QString, operacaoProcessoTela, {})                                                                     \
    X(double, sequencialProduto, 0)                                                                          \
    X(QString, codigoProduto, {})                                                                            \
    X(QString, unidadeMedidaProduto, {})                                                                     \
    X(QString, tipoPrateleira, {})                                                                           \
    /* device or file path, tcp://host:port, GENERIC, TSPRN or PRN */                                        \
    X(QString, portaImpressora, {})                                                                          \
    X(qint32, qtdPC, 0)                                                                                      \
    X(bool, validaTara, false)                                                                               \
    X(double, tara, 0)                                                                                       \
    X(double, taraEmbalagem, 0)                                                                              \
    X(double, taraCaixa, 0)                                                                                  \
    X(bool, validaPeso, false)                                                                               \
    X(double, pesoLiquido, 0)                                                                                \
    X(double, pesoBruto, 0)                                                                                  \
    X(QDateTime, dataProducao, {})                                                                           \
    X(QDateTime, dataImpressa, {})                                                                           \
    X(bool, validarDataValidade, false)                                                                      \
    X(QDateTime, dataValidade, {})                                                                           \
    X(QVariant, dataAbate, {})                                                                               \
    X(QVariant, dataCongelamento, {})                                                                        \
    X(QVariant, sexo, {})                                                                                    \
    X(qint32, producao, 0)                                                                                   \
    X(qint32, reimpressao, 0)                                                                                \
    X(qint32, reprocessamento, 0)                                                                            \
    X(qint32, reclassificacao, 0)                                                                            \
    X(double, tipoMovimento, 0)                                                                              \
    X(QString, especieMovimento, {})                                                                         \
    /* "ISENTO" in any case: never numbered; generator: replaced by a drawn number */                        \
    X(QString, numeroCaixa, {})                                                                              \
    X(QString, codigoSif, {})                                                                                \
    X(double, numeroLote, 0)                                                                                 \
    X(double, idParametroLote, 0)                                                                            \
    X(QVariant, idLocalProducao, {})                                                                         \
    X(QVariant, tipoEmbalagem, {})                                                                           \
    X(QVariant, idOrdemVenda, {})                                                                            \
    X(QVariant, idTabelaPcp, {})                                                                             \
    X(QVariant, idItemTabelaPcp, {})                                                                         \
    X(QVariant, idLoteAnteriorRep, {})                                                                       \
    X(QString, cracha, {})                                                                                   \
    X(QVariant, idCarcacaPesagem, {})                                                                        \
    X(QVariant, idLoteEntrada, {})                                                                           \
    X(qint32, banda, 0)                                                                                      \
    X(double, idLinhaProducao, 0)                                                                            \
    X(QVariant, codigoEmpresa, {})                                                                           \
    X(bool, validaIdiomaProduto, false)                                                                      \
    X(QVariant, idIdioma, {})                                                                                \
    X(double, idLayoutImpressao, 0)                                                                          \
    /* below 1: none */                                                                                      \
    X(double, idLayoutImpressaoSecundaria, 0)                                                                \
    X(bool, imprimeCodigoFabricaCodBar, false)                                                               \
    /* generator: refreshed when a box number is drawn */                                                    \
    X(QString, codigoFabricaCodBar, {})                                                                      \
    /* replaces the layout's own data query when not blank */                                                \
    X(QString, sqlFixaImpressao, {})                                                                         \
    X(QVariant, codigoCliente, {})                                                                           \
    X(QVariant, codigoProdutoSimilar, {})                                                                    \
    X(QVariant, sequencialProdutoSimilar, {})                                                                \
    X(QVariant, idPallet, {})                                                                                \
    X(QVariant, idGancheira, {})                                                                             \
    X(qint16, atualizaLoteAbate, 0)                                                                          \
    X(QString, nomeTerminal, {})                                                                             \
    X(LoteAbateList, listaLoteAbate, {})                                                                     \
    X(double, pesoPadraoReal, 0)                                                                             \
    X(bool, utilizaProcessoProducao, false)                                                                  \
    X(double, idProcesso, 0)                                                                                 \
    X(QString, agruparProcesso, {})                                                                          \
    X(double, qtdeVara, 0)                                                                                   \
    X(double, idRecipienteIndustrial, 0)                                                                     \
    X(double, taraTotalVara, 0)                                                                              \
    X(double, pesoRecipiente, 0)                                                                             \
    X(QString, rastreabilidade, {})                                                                          \
    X(bool, etiquetaInterna, false)                                                                          \
    X(bool, atualizarQuantidadeEtiquetasInternasImpressas, false)                                            \
    /* empty: the default alias */                                                                           \
    X(QString, dataBaseName, {})                                                                             \
    X(bool, setaImpressaoClassificacaoFinalRastreabilidade, false)                                           \
    X(QString, codigoBarrasEtiquetaInterna, {})                                                              \
    X(QVariant, idRecepcaoOrigem, {})                                                                        \
    X(QVariant, idRastreioOrigem, {})                                                                        \
    X(bool, etiquetaRetornoMateriaPrima, false)                                                              \
    X(double, pesoRetornoMateriaPrima, 0)                                                                    \
    X(double, qtdeEtiquetaRetorno, 0)

// A declaration is enough here because TEtiqueta only holds a shared_ptr to it, and shared_ptr
// accepts an incomplete type. Code that creates a LabelRunKnown or reads its members needs the
// full definition from its own header. Copying and destroying a TEtiqueta works without it, since
// the deleter is fixed at the point where the pointer first takes over the object.
struct LabelRunKnown;

// A label request. The requester fills it and hands a copy to the label generator, which writes
// the fields marked "generator" in its own copy. Switches of generator features that this module
// never turns on are kept so that the record stays complete; requests leave them off. Its fields
// are declared by the list above and nowhere else, but for `known`, which no record keeps.
struct TEtiqueta {
#define ORVEX_ETIQUETA_DECLARE(type, name, init) type name = init;
    // Declares the members in list order, so moving an entry changes the order of construction
    // here and the order seen by any code that walks the list. Copies are made member by member:
    // when the generator advances iteracaoEtiquetas or replaces numeroCaixa in its copy, the
    // requester's values stay as they were. What lies behind the shared pointers is not
    // duplicated, though. A TLoteAbate changed through one copy of the request is changed for the
    // others too, while `known` points to const data and cannot be altered through the request.
    ORVEX_ETIQUETA_FIELDS(ORVEX_ETIQUETA_DECLARE)
#undef ORVEX_ETIQUETA_DECLARE
    // What the requester read already for this run (labels/LabelRunKnown.h); null: the run reads
    // it all. A record does not keep it: a label read back reads afresh.
    std::shared_ptr<const LabelRunKnown> known;
};
