// Order and process resolution: the line's origin and warehouse, the production order, its item
// and their details, and the box's dates.
#include "Cycle.h"
#include "CycleSql.h"
#include "CycleSteps.h"
#include "labels/LabelRunKnown.h"
#include "labels/U_EtiquetaZPL.h"
#include "module/AppError.h"
#include "module/DbQuery.h"
#include "module/U_ORVEX.h"

#include <QHash>

using namespace CycleSql;

namespace {

// Rule on the order's production-control state, shared by the order searches.
const char *const kProductionControl = R"(
   (COALESCE(p.utiliza_controle_producao, 0) = 0
    OR (p.utiliza_controle_producao = 1
        AND pkg_historico_horas_tabela_pcp_situacao_tabela_pcp(t.id_tabela_pcp) = 'Iniciada'
        AND pkg_historico_horas_tabela_pcp_situacao_historico(t.id_tabela_pcp) %1)))";

// Builds two sets: conjunto 0 holds the order named in the company's parameters, conjunto 1 the
// line's orders scheduled for :data, and the sort keeps the first set ahead. A product of '0' or a
// process of 0 switches that filter off. An order appears once per matching active item, which is
// harmless because the callers test it with IN. Under production control the first set demands
// state 'S', while the shared rule, filled in here for the second, also accepts 'A'.
QString defaultOrders() {
    return QStringLiteral(R"(
SELECT t.id_tabela_pcp, CASE WHEN t.data_programacao IS NULL THEN 1 ELSE 0 END AS generica,
       0 AS conjunto, 0 AS prioridade, 0 AS prioridade_producao
  FROM orvex_pcp.parametros p
  JOIN orvex_pcp.tabela_pcp t ON t.id_tabela_pcp = p.id_tabela_pcp
  JOIN orvex_pcp.item_tabela_pcp i ON i.id_tabela_pcp = t.id_tabela_pcp
  JOIN orvex_ven.produto pr ON pr.sequencial_produto = i.sequencial_produto
 WHERE p.codigo_empresa = CAST(:codigo_empresa AS integer)
   AND t.id_linha_producao = CAST(:id_linha_producao AS integer)
   AND t.situacao = 'A' AND i.situacao = 'A'
   AND (pr.codigo_produto = CAST(:codigo_produto AS varchar(30)) OR CAST(:codigo_produto AS varchar(30)) = '0')
   AND (CAST(:id_processo AS integer) = 0 OR COALESCE(i.id_processo, 0) = CAST(:id_processo AS integer))
   AND (p.utiliza_controle_producao = 0
        OR (p.utiliza_controle_producao = 1
            AND pkg_historico_horas_tabela_pcp_situacao_tabela_pcp(t.id_tabela_pcp) = 'Iniciada'
            AND pkg_historico_horas_tabela_pcp_situacao_historico(t.id_tabela_pcp) = 'S'))
UNION ALL
SELECT t.id_tabela_pcp, CASE WHEN t.data_programacao IS NULL THEN 1 ELSE 0 END AS generica,
       1 AS conjunto, t.prioridade, i.prioridade_producao
  FROM orvex_pcp.tabela_pcp t
  JOIN orvex_pcp.item_tabela_pcp i ON i.id_tabela_pcp = t.id_tabela_pcp
  JOIN orvex_ven.produto pr ON pr.sequencial_produto = i.sequencial_produto
  JOIN orvex_pcp.linha_producao l ON l.id_linha_producao = t.id_linha_producao
  LEFT JOIN orvex_pcp.parametros p ON p.codigo_empresa = l.codigo_empresa
 WHERE t.id_linha_producao = CAST(:id_linha_producao AS integer)
   AND t.data_programacao = :data
   AND t.situacao = 'A' AND i.situacao = 'A'
   AND (pr.codigo_produto = CAST(:codigo_produto AS varchar(30)) OR CAST(:codigo_produto AS varchar(30)) = '0')
   AND (CAST(:id_processo AS integer) = 0 OR COALESCE(i.id_processo, 0) = CAST(:id_processo AS integer))
   AND )") +
           QString::fromLatin1(kProductionControl).arg(QStringLiteral("IN ('A', 'S')")) +
           QStringLiteral("\n ORDER BY conjunto, prioridade, prioridade_producao");
}

