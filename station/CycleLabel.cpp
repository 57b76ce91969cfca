// The label request: the box number, the layout, the box's label and the error label.
#include "Cycle.h"
#include "CycleSql.h"
#include "labels/LabelFailure.h"
#include "labels/LabelRunKnown.h"
#include "labels/NumberMask.h"
#include "labels/U_EtiquetaZPL.h"
#include "module/AppError.h"
#include "module/CrashPoint.h"
#include "module/U_ORVEX.h"

using namespace CycleSql;

QString ProductionCycle::GeraNumeroCaixaLinha() {
    // The ids of the lot entry and of the success row, the line's factory, its company's
    // box-number format and the next box number in one read; the number is drawn only when the company has a
    // format. None of it can fail but with the connection, which fails the box anyway: no savepoint.
    const QVariantMap p = firstRow(
        QStringLiteral("SELECT proximo_valor('orvex_pcp.sq_lote_entrada') AS id_lote_entrada, "
                       "proximo_valor('orvex_pcp.sq_producao_automatica') AS id_producao_automatica, "
                       "l.codigo_fabrica, f.formato_numero_caixa, f.imprime_empresa, "
                       "CASE WHEN f.codigo_empresa IS NULL THEN NULL "
                       "ELSE proximo_valor('ORVEX_PCP.SQ_NUMERO_CAIXA') END AS numero "
                       "FROM (SELECT CAST(:id AS integer) AS id) k "
                       "LEFT JOIN orvex_pcp.linha_producao l ON l.id_linha_producao = k.id "
                       "LEFT JOIN (SELECT n.codigo_empresa, n.formato_numero_caixa, n.imprime_empresa "
                       "FROM orvex_pcp.parametro_numero_etiqueta n "
                       "JOIN orvex_fis.empresa e ON e.codigo_empresa = n.codigo_empresa) f "
                       "ON f.codigo_empresa = l.codigo_empresa"),
        {{QStringLiteral("id"), m_keep.vLinhaProducao}});
    m_box.vIdLoteEntrada = number(p.value(QStringLiteral("id_lote_entrada")));
    m_box.logRowId = qint64(number(p.value(QStringLiteral("id_producao_automatica"))));
    if (m_box.vIdLoteEntrada <= 0 || m_box.logRowId <= 0)
        throw DatabaseError(QStringLiteral("Sequências de lote_entrada e producao_automatica sem valor"));
    if (isNull(p.value(QStringLiteral("numero"))))
        return QString();
    return formatBoxNumber(text(p.value(QStringLiteral("formato_numero_caixa"))),
                           number(p.value(QStringLiteral("numero"))),
                           number(p.value(QStringLiteral("imprime_empresa"))) == 1,
                           text(p.value(QStringLiteral("codigo_fabrica"))));
}

bool ProductionCycle::reprocessingLayout() const {
    return number(m_keep.parametros.value(QStringLiteral("informar_layout_reprocesso"))) == 1 &&
           m_keep.Operacao == QLatin1String("RP");
}

double ProductionCycle::BuscaLayout() {
    // Both layouts were read with the order's details: the layout of the order's item of the
    // product (its reprocessing layout when the company asks for one and the process is RP), else
    // the active layout of the product's material.
    const QVariantMap &d = m_keep.orderDetails;
    if (m_keep.Operacao != QLatin1String("RE") &&
        number(d.value(QStringLiteral("layout_item_existe"))) == 1) {
        return number(d.value(reprocessingLayout() ? QStringLiteral("layout_item_reprocesso")
                                                   : QStringLiteral("layout_item")));
    }
    if (isNull(d.value(QStringLiteral("layout_produto"))) ||
        number(d.value(QStringLiteral("layout_produto_ativo"))) == 0)
        return 0;
    return number(d.value(QStringLiteral("layout_produto")));
}

std::shared_ptr<const LabelRunKnown> ProductionCycle::knownForLabel(const TEtiqueta &etq) const {
    auto known = std::make_shared<LabelRunKnown>();
    // The line's company came with the pre-label (B7), for the box's line.
    known->lineCompanyKnown = true;
    known->lineId = m_keep.vLinhaProducao;
    known->lineCompany = m_box.preLabel.value(QStringLiteral("codigo_empresa"));
    // The layout's header and the printer's resolution came with the order's details; the header
    // counts only when it is the one of the label's layout.
    const QVariantMap &d = m_keep.orderDetails;
    const std::optional<LayoutHeader> header =
        layoutHeaderOf([&d](const QString &c) { return d.value(c.toLower()); }, QStringLiteral("lh_"));
    if (header && etq.idLayoutImpressao != 0 && number(header->idLayoutExp) == etq.idLayoutImpressao) {
        known->layoutId = etq.idLayoutImpressao;
        known->layout = header;
    }
    if (d.contains(QStringLiteral("resolucao_impressora")))
        known->printerResolution = printerResolutionOf(d.value(QStringLiteral("resolucao_impressora")));
    return known;
}

