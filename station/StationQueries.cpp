/*
 * Builds the SQL text of the station's lists, parameters and log; only openListError touches a
 * dataset, the rest return text and run nothing. Values that vary are left as named parameters for
 * the caller to bind, while column names, row numbers and one of two supplier names are written
 * into the text. The line selector and the supplier lists end in the same kUserLines fragment, so
 * a change to who may see a line reaches both. The two log queries likewise share dayLog, so rows
 * fetched later have the same columns as the first load.
 */
#include "StationQueries.h"

#include "ErrorCodes.h"
#include "module/DbDataset.h"

#include <QStringList>

namespace {

// The line filter shared by the line selector and the supplier checks: active automated lines of
// a permitted company that are granted to the session user.
const char *const kUserLines = R"(
  FROM orvex_pcp.linha_producao l
 WHERE l.ativa = 1
   AND l.utiliza_esteira_automatizada = 1
   AND l.codigo_empresa IN (SELECT ep.codigo_empresa FROM orvex.empresas_permitidas ep)
   AND EXISTS (SELECT 1
                 FROM orvex_pcp.usuario_linha_producao ul
                WHERE ul.id_linha_producao = l.id_linha_producao
                  AND ul.usuario = TRIM(usuario_sessao())))";

} // namespace

// The first SELECT makes the row for all lines, with id 0, which
// StationController::resolveAllLines looks for; it has no supplier, host or port of its own. UNION
// pairs columns by position, so a column added to one SELECT must be added at the same place in
// the other. The user filter belongs to the second SELECT only, so TODAS is listed even for a user
// without lines. ORDER BY sorts the whole union: TODAS stands among the lines by name, not at the
// top.
QString StationQueries::empresa() {
    return QStringLiteral(R"(
SELECT 0 AS id_linha_producao, 1 AS codigo_empresa, 'TODAS' AS descricao,
       NULL AS codigo_almoxarifado_producao, NULL AS fornecedor_esteira_automat,
       1 AS utiliza_esteira_automatizada, NULL AS id_layout_pre_etq_produto,
       NULL AS layout_pre_etq_quantidade, NULL AS tipo_processo, NULL AS codigo_fabrica,
       NULL AS desativar_controle_pc_produz, NULL AS permite_selecionar_op,
       NULL AS lote_abate_etiqueta_op_destino, NULL AS informar_qtde_pecas,
       NULL AS possui_etapas_producao, NULL AS localiza_op_said_prod_codbarra,
       NULL AS identifica_produto_produzir, NULL AS permite_alt_dt_impres_sd_prd,
       NULL AS id_layout_etq_entrada_desossa, NULL AS id_layout_pre_etq_erro,
       1 AS imprime_etiqueta_erro, 7000 AS timeout_pesagem, NULL AS host_automatizacao,
       NULL AS port_automatizacao
UNION
SELECT l.id_linha_producao, l.codigo_empresa, l.descricao, l.codigo_almoxarifado_producao,
       l.fornecedor_esteira_automat, l.utiliza_esteira_automatizada, l.id_layout_pre_etq_produto,
       l.id_layout_pre_etq_quantidade AS layout_pre_etq_quantidade, l.tipo_processo, l.codigo_fabrica,
       l.desativar_controle_pc_produz, l.permite_selecionar_op, l.lote_abate_etiqueta_op_destino,
       l.informar_qtde_pecas, l.possui_etapas_producao, l.localiza_op_said_prod_codbarra,
       l.identifica_produto_produzir, l.permite_alt_dt_impres_sd_prd, l.id_layout_etq_entrada_desossa,
       l.id_layout_pre_etq_erro, l.imprime_etiqueta_erro, l.timeout_pesagem, l.host_automatizacao,
       l.port_automatizacao)") +
           QLatin1String(kUserLines) + QStringLiteral("\nORDER BY descricao");
}