// Has no date filter, so undated orders and orders of other days compete by priority. The product
// must match exactly, with no '0' wildcard as in defaultOrders, and the shift filter is applied
// here already. An item without a label date counts as today's. The sort keys are selected too,
// because candidateOrdersAndItems sorts this list again to find its first row.
QString ordersByPriority() {
    return QStringLiteral(R"(
SELECT t.id_tabela_pcp, t.prioridade, i.id_item_tabela_pcp,
       CASE WHEN t.data_programacao IS NULL THEN 1 ELSE 0 END AS generica,
       i.prioridade_producao, COALESCE(data_sem_hora(i.data_etiqueta), data_sem_hora(agora())) AS dia_etiqueta
  FROM orvex_pcp.tabela_pcp t
  JOIN orvex_pcp.item_tabela_pcp i ON i.id_tabela_pcp = t.id_tabela_pcp
  JOIN orvex_ven.produto pr ON pr.sequencial_produto = i.sequencial_produto
  JOIN orvex_pcp.linha_producao l ON l.id_linha_producao = t.id_linha_producao
  LEFT JOIN orvex_pcp.parametros p ON p.codigo_empresa = l.codigo_empresa
 WHERE i.situacao = 'A' AND t.situacao = 'A'
   AND pr.codigo_produto = CAST(:codigo_produto_prioridade AS varchar(30))
   AND t.id_linha_producao = CAST(:id_linha_producao AS integer)
   AND (CAST(:id_processo AS integer) = 0 OR COALESCE(i.id_processo, 0) = CAST(:id_processo AS integer))
   AND COALESCE(pkg_linha_producao_visualiza_op_turno(t.id_tabela_pcp, t.id_linha_producao, 'I'), 1) = 1
   AND )") +
           QString::fromLatin1(kProductionControl).arg(QStringLiteral("IN ('A', 'S')")) + QStringLiteral(R"(
 ORDER BY t.prioridade, i.prioridade_producao,
          COALESCE(data_sem_hora(i.data_etiqueta), data_sem_hora(agora())), t.id_tabela_pcp)");
}

// The candidate orders in one read. The list is the company's default orders and the day's orders
// of the line (`padrao`), unless there are none or the line is of type I (:tipo_i = 1); else the
// line's orders by priority (`prioridade`). Rows: (tipo 0) the listed orders visible in the current
// shift, best first; (tipo 1) the items of the product in any of them, ranked, with the product's
// warehouse; (tipo 2) the generica of the list's first row, when it has one.
QString candidateOrdersAndItems() {
    // The choice of list is made before the shift filter: if padrao has rows but none is visible
    // in the current shift, the priority list is not tried, no tipo 0 row comes back and the box
    // gets no order. The item rows of padrao skip the shift filter, so the top item may belong to
    // an order that is not visible. The last ORDER BY goes by position (tipo, then ordem1 to
    // ordem3), so adding or moving a column means renumbering it.
    return QStringLiteral("WITH padrao AS (") + defaultOrders() + QStringLiteral("),\nprioridade AS (") +
           ordersByPriority() + QStringLiteral(R"(),
escolha AS (SELECT CASE WHEN CAST(:tipo_i AS integer) = 0 AND EXISTS (SELECT 1 FROM padrao) THEN 1 ELSE 0 END
                   AS padrao),
candidatas AS (SELECT c.id_tabela_pcp FROM padrao c WHERE (SELECT e.padrao FROM escolha e) = 1
               UNION ALL
               SELECT c.id_tabela_pcp FROM prioridade c WHERE (SELECT e.padrao FROM escolha e) = 0)
SELECT 0 AS tipo, t.id_tabela_pcp, t.operacao, NULL AS id_item_tabela_pcp, NULL AS codigo_almoxarifado,
       t.prioridade AS ordem1, 0 AS ordem2, t.id_tabela_pcp AS ordem3,
       CAST(NULL AS integer) AS generica
  FROM orvex_pcp.tabela_pcp t
 WHERE t.id_tabela_pcp IN (SELECT c.id_tabela_pcp FROM candidatas c)
   AND COALESCE(pkg_linha_producao_visualiza_op_turno(t.id_tabela_pcp, t.id_linha_producao, 'I'), 1) = 1
UNION ALL
SELECT 1, it.id_tabela_pcp, NULL, it.id_item_tabela_pcp, m.codigo_almoxarifado,
       t.prioridade, it.prioridade_producao, it.id_item_tabela_pcp, CAST(NULL AS integer)
  FROM orvex_pcp.tabela_pcp t
  JOIN orvex_pcp.item_tabela_pcp it ON it.id_tabela_pcp = t.id_tabela_pcp
  JOIN orvex_ven.produto pr ON pr.sequencial_produto = it.sequencial_produto
  LEFT JOIN orvex_mat.material m ON m.codigo_material = pr.codigo_material
 WHERE t.id_tabela_pcp IN (SELECT c.id_tabela_pcp FROM candidatas c)
   AND it.situacao <> 'C'
   AND pr.codigo_produto = CAST(:produto_item AS varchar(30))
UNION ALL
SELECT 2, NULL, NULL, NULL, NULL, 0, 0, 0, f.generica
  FROM (SELECT c.generica FROM padrao c WHERE (SELECT e.padrao FROM escolha e) = 1
         ORDER BY c.conjunto, c.prioridade, c.prioridade_producao LIMIT 1) f
UNION ALL
SELECT 2, NULL, NULL, NULL, NULL, 0, 0, 0, f.generica
  FROM (SELECT c.generica FROM prioridade c WHERE (SELECT e.padrao FROM escolha e) = 0
         ORDER BY c.prioridade, c.prioridade_producao, c.dia_etiqueta, c.id_tabela_pcp LIMIT 1) f
 ORDER BY 1, 6, 7, 8)");
}

