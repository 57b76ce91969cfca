// Order and process resolution: the line's origin and warehouse, the production order, its item
// and their details, and the box's dates.
#include "Cycle.h"
#include "CycleSql.h"
#include "module/AppError.h"
#include "module/DbQuery.h"
#include "module/DbTransaction.h"
#include "module/U_ORVEX.h"

#include <QHash>

using namespace CycleSql;

namespace {

const char *const kCompanyParameters = R"(
SELECT COALESCE(CAST(t.producao AS varchar(20)), '') AS producao, t.reprocessamento, t.reclassificacao,
       hora_minuto(t.hora_inicio_dia) AS hora_inicio_dia, hora_minuto(agora()) AS hora_transacao,
       t.informar_layout_reprocesso, t.tara_carretilha, t.tara_gancheira, p.imprime_empresa
  FROM orvex_pcp.parametros t
  LEFT JOIN orvex_pcp.parametro_numero_etiqueta p ON p.codigo_empresa = t.codigo_empresa
 WHERE t.codigo_empresa = :codigo_empresa)";

// Rule on the order's production-control state, shared by the order searches.
const char *const kProductionControl = R"(
   (COALESCE(p.utiliza_controle_producao, 0) = 0
    OR (p.utiliza_controle_producao = 1
        AND pkg_historico_horas_tabela_pcp_situacao_tabela_pcp(t.id_tabela_pcp) = 'Iniciada'
        AND pkg_historico_horas_tabela_pcp_situacao_historico(t.id_tabela_pcp) %1)))";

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

QString ordersByPriority() {
    return QStringLiteral(R"(
SELECT t.id_tabela_pcp, t.prioridade, i.id_item_tabela_pcp,
       CASE WHEN t.data_programacao IS NULL THEN 1 ELSE 0 END AS generica
  FROM orvex_pcp.tabela_pcp t
  JOIN orvex_pcp.item_tabela_pcp i ON i.id_tabela_pcp = t.id_tabela_pcp
  JOIN orvex_ven.produto pr ON pr.sequencial_produto = i.sequencial_produto
  JOIN orvex_pcp.linha_producao l ON l.id_linha_producao = t.id_linha_producao
  LEFT JOIN orvex_pcp.parametros p ON p.codigo_empresa = l.codigo_empresa
 WHERE i.situacao = 'A' AND t.situacao = 'A'
   AND pr.codigo_produto = CAST(:codigo_produto AS varchar(30))
   AND t.id_linha_producao = CAST(:id_linha_producao AS integer)
   AND (CAST(:id_processo AS integer) = 0 OR COALESCE(i.id_processo, 0) = CAST(:id_processo AS integer))
   AND COALESCE(pkg_linha_producao_visualiza_op_turno(t.id_tabela_pcp, t.id_linha_producao, 'I'), 1) = 1
   AND )") +
           QString::fromLatin1(kProductionControl).arg(QStringLiteral("IN ('A', 'S')")) + QStringLiteral(R"(
 ORDER BY t.prioridade, i.prioridade_producao,
          COALESCE(data_sem_hora(i.data_etiqueta), data_sem_hora(agora())), t.id_tabela_pcp)");
}

// Candidate orders of key list 9 visible in the current shift, best first.
const char *const kCandidateOrders = R"(
SELECT t.id_tabela_pcp, t.operacao
  FROM orvex.clausula_in c
  JOIN orvex_pcp.tabela_pcp t ON t.id_tabela_pcp = c.numero
 WHERE c.chave = 9
   AND COALESCE(pkg_linha_producao_visualiza_op_turno(t.id_tabela_pcp, t.id_linha_producao, 'I'), 1) = 1
 ORDER BY t.prioridade, t.id_tabela_pcp)";

// Items of the product in the candidate orders, ranked; with the product's warehouse.
const char *const kCandidateItems = R"(
SELECT it.id_tabela_pcp, it.id_item_tabela_pcp, it.situacao, m.codigo_almoxarifado
  FROM orvex.clausula_in c
  JOIN orvex_pcp.tabela_pcp t ON t.id_tabela_pcp = c.numero
  JOIN orvex_pcp.item_tabela_pcp it ON it.id_tabela_pcp = t.id_tabela_pcp
  JOIN orvex_ven.produto pr ON pr.sequencial_produto = it.sequencial_produto
  LEFT JOIN orvex_mat.material m ON m.codigo_material = pr.codigo_material
 WHERE c.chave = 9
   AND it.situacao <> 'C'
   AND pr.codigo_produto = CAST(:codigo_produto AS varchar(30))
 ORDER BY t.prioridade, it.prioridade_producao, it.id_item_tabela_pcp)";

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
       op.dias_congelamento, op.sexo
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

} // namespace

