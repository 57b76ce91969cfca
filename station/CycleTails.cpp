// The tails of a cycle: the success tail (C), the error tail (D), the exception tail (E), and the
// production-log rows they write.
#include "Cycle.h"
#include "CycleSql.h"
#include "module/AppError.h"
#include "module/DbQuery.h"
#include "module/U_ORVEX.h"

using namespace CycleSql;

qint64 ProductionCycle::insertLogRow(const QString &mensagem, bool selectedLine, bool withPreLabel) {
    const qint64 id = qint64(ProximoSequencial(QStringLiteral("orvex_pcp.sq_producao_automatica")));
    int line = m_keep.vLinhaProducao;
    if (selectedLine && line == 0)
        line = m_snap.selectedLineId;
    DbQuery q;
    q.prepare(QStringLiteral("INSERT INTO orvex_pcp.producao_automatica (id_producao_automatica, "
                             "id_linha_producao, id_pre_etiqueta, "
                             "id_lote_entrada, data_producao, data_criacao, usuario_criacao, string_plc, "
                             "mensagem_erro, id_tabela_pcp) "
                             "VALUES (:id, :linha, :pre, :lote, :data, agora(), TRIM(usuario_sessao()), "
                             ":plc, :msg, CAST(:op AS integer))"));
    q.bind(QStringLiteral("id"), id);
    q.bind(QStringLiteral("linha"), line);
    q.bind(QStringLiteral("pre"), withPreLabel && !m_box.FNumeroCaixa.isEmpty()
                                      ? QVariant(qint64(number(m_box.FNumeroCaixa, 0)))
                                      : QVariant());
    q.bind(QStringLiteral("lote"),
           m_box.vIdLoteEntrada > 0 ? QVariant(qint64(m_box.vIdLoteEntrada)) : QVariant());
    q.bind(QStringLiteral("data"),
           isNull(m_box.data_producao) ? QVariant() : QVariant(m_box.data_producao.toDateTime()));
    // A NUL the line sent cannot be stored as text: it is kept as its escape.
    q.bind(QStringLiteral("plc"), QString(m_box.FRetorno.isEmpty() ? m_rawMessage : m_box.FRetorno)
                                      .replace(QChar(0), QStringLiteral("\\x00")));
    q.bind(QStringLiteral("msg"), mensagem);
    q.bind(QStringLiteral("op"),
           m_box.numero_op.isEmpty() ? QVariant() : QVariant(m_box.numero_op.toLongLong()));
    q.exec();
    return id;
}

void ProductionCycle::VerificaQuantidadeProduzida() {
    const QVariant item = m_keep.orderDetails.value(QStringLiteral("id_item_tabela_pcp"));
    if (isNull(item))
        return;
    const bool countsBoxes =
        text(m_keep.orderDetails.value(QStringLiteral("tipo_unidade_medida"))) == QLatin1String("U");
    const QVariantMap r = firstRow(
        QStringLiteral(
            "SELECT COALESCE(i.quantidade_produzir, 0) AS quantidade_produzir, "
            "(SELECT %1 FROM orvex_pcp.lote_entrada le WHERE le.id_item_tabela_pcp = i.id_item_tabela_pcp "
            "AND le.producao = 1) AS quantidade_produzida FROM orvex_pcp.item_tabela_pcp i "
            "JOIN orvex_ven.produto p ON p.sequencial_produto = i.sequencial_produto "
            "WHERE i.id_item_tabela_pcp = CAST(:id AS integer) AND p.codigo_produto = CAST(:cp AS "
            "varchar(30))")
            .arg(countsBoxes ? QStringLiteral("COUNT(*)") : QStringLiteral("COALESCE(SUM(le.peso), 0)")),
        {{QStringLiteral("id"), item}, {QStringLiteral("cp"), m_box.FCodigoProduto}});
    if (r.isEmpty())
        return;
    if (!(number(r.value(QStringLiteral("quantidade_produzir"))) >
          number(r.value(QStringLiteral("quantidade_produzida"))))) {
        DbQuery u;
        u.prepare(QStringLiteral(
            "UPDATE orvex_pcp.item_tabela_pcp SET situacao = 'C' "
            "WHERE id_item_tabela_pcp = CAST(:id AS integer) AND sequencial_produto = CAST(:sp AS integer)"));
        u.bind(QStringLiteral("id"), item);
        u.bind(QStringLiteral("sp"), m_keep.orderDetails.value(QStringLiteral("sequencial_produto")));
        u.exec();
    }
}