// The order's details of the product, with the label's layouts.
const char *const kOrderDetails = R"(
SELECT DISTINCT p.sequencial_produto, p.codigo_produto, p.permite_peso_padrao, p.tipo_peso_padrao,
       COALESCE(p.peso_liquido, 0) AS peso_liquido, COALESCE(p.peso_bruto, 0) AS peso_bruto,
       p.variacao_peso_padrao_minimo, p.variacao_peso_padrao_maximo, p.tipo_classificacao,
       p.utiliza_gancheira, p.tara_gancheira, p.tara_carretilha, l.origem,
       op.id_tabela_pcp, op.id_item_tabela_pcp, COALESCE(op.ov_ordem, op.ov_item) AS id_ordem_venda,
       op.operacao, op.data_producao, op.data_abate, op.data_etiqueta,
       COALESCE(op.qtd_minima_pecas, 0) AS qtd_minima_pecas,
       COALESCE(op.qtd_maxima_pecas, 0) AS qtd_maxima_pecas,
       COALESCE(op.dias_validade, p.dias_validade) AS dias_validade,
       COALESCE(op.tipo_unidade_medida, 'U') AS tipo_unidade_medida,
       COALESCE(op.limite_minimo_peso, 0) AS limite_minimo_peso,
       COALESCE(op.limite_maximo_peso, 0) AS limite_maximo_peso,
       op.id_parametro_lote, op.numero_lote, op.operacao_lote,
       COALESCE(op.id_idioma, le.id_idioma) AS id_idioma,
       CASE WHEN COALESCE(p.calcula_validade_sobre, 'E') = 'E'
            THEN soma_dias(op.data_etiqueta, COALESCE(op.dias_validade, p.dias_validade))
            ELSE soma_dias(op.data_abate, COALESCE(op.dias_validade, p.dias_validade)) END AS data_validade,
       op.dias_congelamento, op.sexo,
       CASE WHEN EXISTS (SELECT 1 FROM orvex_pcp.item_tabela_pcp li
                          WHERE li.sequencial_produto = p.sequencial_produto
                            AND li.id_tabela_pcp = op.id_tabela_pcp) THEN 1 ELSE 0 END AS layout_item_existe,
       (SELECT li.id_layout_exp FROM orvex_pcp.item_tabela_pcp li
         WHERE li.sequencial_produto = p.sequencial_produto AND li.id_tabela_pcp = op.id_tabela_pcp
         ORDER BY li.id_item_tabela_pcp LIMIT 1) AS layout_item,
       (SELECT li.id_layout_exp_reprocesso FROM orvex_pcp.item_tabela_pcp li
         WHERE li.sequencial_produto = p.sequencial_produto AND li.id_tabela_pcp = op.id_tabela_pcp
         ORDER BY li.id_item_tabela_pcp LIMIT 1) AS layout_item_reprocesso,
       le.id_layout_exp AS layout_produto, le.ativo AS layout_produto_ativo
  FROM orvex_ven.produto p
  JOIN orvex_ven.linha l ON l.sequencial_linha = p.sequencial_linha
  JOIN orvex_mat.material m ON m.codigo_material = p.codigo_material
  LEFT JOIN orvex_ven.layout_exp le ON le.id_layout_exp = m.id_layout_exp
  LEFT JOIN (SELECT i.sequencial_produto, i.id_tabela_pcp, i.id_item_tabela_pcp, t.id_ordem_venda AS ov_ordem,
                    i.id_ordem_venda AS ov_item, t.operacao, t.origem, i.data_producao, i.data_abate,
                    i.data_etiqueta, i.qtd_minima_pecas, i.qtd_maxima_pecas, i.dias_validade,
                    i.tipo_unidade_medida, i.limite_minimo_peso, i.limite_maximo_peso, i.id_parametro_lote,
                    pl.numero_lote, pl.operacao AS operacao_lote, i.id_idioma, i.dias_congelamento, i.sexo
               FROM orvex_pcp.item_tabela_pcp i
               JOIN orvex_pcp.tabela_pcp t ON t.id_tabela_pcp = i.id_tabela_pcp
               LEFT JOIN orvex_pcp.parametro_lote pl ON pl.id_parametro_lote = i.id_parametro_lote
              WHERE t.id_tabela_pcp = CAST(:ordem_producao AS integer)
                AND i.id_item_tabela_pcp = CAST(:id_item_tabela_pcp AS integer)) op
         ON op.sequencial_produto = p.sequencial_produto
 WHERE p.codigo_produto = CAST(:codigo_produto AS varchar(30))
   AND COALESCE(op.origem, l.origem) = CAST(:origem AS varchar(10)))";

// The order's details with what the box's label run would read again: the header of the layout
// BuscaLayout picks (lh_ columns; :layout_re and :layout_reprocesso say which) and the station's
// printer resolution (:estacao).
QString orderDetailsWithLabel() {
    // Wraps the details as d so that the layout choice can use their computed columns. Outside RE,
    // an order item of the product decides the layout even when its own layout is Null; there is
    // no fall back to the product's layout then. Otherwise the product's layout counts while it is
    // active. The join is a LEFT JOIN, so a box with no layout keeps its details row and gets Null
    // lh_ columns.
    return QStringLiteral("SELECT d.*, ") + layoutHeaderColumns(QStringLiteral("lh"), QStringLiteral("lh_")) +
           QStringLiteral(", ") + printerResolutionColumn(QStringLiteral("estacao")) +
           QStringLiteral(" AS resolucao_impressora\n  FROM (") + QString::fromLatin1(kOrderDetails) +
           QStringLiteral(R"() d
  LEFT JOIN orvex_ven.layout_exp lh
    ON lh.id_layout_exp = CASE WHEN CAST(:layout_re AS integer) = 0 AND d.layout_item_existe = 1
                               THEN CASE WHEN CAST(:layout_reprocesso AS integer) = 1 THEN d.layout_item_reprocesso
                                         ELSE d.layout_item END
                               WHEN COALESCE(d.layout_produto_ativo, 0) <> 0 THEN d.layout_produto END)");
}