TEtiqueta ProductionCycle::boxLabel(int copies, const QString &boxNumber) {
    TEtiqueta etq;
    etq.imprimeTesteira = true;
    etq.qtdEtiquetas = copies;
    etq.numeroCaixa = boxNumber;
    etq.portaImpressora = m_snap.portaImpressora;
    etq.idLayoutImpressao = BuscaLayout();
    etq.known = knownForLabel(etq);
    etq.codigoProduto = text(m_keep.orderDetails.value(QStringLiteral("codigo_produto")));
    etq.sequencialProduto = number(m_keep.orderDetails.value(QStringLiteral("sequencial_produto")));
    etq.pesoLiquido = m_keep.Peso_Gravar;
    etq.pesoBruto = m_keep.Peso_Gravar + m_keep.taraAgregada;
    etq.pesoPadraoReal = m_box.vPesoPadraoReal;
    etq.tara = grams(grams(grams(grams(m_keep.p_tara) - grams(m_keep.p_pesoCarretilha)) -
                           grams(m_keep.p_pesoGancheira)) -
                     grams(m_keep.peso_embalagem_agregado)) +
               grams(m_keep.taraAgregada);
    etq.taraEmbalagem = m_keep.tara_embalagem;
    etq.taraCaixa = m_keep.peso_embalagem_externa;
    etq.qtdPC = int(number(m_box.FPecas, 0));
    etq.qtdPcMinima = int(number(m_keep.orderDetails.value(QStringLiteral("qtd_minima_pecas"))));
    etq.qtdPcMaxima = int(number(m_keep.orderDetails.value(QStringLiteral("qtd_maxima_pecas"))));
    etq.pesoMinimo = m_keep.peso_minimo;
    etq.pesoMaximo = m_keep.peso_maximo;
    etq.unidadeMedidaProduto = text(m_keep.orderDetails.value(QStringLiteral("tipo_unidade_medida")));
    etq.dataProducao = m_box.data_producao.toDateTime();
    etq.dataImpressa = m_keep.p_data;
    etq.dataValidade = m_box.data_Validade.toDateTime();
    const bool withOrigin = m_keep.Operacao != QLatin1String("RE") && m_keep.Origem != QLatin1String("T");
    if (withOrigin && !isNull(m_keep.orderDetails.value(QStringLiteral("data_abate"))))
        etq.dataAbate = m_keep.orderDetails.value(QStringLiteral("data_abate"));
    if (withOrigin && number(m_keep.orderDetails.value(QStringLiteral("dias_congelamento"))) > 0)
        etq.dataCongelamento = m_keep.p_data.addDays(
            qint64(number(m_keep.orderDetails.value(QStringLiteral("dias_congelamento")))));
    if (withOrigin)
        etq.sexo = text(m_keep.orderDetails.value(QStringLiteral("sexo")));
    etq.idOrdemVenda = m_keep.orderDetails.value(QStringLiteral("id_ordem_venda"));
    etq.idTabelaPcp = m_keep.orderDetails.value(QStringLiteral("id_tabela_pcp"));
    etq.idItemTabelaPcp = m_keep.orderDetails.value(QStringLiteral("id_item_tabela_pcp"));
    etq.idIdioma = m_keep.idioma_padrao;
    etq.idLinhaProducao = m_keep.vLinhaProducao;
    etq.codigoSif = QString::number(m_keep.codigoSIF);
    etq.imprimeCodigoFabricaCodBar = number(m_keep.parametros.value(QStringLiteral("imprime_empresa"))) == 1;
    etq.codigoFabricaCodBar = text(m_keep.linha.value(QStringLiteral("codigo_fabrica")));
    etq.numeroLote = number(m_keep.numero_lote, 0);
    etq.idParametroLote = m_keep.parametro_lote;
    etq.tipoEmbalagem = 1;
    etq.tipoMovimento = m_keep.tipo_movimento;
    if (m_keep.reprocessingKind.isEmpty())
        m_keep.reprocessingKind = QStringLiteral("REP");
    if (m_keep.reclassificationKind.isEmpty())
        m_keep.reclassificationKind = QStringLiteral("RCL");
    if (m_keep.operacao_lote == QLatin1String("RP")) {
        etq.especieMovimento = m_keep.reprocessingKind;
        if (!isNull(m_keep.parametros.value(QStringLiteral("reprocessamento"))))
            etq.tipoMovimento = number(m_keep.parametros.value(QStringLiteral("reprocessamento")));
    } else if (m_keep.operacao_lote == QLatin1String("RC")) {
        etq.especieMovimento = m_keep.reclassificationKind;
        if (!isNull(m_keep.parametros.value(QStringLiteral("reclassificacao"))))
            etq.tipoMovimento = number(m_keep.parametros.value(QStringLiteral("reclassificacao")));
    } else {
        etq.especieMovimento = m_keep.v_especieMovimento;
    }
    etq.origemProcessoLinha = m_keep.v_origem;
    etq.operacaoProcessoTela = m_keep.Operacao;
    etq.utilizaRendimento = number(m_keep.utiliza_rendimento) == 1;
    etq.OrdemProducaoGenerica = m_keep.generica == 0;
    etq.validaPcPrdRastreabilidade = m_keep.utilizaControlePC;
    etq.nomeTerminal = m_snap.stationName;
    etq.idProcesso = number(m_snap.idProcesso);
    etq.agruparProcesso = m_snap.agruparProcesso;
    etq.utilizaProcessoProducao = m_snap.hasSiblingProcess > 1;
    return etq;
}