// Both joins are inner, so a company without its row in parametro_numero_etiqueta or empresa gives
// no result at all. habilitado_ue is a subquery instead, so a company without that row still gets
// its parameters, with 0. hora_inicio_dia and hora_transacao go through the same function, which
// gives both the same form.
QString StationQueries::parametros() {
    return QStringLiteral(R"(
SELECT COALESCE(CAST(t.producao AS varchar(20)), '') AS producao,
       COALESCE(CAST(t.reprocessamento AS varchar(20)), '') AS reprocessamento,
       COALESCE(CAST(t.reclassificacao AS varchar(20)), '') AS reclassificacao,
       t.miudos, t.desossa,
       hora_minuto(t.hora_inicio_dia) AS hora_inicio_dia,
       hora_minuto(agora()) AS hora_transacao,
       t.atualiza_tara_embalagem, t.informar_layout_reprocesso, t.impressao_automatica_producao,
       t.impressao_automatica_miudos, t.impressao_automatica_tendal, t.sql_carne_com_osso,
       t.utiliza_estocagem_producao, t.utiliza_estocagem_miudos, t.tipo_mov_industrializado,
       t.tara_carretilha, t.tara_gancheira, t.desmontar_pallet_ler_etq_exp,
       COALESCE((SELECT pp.habilitado_ue FROM orvex_pec.parametros pp
                  WHERE pp.codigo_empresa = t.codigo_empresa), 0) AS habilitado_ue,
       t.imprime_lote_abate_testeira, t.utiliza_controle_paradas, t.id_motivo_estorno,
       p.imprime_empresa, COALESCE(e.sif, 0) AS sif
  FROM orvex_pcp.parametros t
  JOIN orvex_pcp.parametro_numero_etiqueta p ON p.codigo_empresa = t.codigo_empresa
  JOIN orvex_fis.empresa e ON e.codigo_empresa = t.codigo_empresa
 WHERE t.codigo_empresa = :codigo_empresa)");
}