// What the order's item holds in the read after the details: its state (another station may
// conclude it meanwhile), its process, the tare for :p_qtd_pc pieces and the piece control of the
// destination of sale order :ov (none: the first home-market destination). One row, with the
// item's columns Null when it is not the product's. The destination of the order's item of the
// product (:op, :sp) comes with it for the separation lot (dst_ columns).
const char *const kItemTareAndPieces = R"(
       i.situacao, i.id_processo,
       COALESCE(emb.utiliza_embalagem_plastica, 0) AS utiliza_embalagem_plastica,
       COALESCE(emb.peso_embalagem_plastica, 0) AS peso_embalagem_plastica,
       COALESCE(CASE WHEN COALESCE(i.tara_ordem_producao, 0) <> 0 THEN i.tara_ordem_producao ELSE emb.peso END, 0)
         AS peso_embalagem,
       COALESCE(i.tara_embalagem, 0) + COALESCE(i.tara_ordem_producao, 0) AS tara_embalagem_prg,
       CASE WHEN i.tara_embalagem IS NOT NULL THEN i.tara_embalagem
            ELSE peso_bruto_produto(p.sequencial_produto, 0, CAST(:p_qtd_pc AS double precision), 1,
                                    COALESCE(i.tara_ordem_producao, 0))
                 - COALESCE(CASE WHEN COALESCE(i.tara_ordem_producao, 0) <> 0 THEN i.tara_ordem_producao
                                 ELSE emb.peso END, 0) END AS tara_embalagem,
       peso_bruto_produto(p.sequencial_produto, 0, CAST(:p_qtd_pc AS double precision), 1, 0) AS tara_total,
       CASE WHEN CAST(:ov AS integer) IS NULL
            THEN (SELECT d.utiliza_controle_peca FROM orvex_pec.destino_abate d
                   WHERE d.mercado_interno = 1 AND d.tipo_destino = 'D' ORDER BY d.id_destino_abate LIMIT 1)
            ELSE (SELECT d.utiliza_controle_peca FROM orvex_ven.ordem_venda ov
                    JOIN orvex_pec.destino_abate d ON d.id_destino_abate = ov.id_destino_abate
                   WHERE ov.id_ordem_venda = CAST(:ov AS integer)) END AS utiliza_controle_peca
  FROM orvex_ven.produto p
  LEFT JOIN orvex_ven.embalagem emb ON emb.id_embalagem = p.id_embalagem
  LEFT JOIN orvex_pcp.item_tabela_pcp i ON i.sequencial_produto = p.sequencial_produto
                                       AND i.id_item_tabela_pcp = CAST(:id_item_tabela_pcp AS integer))";

// The order of the pieces matters: kItemTareAndPieces holds the rest of the select list and also
// the FROM, so the destination columns go before it and the destination join after it. In its
// tare, a tara_embalagem on the item wins. Without one, the package weight is taken off the
// computed gross weight, and a non-zero tara_ordem_producao replaces emb.peso as that weight: a
// gross of 1.5 with a tara_ordem_producao of 0.4 gives 1.1.
QString itemTareAndPieces() {
    return QStringLiteral(R"(
SELECT )") +
           SeparationLotStep::destinationColumns(QStringLiteral("dst"), QStringLiteral("dst_")) +
           QStringLiteral(",") + QString::fromLatin1(kItemTareAndPieces) +
           SeparationLotStep::destinationJoin(QStringLiteral("dst")) + QStringLiteral(R"(
 WHERE p.codigo_produto = CAST(:codigo_produto AS varchar(30)))");
}

} // namespace

// B12: the origin by the line's process type; another type keeps the origin the previous box left.
void ProductionCycle::origin() {
    // Operacao drives the later branches: RE skips the order search, and both the lot and the
    // validity depend on it. It has to be set before resolveOrder() runs.
    m_keep.Operacao = text(m_keep.linha.value(QStringLiteral("tipo_processo")));
    // v_origem keeps the raw process type, whereas Origem gets the mapped value and may still be
    // the previous box's. The two can therefore differ within one box.
    m_keep.v_origem = m_keep.Operacao;
    // D is the one type whose origin has another letter, P; the other four map to themselves. RE
    // has no entry, so it leaves Origem alone.
    static const QHash<QString, QString> origins{{QStringLiteral("D"), QStringLiteral("P")},
                                                 {QStringLiteral("E"), QStringLiteral("E")},
                                                 {QStringLiteral("M"), QStringLiteral("M")},
                                                 {QStringLiteral("I"), QStringLiteral("I")},
                                                 {QStringLiteral("T"), QStringLiteral("T")}};
    // Without this test, value() would return an empty string for an unlisted type and wipe the
    // origin that is meant to carry over.
    if (origins.contains(m_keep.Operacao))
        m_keep.Origem = origins.value(m_keep.Operacao);
}

