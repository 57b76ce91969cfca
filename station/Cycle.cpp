#include "Cycle.h"

#include "ErrorCodes.h"
#include "SeparationLot.h"
#include "StationQueries.h"
#include "devices/NumberText.h"
#include "labels/NumberMask.h"
#include "module/AppError.h"
#include "module/Database.h"
#include "module/DbQuery.h"
#include "module/U_ORVEX.h"

#include <QHash>
#include <QLocale>
#include <QSqlError>
#include <cmath>
#include <random>

namespace {

using Binds = QList<QPair<QString, QVariant>>;

// The first row of a statement with its columns under lower-case names; empty map: no row.
QVariantMap primeiraLinha(const QString &sql, const Binds &binds = {}) {
    DbQuery q;
    q.prepare(sql);
    for (const auto &b : binds)
        q.bind(b.first, b.second);
    q.exec();
    QVariantMap row;
    if (q.next()) {
        for (int i = 0; i < q.columnCount(); ++i)
            row.insert(q.columnName(i).toLower(), q.value(i));
    }
    return row;
}

double num(const QVariant &v, double padrao = 0) {
    if (!v.isValid() || v.isNull())
        return padrao;
    return finiteNumber(v.toString()).value_or(padrao);
}

QString txt(const QVariant &v) {
    return v.isValid() && !v.isNull() ? v.toString() : QString();
}

bool nulo(const QVariant &v) {
    return !v.isValid() || v.isNull();
}

// Text to number with a default, as the device routines convert; never NaN nor infinite.
double textoParaNumero(const QString &texto, double padrao) {
    return finiteNumber(texto).value_or(padrao);
}

qint64 inteiroDaLinha(const QString &texto) {
    return LineMessage::inteiro(texto);
}

// Halves away from zero to 0.001 kg.
double r3(double v) {
    return std::round(v * 1000.0) / 1000.0;
}

// The active automated lines the session user may use, by id.
const char *const kLinha = R"(
SELECT l.id_linha_producao, l.codigo_empresa, l.tipo_processo, l.codigo_almoxarifado_producao,
       l.imprime_etiqueta_erro, l.codigo_fabrica, l.id_layout_pre_etq_erro,
       l.desativar_controle_pc_produz, l.permite_selecionar_op
  FROM orvex_pcp.linha_producao l
 WHERE l.id_linha_producao = :id
   AND l.ativa = 1
   AND l.utiliza_esteira_automatizada = 1
   AND l.codigo_empresa IN (SELECT ep.codigo_empresa FROM orvex.empresas_permitidas ep)
   AND EXISTS (SELECT 1 FROM orvex_pcp.usuario_linha_producao ul
                WHERE ul.id_linha_producao = l.id_linha_producao
                  AND ul.usuario = TRIM(usuario_sessao())))";

const char *const kParametros = R"(
SELECT COALESCE(CAST(t.producao AS varchar(20)), '') AS producao, t.reprocessamento, t.reclassificacao,
       hora_minuto(t.hora_inicio_dia) AS hora_inicio_dia, hora_minuto(agora()) AS hora_transacao,
       t.informar_layout_reprocesso, t.tara_carretilha, t.tara_gancheira, p.imprime_empresa
  FROM orvex_pcp.parametros t
  LEFT JOIN orvex_pcp.parametro_numero_etiqueta p ON p.codigo_empresa = t.codigo_empresa
 WHERE t.codigo_empresa = :codigo_empresa)";

// Rule on the order's production-control state, shared by the order searches.
const char *const kControle = R"(
   (COALESCE(p.utiliza_controle_producao, 0) = 0
    OR (p.utiliza_controle_producao = 1
        AND pkg_historico_horas_tabela_pcp_situacao_tabela_pcp(t.id_tabela_pcp) = 'Iniciada'
        AND pkg_historico_horas_tabela_pcp_situacao_historico(t.id_tabela_pcp) %1)))";

QString ordemDefault() {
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
           QString::fromLatin1(kControle).arg(QStringLiteral("IN ('A', 'S')")) +
           QStringLiteral("\n ORDER BY conjunto, prioridade, prioridade_producao");
}

QString prioridadeOp() {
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
           QString::fromLatin1(kControle).arg(QStringLiteral("IN ('A', 'S')")) + QStringLiteral(R"(
 ORDER BY t.prioridade, i.prioridade_producao,
          COALESCE(data_sem_hora(i.data_etiqueta), data_sem_hora(agora())), t.id_tabela_pcp)");
}

// Candidate orders of key list 9 visible in the current shift, best first.
const char *const kOrdens = R"(
SELECT t.id_tabela_pcp, t.operacao
  FROM orvex.clausula_in c
  JOIN orvex_pcp.tabela_pcp t ON t.id_tabela_pcp = c.numero
 WHERE c.chave = 9
   AND COALESCE(pkg_linha_producao_visualiza_op_turno(t.id_tabela_pcp, t.id_linha_producao, 'I'), 1) = 1
 ORDER BY t.prioridade, t.id_tabela_pcp)";

// Items of the product in the candidate orders, ranked; with the product's warehouse.
const char *const kItensOrdens = R"(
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

const char *const kDetalhes = R"(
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

const char *const kDestinoOp = R"(
SELECT d.id_destino_abate, d.utiliza_separacao_lote, d.qtde_maxima_kg_lote, d.tempo_parada_lote,
       d.controle_lote_por_op,
       CASE WHEN it.tipo_unidade_medida = 'P' THEN it.quantidade_produzir
            ELSE it.quantidade_produzir * pr.peso_liquido END AS quantidade_produzir,
       pr.peso_liquido AS peso_liquido_produto, d.utiliza_coleta_lote, d.coleta_primeira_caixa_lote,
       d.coleta_ultima_caixa_lote, d.coleta_aleatoria_caixa_lote, d.qtde_caixa_coleta_lote
  FROM orvex_pec.destino_abate d
  JOIN orvex_ven.ordem_venda ov ON ov.id_destino_abate = d.id_destino_abate
  JOIN orvex_pcp.item_tabela_pcp it ON it.id_ordem_venda = ov.id_ordem_venda
  JOIN orvex_pcp.tabela_pcp t ON t.id_tabela_pcp = it.id_tabela_pcp
  JOIN orvex_ven.produto pr ON pr.sequencial_produto = it.sequencial_produto
 WHERE t.id_tabela_pcp = CAST(:op AS integer)
   AND it.sequencial_produto = CAST(:sp AS integer))";

// Pre-labels in separation lots of a product, pre-label, order and creation day (0: any), latest
// lot first, latest box first.
const char *const kPreEtiquetaLote = R"(
SELECT t.id_pre_etiqueta, t.id_lote_separacao, t.sequencia_etiqueta, t.data_criacao, t.peso_liquido,
       t.amostra_automatica, t.data_separacao_amostra, t.user_separacao_amostra
  FROM orvex_pcp.pre_etiqueta t
  JOIN orvex_pcp.lote_separacao s ON s.id_lote_separacao = t.id_lote_separacao
  JOIN orvex_pcp.item_tabela_pcp it ON it.id_tabela_pcp = t.id_tabela_pcp
                                   AND it.sequencial_produto = t.sequencial_produto
  JOIN orvex_ven.ordem_venda ov ON ov.id_ordem_venda = it.id_ordem_venda
  JOIN orvex_pec.destino_abate d ON d.id_destino_abate = ov.id_destino_abate
 WHERE (CAST(:sp AS integer) = 0 OR t.sequencial_produto = CAST(:sp AS integer))
   AND (CAST(:pre AS bigint) = 0 OR t.id_pre_etiqueta = CAST(:pre AS bigint))
   AND (CAST(:op AS integer) = 0 OR t.id_tabela_pcp = CAST(:op AS integer))
   AND data_sem_hora(t.data_criacao) = :dia
 ORDER BY s.sequencia_lote DESC, t.sequencia_etiqueta DESC)";

// The current separation lot of an order's boxes of a product and day: the latest lot of the
// product and day that holds a box of the order.
const char *const kLoteDaOrdem = R"(
SELECT s.id_lote_separacao, s.peso_limite_lote, s.peso_produzido, s.total_amostras
  FROM orvex_pcp.lote_separacao s
 WHERE s.data_lote = :dia
   AND s.sequencial_produto = CAST(:sp AS integer)
   AND EXISTS (SELECT 1 FROM orvex_pcp.pre_etiqueta t
                WHERE t.id_lote_separacao = s.id_lote_separacao AND t.id_tabela_pcp = CAST(:op AS integer))
 ORDER BY s.id_lote_separacao DESC
 LIMIT 1)";

// Orders of the same product, line, destination and day whose lot has no last box yet.
const char *const kBuscaOpAtiva = R"(
SELECT t.id_tabela_pcp,
       COALESCE((SELECT SUM(pe.peso_liquido) FROM orvex_pcp.pre_etiqueta pe
                  WHERE pe.id_tabela_pcp = t.id_tabela_pcp AND pe.sequencial_produto = CAST(:sp AS integer)
                    AND pe.id_lote_separacao IS NOT NULL), 0) AS peso_liquido,
       d.qtde_maxima_kg_lote
  FROM orvex_pcp.tabela_pcp t
  JOIN orvex_pcp.item_tabela_pcp it ON it.id_tabela_pcp = t.id_tabela_pcp
                                   AND it.sequencial_produto = CAST(:sp AS integer)
  JOIN orvex_ven.ordem_venda ov ON ov.id_ordem_venda = it.id_ordem_venda
  JOIN orvex_pec.destino_abate d ON d.id_destino_abate = ov.id_destino_abate
 WHERE d.id_destino_abate = CAST(:destino AS integer)
   AND t.id_linha_producao = CAST(:linha AS integer)
   AND t.data_programacao = :dia
   AND NOT EXISTS (SELECT 1 FROM orvex_pcp.pre_etiqueta u
                    WHERE u.id_tabela_pcp = t.id_tabela_pcp AND u.sequencial_produto = CAST(:sp AS integer)
                      AND u.ultima_etiqueta_lote = 1)
 ORDER BY t.prioridade, t.id_tabela_pcp)";