// Puts the SELECT together from lists, so each list decides where its columns come from and which
// source wins. COALESCE takes the item's value unless it is NULL: with 9600 at the station, an
// item holding 4800 gives 4800, one holding NULL gives 9600, and an item's 0 counts as a value. A
// name belongs in one list only, or the result would have two columns of that name.
QString StationQueries::productionParameters() {
    // Columns an item may override, then the station's own, the item's own and the model's.
    static const char *const itemOverStation[] = {"armazena_buffer",
                                                  "porta",
                                                  "sleep",
                                                  "caracter_estab",
                                                  "caracter_zerada",
                                                  "mascara_string_peso",
                                                  "utiliza_estabilizacao_balanca",
                                                  "tamanho_string",
                                                  "numero_decimais",
                                                  "inicio_string",
                                                  "fim_string",
                                                  "posicoes_peso",
                                                  "posicoes_estab",
                                                  "quantidade_verificacao_peso",
                                                  "variacao_verificacao_peso",
                                                  "bits_segundos",
                                                  "bits_dados",
                                                  "bits_parada",
                                                  "paridade",
                                                  "controle_fluxo",
                                                  "intervalo_peso"};
    // Here the fallback is the scale model, not the station. The model is reached through the
    // item, so without an item these columns are NULL.
    static const char *const itemOverModel[] = {"forma_envio_peso", "posicao_inicio_seq_pesagem",
                                                "tamanho_seq_pesagem"};
    static const char *const station[] = {"id_parametro_balanca",
                                          "estacao",
                                          "codigo_empresa",
                                          "utiliza_estabilizacao_balancao",
                                          "porta_leitor",
                                          "tipo_leitor",
                                          "string_inicio_leitor",
                                          "string_fim_leitor",
                                          "bits_segundos_leitor",
                                          "bits_dados_leitor",
                                          "bits_parada_leitor",
                                          "paridade_leitor",
                                          "controle_fluxo_leitor",
                                          "enviar_feedback_leitor_serial",
                                          "ativa_leitor_2",
                                          "porta_leitor_2",
                                          "tipo_leitor_2",
                                          "string_inicio_leitor_2",
                                          "string_fim_leitor_2",
                                          "bits_segundos_leitor_2",
                                          "bits_dados_leitor_2",
                                          "bits_parada_leitor_2",
                                          "paridade_leitor_2",
                                          "controle_fluxo_leitor_2",
                                          "env_feedback_leitor_serial_2",
                                          "porta_leitor_ph",
                                          "tipo_leitor_ph",
                                          "bits_segundos_leitor_ph",
                                          "bits_dados_leitor_ph",
                                          "bits_parada_leitor_ph",
                                          "paridade_leitor_ph",
                                          "controle_fluxo_leitor_ph",
                                          "utiliza_leitor_ph",
                                          "string_inicio_leitor_ph",
                                          "string_fim_leitor_ph",
                                          "tamanho_medicao_ph",
                                          "posicao_inicio_medicao_ph",
                                          "numero_decimais_medicao_ph",
                                          "usa_spool_impressao_etiqueta",
                                          "terminal_sem_porta_serial",
                                          "utiliza_rfid",
                                          "equip_clas_confirmacao_auto",
                                          "equip_clas_carc_ini_str",
                                          "equip_clas_carc_fim_str",
                                          "equip_clas_porta",
                                          "equip_clas_bits_segundos",
                                          "equip_clas_bits_dados",
                                          "equip_clas_bits_parada",
                                          "equip_clas_paridade",
                                          "equip_clas_controle_fluxo",
                                          "equip_clas_inicio_toucinho",
                                          "equip_clas_tamanho_toucinho",
                                          "equip_clas_inicio_lombo",
                                          "equip_clas_tamanho_lombo",
                                          "equip_clas_inicio_pcm",
                                          "equip_clas_tamanho_pcm",
                                          "trocar_prod_balanca_zerada",
                                          "porta_impressora_1",
                                          "porta_impressora_2",
                                          "terminal_dif"};
    // Taken from the item with no fallback: all are NULL when the station has no default item.
    static const char *const item[] = {"id_parametro_balanca_item",
                                       "comando_leitura_balanca",
                                       "protocolo_captura_peso",
                                       "comunicacao",
                                       "ip",
                                       "ip_porta",
                                       "detectar_porta_serial"};
    QStringList columns;
    for (const char *c : itemOverStation)
        columns << QStringLiteral("COALESCE(pbi.%1, p.%1) AS %1").arg(QLatin1String(c));
    for (const char *c : itemOverModel)
        columns << QStringLiteral("COALESCE(pbi.%1, b.%1) AS %1").arg(QLatin1String(c));
    for (const char *c : station)
        columns << QStringLiteral("p.%1").arg(QLatin1String(c));
    for (const char *c : item)
        columns << QStringLiteral("pbi.%1").arg(QLatin1String(c));
    // The defaults for a station without an item or model: buffer size 0, routine G and the scale
    // name kept at the station.
    columns << QStringLiteral("COALESCE(pbi.tamanho_buffer, 0) AS tamanho_buffer")
            << QStringLiteral("COALESCE(b.rotina, 'G') AS rotina")
            << QStringLiteral("COALESCE(b.nome_modelo_balanca, p.balanca) AS nome_modelo_balanca");
    // The left joins keep the station's row when it has no item. The padrao test stands in ON for
    // the same reason: in WHERE it would drop a station whose items all have another padrao. A
    // NULL padrao counts as default, and each matching item gives a row, so two default items give
    // two rows.
    return QStringLiteral(R"(
SELECT %1
  FROM orvex_pcp.parametro_balanca p
  LEFT JOIN orvex_pcp.parametro_balanca_item pbi
         ON pbi.id_parametro_balanca = p.id_parametro_balanca
        AND COALESCE(pbi.padrao, 1) = 1
  LEFT JOIN orvex_pcp.balanca b ON b.id_balanca = pbi.id_balanca
 WHERE p.estacao = :NOME_ESTACAO
   AND p.codigo_empresa = :CODIGO_EMPRESA)")
        .arg(columns.join(QStringLiteral(",\n       ")));
}