// B13: the process's warehouse, else the line's, else the one of the order row the previous box
// resolved (this box's order is resolved only in B15).
void ProductionCycle::warehouse() {
    // The process's warehouse must be above zero to count, but the line's is tested for Null
    // alone, so a 0 set on the line is taken as it is. The last choice depends on running before
    // BuscaOrdemProducao, which clears m_keep.ordem; it yields an invalid value when the previous
    // box's order got no item.
    if (number(m_snap.processWarehouse) > 0)
        m_keep.codigo_almoxarifado = m_snap.processWarehouse;
    else if (!isNull(m_keep.linha.value(QStringLiteral("codigo_almoxarifado_producao"))))
        m_keep.codigo_almoxarifado = m_keep.linha.value(QStringLiteral("codigo_almoxarifado_producao"));
    else
        m_keep.codigo_almoxarifado = m_keep.ordem.value(QStringLiteral("codigo_almoxarifado"));
}

// B14: read once per thread.
void ProductionCycle::yieldSetting() {
    // An empty string counts as not read yet, so a setting that comes back empty is asked for
    // again on the next box.
    if (isNull(m_keep.utiliza_rendimento) || m_keep.utiliza_rendimento.toString().isEmpty()) {
        m_keep.utiliza_rendimento = BuscaConfiguracao(QStringLiteral("utiliza_rendimento"));
        // A missing setting is stored as 0, which is neither Null nor empty; otherwise the test
        // above would send the query again for each box.
        if (isNull(m_keep.utiliza_rendimento))
            m_keep.utiliza_rendimento = 0;
    }
}

// B15
void ProductionCycle::resolveOrder() {
    // Needs origin() to have run, since the search and the details use Operacao and Origem. With
    // an empty or "0" product code the call returns at once and the order and details in m_keep
    // stay those of an earlier box.
    BuscaDadosProduto(m_box.FCodigoProduto);
}

// Gives the box a single instant, so that its production day and its default slaughter date cannot
// fall on different sides of midnight.
QDateTime ProductionCycle::boxNow() {
    // BuscaOrdemProducao normally fills this from the parameters' agora; the server is asked here
    // just when no valid time has been set.
    if (!m_box.now.isValid())
        m_box.now = DataHoraServidor();
    return m_box.now;
}

// The working day may start after midnight: with a start of 05:00, a box at 02:30 on 10 May
// belongs to 9 May, and one at 05:00 to 10 May. It reads m_keep.parametros, which must already be
// those of this box.
QDate ProductionCycle::productionDay() {
    const QString dayStart = text(m_keep.parametros.value(QStringLiteral("hora_inicio_dia")));
    const QString now = text(m_keep.parametros.value(QStringLiteral("hora_transacao")));
    const QDate today = boxNow().date();
    // The times are compared as text, which gives the right order as long as both have the same
    // zero-padded form ("05:00", not "5:00"). With no start time set, the calendar date stands.
    if (!dayStart.isEmpty() && now < dayStart)
        return today.addDays(-1);
    return today;
}