const char *const kTara = R"(
SELECT COALESCE(emb.utiliza_embalagem_plastica, 0) AS utiliza_embalagem_plastica,
       COALESCE(emb.peso_embalagem_plastica, 0) AS peso_embalagem_plastica,
       COALESCE(CASE WHEN COALESCE(i.tara_ordem_producao, 0) <> 0 THEN i.tara_ordem_producao ELSE emb.peso END, 0)
         AS peso_embalagem,
       COALESCE(i.tara_embalagem, 0) + COALESCE(i.tara_ordem_producao, 0) AS tara_embalagem_prg,
       CASE WHEN i.tara_embalagem IS NOT NULL THEN i.tara_embalagem
            ELSE peso_bruto_produto(p.sequencial_produto, 0, CAST(:p_qtd_pc AS double precision), 1,
                                    COALESCE(i.tara_ordem_producao, 0))
                 - COALESCE(CASE WHEN COALESCE(i.tara_ordem_producao, 0) <> 0 THEN i.tara_ordem_producao
                                 ELSE emb.peso END, 0) END AS tara_embalagem,
       peso_bruto_produto(p.sequencial_produto, 0, CAST(:p_qtd_pc AS double precision), 1, 0) AS tara_total
  FROM orvex_ven.produto p
  LEFT JOIN orvex_ven.embalagem emb ON emb.id_embalagem = p.id_embalagem
  LEFT JOIN orvex_pcp.item_tabela_pcp i ON i.sequencial_produto = p.sequencial_produto
                                       AND i.id_item_tabela_pcp = CAST(:id_item_tabela_pcp AS integer)
 WHERE p.codigo_produto = CAST(:codigo_produto AS varchar(30)))";

} // namespace

Fornecedor fornecedorDe(const QString &texto) {
    const QString t = texto.trimmed();
    if (t.compare(QLatin1String("Aplipack"), Qt::CaseInsensitive) == 0)
        return Fornecedor::Aplipack;
    if (t.compare(QLatin1String("Torfresma"), Qt::CaseInsensitive) == 0)
        return Fornecedor::Torfresma;
    if (t.compare(QLatin1String("Asuan"), Qt::CaseInsensitive) == 0)
        return Fornecedor::Asuan;
    return Fornecedor::Serial;
}

ProductionCycle::ProductionCycle(CycleSnapshot snapshot, LabelPrinter printer)
    : m_snap(std::move(snapshot)), m_printer(std::move(printer)) {
    // Error labels follow the selected line until a box's line is read.
    vImprimiEtiquetaErro = m_snap.imprimeEtiquetaErro;
    m_errorLayout = m_snap.layoutEtiquetaErro;
    auto gerador = std::make_shared<std::mt19937>(std::random_device{}());
    sorteio = [gerador](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi - 1)(*gerador); };
}

void ProductionCycle::mon(const QString &texto) const {
    if (monitor)
        monitor(texto);
}

void ProductionCycle::lineRead(const QVariantMap &linha) {
    vImprimiEtiquetaErro = int(num(linha.value(QStringLiteral("imprime_etiqueta_erro"))));
    m_errorLayout = linha.value(QStringLiteral("id_layout_pre_etq_erro"));
}

void ProductionCycle::LimpaVariaveis() {
    vERRO.clear();
    FCodigoProduto.clear();
    FNumeroCaixa.clear();
    FTemperatura.clear();
    FTipoLinha.clear();
    FPecas.clear();
    FPeso.clear();
    FSequencialProduto.clear();
    FRetorno.clear();
    numero_op.clear();
    data_producao = QVariant();
    data_Validade = QVariant();
    data_abate = QVariant();
    vIdLoteEntrada = 0;
    vPesoPadraoReal = 0;
    vIdProcesso = 0;
    vEmpresa = 0;
    numeroCaixa.clear();
}

CycleOutcome ProductionCycle::processar(const QString &leitura, const QString &erroLeitura) {
    return ciclo(leitura, erroLeitura, QString());
}

CycleOutcome ProductionCycle::ciclo(const QString &leitura, const QString &erroLeitura,
                                    const QString &bruto) {
    LimpaVariaveis();
    m_bruto = bruto;
    FRetorno = leitura;
    vERRO = erroLeitura;
    if (FRetorno.isEmpty() && vERRO.isEmpty())
        return CycleOutcome::Nothing;
    try {
        if (vERRO.isEmpty()) {
            passos();
        } else if (!FRetorno.isEmpty()) {
            mon(QStringLiteral("Valor Retorno GetValue(PLC) valido: ") + FRetorno);
            if (m_snap.fornecedor == Fornecedor::Asuan || m_snap.fornecedor == Fornecedor::Torfresma)
                FStringAnterior = FRetorno;
        }
        const bool gravado = vERRO.isEmpty();
        if (gravado)
            caudaSucesso();
        if (!vERRO.isEmpty())
            caudaErro();
        return gravado ? CycleOutcome::Recorded : CycleOutcome::Refused;
    } catch (const BadLineInput &e) {
        return caudaExcecao(QString::fromStdString(e.what()), CycleOutcome::BadInput);
    } catch (const AppError &e) {
        return caudaExcecao(e.message(), CycleOutcome::Fault);
    } catch (const std::exception &e) {
        return caudaExcecao(QString::fromStdString(e.what()), CycleOutcome::Fault);
    }
}

