// Pieces and net weight: the pieces limits, the tare, the net weight against its limits or the
// standard weight, and the raw-material balance.
#include "Cycle.h"
#include "CycleSql.h"
#include "CycleSteps.h"
#include "module/AppError.h"

using namespace CycleSql;

// Checks a box's pieces and weight and turns its gross weight into the weight to be recorded. The
// tare has to be worked out before the net weight, which subtracts p_tara from Peso_Gravar in
// place and so may run only once per box. The checks do not throw on a bad box: they report
// through setError and return. The results stay in m_keep and m_box, where the lot entry's insert
// picks them up. The raw-material balance is the one check here that queries the database.
QString rawMaterialBalanceSql() {
    // Pieces entered (raw-material weighings and carcasses, times the item's factor) less the
    // pieces recorded against them: the item's own boxes, its group's boxes in the order (each
    // brought back to raw material by its item's factor) and its composition family's boxes.
    return QStringLiteral(R"(
SELECT CAST(ROUND(CAST(x.entrada * x.fator - (x.propria + ROUND(CAST(x.grupo * x.fator AS numeric), 2)
                                              + x.composicao) AS numeric), 2) AS double precision)
         AS quantidade_pc_restante
  FROM (
SELECT i.fator_rastreabilidade_desossa AS fator,
       COALESCE((SELECT SUM(le.quantidade) FROM orvex_pcp.lote_entrada le
                  WHERE le.sequencial_produto = p.sequencial_produto
                    AND le.id_tabela_pcp = i.id_tabela_pcp), 0) AS propria,
       COALESCE((SELECT SUM(le.quantidade / CASE WHEN COALESCE(ig.fator_rastreabilidade_desossa, 1) = 0 THEN 1
                                                 ELSE COALESCE(ig.fator_rastreabilidade_desossa, 1) END)
                   FROM orvex_pcp.lote_entrada le
                   JOIN orvex_pcp.item_tabela_pcp ig ON ig.id_item_tabela_pcp = le.id_item_tabela_pcp
                                                    AND ig.sequencial_produto = le.sequencial_produto
                   JOIN orvex_ven.produto pg ON pg.sequencial_produto = le.sequencial_produto
                  WHERE ig.id_tabela_pcp = i.id_tabela_pcp
                    AND pg.id_grupo = p.id_grupo
                    AND pg.codigo_produto <> p.codigo_produto), 0) AS grupo,
       COALESCE((SELECT SUM(le.quantidade) FROM orvex_pcp.lote_entrada le
                   JOIN orvex_ven.produto pc ON pc.sequencial_produto = le.sequencial_produto
                  WHERE le.id_tabela_pcp = i.id_tabela_pcp
                    AND pc.id_grupo IN (SELECT f.id_grupo FROM orvex_pcp.familia_composicao_produto f
                                         WHERE f.sequencial_produto = p.sequencial_produto)
                  GROUP BY le.sequencial_produto
                  ORDER BY 1 DESC LIMIT 1), 0)
       + COALESCE((SELECT SUM(le.quantidade) FROM orvex_pcp.lote_entrada le
                    WHERE le.id_tabela_pcp = i.id_tabela_pcp
                      AND le.sequencial_produto IN (SELECT f.sequencial_produto
                                                      FROM orvex_pcp.familia_composicao_produto f
                                                     WHERE f.id_grupo = p.id_grupo)), 0) AS composicao,
       (SELECT COUNT(*) FROM orvex_pec.pesagem_desossa pd
          JOIN orvex_pcp.ordem_producao op ON op.id_ordem_producao = pd.id_ordem_producao
          JOIN orvex_pcp.linha_producao lo ON lo.id_linha_producao = op.id_linha_producao
         WHERE op.id_tabela_pcp = t.id_tabela_pcp
           AND lo.tipo_processo = 'D'
           AND (EXISTS (SELECT 1 FROM orvex_pcp.grupo_materia_prima g
                         WHERE g.id_grupo = p.id_grupo AND g.sequencial_produto = pd.sequencial_produto)
                OR NOT EXISTS (SELECT 1 FROM orvex_pcp.grupo_materia_prima g
                                WHERE g.sequencial_produto = pd.sequencial_produto)))
       + (SELECT COUNT(*) FROM orvex_pec.carcaca_pesagem cp
            JOIN orvex_pec.registro_abate ra ON ra.id_registro_abate = cp.id_registro_abate
            JOIN orvex_pec.lote_abate la ON la.id_lote_abate = ra.id_lote_abate
            JOIN orvex_pec.ordem_compra_gado oc ON oc.id_ordem_compra_gado = la.id_ordem_compra_gado
            JOIN orvex_ven.ordem_venda ov ON ov.id_ordem_venda = i.id_ordem_venda
            JOIN orvex_pec.destino_abate d ON d.id_destino_abate = ov.id_destino_abate
           WHERE oc.data_abate = t.data_programacao
             AND oc.codigo_empresa = t.codigo_empresa
             AND cp.id_item_tabela_pcp = i.id_item_tabela_pcp
             AND lp.tipo_processo = 'M'
             AND ((d.modelo_rastreabilidade = 'N' AND ra.resultado_classificacao IN ('EX', 'NR'))
                  OR (d.modelo_rastreabilidade IN ('S', 'B') AND ra.resultado_classificacao = 'EX')))
       + (SELECT COUNT(*) FROM orvex_pec.carcaca_pesagem cp
            JOIN orvex_pec.registro_abate ra ON ra.id_registro_abate = cp.id_registro_abate
            JOIN orvex_pec.lote_abate la ON la.id_lote_abate = ra.id_lote_abate
            JOIN orvex_pec.ordem_compra_gado oc ON oc.id_ordem_compra_gado = la.id_ordem_compra_gado
            CROSS JOIN orvex_pec.destino_abate d
           WHERE oc.data_abate = t.data_programacao
             AND oc.codigo_empresa = t.codigo_empresa
             AND cp.id_item_tabela_pcp = i.id_item_tabela_pcp
             AND i.id_ordem_venda IS NULL
             AND lp.tipo_processo = 'M'
             AND d.mercado_interno = 1
             AND d.tipo_destino = 'D') AS entrada
  FROM orvex_pcp.item_tabela_pcp i
  JOIN orvex_ven.produto p ON p.sequencial_produto = i.sequencial_produto
  JOIN orvex_pcp.tabela_pcp t ON t.id_tabela_pcp = i.id_tabela_pcp
  JOIN orvex_pcp.linha_producao lp ON lp.id_linha_producao = t.id_linha_producao
 WHERE i.id_item_tabela_pcp = CAST(:ID_ITEM_TABELA_PCP AS integer)
   AND p.codigo_produto = CAST(:CODIGO_PRODUTO AS varchar(30))) x)");
}