// Sets m_keep.parametros, m_keep.generica and m_keep.ordem for the box. Under RE it returns before
// touching any of them, so BuscaDadosProduto goes on with the order already held. When no order is
// found, ordem is left with id 0 and ERROR_0006 is set.
void ProductionCycle::BuscaOrdemProducao(const QString &code) {
    if (m_keep.Operacao == QLatin1String("RE"))
        return;
    // Read with the pre-label (B7), for the pre-label's company (m_box.vEmpresa).
    m_keep.parametros = companyParameters(m_box.preLabel);
    // The box's time comes with the parameters: the same instant as their hora_transacao.
    if (!m_box.now.isValid() && !isNull(m_keep.parametros.value(QStringLiteral("agora"))))
        m_box.now = m_keep.parametros.value(QStringLiteral("agora")).toDateTime();
    // "0" is the wildcard of defaultOrders. It does not widen the priority search or the item
    // rows, which are bound to the box's own code below.
    const QString product = (m_box.FCodigoProduto.isEmpty() || code.isEmpty()) ? QStringLiteral("0") : code;
    // A process of 0 turns the process filter off. With any other value, items that have no
    // process are left out, because the SQL counts them as process 0.
    const double processId = number(m_snap.idProcesso);

    // The candidate orders (candidateOrdersAndItems): the company's default orders and the day's
    // orders of the line, unless there are none or the line is of type I; else the line's orders
    // by priority. The first row of the list chosen gives generica; none keeps the last box's.
    const bool typeI = text(m_keep.linha.value(QStringLiteral("tipo_processo"))) == QLatin1String("I");
    // Built after the parameters and the box's time are in place, because productionDay() reads
    // both. The company here is the selected line's and picks the default order, while the
    // parameters above belong to the pre-label's company.
    const Binds binds{{QStringLiteral("codigo_empresa"), m_snap.selectedLineCompany},
                      {QStringLiteral("codigo_produto"), product},
                      {QStringLiteral("data"), productionDay()},
                      {QStringLiteral("id_linha_producao"), m_keep.vLinhaProducao},
                      {QStringLiteral("id_processo"), processId},
                      {QStringLiteral("codigo_produto_prioridade"), m_box.FCodigoProduto.trimmed()},
                      {QStringLiteral("tipo_i"), typeI ? 1 : 0},
                      {QStringLiteral("produto_item"), m_box.FCodigoProduto}};

    // Drops the previous box's order together with its warehouse, so warehouse() must have taken
    // what it needs by now. An id of 0 stands for "no order" and is what the checks below and in
    // BuscaDadosProduto look for.
    m_keep.ordem.clear();
    m_keep.ordem.insert(QStringLiteral("id_tabela_pcp"), 0);
    QVariantMap order;
    QList<QVariantMap> items;
    {
        // The text is the same for each box and just the bound values change, so it is put
        // together once.
        static const QString sql = candidateOrdersAndItems();
        DbQuery q;
        q.prepare(sql);
        for (const auto &b : binds)
            q.bind(b.first, b.second);
        q.exec();
        // The query sorts by tipo first, so order rows arrive before item rows and the generica
        // row comes last.
        while (q.next()) {
            const QVariant id = q.value(QStringLiteral("id_tabela_pcp"));
            const double tipo = number(q.value(QStringLiteral("tipo")));
            // This row follows the sort of the list itself, while the tipo 0 rows are sorted by
            // order priority alone, so generica can come from another order than the one picked
            // below.
            if (tipo == 2) {
                m_keep.generica = number(q.value(QStringLiteral("generica")));
                continue;
            }
            if (tipo == 0) {
                // The first visible order wins, which is the one with the lowest prioridade and,
                // on a tie, the lowest id. Later ones are skipped.
                if (order.isEmpty())
                    order = QVariantMap{{QStringLiteral("id_tabela_pcp"), id},
                                        {QStringLiteral("operacao"), q.value(QStringLiteral("operacao"))}};
                continue;
            }
            // The list keeps the SQL's ranking (order priority, item priority, item id), which the
            // choice below relies on.
            items << QVariantMap{
                {QStringLiteral("id_tabela_pcp"), id},
                {QStringLiteral("id_item_tabela_pcp"), q.value(QStringLiteral("id_item_tabela_pcp"))},
                {QStringLiteral("codigo_almoxarifado"), q.value(QStringLiteral("codigo_almoxarifado"))}};
        }
    }
    if (!order.isEmpty()) {
        m_keep.ordem = order;
        // The line lets the operator pick among orders: any item of the first order; else only
        // the top-ranked item of all candidates, when it belongs to that order.
        const bool operatorPicks = number(m_keep.linha.value(QStringLiteral("permite_selecionar_op"))) == 1;
        // Say the order is 7 and the ranked items belong to orders 12 and 7, because 12 ranks
        // higher but is not visible in this shift. If the operator may pick, the loop passes over
        // the first and takes the item of 7. If not, it stops after the first, and the order stays
        // without an item and without a warehouse.
        bool firstItem = true;
        for (const QVariantMap &candidate : items) {
            const bool ofOrder = number(candidate.value(QStringLiteral("id_tabela_pcp"))) ==
                                 number(order.value(QStringLiteral("id_tabela_pcp")));
            if (ofOrder && (operatorPicks || firstItem)) {
                m_keep.ordem.insert(QStringLiteral("id_item_tabela_pcp"),
                                    candidate.value(QStringLiteral("id_item_tabela_pcp")));
                m_keep.ordem.insert(QStringLiteral("codigo_almoxarifado"),
                                    candidate.value(QStringLiteral("codigo_almoxarifado")));
                break;
            }
            firstItem = false;
            if (!operatorPicks)
                break;
        }
    }
    // Also reached when rows for items came back but no order was visible: the items alone do not
    // make an order.
    if (number(m_keep.ordem.value(QStringLiteral("id_tabela_pcp"))) == 0)
        setError(ErrorCode::ERROR_0006);
}