void ProductionCycle::passos() {
    mon(QStringLiteral("Valor Retorno GetValue(PLC) valido: ") + FRetorno);
    if (m_snap.fornecedor == Fornecedor::Asuan || m_snap.fornecedor == Fornecedor::Torfresma)
        FStringAnterior = FRetorno;

    // B5, B6
    const qint64 codigo = inteiroDaLinha(FRetorno.left(9));
    FCodigoProduto = QString::number(codigo);
    if (FCodigoProduto.isEmpty() || FCodigoProduto == QLatin1String("0"))
        vERRO = errorText(ErrorCode::ERROR_0001);
    FNumeroCaixa = LineMessage::numeroCaixa(FRetorno);
    if (vERRO.isEmpty() && (FNumeroCaixa.isEmpty() || FNumeroCaixa == QLatin1String("0000000000")))
        vERRO = errorText(ErrorCode::ERROR_0001);
    const double idPre = textoParaNumero(FNumeroCaixa, 0);

    // B7
    if (vERRO.isEmpty()) {
        const QVariantMap r =
            primeiraLinha(QStringLiteral("SELECT 1 AS achou FROM orvex_pcp.producao_automatica "
                                         "WHERE id_pre_etiqueta = :id AND id_lote_entrada IS NOT NULL"),
                          {{QStringLiteral("id"), qint64(idPre)}});
        if (!r.isEmpty())
            vERRO = errorText(ErrorCode::ERROR_0005);
    }
    // B8
    if (vERRO.isEmpty()) {
        const QVariantMap pre = primeiraLinha(
            QStringLiteral(
                "SELECT pe.id_pre_etiqueta, pe.id_linha_producao, pe.amostra, pe.data_coleta_amostra, "
                "l.codigo_empresa FROM orvex_pcp.pre_etiqueta pe JOIN orvex_pcp.linha_producao l "
                "ON l.id_linha_producao = pe.id_linha_producao WHERE pe.id_pre_etiqueta = :id"),
            {{QStringLiteral("id"), FNumeroCaixa.isEmpty() ? 0 : qint64(idPre)}});
        if (pre.isEmpty()) {
            vERRO = errorText(ErrorCode::ERROR_0004);
        } else {
            vLinhaProducao = int(num(pre.value(QStringLiteral("id_linha_producao"))));
            vEmpresa = num(pre.value(QStringLiteral("codigo_empresa")));
            m_linha = primeiraLinha(QString::fromLatin1(kLinha), {{QStringLiteral("id"), vLinhaProducao}});
            if (m_linha.isEmpty())
                vERRO = errorText(ErrorCode::ERROR_0014);
            else
                lineRead(m_linha);
            if (txt(pre.value(QStringLiteral("amostra"))) == QLatin1String("S") &&
                nulo(pre.value(QStringLiteral("data_coleta_amostra"))))
                vERRO = errorText(ErrorCode::ERROR_0018);
        }
    }
    // B9
    if (vERRO.isEmpty()) {
        const QVariantMap e =
            primeiraLinha(QStringLiteral("SELECT sif FROM orvex_fis.empresa WHERE codigo_empresa = :e"),
                          {{QStringLiteral("e"), FNumeroCaixa.isEmpty() ? 0 : qint64(vEmpresa)}});
        codigoSIF = e.isEmpty() ? 0 : int(num(e.value(QStringLiteral("sif"))));
        if (codigoSifChanged)
            codigoSifChanged(codigoSIF);
    }
    // B10
    if (vERRO.isEmpty()) {
        FTemperatura = FRetorno.mid(19, 1);
        FTipoLinha = FRetorno.mid(20, 1);
        FPeso = LineMessage::peso(FRetorno);
        const std::optional<double> kg = LineMessage::pesoKg(FPeso);
        Peso_Gravar = kg.value_or(0);
        if (Peso_Gravar <= 0)
            vERRO = errorText(ErrorCode::ERROR_0002);
    }
    // B11
    if (vERRO.isEmpty()) {
        FPecas = LineMessage::pecas(FRetorno);
        if (m_snap.fornecedor == Fornecedor::Asuan && (FPecas.isEmpty() || FPecas == QLatin1String("00")))
            vERRO = errorText(ErrorCode::ERROR_0010);
    }
    // B12, B13, B14
    if (vERRO.isEmpty()) {
        Operacao = txt(m_linha.value(QStringLiteral("tipo_processo")));
        v_origem = Operacao;
        static const QHash<QString, QString> origens{{QStringLiteral("D"), QStringLiteral("P")},
                                                     {QStringLiteral("E"), QStringLiteral("E")},
                                                     {QStringLiteral("M"), QStringLiteral("M")},
                                                     {QStringLiteral("I"), QStringLiteral("I")},
                                                     {QStringLiteral("T"), QStringLiteral("T")}};
        if (origens.contains(Operacao))
            Origem = origens.value(Operacao);
        if (num(m_snap.almoxarifadoProcesso) > 0)
            codigo_almoxarifado = m_snap.almoxarifadoProcesso;
        else if (!nulo(m_linha.value(QStringLiteral("codigo_almoxarifado_producao"))))
            codigo_almoxarifado = m_linha.value(QStringLiteral("codigo_almoxarifado_producao"));
        else
            codigo_almoxarifado = m_ordem.value(QStringLiteral("codigo_almoxarifado"));
        if (nulo(utiliza_rendimento) || utiliza_rendimento.toString().isEmpty()) {
            utiliza_rendimento = BuscaConfiguracao(QStringLiteral("utiliza_rendimento"));
            if (nulo(utiliza_rendimento))
                utiliza_rendimento = 0;
        }
    }
    // B15
    if (vERRO.isEmpty())
        BuscaDadosProduto(FCodigoProduto);
    // B16
    if (vERRO.isEmpty()) {
        const double pecas = textoParaNumero(FPecas, 0);
        if (pecas < peca_minima)
            vERRO = errorText(ErrorCode::ERROR_0011);
        else if (pecas > peca_maxima)
            vERRO = errorText(ErrorCode::ERROR_0012);
    }
    // B17
    if (vERRO.isEmpty())
        pesoLiquido();
    // B18
    if (vERRO.isEmpty() && !FCodigoProduto.trimmed().isEmpty() && utilizaControlePC) {
        const QVariantMap saldo = primeiraLinha(
            StationQueries::validarEtiqueta(),
            {{QStringLiteral("CODIGO_PRODUTO"), FCodigoProduto.trimmed()},
             {QStringLiteral("ID_ITEM_TABELA_PCP"), m_detalhes.value(QStringLiteral("id_item_tabela_pcp"))}});
        if (textoParaNumero(FPecas, 0) > num(saldo.value(QStringLiteral("quantidade_pc_restante"))))
            vERRO = errorText(ErrorCode::ERROR_0017);
    }
    // B19
    if (vERRO.isEmpty()) {
        const QVariantMap d =
            primeiraLinha(QString::fromLatin1(kDestinoOp),
                          {{QStringLiteral("op"), m_detalhes.value(QStringLiteral("id_tabela_pcp"))},
                           {QStringLiteral("sp"), qint64(textoParaNumero(FSequencialProduto, 0))}});
        if (!d.isEmpty() && num(d.value(QStringLiteral("utiliza_separacao_lote"))) == 1)
            separacaoLote(d);
    }
}

QString ProductionCycle::LeituraEsteira(const QString &mensagem, QString *erro) {
    mon(QStringLiteral("Inicio GetValue"));
    const QString t = mensagem.trimmed();
    if (m_snap.fornecedor == Fornecedor::Torfresma) {
        *erro = LineMessage::erroTorfresma(t);
        LineMessage::validar(t);
        const QString leitura = t == FStringAnterior ? QString() : t;
        vControleValor = erro->isEmpty() ? t : QString();
        mon(QStringLiteral("FStringAnterior   = ") + FStringAnterior);
        mon(QStringLiteral("String Lida Atual = ") + t);
        return leitura;
    }
    // Aplipack. Blanks say nothing; the message of the last box handled again is a resend. Each
    // "NO LEIDO" is a box of its own that was not read, however many come in a row.
    const bool naoLido = t.contains(QLatin1String("NO LEIDO"));
    if (t.isEmpty() || (t == vControleValor && !naoLido))
        return QString();
    mon(QStringLiteral("Retorno PLC: ") + t);
    vControleValor = t;
    if (naoLido) {
        *erro = errorText(ErrorCode::ERROR_0023);
        return QString();
    }
    const LineMessage::Aplipack aplipack = LineMessage::lerAplipack(t);
    const QString ident = aplipack.identificador;
    if (LineMessage::identificadorVazio(ident)) {
        *erro = errorText(ErrorCode::ERROR_0001);
        return QString();
    }
    const QVariantMap pre = primeiraLinha(
        QStringLiteral(
            "SELECT id_pre_etiqueta, id_linha_producao FROM orvex_pcp.pre_etiqueta WHERE id_alfa = :alfa"),
        {{QStringLiteral("alfa"), ident}});
    if (pre.isEmpty()) {
        *erro = errorText(ErrorCode::ERROR_0004);
        return QString();
    }
    const QString numeroPre = QString::number(qint64(num(pre.value(QStringLiteral("id_pre_etiqueta")))));
    vLinhaProducao = int(num(pre.value(QStringLiteral("id_linha_producao"))));
    const QVariantMap linha =
        primeiraLinha(QString::fromLatin1(kLinha),
                      {{QStringLiteral("id"), pre.value(QStringLiteral("id_linha_producao"))}});
    if (linha.isEmpty()) {
        *erro = errorText(ErrorCode::ERROR_0014);
        return QString();
    }
    lineRead(linha);
    return LineMessage::leituraAplipack(aplipack, numeroPre);
}

CycleOutcome ProductionCycle::processarMensagem(const QString &mensagem) {
    QString erro;
    QString leitura;
    try {
        leitura = LeituraEsteira(mensagem, &erro);
    } catch (const BadLineInput &e) {
        return registrarExcecao(mensagem, QString::fromStdString(e.what()), CycleOutcome::BadInput);
    } catch (const std::exception &e) {
        return registrarExcecao(mensagem, QString::fromStdString(e.what()), CycleOutcome::Fault);
    }
    if (leitura.isEmpty() && erro.isEmpty()) {
        if (!mensagem.trimmed().isEmpty())
            mon(QStringLiteral("Mensagem repetida da linha ignorada: ") + mensagem);
        return CycleOutcome::Nothing;
    }
    // The row keeps what the line sent when no reading string could be built from it.
    return ciclo(leitura, erro, mensagem);
}

CycleOutcome ProductionCycle::registrarExcecao(const QString &texto, const QString &mensagem,
                                               CycleOutcome outcome) {
    LimpaVariaveis();
    FRetorno = texto;
    return caudaExcecao(mensagem, outcome);
}

namespace {

struct VistaLote {
    double total = 0;  // TOTAL_PESO_LIQUIDO
    double media = 0;  // MEDIA_PESO_LIQUIDO
    int ultima = 0;    // ULTIMA_SEQUENCIA
    QDateTime criacao; // DATA_CRIACAO of the first row
    QVariantMap primeira;

    // One box of the lot: its net weight and position.
    void conta(const DbQuery &q) {
        ++caixas;
        total += num(q.value(QStringLiteral("peso_liquido")));
        ultima = std::max(ultima, int(num(q.value(QStringLiteral("sequencia_etiqueta")))));
    }
    // The mean once every box is counted.
    void fecha() {
        if (caixas > 0)
            media = std::round(total / caixas * 100.0) / 100.0;
    }
    int caixas = 0;
};

// The first row of the lot view with the figures of its lot.
VistaLote vistaLote(qint64 sp, qint64 pre, qint64 op, const QDate &dia) {
    DbQuery q;
    q.prepare(QString::fromLatin1(kPreEtiquetaLote));
    q.bind(QStringLiteral("sp"), sp);
    q.bind(QStringLiteral("pre"), pre);
    q.bind(QStringLiteral("op"), op);
    q.bind(QStringLiteral("dia"), dia);
    q.exec();
    VistaLote v;
    QVariant lote;
    while (q.next()) {
        if (v.caixas == 0) {
            lote = q.value(QStringLiteral("id_lote_separacao"));
            for (int i = 0; i < q.columnCount(); ++i)
                v.primeira.insert(q.columnName(i).toLower(), q.value(i));
            v.criacao = q.value(QStringLiteral("data_criacao")).toDateTime();
        } else if (num(q.value(QStringLiteral("id_lote_separacao"))) != num(lote)) {
            continue;
        }
        v.conta(q);
    }
    v.fecha();
    return v;
}

// The figures of one lot over every box in it (latest position first); none for lot 0.
VistaLote figurasLote(qint64 lote) {
    VistaLote v;
    if (lote == 0)
        return v;
    DbQuery q;
    q.prepare(
        QStringLiteral("SELECT peso_liquido, sequencia_etiqueta, data_criacao FROM orvex_pcp.pre_etiqueta "
                       "WHERE id_lote_separacao = :lote ORDER BY sequencia_etiqueta DESC"));
    q.bind(QStringLiteral("lote"), lote);
    q.exec();
    while (q.next()) {
        if (v.caixas == 0)
            v.criacao = q.value(QStringLiteral("data_criacao")).toDateTime();
        v.conta(q);
    }
    v.fecha();
    return v;
}

} // namespace