void ProductionCycle::successTail() {
    m_box.vIdLoteEntrada = ProximoSequencial(QStringLiteral("orvex_pcp.sq_lote_entrada"));
    m_keep.v_especieMovimento =
        text(BuscaValor(QStringLiteral("ORVEX_MAT.TIPO_MOVIMENTACAO"), QStringLiteral("CODIGO_ESPECIE"),
                        QStringLiteral("CODIGO_TIPO_MOVIMENTACAO"), QString(),
                        m_keep.parametros.value(QStringLiteral("producao"))));
    mon(QStringLiteral("Gerando Numero Caixa"));
    m_box.numeroCaixa = GeraNumeroCaixaLinha();
    mon(QStringLiteral("Gerado Numero Caixa:") + m_box.numeroCaixa);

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
    auto dateOrNull = [](const QVariant &v) { return isNull(v) ? QVariant() : QVariant(v.toDateTime()); };
    q.bind(QStringLiteral("id"), qint64(m_box.vIdLoteEntrada));
    q.bind(QStringLiteral("caixa"), m_box.numeroCaixa);
    q.bind(QStringLiteral("data_producao"), dateOrNull(m_box.data_producao));
    q.bind(QStringLiteral("sp"), qint64(number(m_box.FSequencialProduto, 0)));
    q.bind(QStringLiteral("peso"), m_keep.Peso_Gravar);
    q.bind(QStringLiteral("tipo"), m_keep.parametros.value(QStringLiteral("producao")));
    q.bind(QStringLiteral("especie"), m_keep.v_especieMovimento);
    q.bind(QStringLiteral("validade"), dateOrNull(m_box.data_Validade));
    q.bind(QStringLiteral("quantidade"), number(m_box.FPecas, 0));
    q.bind(QStringLiteral("tara_total"), m_keep.p_tara);
    q.bind(QStringLiteral("almox"), m_keep.codigo_almoxarifado);
    q.bind(QStringLiteral("tara_embalagem"), m_keep.tara_embalagem);
    q.bind(QStringLiteral("tara_caixa"), m_keep.peso_embalagem_externa);
    q.bind(QStringLiteral("data_etiqueta"), DataHoraServidor());
    q.bind(QStringLiteral("idioma"), qint64(m_keep.idioma_padrao));
    q.bind(QStringLiteral("data_impressa"), dateOrNull(m_keep.data_impressa));
    q.bind(QStringLiteral("sexo"), m_keep.sexo.isEmpty() ? QVariant() : QVariant(m_keep.sexo));
    q.bind(QStringLiteral("origem"), m_keep.Origem);
    q.bind(QStringLiteral("terminal"), m_snap.stationName);
    q.bind(QStringLiteral("op"), m_keep.orderDetails.value(QStringLiteral("id_tabela_pcp")));
    q.bind(QStringLiteral("item"), m_keep.orderDetails.value(QStringLiteral("id_item_tabela_pcp")));
    q.bind(QStringLiteral("lote"),
           m_keep.parametro_lote > 0 ? QVariant(qint64(m_keep.parametro_lote)) : QVariant());
    q.bind(QStringLiteral("linha"), m_keep.vLinhaProducao);
    q.bind(QStringLiteral("sif"), m_keep.codigoSIF);
    q.bind(QStringLiteral("ov"), m_keep.orderDetails.value(QStringLiteral("id_ordem_venda")));
    q.bind(QStringLiteral("data_abate"),
           isNull(m_box.data_abate) ? QVariant() : QVariant(m_box.data_abate.toDateTime().date()));
    q.bind(QStringLiteral("ppr"), m_box.vPesoPadraoReal == 0 ? QVariant() : QVariant(m_box.vPesoPadraoReal));
    q.bind(QStringLiteral("processo"),
           m_box.vIdProcesso == 0 ? QVariant() : QVariant(qint64(m_box.vIdProcesso)));
    q.exec();

    VerificaQuantidadeProduzida();
    insertLogRow(QStringLiteral("Gerado Lote Entrada"), false, true);
    GeraEtiqueta(1, m_box.numeroCaixa);
    if (repliesToLine())
        reply(QStringLiteral("200: Transação OK"));
}

void ProductionCycle::errorTail() {
    if (m_snap.supplier == Supplier::Asuan || m_snap.supplier == Supplier::Torfresma)
        m_keep.FStringAnterior = m_box.FRetorno;
    const qint64 id = insertLogRow(m_box.vERRO, true, errorCodeOf(m_box.vERRO) != ErrorCode::ERROR_0004);
    if (m_keep.vImprimiEtiquetaErro == 1)
        ImpressaoErro(1, QString::number(id), m_keep.idioma_padrao);
    if (repliesToLine())
        reply(QStringLiteral("400: ") + m_box.vERRO);
}

CycleOutcome ProductionCycle::exceptionTail(const QString &mensagem, CycleOutcome outcome) {
    mon(QStringLiteral("ERRO: except on E : Exception do") + mensagem);
    setError(ErrorCode::ERROR_9999);
    if (repliesToLine())
        reply(QStringLiteral("500: ") + m_box.vERRO + QLatin1Char('-') + mensagem);
    m_pendingException = m_box.vERRO + QLatin1Char('-') + mensagem;
    try {
        writePendingException();
    } catch (const std::exception &) {
        // The database itself is away: an internal fault whatever the message was.
        return CycleOutcome::Fault;
    }
    return outcome;
}

CycleOutcome ProductionCycle::recordTagFault(const QString &error) {
    LimpaVariaveis();
    m_rawMessage.clear();
    m_box.vERRO = error;
    try {
        insertLogRow(m_box.vERRO, true,
                     false); // an error row: the selected line until a pre-label was read
    } catch (const AppError &e) {
        return exceptionTail(e.message(), CycleOutcome::Fault);
    } catch (const std::exception &e) {
        return exceptionTail(QString::fromStdString(e.what()), CycleOutcome::Fault);
    }
    return CycleOutcome::Refused;
}

void ProductionCycle::writePendingException() {
    if (m_pendingException.isEmpty())
        return;
    // A lot entry whose insert never reached the database must not mark the box as produced,
    // or the line's resend of it would be refused as a repeat.
    if (m_box.vIdLoteEntrada > 0 &&
        firstRow(QStringLiteral("SELECT 1 AS achou FROM orvex_pcp.lote_entrada WHERE id_lote_entrada = :id"),
                 {{QStringLiteral("id"), qint64(m_box.vIdLoteEntrada)}})
            .isEmpty())
        m_box.vIdLoteEntrada = 0;
    insertLogRow(m_pendingException, false, true);
    m_pendingException.clear();
}