// Runs the whole resolution for a product: order, details with label data, item state and tare,
// then lot, limits, dates, tare and piece control. Each step reads what the one before left in
// m_keep or m_box, so the order must hold. An error return skips the remaining steps, and the
// fields they would set keep their earlier values.
void ProductionCycle::BuscaDadosProduto(const QString &code) {
    if (code.isEmpty() || code == QLatin1String("0"))
        return;
    BuscaOrdemProducao(code);
    // Cleared before the first error return, so that a box without an order cannot go on with the
    // previous box's details. The flag tells "not read" apart from "read and nothing found", since
    // the map is empty in both cases.
    m_keep.orderDetails.clear();
    m_keep.orderDetailsRead = false;
    // Repeats the check of BuscaOrdemProducao because under RE that method returns early, and the
    // order held may be missing or have id 0.
    if (number(m_keep.ordem.value(QStringLiteral("id_tabela_pcp"))) == 0) {
        setError(ErrorCode::ERROR_0006);
        return;
    }
    // The id goes through qint64 because QString::number on a double keeps six significant digits:
    // 1234567 would become "1.23457e+06", and toLongLong() below would turn that into 0.
    m_box.numero_op = QString::number(qint64(number(m_keep.ordem.value(QStringLiteral("id_tabela_pcp")))));
    static const QString detailsSql = orderDetailsWithLabel();
    // The row must match Origem: the order's origin is compared, or that of the product's own line
    // when the order gives none. An order without an item does not join, so in that case the
    // product's line decides and the order columns come back Null.
    m_keep.orderDetails =
        firstRow(detailsSql, {{QStringLiteral("ordem_producao"), m_box.numero_op.toLongLong()},
                              {QStringLiteral("id_item_tabela_pcp"),
                               qint64(number(m_keep.ordem.value(QStringLiteral("id_item_tabela_pcp"))))},
                              {QStringLiteral("codigo_produto"), code},
                              {QStringLiteral("origem"), m_keep.Origem},
                              {QStringLiteral("layout_re"), m_keep.Operacao == QLatin1String("RE") ? 1 : 0},
                              {QStringLiteral("layout_reprocesso"), reprocessingLayout() ? 1 : 0},
                              {QStringLiteral("estacao"), NomeEstacao()}});
    // Set before the check for an empty result, so that a search that found nothing still counts
    // as read.
    m_keep.orderDetailsRead = true;
    // An order whose origin is not the line's (or a line whose process type gives no origin)
    // has no details for this product: the box cannot be produced, and the station goes on.
    if (m_keep.orderDetails.isEmpty()) {
        setError(ErrorCode::ERROR_0006);
        return;
    }

    // The item's state in a read of its own after the details; the tare and the piece control
    // come with it. The tare counts this box's pieces, else the last box's that sent them.
    const QVariant tarePieces = !m_box.FPecas.isEmpty() && m_box.FPecas != QLatin1String("0")
                                    ? QVariant(double(LineMessage::integer(m_box.FPecas)))
                                    : m_keep.piecesRead;
    static const QString itemSql = itemTareAndPieces();
    // Its values come from the details, so it has to follow the check for an empty result. The
    // sale order is bound as it came, not through number(), because the SQL tests it with IS NULL
    // to choose the first home-market destination.
    const QVariantMap item = firstRow(
        itemSql,
        {{QStringLiteral("id_item_tabela_pcp"),
          qint32(number(m_keep.orderDetails.value(QStringLiteral("id_item_tabela_pcp"))))},
         {QStringLiteral("codigo_produto"), m_keep.orderDetails.value(QStringLiteral("codigo_produto"))},
         {QStringLiteral("p_qtd_pc"), tarePieces},
         {QStringLiteral("ov"), m_keep.orderDetails.value(QStringLiteral("id_ordem_venda"))},
         {QStringLiteral("op"), qint64(number(m_keep.orderDetails.value(QStringLiteral("id_tabela_pcp"))))},
         {QStringLiteral("sp"),
          qint64(number(m_keep.orderDetails.value(QStringLiteral("sequencial_produto"))))}});
    // Kept beside the details, as item_ columns, for the tare and the piece control; the
    // destination for the separation lot.
    if (!item.isEmpty())
        m_box.destination = SeparationLotStep::destinationOf(item, QStringLiteral("dst_"));
    // pieceControl() reads item_utiliza_controle_peca from these copies, so they must be in place
    // before it is called. The dst_ columns stay out because m_box.destination already carries
    // them.
    for (auto it = item.cbegin(); it != item.cend(); ++it)
        if (!it.key().startsWith(QLatin1String("dst_")))
            m_keep.orderDetails.insert(QStringLiteral("item_") + it.key(), it.value());
    // The search leaves out items in state C, so after a search this catches one that changed
    // between the two reads. Under RE there was no search, and this is the check that stops such
    // an item.
    if (text(item.value(QStringLiteral("situacao"))) == QLatin1String("C")) {
        setError(ErrorCode::ERROR_0016);
        return;
    }
    m_box.vIdProcesso = number(item.value(QStringLiteral("id_processo")));
    m_keep.idioma_padrao = number(m_keep.orderDetails.value(QStringLiteral("id_idioma")));
    m_box.FSequencialProduto = text(m_keep.orderDetails.value(QStringLiteral("sequencial_produto")));

    if (!m_keep.orderDetails.isEmpty()) {
        // When any of the three conditions fails, the lot fields are not cleared and keep what
        // they held.
        if (m_keep.Operacao != QLatin1String("RE") && m_keep.v_origem != QLatin1String("T") &&
            !isNull(m_keep.orderDetails.value(QStringLiteral("id_parametro_lote")))) {
            m_keep.parametro_lote = number(m_keep.orderDetails.value(QStringLiteral("id_parametro_lote")));
            m_keep.operacao_lote = text(m_keep.orderDetails.value(QStringLiteral("operacao_lote")));
            m_keep.numero_lote = text(m_keep.orderDetails.value(QStringLiteral("numero_lote")));
        }
        const double grossWeight = number(m_keep.orderDetails.value(QStringLiteral("peso_bruto")));
        const double maxLimit = number(m_keep.orderDetails.value(QStringLiteral("limite_maximo_peso")));
        const double minLimit = number(m_keep.orderDetails.value(QStringLiteral("limite_minimo_peso")));
        // Each limit falls back by itself to a share of the gross weight. With a gross weight of
        // 20 and no limits, the range is 14 to 34; with a maximum of 25 and no minimum, it is 14
        // to 25.
        m_keep.peso_maximo = maxLimit > 0 ? maxLimit : grossWeight * 1.7;
        m_keep.peso_minimo = minLimit > 0 ? minLimit : grossWeight * 0.7;
        // The SQL turns missing piece limits into 0, so 0 here can mean that the item sets none.
        m_keep.peca_minima = number(m_keep.orderDetails.value(QStringLiteral("qtd_minima_pecas")));
        m_keep.peca_maxima = number(m_keep.orderDetails.value(QStringLiteral("qtd_maxima_pecas")));
        // Must come before validity(), which adds its days to the p_data set here.
        CalculaDataProducao();
        validity();
        m_keep.sexo = text(m_keep.orderDetails.value(QStringLiteral("sexo")));
    }
    CalculaTara();
    pieceControl();
}