void ProductionCycle::separacaoLote(const QVariantMap &d) {
    auto col = [&d](const char *nome) { return num(d.value(QString::fromLatin1(nome))); };
    const QDate dia = data_producao.toDateTime().date();
    const qint64 sp = qint64(textoParaNumero(FSequencialProduto, 0));
    const qint64 op = qint64(num(m_detalhes.value(QStringLiteral("id_tabela_pcp"))));
    const qint64 pre = qint64(textoParaNumero(FNumeroCaixa, 0));
    const double quantidade = col("quantidade_produzir");

    // The whole procedure holds the day's lock: no two stations read the same lot figures and
    // open lots from them at once.
    SeparationLotLock lock(dia);
    // Each order of the product keeps its own chain of lots: the figures of a lot (weight, boxes,
    // positions, last box) are those of every box in it, and the order's quantity bounds its lot.
    QVariantMap lote =
        primeiraLinha(QString::fromLatin1(kLoteDaOrdem),
                      {{QStringLiteral("dia"), dia}, {QStringLiteral("sp"), sp}, {QStringLiteral("op"), op}});
    const qint64 loteAtual = qint64(num(lote.value(QStringLiteral("id_lote_separacao"))));
    const double limite = num(lote.value(QStringLiteral("peso_limite_lote")));
    const double qtdAmostras =
        num(primeiraLinha(QStringLiteral("SELECT COUNT(*) AS qtd_amostras FROM orvex_pcp.pre_etiqueta "
                                         "WHERE id_lote_separacao = :id AND amostra = 'S'"),
                          {{QStringLiteral("id"), loteAtual}})
                .value(QStringLiteral("qtd_amostras")));
    const VistaLote vista = figurasLote(loteAtual);
    const double m = vista.media;
    const double T = vista.total;

    if (col("controle_lote_por_op") == 1) {
        if (loteAtual != 0 && T + Peso_Gravar > quantidade)
            vERRO = errorText(ErrorCode::ERROR_0021);
        if (vERRO.isEmpty()) {
            DbQuery a;
            a.prepare(QString::fromLatin1(kBuscaOpAtiva));
            a.bind(QStringLiteral("sp"), sp);
            a.bind(QStringLiteral("destino"), d.value(QStringLiteral("id_destino_abate")));
            a.bind(QStringLiteral("linha"), vLinhaProducao);
            a.bind(QStringLiteral("dia"), dia);
            a.exec();
            QList<QVariantMap> ordens;
            while (a.next()) {
                const double peso = num(a.value(QStringLiteral("peso_liquido")));
                ordens << QVariantMap{
                    {QStringLiteral("id"), a.value(QStringLiteral("id_tabela_pcp"))},
                    {QStringLiteral("peso"), peso},
                    {QStringLiteral("restante"), num(a.value(QStringLiteral("qtde_maxima_kg_lote"))) - peso}};
            }
            for (const QVariantMap &o : ordens) {
                if (qint64(num(o.value(QStringLiteral("id")))) == op &&
                    num(o.value(QStringLiteral("restante"))) - Peso_Gravar < 0)
                    vERRO = errorText(ErrorCode::ERROR_0021);
            }
            if (vERRO.isEmpty()) {
                for (const QVariantMap &o : ordens) {
                    const double restante = num(o.value(QStringLiteral("restante")));
                    if (restante - m > 0 && num(o.value(QStringLiteral("peso"))) > 0 &&
                        qint64(num(o.value(QStringLiteral("id")))) != op) {
                        vERRO = orderToFinishError(qint64(num(o.value(QStringLiteral("id")))), restante);
                        break;
                    }
                }
            }
        }
        if (!vERRO.isEmpty())
            return;
    }

    const QDateTime agora = DataHoraServidor();
    const double pausa = vista.criacao.isValid() ? double(vista.criacao.msecsTo(agora)) / 86400000.0 : 1e9;
    int posicao = 1;
    qint64 idLote = loteAtual;
    double pesoProduzidoAntes = 0;
    double pesoLimiteLote = limite;
    double totalAmostras = num(lote.value(QStringLiteral("total_amostras")));
    if (T + Peso_Gravar >= limite || pausa > col("tempo_parada_lote")) {
        const double novoLimite = col("controle_lote_por_op") == 1 ? quantidade : col("qtde_maxima_kg_lote");
        totalAmostras = col("coleta_primeira_caixa_lote") + col("coleta_ultima_caixa_lote") +
                        col("qtde_caixa_coleta_lote");
        const NewSeparationLot novo =
            abrirLoteSeparacao(vEmpresa, dia, sp, novoLimite, Peso_Gravar, totalAmostras, loteAtual);
        idLote = novo.id;
        pesoLimiteLote = novoLimite;
        pesoProduzidoAntes = Peso_Gravar;
        // Random positions of the new lot; those of the lot it follows are done with.
        m_sorteios.remove(loteAtual);
        while (m_sorteios.size() >= kLotesSorteados)
            m_sorteios.erase(m_sorteios.begin());
        m_posicoes.clear();
        const double porCaixa = col("peso_liquido_produto");
        const int n = int(col("qtde_caixa_coleta_lote"));
        if (n > 0 && porCaixa != 0) {
            const int caixas = int(novoLimite / porCaixa);
            const int passo = caixas / n;
            int lo = int(col("coleta_primeira_caixa_lote")) + 1;
            int hi = lo + passo;
            for (int i = 0; i < n; ++i) {
                const int x = hi <= lo ? lo : sorteio(lo, hi);
                m_posicoes << x;
                lo = x + 2;
                hi = lo + passo;
            }
        }
        m_sorteios.insert(idLote, m_posicoes);
    } else {
        posicao = vista.ultima + 1;
        pesoProduzidoAntes = num(lote.value(QStringLiteral("peso_produzido")));
        m_loteCheio = T + Peso_Gravar + m > limite;
        DbQuery u;
        u.prepare(
            QStringLiteral("UPDATE orvex_pcp.lote_separacao SET peso_produzido = :peso, situacao = :sit "
                           "WHERE id_lote_separacao = :id"));
        u.bind(QStringLiteral("peso"), pesoProduzidoAntes + Peso_Gravar);
        u.bind(QStringLiteral("sit"), m_loteCheio ? QStringLiteral("F") : QStringLiteral("A"));
        u.bind(QStringLiteral("id"), idLote);
        u.exec();
    }

    const VistaLote propria = vistaLote(sp, pre, 0, dia);
    QString amostra = QStringLiteral("N");
    QVariant amostraAutomatica = nulo(propria.primeira.value(QStringLiteral("amostra_automatica")))
                                     ? QVariant(0)
                                     : propria.primeira.value(QStringLiteral("amostra_automatica"));
    QVariant dataSeparacao = propria.primeira.value(QStringLiteral("data_separacao_amostra"));
    QVariant userSeparacao = propria.primeira.value(QStringLiteral("user_separacao_amostra"));
    if (col("utiliza_coleta_lote") == 1) {
        bool sample = false;
        if (col("coleta_primeira_caixa_lote") == 1 && posicao == 1)
            sample = true;
        else if (col("coleta_ultima_caixa_lote") == 1 && m_loteCheio)
            sample = true;
        else if (pesoProduzidoAntes + m >= quantidade)
            sample = true;
        else if (col("coleta_aleatoria_caixa_lote") != 1)
            vERRO = errorText(ErrorCode::ERROR_0018);
        else
            sample = PosicaoSorteada(idLote, posicao);
        if (sample) {
            amostra = QStringLiteral("S");
            amostraAutomatica = 1;
            dataSeparacao = agora;
            userSeparacao = UsuarioBanco();
            vERRO = errorText(ErrorCode::ERROR_0020);
        }
    }
    const bool ultima =
        totalAmostras <= qtdAmostras || pesoProduzidoAntes + m >= quantidade ||
        num(propria.primeira.value(QStringLiteral("peso_liquido"))) + Peso_Gravar > pesoLimiteLote;

    DbQuery p;
    p.prepare(QStringLiteral(
        "UPDATE orvex_pcp.pre_etiqueta SET peso_liquido = :peso, tara = :tara, pecas = :pecas, "
        "id_lote_separacao = :lote, data_criacao = :agora, sequencia_etiqueta = :pos, amostra = :amostra, "
        "amostra_automatica = :auto, user_separacao_amostra = :usr, data_separacao_amostra = :dsep, "
        "ultima_etiqueta_lote = :ultima, id_tabela_pcp = CAST(:op AS integer) WHERE id_pre_etiqueta = :pre"));
    p.bind(QStringLiteral("peso"), Peso_Gravar);
    p.bind(QStringLiteral("tara"), p_tara);
    p.bind(QStringLiteral("pecas"), textoParaNumero(FPecas, 0));
    p.bind(QStringLiteral("lote"), idLote);
    p.bind(QStringLiteral("agora"), agora);
    p.bind(QStringLiteral("pos"), posicao);
    p.bind(QStringLiteral("amostra"), amostra);
    p.bind(QStringLiteral("auto"), amostraAutomatica);
    p.bind(QStringLiteral("usr"), txt(userSeparacao).isEmpty() ? QVariant() : userSeparacao);
    p.bind(QStringLiteral("dsep"), nulo(dataSeparacao) ? QVariant() : QVariant(dataSeparacao.toDateTime()));
    p.bind(QStringLiteral("ultima"), ultima ? 1 : 0);
    p.bind(QStringLiteral("op"), op);
    p.bind(QStringLiteral("pre"), pre);
    p.exec();
    lock.commit();
}

