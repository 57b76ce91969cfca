/*
 * Rebuilds the label of a box already in the lot entries and prints it again as a second copy. One
 * query gathers the lot entry with its product, line, item, layout and printer; the row becomes a
 * TEtiqueta, which is rendered to ZPL at the chosen resolution and handed back in a BoxLabel. A
 * reprint takes that BoxLabel, prints from its TEtiqueta rather than from the rendered bytes, and
 * marks the lot entry once the print has succeeded. Boxes that cannot be labelled come back with a
 * text in `error`, while database errors met during rendering are thrown on. A caller that holds
 * only a production-log id first turns it into a lot entry id.
 */
#include "BoxLabel.h"

#include "CycleSql.h"
#include "labels/GeraEtiquetaTesteira.h"
#include "labels/LabelBytes.h"
#include "labels/U_EtiquetaZPL.h"
#include "module/AppError.h"
#include "module/DbQuery.h"
#include "module/DbTransaction.h"

using namespace CycleSql;

namespace {

// The lot entry with what the cycle had read beside it when it asked for the box's label: the
// product, the line, the order's item, the box-number parameters, the layout BuscaLayout picks
// (the item's, its reprocessing one on an RP line when the company asks for it, else the active
// layout of the product's material) and the printing station's printer.
const char *const kBoxLabelSql = R"(
SELECT le.id_lote_entrada, le.numero_caixa, le.data_producao, le.data_validade, le.sequencial_produto,
       le.peso, le.tara_total, le.tara_embalagem, le.tara_caixa, le.quantidade, le.id_idioma, le.origem,
       le.nome_terminal, le.id_tabela_pcp, le.id_item_tabela_pcp, le.id_ordem_venda, le.id_parametro_lote,
       le.id_linha_producao, le.codigo_sif, le.tipo_movimento, le.especie_movimento, le.peso_padrao_real,
       le.id_processo, le.estorno, le.segunda_via, p.codigo_produto,
       l.tipo_processo, l.codigo_fabrica, COALESCE(pn.imprime_empresa, 0) AS imprime_empresa,
       pl.numero_lote, it.data_abate, it.dias_congelamento, it.sexo,
       COALESCE(it.qtd_minima_pecas, 0) AS qtd_minima_pecas, COALESCE(it.qtd_maxima_pecas, 0) AS qtd_maxima_pecas,
       COALESCE(it.tipo_unidade_medida, 'U') AS tipo_unidade_medida,
       CASE WHEN COALESCE(l.tipo_processo, '') <> 'RE' AND li.id_item_tabela_pcp IS NOT NULL
            THEN CASE WHEN COALESCE(pr.informar_layout_reprocesso, 0) = 1 AND l.tipo_processo = 'RP'
                      THEN li.id_layout_exp_reprocesso ELSE li.id_layout_exp END
            WHEN COALESCE(lm.ativo, 0) <> 0 THEN lm.id_layout_exp END AS id_layout,
       pb.porta_impressora_1, pb.resolucao_impressora_zebra
  FROM orvex_pcp.lote_entrada le
  JOIN orvex_ven.produto p ON p.sequencial_produto = le.sequencial_produto
  LEFT JOIN orvex_mat.material m ON m.codigo_material = p.codigo_material
  LEFT JOIN orvex_ven.layout_exp lm ON lm.id_layout_exp = m.id_layout_exp
  LEFT JOIN orvex_pcp.linha_producao l ON l.id_linha_producao = le.id_linha_producao
  LEFT JOIN orvex_pcp.parametro_numero_etiqueta pn ON pn.codigo_empresa = l.codigo_empresa
  LEFT JOIN orvex_pcp.parametros pr ON pr.codigo_empresa = l.codigo_empresa
  LEFT JOIN orvex_pcp.parametro_lote pl ON pl.id_parametro_lote = le.id_parametro_lote
  LEFT JOIN orvex_pcp.item_tabela_pcp it ON it.id_item_tabela_pcp = le.id_item_tabela_pcp
  LEFT JOIN (SELECT i.id_tabela_pcp, i.sequencial_produto, MIN(i.id_item_tabela_pcp) AS primeiro
               FROM orvex_pcp.item_tabela_pcp i GROUP BY i.id_tabela_pcp, i.sequencial_produto) lf
    ON lf.id_tabela_pcp = le.id_tabela_pcp AND lf.sequencial_produto = le.sequencial_produto
  LEFT JOIN orvex_pcp.item_tabela_pcp li ON li.id_item_tabela_pcp = lf.primeiro
  LEFT JOIN orvex_pcp.parametro_balanca pb
    ON pb.codigo_empresa = pkg_orvex_get_empresa() AND pb.estacao = le.nome_terminal
 WHERE le.id_lote_entrada = :id)";