// Settles the box's production, slaughter and printed dates. In each case a date on the order's
// item wins over the computed one, so the station's clock does not override a planned date.
void ProductionCycle::CalculaDataProducao() {
    m_keep.tipo_movimento = number(m_keep.parametros.value(QStringLiteral("producao")));
    // Starts from midnight of the production day, not from the box's time, and is replaced when
    // the item has a date of its own.
    m_box.data_producao = productionDay().startOfDay();
    if (!isNull(m_keep.orderDetails.value(QStringLiteral("data_producao"))))
        m_box.data_producao = m_keep.orderDetails.value(QStringLiteral("data_producao"));
    // Unlike the production date, this fallback is the full instant of the box, time of day
    // included, and it ignores the start hour of the working day.
    m_box.data_abate = !isNull(m_keep.orderDetails.value(QStringLiteral("data_abate")))
                           ? m_keep.orderDetails.value(QStringLiteral("data_abate"))
                           : QVariant(boxNow());
    // The printed date prefers the label date, then the production date, so it can differ from the
    // data_producao kept for the box.
    if (!isNull(m_keep.orderDetails.value(QStringLiteral("data_etiqueta"))))
        m_keep.data_impressa = m_keep.orderDetails.value(QStringLiteral("data_etiqueta"));
    else if (!isNull(m_keep.orderDetails.value(QStringLiteral("data_producao"))))
        m_keep.data_impressa = m_keep.orderDetails.value(QStringLiteral("data_producao"));
    else
        m_keep.data_impressa = m_box.data_producao;
    // Taken after the item's date has had its chance, so the validity counts from the final
    // production date.
    m_keep.p_data = m_box.data_producao.toDateTime();
}

// Tries four sources in turn. RE and origin T count from the production date: 10 May plus 30 days
// gives 9 June. Other boxes take the date computed in the details' SQL, which starts from the
// label date when calcula_validade_sobre is 'E' or Null and from the slaughter date otherwise.
void ProductionCycle::validity() {
    const QVariant days = m_keep.orderDetails.value(QStringLiteral("dias_validade"));
    if (m_keep.Operacao == QLatin1String("RE") || m_keep.Origem == QLatin1String("T")) {
        m_box.data_Validade = m_keep.p_data.addDays(qint64(number(days)));
    } else if (!isNull(m_keep.orderDetails.value(QStringLiteral("data_validade")))) {
        m_box.data_Validade = m_keep.orderDetails.value(QStringLiteral("data_validade"));
    } else if (number(days) > 0) {
        // Reached when the SQL gave no date; the days are then counted from the production date
        // instead.
        m_box.data_Validade = m_keep.p_data.addDays(qint64(number(days)));
    } else {
        // The days in the details are the item's before the product's, so an item with 0 days and
        // no computed date lands here and the product's own figure is asked for.
        const QVariant d = BuscaValor(QStringLiteral("ORVEX_VEN.PRODUTO"), QStringLiteral("DIAS_VALIDADE"),
                                      QStringLiteral("CODIGO_PRODUTO"), QString(),
                                      m_keep.orderDetails.value(QStringLiteral("codigo_produto")));
        // A Null figure leaves the box with no validity date, while a figure of 0 makes it expire
        // on the production date.
        m_box.data_Validade = isNull(d) ? QVariant() : QVariant(m_keep.p_data.addDays(qint64(number(d))));
    }
}

// All three conditions must hold, and a non-zero desativar_controle_pc_produz on the line switches
// the control off whatever the destination says. The flag is assigned on each call, so nothing
// carries over from the previous box.
void ProductionCycle::pieceControl() {
    // Read with the item: the destination of the order's sale order, or the first home-market
    // destination when it has none; it counts for production orders only.
    m_keep.utilizaControlePC =
        text(m_keep.orderDetails.value(QStringLiteral("operacao"))) == QLatin1String("P") &&
        number(m_keep.orderDetails.value(QStringLiteral("item_utiliza_controle_peca"))) == 1 &&
        number(m_keep.linha.value(QStringLiteral("desativar_controle_pc_produz"))) == 0;
}