// B16: the bounds themselves pass.
void ProductionCycle::pieceLimits() {
    // Text that is not a number counts as 0 pieces, and so fails wherever the minimum is above 0.
    const double pieceCount = number(m_box.FPecas, 0);
    // With limits of 10 and 12, the counts 10, 11 and 12 pass, 9 gives ERROR_0011 and 13 gives
    // ERROR_0012.
    if (pieceCount < m_keep.peca_minima)
        setError(ErrorCode::ERROR_0011);
    else if (pieceCount > m_keep.peca_maxima)
        setError(ErrorCode::ERROR_0012);
}

// B18: pieces equal to what the raw material still allows pass.
void ProductionCycle::rawMaterialBalance() {
    // Boxes without a product code, and cycles with utilizaControlePC off, skip the balance and
    // its query.
    if (m_box.FCodigoProduto.trimmed().isEmpty() || !m_keep.utilizaControlePC)
        return;
    // The balance is entries times the item's factor, less what was already boxed. With 10 entries
    // and a factor of 4 there are 40 pieces; 12 in own boxes, group boxes worth 2 entries (2 x 4 =
    // 8) and 5 from the composition family leave 40 - 25 = 15.
    const QVariantMap balance = firstRow(rawMaterialBalanceSql(),
                                         {{QStringLiteral("CODIGO_PRODUTO"), m_box.FCodigoProduto.trimmed()},
                                          {QStringLiteral("ID_ITEM_TABELA_PCP"),
                                           m_keep.orderDetails.value(QStringLiteral("id_item_tabela_pcp"))}});
    // With a balance of 15, a box of 15 passes and one of 16 gives ERROR_0017. When the statement
    // finds no row the balance reads as 0, so a box with any pieces is refused.
    if (number(m_box.FPecas, 0) > number(balance.value(QStringLiteral("quantidade_pc_restante"))))
        setError(ErrorCode::ERROR_0017);
}