// Maps one row of kBoxLabelSql to the label's fields and runs no query itself, so a field added
// here needs its column in that SELECT. Columns from the LEFT JOINs may be NULL, which is why the
// values go through text(), number() or an isNull() test.
TEtiqueta labelOf(const QVariantMap &r) {
    TEtiqueta etq;
    etq.imprimeTesteira = true;
    etq.qtdEtiquetas = 1;
    etq.numeroCaixa = text(r.value(QStringLiteral("numero_caixa")));
    etq.portaImpressora = text(r.value(QStringLiteral("porta_impressora_1")));
    // The query's CASE settles this. An item found for the product decides alone, even when its
    // own layout is NULL; the material's active layout counts only on an 'RE' line or when there
    // is no such item. rebuildBoxLabel refuses the box when the result is 0.
    etq.idLayoutImpressao = number(r.value(QStringLiteral("id_layout")));
    etq.codigoProduto = text(r.value(QStringLiteral("codigo_produto")));
    etq.sequencialProduto = number(r.value(QStringLiteral("sequencial_produto")));
    etq.pesoLiquido = number(r.value(QStringLiteral("peso")));
    // The lot entry does not keep the wrapping's tare added to the gross weight.
    etq.pesoBruto = etq.pesoLiquido;
    etq.pesoPadraoReal = number(r.value(QStringLiteral("peso_padrao_real")));
    etq.tara = number(r.value(QStringLiteral("tara_total")));
    etq.taraEmbalagem = number(r.value(QStringLiteral("tara_embalagem")));
    etq.taraCaixa = number(r.value(QStringLiteral("tara_caixa")));
    etq.qtdPC = int(number(r.value(QStringLiteral("quantidade"))));
    etq.qtdPcMinima = int(number(r.value(QStringLiteral("qtd_minima_pecas"))));
    etq.qtdPcMaxima = int(number(r.value(QStringLiteral("qtd_maxima_pecas"))));
    etq.unidadeMedidaProduto = text(r.value(QStringLiteral("tipo_unidade_medida")));
    const QVariant producao = r.value(QStringLiteral("data_producao"));
    // A NULL date becomes an invalid QDateTime, so a missing date stays recognisable to the code
    // that reads the label.
    etq.dataProducao = isNull(producao) ? QDateTime() : producao.toDateTime();
    // The printed date is the production date too, not the moment of the reprint.
    etq.dataImpressa = etq.dataProducao;
    const QVariant validade = r.value(QStringLiteral("data_validade"));
    etq.dataValidade = isNull(validade) ? QDateTime() : validade.toDateTime();
    const QString processo = text(r.value(QStringLiteral("tipo_processo")));
    // Slaughter date, freezing date and sex are filled only when this holds. A line of type 'RP'
    // with origem 'T' leaves all three at their defaults, and so does any 'RE' line.
    const bool withOrigin =
        processo != QLatin1String("RE") && text(r.value(QStringLiteral("origem"))) != QLatin1String("T");
    if (withOrigin && !isNull(r.value(QStringLiteral("data_abate"))))
        etq.dataAbate = r.value(QStringLiteral("data_abate"));
    // Counted from the production date: 10 March with 5 days gives 15 March. Zero or negative days
    // leave the field unset, and an invalid production date gives an invalid result.
    if (withOrigin && number(r.value(QStringLiteral("dias_congelamento"))) > 0)
        etq.dataCongelamento =
            etq.dataProducao.addDays(qint64(number(r.value(QStringLiteral("dias_congelamento")))));
    if (withOrigin)
        etq.sexo = text(r.value(QStringLiteral("sexo")));
    etq.idOrdemVenda = r.value(QStringLiteral("id_ordem_venda"));
    etq.idTabelaPcp = r.value(QStringLiteral("id_tabela_pcp"));
    etq.idItemTabelaPcp = r.value(QStringLiteral("id_item_tabela_pcp"));
    etq.idIdioma = number(r.value(QStringLiteral("id_idioma")));
    etq.idLinhaProducao = number(r.value(QStringLiteral("id_linha_producao")));
    // The detour through int drops decimals, so 12.0 is written as "12".
    etq.codigoSif = QString::number(int(number(r.value(QStringLiteral("codigo_sif")))));
    etq.imprimeCodigoFabricaCodBar = number(r.value(QStringLiteral("imprime_empresa"))) == 1;
    etq.codigoFabricaCodBar = text(r.value(QStringLiteral("codigo_fabrica")));
    etq.numeroLote = number(text(r.value(QStringLiteral("numero_lote"))), 0);
    etq.idParametroLote = number(r.value(QStringLiteral("id_parametro_lote")));
    etq.tipoEmbalagem = 1;
    etq.tipoMovimento = number(r.value(QStringLiteral("tipo_movimento")));
    etq.especieMovimento = text(r.value(QStringLiteral("especie_movimento")));
    etq.origemProcessoLinha = processo;
    etq.operacaoProcessoTela = processo;
    etq.nomeTerminal = text(r.value(QStringLiteral("nome_terminal")));
    etq.idProcesso = number(r.value(QStringLiteral("id_processo")));
    return etq;
}

} // namespace