QDate ProductionCycle::diaProducao() {
    const QString inicio = txt(m_parametros.value(QStringLiteral("hora_inicio_dia")));
    const QString agora = txt(m_parametros.value(QStringLiteral("hora_transacao")));
    const QDate hoje = DataHoraServidor().date();
    if (!inicio.isEmpty() && agora < inicio)
        return hoje.addDays(-1);
    return hoje;
}

void ProductionCycle::BuscaOrdemProducao(const QString &codigo) {
    if (Operacao == QLatin1String("RE"))
        return;
    m_parametros = primeiraLinha(QString::fromLatin1(kParametros),
                                 {{QStringLiteral("codigo_empresa"), qint64(vEmpresa)}});
    const QString produto = (FCodigoProduto.isEmpty() || codigo.isEmpty()) ? QStringLiteral("0") : codigo;
    const double idProcesso = num(m_snap.idProcesso);

    // Key list 9 is built and read inside one transaction that is rolled back, so that no other
    // connection of this session ever sees or changes it.
    QSqlDatabase db = Database::forThread();
    if (!db.transaction())
        throw DatabaseError(db.lastError().text());
    try {
        QList<QVariant> candidatos;
        bool usaDefault = false;
        {
            DbQuery def;
            def.prepare(ordemDefault());
            def.bind(QStringLiteral("codigo_empresa"), m_snap.codigoEmpresaSelecionada);
            def.bind(QStringLiteral("codigo_produto"), produto);
            def.bind(QStringLiteral("data"), diaProducao());
            def.bind(QStringLiteral("id_linha_producao"), vLinhaProducao);
            def.bind(QStringLiteral("id_processo"), idProcesso);
            def.exec();
            bool primeira = true;
            while (def.next()) {
                if (primeira) {
                    primeira = false;
                    if (nulo(def.value(QStringLiteral("id_tabela_pcp"))) ||
                        txt(m_linha.value(QStringLiteral("tipo_processo"))) == QLatin1String("I"))
                        break;
                    usaDefault = true;
                    generica = num(def.value(QStringLiteral("generica")));
                }
                candidatos << def.value(QStringLiteral("id_tabela_pcp"));
            }
        }
        if (!usaDefault) {
            candidatos.clear();
            DbQuery pri;
            pri.prepare(prioridadeOp());
            pri.bind(QStringLiteral("codigo_produto"), FCodigoProduto.trimmed());
            pri.bind(QStringLiteral("id_linha_producao"), vLinhaProducao);
            pri.bind(QStringLiteral("id_processo"), idProcesso);
            pri.exec();
            bool primeiro = true;
            while (pri.next()) {
                if (primeiro && !nulo(pri.value(QStringLiteral("id_tabela_pcp"))))
                    generica = num(pri.value(QStringLiteral("generica")));
                primeiro = false;
                candidatos << pri.value(QStringLiteral("id_tabela_pcp"));
            }
        }
        ApagaClausulaIn(9);
        for (const QVariant &c : candidatos)
            InsereClausulaIn(9, num(c));

        m_ordem.clear();
        m_ordem.insert(QStringLiteral("id_tabela_pcp"), 0);
        const QVariantMap ordem = primeiraLinha(QString::fromLatin1(kOrdens));
        if (!ordem.isEmpty()) {
            m_ordem = ordem;
            // The line lets the operator pick among orders: any item of the first order; else only
            // the top-ranked item of all candidates, when it belongs to that order.
            const bool permite = num(m_linha.value(QStringLiteral("permite_selecionar_op"))) == 1;
            QList<QVariantMap> lista;
            {
                DbQuery itens;
                itens.prepare(QString::fromLatin1(kItensOrdens));
                itens.bind(QStringLiteral("codigo_produto"), FCodigoProduto);
                itens.exec();
                while (itens.next())
                    lista << QVariantMap{
                        {QStringLiteral("id_tabela_pcp"), itens.value(QStringLiteral("id_tabela_pcp"))},
                        {QStringLiteral("id_item_tabela_pcp"),
                         itens.value(QStringLiteral("id_item_tabela_pcp"))},
                        {QStringLiteral("codigo_almoxarifado"),
                         itens.value(QStringLiteral("codigo_almoxarifado"))}};
            }
            bool primeiroItem = true;
            for (const QVariantMap &it : lista) {
                const bool daOrdem = num(it.value(QStringLiteral("id_tabela_pcp"))) ==
                                     num(ordem.value(QStringLiteral("id_tabela_pcp")));
                if (daOrdem && (permite || primeiroItem)) {
                    m_ordem.insert(QStringLiteral("id_item_tabela_pcp"),
                                   it.value(QStringLiteral("id_item_tabela_pcp")));
                    m_ordem.insert(QStringLiteral("codigo_almoxarifado"),
                                   it.value(QStringLiteral("codigo_almoxarifado")));
                    break;
                }
                primeiroItem = false;
                if (!permite)
                    break;
            }
        }
        db.rollback();
    } catch (...) {
        db.rollback();
        throw;
    }
    if (num(m_ordem.value(QStringLiteral("id_tabela_pcp"))) == 0)
        vERRO = errorText(ErrorCode::ERROR_0006);
}

void ProductionCycle::BuscaDadosProduto(const QString &codigo) {
    if (codigo.isEmpty() || codigo == QLatin1String("0"))
        return;
    BuscaOrdemProducao(codigo);
    m_detalhes.clear();
    m_detalhesAbertos = false;
    if (num(m_ordem.value(QStringLiteral("id_tabela_pcp"))) == 0) {
        vERRO = errorText(ErrorCode::ERROR_0006);
        return;
    }
    numero_op = QString::number(qint64(num(m_ordem.value(QStringLiteral("id_tabela_pcp")))));
    m_detalhes = primeiraLinha(QString::fromLatin1(kDetalhes),
                               {{QStringLiteral("ordem_producao"), numero_op.toLongLong()},
                                {QStringLiteral("id_item_tabela_pcp"),
                                 qint64(num(m_ordem.value(QStringLiteral("id_item_tabela_pcp"))))},
                                {QStringLiteral("codigo_produto"), codigo},
                                {QStringLiteral("origem"), Origem}});
    m_detalhesAbertos = true;
    // An order whose origin is not the line's (or a line whose process type gives no origin)
    // has no details for this product: the box cannot be produced, and the station goes on.
    if (m_detalhes.isEmpty()) {
        vERRO = errorText(ErrorCode::ERROR_0006);
        return;
    }

    const QVariantMap item = primeiraLinha(
        QStringLiteral(
            "SELECT i.situacao, i.id_processo FROM orvex_pcp.item_tabela_pcp i JOIN orvex_ven.produto p "
            "ON p.sequencial_produto = i.sequencial_produto WHERE i.id_item_tabela_pcp = :id"),
        {{QStringLiteral("id"), qint32(num(m_detalhes.value(QStringLiteral("id_item_tabela_pcp"))))}});
    if (txt(item.value(QStringLiteral("situacao"))) == QLatin1String("C")) {
        vERRO = errorText(ErrorCode::ERROR_0016);
        return;
    }
    vIdProcesso = num(item.value(QStringLiteral("id_processo")));
    idioma_padrao = num(m_detalhes.value(QStringLiteral("id_idioma")));
    FSequencialProduto = txt(m_detalhes.value(QStringLiteral("sequencial_produto")));

    if (!m_detalhes.isEmpty()) {
        if (Operacao != QLatin1String("RE") && v_origem != QLatin1String("T") &&
            !nulo(m_detalhes.value(QStringLiteral("id_parametro_lote")))) {
            parametro_lote = num(m_detalhes.value(QStringLiteral("id_parametro_lote")));
            operacao_lote = txt(m_detalhes.value(QStringLiteral("operacao_lote")));
            numero_lote = txt(m_detalhes.value(QStringLiteral("numero_lote")));
        }
        const double pesoBruto = num(m_detalhes.value(QStringLiteral("peso_bruto")));
        const double limMax = num(m_detalhes.value(QStringLiteral("limite_maximo_peso")));
        const double limMin = num(m_detalhes.value(QStringLiteral("limite_minimo_peso")));
        peso_maximo = limMax > 0 ? limMax : pesoBruto * 1.7;
        peso_minimo = limMin > 0 ? limMin : pesoBruto * 0.7;
        peca_minima = num(m_detalhes.value(QStringLiteral("qtd_minima_pecas")));
        peca_maxima = num(m_detalhes.value(QStringLiteral("qtd_maxima_pecas")));
        CalculaDataProducao();
        validade();
        sexo = txt(m_detalhes.value(QStringLiteral("sexo")));
    }
    CalculaTara();
    controlePecas();
}