// Builds p_tara from the packaging and, for one class of product, the weights of carretilha and
// gancheira. The parts are kept in their own fields because the lot entry stores some of them
// separately.
void ProductionCycle::CalculaTara() {
    // Everything is zeroed before the early return, so that a box without order details gets a
    // tare of 0 and not the one of the box before.
    m_keep.p_pesoCarretilha = m_keep.p_pesoGancheira = m_keep.peso_embalagem_externa = m_keep.tara_embalagem =
        m_keep.taraAgregada = 0;
    m_keep.peso_embalagem_agregado = m_keep.p_tara = 0;
    if (!m_keep.orderDetailsRead)
        return;
    // An empty or "0" count leaves piecesRead with the value it had.
    if (!m_box.FPecas.isEmpty() && m_box.FPecas != QLatin1String("0"))
        m_keep.piecesRead = double(LineMessage::integer(m_box.FPecas));
    // The tare's columns come with the item's read, for these same pieces (item_ columns).
    if (!m_keep.orderDetails.contains(QStringLiteral("item_tara_total")))
        throw DatabaseError(QStringLiteral("Tara do produto não encontrada"));
    // Adds the item_ prefix, so t("tara_total") reads item_tara_total. Apart from that column,
    // whose absence throws above, a missing one reads as null and counts as 0.
    const auto t = [this](const char *column) {
        return m_keep.orderDetails.value(QStringLiteral("item_") + QLatin1String(column));
    };
    const bool plastic = number(t("utiliza_embalagem_plastica")) == 1;
    m_keep.peso_embalagem_externa = number(t("peso_embalagem"));
    m_keep.tara_embalagem = number(t("tara_embalagem"));
    double discount = 0;
    if (plastic) {
        m_keep.peso_embalagem_agregado = number(t("peso_embalagem_plastica"));
        m_keep.taraAgregada = m_keep.peso_embalagem_externa;
        // With plastic packaging the tare should hold the plastic's weight in place of the
        // external package's. For a package of 1.2 kg and plastic of 0.3 kg the discount is 0.9,
        // and a tare of 1.5 becomes 0.6. The external weight itself stays in its field unchanged.
        discount = m_keep.peso_embalagem_externa - m_keep.peso_embalagem_agregado;
    }
    const double programmed = number(t("tara_embalagem_prg"));
    // A programmed tare above 0 takes precedence over the item's total. The plastic discount comes
    // off whichever was chosen.
    m_keep.p_tara = (programmed > 0 ? programmed : number(t("tara_total"))) - discount;
    // Only the CCO class adds these weights; for other products both stay at the 0 set above.
    if (text(m_keep.orderDetails.value(QStringLiteral("tipo_classificacao"))) == QLatin1String("CCO")) {
        m_keep.p_pesoCarretilha = number(m_keep.parametros.value(QStringLiteral("tara_carretilha")));
        // The item's own value wins over the company's when it is above 0: with 2.0 for the
        // company and 2.5 for the item, 2.5 is used; with 0 or null for the item, 2.0.
        if (number(m_keep.orderDetails.value(QStringLiteral("tara_carretilha"))) > 0)
            m_keep.p_pesoCarretilha = number(m_keep.orderDetails.value(QStringLiteral("tara_carretilha")));
        // The gancheira follows the same precedence, but counts only when the item's flag is
        // exactly 1.
        if (number(m_keep.orderDetails.value(QStringLiteral("utiliza_gancheira"))) == 1) {
            m_keep.p_pesoGancheira = number(m_keep.parametros.value(QStringLiteral("tara_gancheira")));
            if (number(m_keep.orderDetails.value(QStringLiteral("tara_gancheira"))) > 0)
                m_keep.p_pesoGancheira = number(m_keep.orderDetails.value(QStringLiteral("tara_gancheira")));
        }
    }
    // Added last, after the discount: 0.6 for packaging, 2.5 for carretilha and 1.0 for gancheira
    // give a tare of 4.1 kg.
    m_keep.p_tara = m_keep.p_tara + m_keep.p_pesoCarretilha + m_keep.p_pesoGancheira;
}

// B17
void ProductionCycle::netWeight() {
    // Overwrites the gross weight, so p_tara must already belong to this box. 24.35 kg with a tare
    // of 4.1 leaves 20.25.
    m_keep.Peso_Gravar = m_keep.Peso_Gravar - m_keep.p_tara;
    // Both conditions are needed: an item that permits a standard weight but has a type other than
    // 'V' goes on to the ordinary limits below.
    if (number(m_keep.orderDetails.value(QStringLiteral("permite_peso_padrao"))) == 1 &&
        text(m_keep.orderDetails.value(QStringLiteral("tipo_peso_padrao"))) == QLatin1String("V")) {
        // Saved before Peso_Gravar can be replaced by the standard, as this is then the only place
        // that still has the measured net weight.
        m_box.vPesoPadraoReal = m_keep.Peso_Gravar;
        const double standard = number(m_keep.orderDetails.value(QStringLiteral("peso_liquido")));
        // The two tolerances are separate and may differ. A standard of 20 with 0.2 below and 0.3
        // above accepts 19.8 to 20.3: a box of 20.25 is recorded as 20, while one of 20.31 gives
        // ERROR_0015 and keeps its measured weight.
        const double minimum =
            standard - number(m_keep.orderDetails.value(QStringLiteral("variacao_peso_padrao_minimo")));
        const double maximum =
            standard + number(m_keep.orderDetails.value(QStringLiteral("variacao_peso_padrao_maximo")));
        // Compared at gram precision: the subtraction of the tare must not move a box on a bound.
        if (grams(m_keep.Peso_Gravar) < grams(minimum) || grams(m_keep.Peso_Gravar) > grams(maximum))
            setError(ErrorCode::ERROR_0015);
        else
            m_keep.Peso_Gravar = standard;
        // Boxes judged by the standard weight do not go through peso_minimo and peso_maximo as
        // well.
        return;
    }
    // Both sides are rounded to the gram and the limits themselves pass. A difference that comes
    // out as 9.9999999 against a minimum of 10 rounds to 10.000 and is accepted; 9.999 gives
    // ERROR_0008.
    if (grams(m_keep.Peso_Gravar) < grams(m_keep.peso_minimo))
        setError(ErrorCode::ERROR_0008);
    else if (grams(m_keep.Peso_Gravar) > grams(m_keep.peso_maximo))
        setError(ErrorCode::ERROR_0009);
}