void ProductionCycle::GeraEtiqueta(int copies, const QString &boxNumber) {
    m_printedLot = 0;
    // A box without a product has no label to owe.
    if (m_box.FCodigoProduto.trimmed().isEmpty()) {
        markIntake(IntakeMark::Printed);
        return;
    }
    try {
        if (!m_labelError.isEmpty())
            throw AppError(m_labelError);
        const TEtiqueta etq = m_label ? *m_label : boxLabel(copies, boxNumber);
        mon(QStringLiteral("Inicio TGeraEtiquetaTesteira.CriarEtq(etq)"));
        if (!m_printer)
            throw AppError(QStringLiteral("sem gerador de etiquetas"));
        m_printer(etq);
        m_printedLot = qint64(m_box.vIdLoteEntrada);
        mon(QStringLiteral("Fim TGeraEtiquetaTesteira.CriarEtq(etq)"));
        crashPoint("C-label");
        markIntake(IntakeMark::Printed);
        crashPoint("C-printed");
    } catch (const LabelNotPrinted &e) {
        // The box stays recorded with its label owed: the reading thread prints it once the
        // printer takes it.
        mon(QStringLiteral("Etiqueta pendente (impressora): caixa ") + boxNumber + QStringLiteral(": ") +
            QString::fromUtf8(e.what()));
    } catch (const std::exception &) {
        // The request failed: its error rows say so, and trying again would fail the same way.
        markIntake(IntakeMark::Printed);
        setError(ErrorCode::ERROR_9992);
        insertLogRow(m_box.vERRO, false, true);
    }
}

bool ProductionCycle::printKeptLabel(const TEtiqueta &label) {
    try {
        if (!m_printer)
            return false;
        m_printer(label);
        return true;
    } catch (const std::exception &e) {
        mon(QStringLiteral("Etiqueta pendente não impressa: caixa ") + label.numeroCaixa +
            QStringLiteral(": ") + QString::fromUtf8(e.what()));
        return false;
    }
}

bool ProductionCycle::ImpressaoErro(int copies, const QString &boxNumber, double idioma) {
    // A line without an error layout (the pseudo-line of all lines) has no error label to print:
    // asking for one would only fail on the layout.
    if (number(m_keep.errorLayout) == 0) {
        mon(QStringLiteral("Etiqueta de erro não impressa (linha sem id_layout_pre_etq_erro): registro ") +
            boxNumber);
        return false;
    }
    try {
        TEtiqueta etq;
        etq.imprimeTesteira = true;
        etq.portaImpressora = m_snap.portaImpressora.trimmed();
        etq.idLayoutImpressao = number(m_keep.errorLayout);
        etq.codigoEmpresa = EmpresaAtual();
        etq.idIdioma = idioma == 0 ? 14.0 : idioma;
        etq.qtdEtiquetas = copies;
        etq.usaSpoolImpressora = true;
        etq.numeroCaixa = boxNumber;
        etq.dataBaseName = QStringLiteral("data_base");
        etq.nomeTerminal = m_snap.stationName;
        if (!m_printer)
            return false;
        m_printer(etq);
        return true;
    } catch (const std::exception &) {
        return false;
    }
}