void ProductionCycle::CalculaDataProducao() {
    tipo_movimento = num(m_parametros.value(QStringLiteral("producao")));
    data_producao = diaProducao().startOfDay();
    if (!nulo(m_detalhes.value(QStringLiteral("data_producao"))))
        data_producao = m_detalhes.value(QStringLiteral("data_producao"));
    data_abate = !nulo(m_detalhes.value(QStringLiteral("data_abate")))
                     ? m_detalhes.value(QStringLiteral("data_abate"))
                     : QVariant(DataHoraServidor());
    if (!nulo(m_detalhes.value(QStringLiteral("data_etiqueta"))))
        data_impressa = m_detalhes.value(QStringLiteral("data_etiqueta"));
    else if (!nulo(m_detalhes.value(QStringLiteral("data_producao"))))
        data_impressa = m_detalhes.value(QStringLiteral("data_producao"));
    else
        data_impressa = data_producao;
    p_data = data_producao.toDateTime();
}

void ProductionCycle::validade() {
    const QVariant dias = m_detalhes.value(QStringLiteral("dias_validade"));
    if (Operacao == QLatin1String("RE") || Origem == QLatin1String("T")) {
        data_Validade = p_data.addDays(qint64(num(dias)));
    } else if (!nulo(m_detalhes.value(QStringLiteral("data_validade")))) {
        data_Validade = m_detalhes.value(QStringLiteral("data_validade"));
    } else if (num(dias) > 0) {
        data_Validade = p_data.addDays(qint64(num(dias)));
    } else {
        const QVariant d = BuscaValor(QStringLiteral("ORVEX_VEN.PRODUTO"), QStringLiteral("DIAS_VALIDADE"),
                                      QStringLiteral("CODIGO_PRODUTO"), QString(),
                                      m_detalhes.value(QStringLiteral("codigo_produto")));
        data_Validade = nulo(d) ? QVariant() : QVariant(p_data.addDays(qint64(num(d))));
    }
}

void ProductionCycle::controlePecas() {
    utilizaControlePC = false;
    if (txt(m_detalhes.value(QStringLiteral("operacao"))) != QLatin1String("P"))
        return;
    try {
        const QVariant ov = m_detalhes.value(QStringLiteral("id_ordem_venda"));
        const QVariantMap d =
            nulo(ov)
                ? primeiraLinha(QStringLiteral("SELECT utiliza_controle_peca FROM orvex_pec.destino_abate "
                                               "WHERE mercado_interno = 1 AND tipo_destino = 'D' "
                                               "ORDER BY id_destino_abate"))
                : primeiraLinha(QStringLiteral("SELECT d.utiliza_controle_peca FROM orvex_ven.ordem_venda ov "
                                               "JOIN orvex_pec.destino_abate d ON d.id_destino_abate = "
                                               "ov.id_destino_abate WHERE ov.id_ordem_venda = :ov"),
                                {{QStringLiteral("ov"), ov}});
        if (d.isEmpty())
            return;
        utilizaControlePC = num(d.value(QStringLiteral("utiliza_controle_peca"))) == 1 &&
                            num(m_linha.value(QStringLiteral("desativar_controle_pc_produz"))) == 0;
    } catch (const std::exception &) {
        utilizaControlePC = false;
    }
}

void ProductionCycle::CalculaTara() {
    p_pesoCarretilha = p_pesoGancheira = peso_embalagem_externa = tara_embalagem = taraAgregada = 0;
    peso_embalagem_agregado = p_tara = 0;
    if (!m_detalhesAbertos)
        return;
    if (!FPecas.isEmpty() && FPecas != QLatin1String("0"))
        m_pQtdPc = double(inteiroDaLinha(FPecas));
    const QVariantMap t = primeiraLinha(
        QString::fromLatin1(kTara),
        {{QStringLiteral("p_qtd_pc"), m_pQtdPc},
         {QStringLiteral("id_item_tabela_pcp"), m_ordem.value(QStringLiteral("id_item_tabela_pcp"))},
         {QStringLiteral("codigo_produto"), m_detalhes.value(QStringLiteral("codigo_produto"))}});
    if (t.isEmpty())
        throw DatabaseError(QStringLiteral("Tara do produto não encontrada"));
    const bool plastica = num(t.value(QStringLiteral("utiliza_embalagem_plastica"))) == 1;
    peso_embalagem_externa = num(t.value(QStringLiteral("peso_embalagem")));
    tara_embalagem = num(t.value(QStringLiteral("tara_embalagem")));
    double desconto = 0;
    if (plastica) {
        peso_embalagem_agregado = num(t.value(QStringLiteral("peso_embalagem_plastica")));
        taraAgregada = peso_embalagem_externa;
        desconto = peso_embalagem_externa - peso_embalagem_agregado;
    }
    const double prg = num(t.value(QStringLiteral("tara_embalagem_prg")));
    p_tara = (prg > 0 ? prg : num(t.value(QStringLiteral("tara_total")))) - desconto;
    if (txt(m_detalhes.value(QStringLiteral("tipo_classificacao"))) == QLatin1String("CCO")) {
        p_pesoCarretilha = num(m_parametros.value(QStringLiteral("tara_carretilha")));
        if (num(m_detalhes.value(QStringLiteral("tara_carretilha"))) > 0)
            p_pesoCarretilha = num(m_detalhes.value(QStringLiteral("tara_carretilha")));
        if (num(m_detalhes.value(QStringLiteral("utiliza_gancheira"))) == 1) {
            p_pesoGancheira = num(m_parametros.value(QStringLiteral("tara_gancheira")));
            if (num(m_detalhes.value(QStringLiteral("tara_gancheira"))) > 0)
                p_pesoGancheira = num(m_detalhes.value(QStringLiteral("tara_gancheira")));
        }
    }
    p_tara = p_tara + p_pesoCarretilha + p_pesoGancheira;
}

void ProductionCycle::pesoLiquido() {
    Peso_Gravar = Peso_Gravar - p_tara;
    if (num(m_detalhes.value(QStringLiteral("permite_peso_padrao"))) == 1 &&
        txt(m_detalhes.value(QStringLiteral("tipo_peso_padrao"))) == QLatin1String("V")) {
        vPesoPadraoReal = Peso_Gravar;
        const double liquido = num(m_detalhes.value(QStringLiteral("peso_liquido")));
        const double minimo = liquido - num(m_detalhes.value(QStringLiteral("variacao_peso_padrao_minimo")));
        const double maximo = liquido + num(m_detalhes.value(QStringLiteral("variacao_peso_padrao_maximo")));
        // Compared at gram precision: the subtraction of the tare must not move a box on a bound.
        if (r3(Peso_Gravar) < r3(minimo) || r3(Peso_Gravar) > r3(maximo))
            vERRO = errorText(ErrorCode::ERROR_0015);
        else
            Peso_Gravar = liquido;
        return;
    }
    if (r3(Peso_Gravar) < r3(peso_minimo))
        vERRO = errorText(ErrorCode::ERROR_0008);
    else if (r3(Peso_Gravar) > r3(peso_maximo))
        vERRO = errorText(ErrorCode::ERROR_0009);
}

void ProductionCycle::VerificaQuantidadeProduzida() {
    const QVariant item = m_detalhes.value(QStringLiteral("id_item_tabela_pcp"));
    if (nulo(item))
        return;
    const bool caixas = txt(m_detalhes.value(QStringLiteral("tipo_unidade_medida"))) == QLatin1String("U");
    const QVariantMap r = primeiraLinha(
        QStringLiteral(
            "SELECT COALESCE(i.quantidade_produzir, 0) AS quantidade_produzir, "
            "(SELECT %1 FROM orvex_pcp.lote_entrada le WHERE le.id_item_tabela_pcp = i.id_item_tabela_pcp "
            "AND le.producao = 1) AS quantidade_produzida FROM orvex_pcp.item_tabela_pcp i "
            "JOIN orvex_ven.produto p ON p.sequencial_produto = i.sequencial_produto "
            "WHERE i.id_item_tabela_pcp = CAST(:id AS integer) AND p.codigo_produto = CAST(:cp AS "
            "varchar(30))")
            .arg(caixas ? QStringLiteral("COUNT(*)") : QStringLiteral("COALESCE(SUM(le.peso), 0)")),
        {{QStringLiteral("id"), item}, {QStringLiteral("cp"), FCodigoProduto}});
    if (r.isEmpty())
        return;
    if (!(num(r.value(QStringLiteral("quantidade_produzir"))) >
          num(r.value(QStringLiteral("quantidade_produzida"))))) {
        DbQuery u;
        u.prepare(QStringLiteral(
            "UPDATE orvex_pcp.item_tabela_pcp SET situacao = 'C' "
            "WHERE id_item_tabela_pcp = CAST(:id AS integer) AND sequencial_produto = CAST(:sp AS integer)"));
        u.bind(QStringLiteral("id"), item);
        u.bind(QStringLiteral("sp"), m_detalhes.value(QStringLiteral("sequencial_produto")));
        u.exec();
    }
}

QString ProductionCycle::GeraNumeroCaixaLinha() {
    QString fabrica;
    try {
        fabrica = txt(primeiraLinha(QStringLiteral("SELECT codigo_fabrica FROM orvex_pcp.linha_producao "
                                                   "WHERE id_linha_producao = CAST(:id AS integer)"),
                                    {{QStringLiteral("id"), vLinhaProducao}})
                          .value(QStringLiteral("codigo_fabrica")));
    } catch (const std::exception &) {
    }
    try {
        const QVariant empresa =
            BuscaValor(QStringLiteral("ORVEX_PCP.LINHA_PRODUCAO"), QStringLiteral("CODIGO_EMPRESA"),
                       QStringLiteral("ID_LINHA_PRODUCAO"), QString(), vLinhaProducao);
        const QVariantMap p = primeiraLinha(
            QStringLiteral(
                "SELECT p.formato_numero_caixa, p.imprime_empresa FROM orvex_pcp.parametro_numero_etiqueta p "
                "JOIN orvex_fis.empresa e ON e.codigo_empresa = p.codigo_empresa "
                "WHERE p.codigo_empresa = CAST(:e AS integer)"),
            {{QStringLiteral("e"), empresa}});
        if (p.isEmpty())
            return QString();
        const double n = ProximoSequencial(QStringLiteral("ORVEX_PCP.SQ_NUMERO_CAIXA"));
        return formatBoxNumber(txt(p.value(QStringLiteral("formato_numero_caixa"))), n,
                               num(p.value(QStringLiteral("imprime_empresa"))) == 1, fabrica);
    } catch (const std::exception &) {
        return QString();
    }
}