// B12: the origin by the line's process type; another type keeps the origin the previous box left.
void ProductionCycle::origin() {
    m_keep.Operacao = text(m_keep.linha.value(QStringLiteral("tipo_processo")));
    m_keep.v_origem = m_keep.Operacao;
    static const QHash<QString, QString> origins{{QStringLiteral("D"), QStringLiteral("P")},
                                                 {QStringLiteral("E"), QStringLiteral("E")},
                                                 {QStringLiteral("M"), QStringLiteral("M")},
                                                 {QStringLiteral("I"), QStringLiteral("I")},
                                                 {QStringLiteral("T"), QStringLiteral("T")}};
    if (origins.contains(m_keep.Operacao))
        m_keep.Origem = origins.value(m_keep.Operacao);
}

// B13: the process's warehouse, else the line's, else the one of the order row the previous box
// resolved (this box's order is resolved only in B15).
void ProductionCycle::warehouse() {
    if (number(m_snap.processWarehouse) > 0)
        m_keep.codigo_almoxarifado = m_snap.processWarehouse;
    else if (!isNull(m_keep.linha.value(QStringLiteral("codigo_almoxarifado_producao"))))
        m_keep.codigo_almoxarifado = m_keep.linha.value(QStringLiteral("codigo_almoxarifado_producao"));
    else
        m_keep.codigo_almoxarifado = m_keep.ordem.value(QStringLiteral("codigo_almoxarifado"));
}

// B14: read once per thread.
void ProductionCycle::yieldSetting() {
    if (isNull(m_keep.utiliza_rendimento) || m_keep.utiliza_rendimento.toString().isEmpty()) {
        m_keep.utiliza_rendimento = BuscaConfiguracao(QStringLiteral("utiliza_rendimento"));
        if (isNull(m_keep.utiliza_rendimento))
            m_keep.utiliza_rendimento = 0;
    }
}

// B15
void ProductionCycle::resolveOrder() {
    BuscaDadosProduto(m_box.FCodigoProduto);
}

QDate ProductionCycle::productionDay() {
    const QString dayStart = text(m_keep.parametros.value(QStringLiteral("hora_inicio_dia")));
    const QString now = text(m_keep.parametros.value(QStringLiteral("hora_transacao")));
    const QDate today = DataHoraServidor().date();
    if (!dayStart.isEmpty() && now < dayStart)
        return today.addDays(-1);
    return today;
}