// Checks run from cheapest to dearest, and each refusal returns at once. From the cancelled-entry
// check on, the label, printer port, second-copy mark and dpi are already filled, so a caller can
// still show them beside the error.
BoxLabel rebuildBoxLabel(qint64 idLoteEntrada, int dpi) {
    BoxLabel box;
    box.idLoteEntrada = idLoteEntrada;
    // Answered without touching the database.
    if (idLoteEntrada <= 0) {
        box.error = QStringLiteral("caixa sem lote de entrada (registro de erro)");
        return box;
    }
    static const QString sql = QString::fromLatin1(kBoxLabelSql);
    const QVariantMap row = firstRow(sql, {{QStringLiteral("id"), idLoteEntrada}});
    if (row.isEmpty()) {
        box.error = QStringLiteral("lote de entrada %1 não encontrado").arg(idLoteEntrada);
        return box;
    }
    box.etiqueta = labelOf(row);
    box.printerPort = box.etiqueta.portaImpressora;
    box.secondCopy = number(row.value(QStringLiteral("segunda_via"))) == 1;
    // An explicit 600, 300 or 203 dpi wins; any other value, such as 0, falls back to the
    // resolution set for the station that produced the box.
    const QString resolution =
        dpi == 600   ? QStringLiteral("3")
        : dpi == 300 ? QStringLiteral("2")
        : dpi == 203 ? QStringLiteral("1")
                     : printerResolutionOf(row.value(QStringLiteral("resolucao_impressora_zebra")));
    // Derived from the code in use, not copied from the parameter, so it also holds the real value
    // when the station's setting was taken.
    box.dpi = resolutionDpi(resolution);
    if (number(row.value(QStringLiteral("estorno"))) == 1) {
        box.error = QStringLiteral("lote de entrada %1 estornado").arg(idLoteEntrada);
        return box;
    }
    if (box.etiqueta.idLayoutImpressao == 0) {
        box.error = QStringLiteral("lote de entrada %1 sem layout de etiqueta").arg(idLoteEntrada);
        return box;
    }
    try {
        box.zpl = renderLabelBytes(box.etiqueta, resolution);
    } catch (const DatabaseError &) {
        // Handlers are tried in order, so this one must stay first: a database error leaves the
        // function before the next clause can turn it into a label error.
        throw;
    } catch (const AppError &e) {
        box.error = e.message();
    }
    return box;
}

qint64 lotEntryOfLogRow(qint64 idProducaoAutomatica) {
    const QVariantMap row =
        firstRow(QStringLiteral("SELECT id_lote_entrada FROM orvex_pcp.producao_automatica "
                                "WHERE id_producao_automatica = :id"),
                 {{QStringLiteral("id"), idProducaoAutomatica}});
    // An unknown log row gives an empty map, so number() then receives an invalid QVariant.
    // rebuildBoxLabel answers ids of 0 or less with an error.
    return qint64(number(row.value(QStringLiteral("id_lote_entrada"))));
}

// Needs a label whose ok() holds; otherwise its error is passed back with nothing printed and no
// monitor line.
Reprint reprintBoxLabel(const BoxLabel &label, const QString &printerPort, std::chrono::milliseconds limit,
                        const std::function<void(const QString &)> &monitor) {
    Reprint result;
    if (!label.ok()) {
        result.error = label.error;
        return result;
    }
    // A copy, so the caller's label keeps its own port and can be sent to another printer.
    TEtiqueta etq = label.etiqueta;
    etq.portaImpressora = printerPort.trimmed();
    etq.reimpressao = 1;
    QString failure;
    try {
        const auto run = TGeraEtiquetaTesteira::CriarEtq(etq, false);
        // The time limit is tested before the run's outcome is read. After that a reported failure
        // goes ahead of a mere stop request, and just the first failure's text is kept.
        if (!run->aguardar(limit)) {
            // Left to the worker: a run stuck in its printer ends at its next step.
            run->terminar();
            failure = QStringLiteral("a impressora não respondeu a tempo");
        } else if (!run->failures().isEmpty()) {
            failure = run->failures().constFirst().text;
        } else if (run->terminoPedido()) {
            failure = QStringLiteral("impressão interrompida");
        }
    } catch (const AppError &e) {
        failure = e.message();
    }
    const QString box = QStringLiteral("caixa %1 (lote de entrada %2)")
                            .arg(label.etiqueta.numeroCaixa)
                            .arg(label.idLoteEntrada);
    // Timeout, print failure, interruption and exception all meet here and leave before the
    // update, so segunda_via keeps its value when the print did not succeed.
    if (!failure.isEmpty()) {
        result.error = failure;
        if (monitor)
            monitor(QStringLiteral("Reimpressão não feita: %1: %2").arg(box, failure));
        return result;
    }
    {
        // The inner block ends the transaction's scope before the monitor callback runs.
        DbTransaction t;
        DbQuery u;
        u.prepare(
            QStringLiteral("UPDATE orvex_pcp.lote_entrada SET segunda_via = 1 WHERE id_lote_entrada = :id"));
        u.bind(QStringLiteral("id"), label.idLoteEntrada);
        u.exec();
        t.commit();
    }
    // Set after the commit, so `printed` also means that the second-copy mark is stored.
    result.printed = true;
    if (monitor)
        monitor(
            QStringLiteral("Reimpressão (segunda via): %1 na impressora %2").arg(box, etq.portaImpressora));
    return result;
}