double ProductionCycle::BuscaLayout() {
    if (Operacao != QLatin1String("RE")) {
        const bool reprocesso = num(m_parametros.value(QStringLiteral("informar_layout_reprocesso"))) == 1 &&
                                Operacao == QLatin1String("RP");
        const QVariantMap r = primeiraLinha(
            QStringLiteral(
                "SELECT CASE WHEN :rep = 'S' THEN i.id_layout_exp_reprocesso ELSE i.id_layout_exp END "
                "AS id_layout_exp FROM orvex_pcp.item_tabela_pcp i JOIN orvex_ven.produto p "
                "ON p.sequencial_produto = i.sequencial_produto WHERE p.codigo_produto = CAST(:cp AS "
                "varchar(30)) "
                "AND i.id_tabela_pcp = CAST(:op AS integer)"),
            {{QStringLiteral("rep"), reprocesso ? QStringLiteral("S") : QStringLiteral("N")},
             {QStringLiteral("cp"), m_detalhes.value(QStringLiteral("codigo_produto"))},
             {QStringLiteral("op"), m_detalhes.value(QStringLiteral("id_tabela_pcp"))}});
        if (!r.isEmpty())
            return num(r.value(QStringLiteral("id_layout_exp")));
    }
    const QVariantMap l = primeiraLinha(
        QStringLiteral(
            "SELECT le.id_layout_exp, le.ativo FROM orvex_ven.produto p JOIN orvex_mat.material m "
            "ON m.codigo_material = p.codigo_material JOIN orvex_ven.layout_exp le "
            "ON le.id_layout_exp = m.id_layout_exp WHERE p.codigo_produto = CAST(:cp AS varchar(30))"),
        {{QStringLiteral("cp"), m_detalhes.value(QStringLiteral("codigo_produto"))}});
    if (l.isEmpty() || num(l.value(QStringLiteral("ativo"))) == 0)
        return 0;
    return num(l.value(QStringLiteral("id_layout_exp")));
}

void ProductionCycle::GeraEtiqueta(int copias, const QString &caixa) {
    if (FCodigoProduto.trimmed().isEmpty())
        return;
    try {
        TEtiqueta etq;
        etq.imprimeTesteira = true;
        etq.qtdEtiquetas = copias;
        etq.numeroCaixa = caixa;
        etq.portaImpressora = m_snap.portaImpressora;
        etq.idLayoutImpressao = BuscaLayout();
        etq.codigoProduto = txt(m_detalhes.value(QStringLiteral("codigo_produto")));
        etq.sequencialProduto = num(m_detalhes.value(QStringLiteral("sequencial_produto")));
        etq.pesoLiquido = Peso_Gravar;
        etq.pesoBruto = Peso_Gravar + taraAgregada;
        etq.pesoPadraoReal = vPesoPadraoReal;
        etq.tara = r3(r3(r3(r3(p_tara) - r3(p_pesoCarretilha)) - r3(p_pesoGancheira)) -
                      r3(peso_embalagem_agregado)) +
                   r3(taraAgregada);
        etq.taraEmbalagem = tara_embalagem;
        etq.taraCaixa = peso_embalagem_externa;
        etq.qtdPC = int(textoParaNumero(FPecas, 0));
        etq.qtdPcMinima = int(num(m_detalhes.value(QStringLiteral("qtd_minima_pecas"))));
        etq.qtdPcMaxima = int(num(m_detalhes.value(QStringLiteral("qtd_maxima_pecas"))));
        etq.pesoMinimo = peso_minimo;
        etq.pesoMaximo = peso_maximo;
        etq.unidadeMedidaProduto = txt(m_detalhes.value(QStringLiteral("tipo_unidade_medida")));
        etq.dataProducao = data_producao.toDateTime();
        etq.dataImpressa = p_data;
        etq.dataValidade = data_Validade.toDateTime();
        const bool comOrigem = Operacao != QLatin1String("RE") && Origem != QLatin1String("T");
        if (comOrigem && !nulo(m_detalhes.value(QStringLiteral("data_abate"))))
            etq.dataAbate = m_detalhes.value(QStringLiteral("data_abate"));
        if (comOrigem && num(m_detalhes.value(QStringLiteral("dias_congelamento"))) > 0)
            etq.dataCongelamento =
                p_data.addDays(qint64(num(m_detalhes.value(QStringLiteral("dias_congelamento")))));
        if (comOrigem)
            etq.sexo = txt(m_detalhes.value(QStringLiteral("sexo")));
        etq.idOrdemVenda = m_detalhes.value(QStringLiteral("id_ordem_venda"));
        etq.idTabelaPcp = m_detalhes.value(QStringLiteral("id_tabela_pcp"));
        etq.idItemTabelaPcp = m_detalhes.value(QStringLiteral("id_item_tabela_pcp"));
        etq.idIdioma = idioma_padrao;
        etq.idLinhaProducao = vLinhaProducao;
        etq.codigoSif = QString::number(codigoSIF);
        etq.imprimeCodigoFabricaCodBar = num(m_parametros.value(QStringLiteral("imprime_empresa"))) == 1;
        etq.codigoFabricaCodBar = txt(m_linha.value(QStringLiteral("codigo_fabrica")));
        etq.numeroLote = textoParaNumero(numero_lote, 0);
        etq.idParametroLote = parametro_lote;
        etq.tipoEmbalagem = 1;
        etq.tipoMovimento = tipo_movimento;
        if (m_vEspecieReprocessamento.isEmpty())
            m_vEspecieReprocessamento = QStringLiteral("REP");
        if (m_vEspecieReclassificacao.isEmpty())
            m_vEspecieReclassificacao = QStringLiteral("RCL");
        if (operacao_lote == QLatin1String("RP")) {
            etq.especieMovimento = m_vEspecieReprocessamento;
            if (!nulo(m_parametros.value(QStringLiteral("reprocessamento"))))
                etq.tipoMovimento = num(m_parametros.value(QStringLiteral("reprocessamento")));
        } else if (operacao_lote == QLatin1String("RC")) {
            etq.especieMovimento = m_vEspecieReclassificacao;
            if (!nulo(m_parametros.value(QStringLiteral("reclassificacao"))))
                etq.tipoMovimento = num(m_parametros.value(QStringLiteral("reclassificacao")));
        } else {
            etq.especieMovimento = v_especieMovimento;
        }
        etq.origemProcessoLinha = v_origem;
        etq.operacaoProcessoTela = Operacao;
        etq.utilizaRendimento = num(utiliza_rendimento) == 1;
        etq.OrdemProducaoGenerica = generica == 0;
        etq.validaPcPrdRastreabilidade = utilizaControlePC;
        etq.nomeTerminal = m_snap.nomeEstacao;
        etq.idProcesso = num(m_snap.idProcesso);
        etq.agruparProcesso = m_snap.agruparProcesso;
        etq.utilizaProcessoProducao = m_snap.possuiProcessoIrmao > 1;
        mon(QStringLiteral("Inicio TGeraEtiquetaTesteira.CriarEtq(etq)"));
        if (!m_printer)
            throw AppError(QStringLiteral("sem gerador de etiquetas"));
        m_printer(etq);
        mon(QStringLiteral("Fim TGeraEtiquetaTesteira.CriarEtq(etq)"));
    } catch (const std::exception &) {
        vERRO = errorText(ErrorCode::ERROR_9992);
        gravarProducao(vERRO, false, true);
    }
}