// Only processes with pesagem_saida 'M' are listed, in sequencia order, so row 0 has the lowest.
// The sibling count includes the row itself and ignores pesagem_saida: a process alone in its
// group gives 1, with one sibling 2. A NULL agrupar equals nothing, not even itself, and gives 0.
QString StationQueries::processo() {
    return QStringLiteral(R"(
SELECT lpp.id_linha_producao_processo, lpp.id_linha_producao, lpp.id_processo,
       pr.descricao AS descricao_processo, lpp.sequencia, pr.pesagem_entrada,
       CASE WHEN pr.pesagem_entrada = 'A' THEN 'Automática' ELSE 'Manual' END AS descricao_entrada,
       CASE WHEN pr.pesagem_saida = 'A' THEN 'Automática' ELSE 'Manual' END AS descricao_saida,
       pr.pesagem_saida, lpp.agrupar, lpp.imprimir_etiqueta, lpp.codigo_almoxarifado,
       (SELECT COUNT(*) FROM orvex_pcp.linha_producao_processo irmao
         WHERE irmao.id_linha_producao = lpp.id_linha_producao
           AND irmao.agrupar = lpp.agrupar) AS possui_processo_irmao
  FROM orvex_pcp.linha_producao_processo lpp
  JOIN orvex_pcp.processo pr ON pr.id_processo = lpp.id_processo
 WHERE lpp.id_linha_producao = :ID_LINHA_PRODUCAO
   AND pr.pesagem_saida = 'M'
 ORDER BY lpp.sequencia)");
}

// The name is written into the text, not bound, so callers must keep to these two: Q_ASSERT checks
// only in debug builds.
QString StationQueries::supplierLines(const QString &supplier) {
    // The supplier is one of two fixed names, never outside input.
    Q_ASSERT(supplier == QLatin1String("Aplipack") || supplier == QLatin1String("Torfresma"));
    // kUserLines starts with a line break and ends inside its WHERE clause, so the supplier test
    // can follow as one more AND. The sort decides which line a caller gets that takes only the
    // first row.
    return QStringLiteral("SELECT l.id_linha_producao, l.codigo_empresa, l.descricao, l.timeout_pesagem, "
                          "l.host_automatizacao, l.port_automatizacao") +
           QLatin1String(kUserLines) +
           QStringLiteral("\n   AND l.fornecedor_esteira_automat = '%1'\nORDER BY l.descricao").arg(supplier);
}