void ProductionCycle::BuscaOrdemProducao(const QString &code) {
    if (m_keep.Operacao == QLatin1String("RE"))
        return;
    m_keep.parametros = firstRow(QString::fromLatin1(kCompanyParameters),
                                 {{QStringLiteral("codigo_empresa"), qint64(m_box.vEmpresa)}});
    const QString product = (m_box.FCodigoProduto.isEmpty() || code.isEmpty()) ? QStringLiteral("0") : code;
    const double processId = number(m_snap.idProcesso);

    // Key list 9 is built and read inside a transaction (a savepoint inside the box's) that is
    // rolled back, so that no other connection of this session ever sees or changes it.
    {
        DbTransaction keyList;
        QList<QVariant> candidates;
        bool useDefault = false;
        {
            DbQuery defaults;
            defaults.prepare(defaultOrders());
            defaults.bind(QStringLiteral("codigo_empresa"), m_snap.selectedLineCompany);
            defaults.bind(QStringLiteral("codigo_produto"), product);
            defaults.bind(QStringLiteral("data"), productionDay());
            defaults.bind(QStringLiteral("id_linha_producao"), m_keep.vLinhaProducao);
            defaults.bind(QStringLiteral("id_processo"), processId);
            defaults.exec();
            bool first = true;
            while (defaults.next()) {
                if (first) {
                    first = false;
                    if (isNull(defaults.value(QStringLiteral("id_tabela_pcp"))) ||
                        text(m_keep.linha.value(QStringLiteral("tipo_processo"))) == QLatin1String("I"))
                        break;
                    useDefault = true;
                    m_keep.generica = number(defaults.value(QStringLiteral("generica")));
                }
                candidates << defaults.value(QStringLiteral("id_tabela_pcp"));
            }
        }
        if (!useDefault) {
            candidates.clear();
            DbQuery byPriority;
            byPriority.prepare(ordersByPriority());
            byPriority.bind(QStringLiteral("codigo_produto"), m_box.FCodigoProduto.trimmed());
            byPriority.bind(QStringLiteral("id_linha_producao"), m_keep.vLinhaProducao);
            byPriority.bind(QStringLiteral("id_processo"), processId);
            byPriority.exec();
            bool first = true;
            while (byPriority.next()) {
                if (first && !isNull(byPriority.value(QStringLiteral("id_tabela_pcp"))))
                    m_keep.generica = number(byPriority.value(QStringLiteral("generica")));
                first = false;
                candidates << byPriority.value(QStringLiteral("id_tabela_pcp"));
            }
        }
        ApagaClausulaIn(9);
        for (const QVariant &c : candidates)
            InsereClausulaIn(9, number(c));

        m_keep.ordem.clear();
        m_keep.ordem.insert(QStringLiteral("id_tabela_pcp"), 0);
        const QVariantMap order = firstRow(QString::fromLatin1(kCandidateOrders));
        if (!order.isEmpty()) {
            m_keep.ordem = order;
            // The line lets the operator pick among orders: any item of the first order; else only
            // the top-ranked item of all candidates, when it belongs to that order.
            const bool operatorPicks =
                number(m_keep.linha.value(QStringLiteral("permite_selecionar_op"))) == 1;
            QList<QVariantMap> items;
            {
                DbQuery itemQuery;
                itemQuery.prepare(QString::fromLatin1(kCandidateItems));
                itemQuery.bind(QStringLiteral("codigo_produto"), m_box.FCodigoProduto);
                itemQuery.exec();
                while (itemQuery.next())
                    items << QVariantMap{
                        {QStringLiteral("id_tabela_pcp"), itemQuery.value(QStringLiteral("id_tabela_pcp"))},
                        {QStringLiteral("id_item_tabela_pcp"),
                         itemQuery.value(QStringLiteral("id_item_tabela_pcp"))},
                        {QStringLiteral("codigo_almoxarifado"),
                         itemQuery.value(QStringLiteral("codigo_almoxarifado"))}};
            }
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
    }
    if (number(m_keep.ordem.value(QStringLiteral("id_tabela_pcp"))) == 0)
        setError(ErrorCode::ERROR_0006);
}

void ProductionCycle::BuscaDadosProduto(const QString &code) {
    if (code.isEmpty() || code == QLatin1String("0"))
        return;
    BuscaOrdemProducao(code);
    m_keep.orderDetails.clear();
    m_keep.orderDetailsRead = false;
    if (number(m_keep.ordem.value(QStringLiteral("id_tabela_pcp"))) == 0) {
        setError(ErrorCode::ERROR_0006);
        return;
    }
    m_box.numero_op = QString::number(qint64(number(m_keep.ordem.value(QStringLiteral("id_tabela_pcp")))));
    m_keep.orderDetails =
        firstRow(QString::fromLatin1(kOrderDetails),
                 {{QStringLiteral("ordem_producao"), m_box.numero_op.toLongLong()},
                  {QStringLiteral("id_item_tabela_pcp"),
                   qint64(number(m_keep.ordem.value(QStringLiteral("id_item_tabela_pcp"))))},
                  {QStringLiteral("codigo_produto"), code},
                  {QStringLiteral("origem"), m_keep.Origem}});
    m_keep.orderDetailsRead = true;
    // An order whose origin is not the line's (or a line whose process type gives no origin)
    // has no details for this product: the box cannot be produced, and the station goes on.
    if (m_keep.orderDetails.isEmpty()) {
        setError(ErrorCode::ERROR_0006);
        return;
    }

    const QVariantMap item = firstRow(
        QStringLiteral(
            "SELECT i.situacao, i.id_processo FROM orvex_pcp.item_tabela_pcp i JOIN orvex_ven.produto p "
            "ON p.sequencial_produto = i.sequencial_produto WHERE i.id_item_tabela_pcp = :id"),
        {{QStringLiteral("id"),
          qint32(number(m_keep.orderDetails.value(QStringLiteral("id_item_tabela_pcp"))))}});
    if (text(item.value(QStringLiteral("situacao"))) == QLatin1String("C")) {
        setError(ErrorCode::ERROR_0016);
        return;
    }
    m_box.vIdProcesso = number(item.value(QStringLiteral("id_processo")));
    m_keep.idioma_padrao = number(m_keep.orderDetails.value(QStringLiteral("id_idioma")));
    m_box.FSequencialProduto = text(m_keep.orderDetails.value(QStringLiteral("sequencial_produto")));

    if (!m_keep.orderDetails.isEmpty()) {
        if (m_keep.Operacao != QLatin1String("RE") && m_keep.v_origem != QLatin1String("T") &&
            !isNull(m_keep.orderDetails.value(QStringLiteral("id_parametro_lote")))) {
            m_keep.parametro_lote = number(m_keep.orderDetails.value(QStringLiteral("id_parametro_lote")));
            m_keep.operacao_lote = text(m_keep.orderDetails.value(QStringLiteral("operacao_lote")));
            m_keep.numero_lote = text(m_keep.orderDetails.value(QStringLiteral("numero_lote")));
        }
        const double grossWeight = number(m_keep.orderDetails.value(QStringLiteral("peso_bruto")));
        const double maxLimit = number(m_keep.orderDetails.value(QStringLiteral("limite_maximo_peso")));
        const double minLimit = number(m_keep.orderDetails.value(QStringLiteral("limite_minimo_peso")));
        m_keep.peso_maximo = maxLimit > 0 ? maxLimit : grossWeight * 1.7;
        m_keep.peso_minimo = minLimit > 0 ? minLimit : grossWeight * 0.7;
        m_keep.peca_minima = number(m_keep.orderDetails.value(QStringLiteral("qtd_minima_pecas")));
        m_keep.peca_maxima = number(m_keep.orderDetails.value(QStringLiteral("qtd_maxima_pecas")));
        CalculaDataProducao();
        validity();
        m_keep.sexo = text(m_keep.orderDetails.value(QStringLiteral("sexo")));
    }
    CalculaTara();
    pieceControl();
}

void ProductionCycle::CalculaDataProducao() {
    m_keep.tipo_movimento = number(m_keep.parametros.value(QStringLiteral("producao")));
    m_box.data_producao = productionDay().startOfDay();
    if (!isNull(m_keep.orderDetails.value(QStringLiteral("data_producao"))))
        m_box.data_producao = m_keep.orderDetails.value(QStringLiteral("data_producao"));
    m_box.data_abate = !isNull(m_keep.orderDetails.value(QStringLiteral("data_abate")))
                           ? m_keep.orderDetails.value(QStringLiteral("data_abate"))
                           : QVariant(DataHoraServidor());
    if (!isNull(m_keep.orderDetails.value(QStringLiteral("data_etiqueta"))))
        m_keep.data_impressa = m_keep.orderDetails.value(QStringLiteral("data_etiqueta"));
    else if (!isNull(m_keep.orderDetails.value(QStringLiteral("data_producao"))))
        m_keep.data_impressa = m_keep.orderDetails.value(QStringLiteral("data_producao"));
    else
        m_keep.data_impressa = m_box.data_producao;
    m_keep.p_data = m_box.data_producao.toDateTime();
}

void ProductionCycle::validity() {
    const QVariant days = m_keep.orderDetails.value(QStringLiteral("dias_validade"));
    if (m_keep.Operacao == QLatin1String("RE") || m_keep.Origem == QLatin1String("T")) {
        m_box.data_Validade = m_keep.p_data.addDays(qint64(number(days)));
    } else if (!isNull(m_keep.orderDetails.value(QStringLiteral("data_validade")))) {
        m_box.data_Validade = m_keep.orderDetails.value(QStringLiteral("data_validade"));
    } else if (number(days) > 0) {
        m_box.data_Validade = m_keep.p_data.addDays(qint64(number(days)));
    } else {
        const QVariant d = BuscaValor(QStringLiteral("ORVEX_VEN.PRODUTO"), QStringLiteral("DIAS_VALIDADE"),
                                      QStringLiteral("CODIGO_PRODUTO"), QString(),
                                      m_keep.orderDetails.value(QStringLiteral("codigo_produto")));
        m_box.data_Validade = isNull(d) ? QVariant() : QVariant(m_keep.p_data.addDays(qint64(number(d))));
    }
}

void ProductionCycle::pieceControl() {
    m_keep.utilizaControlePC = false;
    if (text(m_keep.orderDetails.value(QStringLiteral("operacao"))) != QLatin1String("P"))
        return;
    try {
        DbTransaction lookup; // a failed lookup must not take the box's transaction down
        const QVariant ov = m_keep.orderDetails.value(QStringLiteral("id_ordem_venda"));
        const QVariantMap d =
            isNull(ov)
                ? firstRow(QStringLiteral("SELECT utiliza_controle_peca FROM orvex_pec.destino_abate "
                                          "WHERE mercado_interno = 1 AND tipo_destino = 'D' "
                                          "ORDER BY id_destino_abate"))
                : firstRow(QStringLiteral("SELECT d.utiliza_controle_peca FROM orvex_ven.ordem_venda ov "
                                          "JOIN orvex_pec.destino_abate d ON d.id_destino_abate = "
                                          "ov.id_destino_abate WHERE ov.id_ordem_venda = :ov"),
                           {{QStringLiteral("ov"), ov}});
        if (d.isEmpty())
            return;
        m_keep.utilizaControlePC =
            number(d.value(QStringLiteral("utiliza_controle_peca"))) == 1 &&
            number(m_keep.linha.value(QStringLiteral("desativar_controle_pc_produz"))) == 0;
    } catch (const std::exception &) {
        m_keep.utilizaControlePC = false;
    }
}