bool ProductionCycle::ImpressaoErro(int copias, const QString &caixa, double idioma) {
    // A line without an error layout (the pseudo-line of all lines) has no error label to print:
    // asking for one would only fail on the layout.
    if (num(m_errorLayout) == 0) {
        mon(QStringLiteral("Etiqueta de erro não impressa (linha sem id_layout_pre_etq_erro): registro ") +
            caixa);
        return false;
    }
    try {
        TEtiqueta etq;
        etq.imprimeTesteira = true;
        etq.portaImpressora = m_snap.portaImpressora.trimmed();
        etq.idLayoutImpressao = num(m_errorLayout);
        etq.codigoEmpresa = EmpresaAtual();
        etq.idIdioma = idioma == 0 ? 14.0 : idioma;
        etq.qtdEtiquetas = copias;
        etq.usaSpoolImpressora = true;
        etq.numeroCaixa = caixa;
        etq.dataBaseName = QStringLiteral("data_base");
        etq.nomeTerminal = m_snap.nomeEstacao;
        if (!m_printer)
            return false;
        m_printer(etq);
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

qint64 ProductionCycle::gravarProducao(const QString &mensagem, bool linhaSelecionada, bool preEtiqueta) {
    const qint64 id = qint64(ProximoSequencial(QStringLiteral("orvex_pcp.sq_producao_automatica")));
    int linha = vLinhaProducao;
    if (linhaSelecionada && linha == 0)
        linha = m_snap.idLinhaSelecionada;
    DbQuery q;
    q.prepare(QStringLiteral("INSERT INTO orvex_pcp.producao_automatica (id_producao_automatica, "
                             "id_linha_producao, id_pre_etiqueta, "
                             "id_lote_entrada, data_producao, data_criacao, usuario_criacao, string_plc, "
                             "mensagem_erro, id_tabela_pcp) "
                             "VALUES (:id, :linha, :pre, :lote, :data, agora(), TRIM(usuario_sessao()), "
                             ":plc, :msg, CAST(:op AS integer))"));
    q.bind(QStringLiteral("id"), id);
    q.bind(QStringLiteral("linha"), linha);
    q.bind(QStringLiteral("pre"), preEtiqueta && !FNumeroCaixa.isEmpty()
                                      ? QVariant(qint64(textoParaNumero(FNumeroCaixa, 0)))
                                      : QVariant());
    q.bind(QStringLiteral("lote"), vIdLoteEntrada > 0 ? QVariant(qint64(vIdLoteEntrada)) : QVariant());
    q.bind(QStringLiteral("data"), nulo(data_producao) ? QVariant() : QVariant(data_producao.toDateTime()));
    // A NUL the line sent cannot be stored as text: it is kept as its escape.
    q.bind(QStringLiteral("plc"),
           QString(FRetorno.isEmpty() ? m_bruto : FRetorno).replace(QChar(0), QStringLiteral("\\x00")));
    q.bind(QStringLiteral("msg"), mensagem);
    q.bind(QStringLiteral("op"), numero_op.isEmpty() ? QVariant() : QVariant(numero_op.toLongLong()));
    q.exec();
    idUltimaLinha = id;
    return id;
}

void ProductionCycle::caudaSucesso() {
    vIdLoteEntrada = ProximoSequencial(QStringLiteral("orvex_pcp.sq_lote_entrada"));
    v_especieMovimento =
        txt(BuscaValor(QStringLiteral("ORVEX_MAT.TIPO_MOVIMENTACAO"), QStringLiteral("CODIGO_ESPECIE"),
                       QStringLiteral("CODIGO_TIPO_MOVIMENTACAO"), QString(),
                       m_parametros.value(QStringLiteral("producao"))));
    mon(QStringLiteral("Gerando Numero Caixa"));
    numeroCaixa = GeraNumeroCaixaLinha();
    mon(QStringLiteral("Gerado Numero Caixa:") + numeroCaixa);

    DbQuery q;
    q.prepare(QStringLiteral(R"(
INSERT INTO orvex_pcp.lote_entrada (id_lote_entrada, numero_caixa, data_producao, sequencial_produto, peso,
    tipo_movimento, especie_movimento, data_validade, quantidade, tipo_embalagem, tara_total, estorno, segunda_via,
    liberado, reprocessamento, reimpressao, producao, codigo_almoxarifado, tara_embalagem, tara_caixa, data_etiqueta,
    usuario_criacao, id_idioma, data_impressa, sexo, origem, nome_terminal, id_tabela_pcp, id_item_tabela_pcp,
    id_parametro_lote, id_linha_producao, codigo_sif, utiliza_processo_producao, peso_recipiente, qtde_vara,
    tara_total_vara, id_ordem_venda, data_abate, peso_padrao_real, id_processo)
VALUES (:id, :caixa, :data_producao, CAST(:sp AS integer), :peso, CAST(:tipo AS integer), :especie, :validade,
    :quantidade, '1', :tara_total, 0, 0, 0, 0, 0, 1, CAST(:almox AS integer), :tara_embalagem, :tara_caixa,
    :data_etiqueta, TRIM(usuario_sessao()), CAST(:idioma AS integer), :data_impressa, :sexo, :origem, :terminal,
    CAST(:op AS integer), CAST(:item AS integer), CAST(:lote AS integer), :linha, :sif, 0, 0, 0, 0,
    CAST(:ov AS integer), :data_abate, :ppr, :processo))"));
    auto dataOuNulo = [](const QVariant &v) { return nulo(v) ? QVariant() : QVariant(v.toDateTime()); };
    q.bind(QStringLiteral("id"), qint64(vIdLoteEntrada));
    q.bind(QStringLiteral("caixa"), numeroCaixa);
    q.bind(QStringLiteral("data_producao"), dataOuNulo(data_producao));
    q.bind(QStringLiteral("sp"), qint64(textoParaNumero(FSequencialProduto, 0)));
    q.bind(QStringLiteral("peso"), Peso_Gravar);
    q.bind(QStringLiteral("tipo"), m_parametros.value(QStringLiteral("producao")));
    q.bind(QStringLiteral("especie"), v_especieMovimento);
    q.bind(QStringLiteral("validade"), dataOuNulo(data_Validade));
    q.bind(QStringLiteral("quantidade"), textoParaNumero(FPecas, 0));
    q.bind(QStringLiteral("tara_total"), p_tara);
    q.bind(QStringLiteral("almox"), codigo_almoxarifado);
    q.bind(QStringLiteral("tara_embalagem"), tara_embalagem);
    q.bind(QStringLiteral("tara_caixa"), peso_embalagem_externa);
    q.bind(QStringLiteral("data_etiqueta"), DataHoraServidor());
    q.bind(QStringLiteral("idioma"), qint64(idioma_padrao));
    q.bind(QStringLiteral("data_impressa"), dataOuNulo(data_impressa));
    q.bind(QStringLiteral("sexo"), sexo.isEmpty() ? QVariant() : QVariant(sexo));
    q.bind(QStringLiteral("origem"), Origem);
    q.bind(QStringLiteral("terminal"), m_snap.nomeEstacao);
    q.bind(QStringLiteral("op"), m_detalhes.value(QStringLiteral("id_tabela_pcp")));
    q.bind(QStringLiteral("item"), m_detalhes.value(QStringLiteral("id_item_tabela_pcp")));
    q.bind(QStringLiteral("lote"), parametro_lote > 0 ? QVariant(qint64(parametro_lote)) : QVariant());
    q.bind(QStringLiteral("linha"), vLinhaProducao);
    q.bind(QStringLiteral("sif"), codigoSIF);
    q.bind(QStringLiteral("ov"), m_detalhes.value(QStringLiteral("id_ordem_venda")));
    q.bind(QStringLiteral("data_abate"),
           nulo(data_abate) ? QVariant() : QVariant(data_abate.toDateTime().date()));
    q.bind(QStringLiteral("ppr"), vPesoPadraoReal == 0 ? QVariant() : QVariant(vPesoPadraoReal));
    q.bind(QStringLiteral("processo"), vIdProcesso == 0 ? QVariant() : QVariant(qint64(vIdProcesso)));
    q.exec();

    VerificaQuantidadeProduzida();
    gravarProducao(QStringLiteral("Gerado Lote Entrada"), false, true);
    GeraEtiqueta(1, numeroCaixa);
    if (responde())
        reply(QStringLiteral("200: Transação OK"));
}

void ProductionCycle::caudaErro() {
    if (m_snap.fornecedor == Fornecedor::Asuan || m_snap.fornecedor == Fornecedor::Torfresma)
        FStringAnterior = FRetorno;
    const qint64 id = gravarProducao(vERRO, true, errorCodeOf(vERRO) != ErrorCode::ERROR_0004);
    if (vImprimiEtiquetaErro == 1)
        ImpressaoErro(1, QString::number(id), idioma_padrao);
    if (responde())
        reply(QStringLiteral("400: ") + vERRO);
}

CycleOutcome ProductionCycle::caudaExcecao(const QString &mensagem, CycleOutcome outcome) {
    mon(QStringLiteral("ERRO: except on E : Exception do") + mensagem);
    vERRO = errorText(ErrorCode::ERROR_9999);
    if (responde())
        reply(QStringLiteral("500: ") + vERRO + QLatin1Char('-') + mensagem);
    m_excecaoPendente = vERRO + QLatin1Char('-') + mensagem;
    try {
        gravarExcecaoPendente();
    } catch (const std::exception &) {
        // The database itself is away: an internal fault whatever the message was.
        return CycleOutcome::Fault;
    }
    return outcome;
}

CycleOutcome ProductionCycle::recordTagFault(const QString &erro) {
    LimpaVariaveis();
    m_bruto.clear();
    vERRO = erro;
    try {
        gravarProducao(vERRO, true, false); // an error row: the selected line until a pre-label was read
    } catch (const AppError &e) {
        return caudaExcecao(e.message(), CycleOutcome::Fault);
    } catch (const std::exception &e) {
        return caudaExcecao(QString::fromStdString(e.what()), CycleOutcome::Fault);
    }
    return CycleOutcome::Refused;
}

void ProductionCycle::gravarExcecaoPendente() {
    if (m_excecaoPendente.isEmpty())
        return;
    // A lot entry whose insert never reached the database must not mark the box as produced,
    // or the line's resend of it would be refused as a repeat.
    if (vIdLoteEntrada > 0 &&
        primeiraLinha(
            QStringLiteral("SELECT 1 AS achou FROM orvex_pcp.lote_entrada WHERE id_lote_entrada = :id"),
            {{QStringLiteral("id"), qint64(vIdLoteEntrada)}})
            .isEmpty())
        vIdLoteEntrada = 0;
    gravarProducao(m_excecaoPendente, false, true);
    m_excecaoPendente.clear();
}