namespace {
// The log of a day and line; `above` narrows both parts to the rows above an id.
QString dayLog(bool above) {
    // The first half has the rows with a pre-label, the second those without, which carry little
    // more than their message. No row can be in both, so UNION ALL repeats nothing; the NULLs keep
    // the second half's columns in step. The tare is the product's unless that is 0 or NULL, then
    // the label's: net 20 with product tare 0 and label tare 1.5 shows 21.5. Without a
    // lote_entrada row the gross weight is NULL, but peso_liquido falls back to the pre-label's.
    QString sql = QStringLiteral(R"(
SELECT pa.id_producao_automatica,
       CAST(pa.id_pre_etiqueta AS varchar(20)) AS id_pre_etiqueta,
       pa.id_linha_producao, pa.data_criacao, pa.mensagem_erro AS mensagem, le.data_etiqueta,
       COALESCE(le.id_tabela_pcp, pa.id_tabela_pcp) AS op, le.numero_caixa,
       le.peso + CASE WHEN pr.tara_producao <> 0 THEN pr.tara_producao ELSE le.tara_total END AS peso,
       CASE WHEN pr.tara_producao <> 0 THEN pr.tara_producao ELSE le.tara_total END AS tara,
       COALESCE(le.peso, pe.peso_liquido) AS peso_liquido,
       pr.codigo_produto, pr.descricao AS descproduto, le.quantidade AS qtd_pecas,
       pa.id_lote_entrada, pe.peso_liquido AS peso_pre_etiqueta
  FROM orvex_pcp.producao_automatica pa
  JOIN orvex_pcp.pre_etiqueta pe ON pe.id_pre_etiqueta = pa.id_pre_etiqueta
  JOIN orvex_ven.produto pr ON pr.sequencial_produto = pe.sequencial_produto
  LEFT JOIN orvex_pcp.lote_entrada le ON le.id_lote_entrada = pa.id_lote_entrada
 WHERE pa.data_criacao >= data_sem_hora(:data_criacao)
   AND pa.data_criacao < soma_dias(data_sem_hora(:data_criacao), 1)
   AND (pa.id_linha_producao = :id_linha_producao OR CAST(:id_linha_producao AS integer) = 0)
   AND pa.origem_automatica = 1%1
UNION ALL
SELECT pa.id_producao_automatica, NULL, pa.id_linha_producao, pa.data_criacao, pa.mensagem_erro,
       NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL
  FROM orvex_pcp.producao_automatica pa
 WHERE pa.data_criacao >= data_sem_hora(:data_criacao)
   AND pa.data_criacao < soma_dias(data_sem_hora(:data_criacao), 1)
   AND (pa.id_linha_producao = :id_linha_producao OR CAST(:id_linha_producao AS integer) = 0)
   AND pa.id_pre_etiqueta IS NULL%1
 ORDER BY 1 DESC)");
    // The marker stands in both halves and replace() fills every one, so messages without a
    // pre-label are narrowed too. The parameter ultimo_id exists only in the narrowed text.
    return sql.replace(QLatin1String("%1"),
                       above ? QStringLiteral("\n   AND pa.id_producao_automatica > :ultimo_id") : QString());
}
} // namespace

QString StationQueries::mainTable() {
    return dayLog(false);
}

// With ultimo_id 120 the rows from 121 up come back, highest first, so the first row holds the
// next ultimo_id. A row already read is not fetched again if it changes later.
QString StationQueries::mainTableAbove() {
    return dayLog(true);
}

void StationQueries::openListError(DbDataset &listError) {
    const QList<ErrorListEntry> entries = errorListEntries();
    listError.close();
    // The class name is needed because the parameter listError hides the function of the same
    // name.
    listError.setSql(StationQueries::listError(int(entries.size())));
    // Numbering starts at 0 as in listError(), and the names must match its text: entry 12 binds
    // CODIGO12 and, for its first label, LABEL112.
    for (int n = 0; n < entries.size(); ++n) {
        listError.bind(QStringLiteral("CODIGO%1").arg(n), entries[n].codigo);
        listError.bind(QStringLiteral("DESCRICAO%1").arg(n), entries[n].descricao);
        listError.bind(QStringLiteral("LABEL1%1").arg(n), entries[n].label1);
        listError.bind(QStringLiteral("LABEL2%1").arg(n), entries[n].label2);
    }
    listError.open();
}

// Makes a table out of bound values, one SELECT for each entry. `count` must be at least 1: with 0
// only the ORDER BY would be left.
QString StationQueries::listError(int count) {
    QStringList rows;
    // The casts give the bare parameters a type and length, so the parts of the union agree on
    // their columns.
    for (int n = 0; n < count; ++n)
        rows << QStringLiteral(
                    "SELECT %1 AS ordem, CAST(:CODIGO%1 AS varchar(20)) AS CODIGO, "
                    "CAST(:DESCRICAO%1 AS varchar(200)) AS DESCRICAO, "
                    "CAST(:LABEL1%1 AS varchar(100)) AS LABEL1, CAST(:LABEL2%1 AS varchar(100)) AS LABEL2")
                    .arg(n);
    // A union promises no order, so ordem brings the entries back into list order; UNION ALL keeps
    // every row.
    return rows.join(QStringLiteral("\nUNION ALL\n")) + QStringLiteral("\nORDER BY ordem");
}
