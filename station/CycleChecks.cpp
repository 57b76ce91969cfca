// Checks of the reading string: product, pre-label, line, marks, weight and pieces.
#include "Cycle.h"
#include "CycleSql.h"

using namespace CycleSql;

// B5: the product code, positions 1 to 9 as a number; the pre-label id is read here too, so that
// an error row of a box without product still carries it.
void ProductionCycle::productCode() {
    m_box.FCodigoProduto = QString::number(LineMessage::integer(m_box.FRetorno.left(9)));
    m_box.FNumeroCaixa = LineMessage::numeroCaixa(m_box.FRetorno);
    if (m_box.FCodigoProduto.isEmpty() || m_box.FCodigoProduto == QLatin1String("0"))
        setError(ErrorCode::ERROR_0001);
}

// B6
void ProductionCycle::preLabelId() {
    if (m_box.FNumeroCaixa.isEmpty() || m_box.FNumeroCaixa == QLatin1String("0000000000"))
        setError(ErrorCode::ERROR_0001);
}

namespace {

// B7 to B9 in one read: whether a box was already produced from the pre-label, the pre-label with
// its line (pre_linha: Null when either is missing), the usable line (al_ columns), the SIF of the
// line's company and its production parameters for B15 (par_ columns). One row always.
QString preLabelRead() {
    return QStringLiteral(
               "SELECT CASE WHEN EXISTS (SELECT 1 FROM orvex_pcp.producao_automatica pa "
               "WHERE pa.id_pre_etiqueta = k.id AND pa.id_lote_entrada IS NOT NULL) THEN 1 ELSE 0 END AS "
               "achou, "
               "pe.id_pre_etiqueta, pe.id_linha_producao, pe.amostra, pe.data_coleta_amostra, "
               "l.id_linha_producao AS pre_linha, l.codigo_empresa, "
               "(SELECT e.sif FROM orvex_fis.empresa e WHERE e.codigo_empresa = COALESCE(l.codigo_empresa, "
               "0)) "
               "AS sif, %1, %3 "
               "FROM (SELECT CAST(:id AS bigint) AS id) k "
               "LEFT JOIN orvex_pcp.pre_etiqueta pe ON pe.id_pre_etiqueta = k.id "
               "LEFT JOIN orvex_pcp.linha_producao l ON l.id_linha_producao = pe.id_linha_producao "
               "LEFT JOIN orvex_pcp.linha_producao al ON al.id_linha_producao = l.id_linha_producao AND %2 "
               "LEFT JOIN orvex_pcp.parametros t ON t.codigo_empresa = COALESCE(l.codigo_empresa, 0) "
               "LEFT JOIN orvex_pcp.parametro_numero_etiqueta pn ON pn.codigo_empresa = t.codigo_empresa")
        .arg(usableLineColumns(QStringLiteral("al"), QStringLiteral("al_")),
             usableLineRule(QStringLiteral("al")), companyParametersColumns());
}

} // namespace

// B7: the first database step reads what B8 and B9 need as well.
void ProductionCycle::boxAlreadyProduced() {
    static const QString sql = preLabelRead();
    m_box.preLabel = firstRow(sql, {{QStringLiteral("id"), qint64(number(m_box.FNumeroCaixa, 0))}});
    if (number(m_box.preLabel.value(QStringLiteral("achou"))) == 1)
        setError(ErrorCode::ERROR_0005);
}

// B8: a pre-label drawn as a sample whose sample was not taken is refused as such, even on a line
// that is not active.
void ProductionCycle::preLabelAndLine() {
    const QVariantMap &pre = m_box.preLabel;
    if (isNull(pre.value(QStringLiteral("id_pre_etiqueta"))) ||
        isNull(pre.value(QStringLiteral("pre_linha")))) {
        setError(ErrorCode::ERROR_0004);
        return;
    }
    m_keep.vLinhaProducao = int(number(pre.value(QStringLiteral("id_linha_producao"))));
    m_box.vEmpresa = number(pre.value(QStringLiteral("codigo_empresa")));
    m_keep.linha = usableLine(pre, QStringLiteral("al_"));
    if (m_keep.linha.isEmpty())
        setError(ErrorCode::ERROR_0014);
    else
        lineRead(m_keep.linha);
    if (text(pre.value(QStringLiteral("amostra"))) == QLatin1String("S") &&
        isNull(pre.value(QStringLiteral("data_coleta_amostra"))))
        setError(ErrorCode::ERROR_0018);
}

// B9: the company's SIF goes on the lot entry and the label.
void ProductionCycle::sif() {
    m_keep.codigoSIF = int(number(m_box.preLabel.value(QStringLiteral("sif"))));
}

// B10
void ProductionCycle::marksAndWeight() {
    m_box.FTemperatura = m_box.FRetorno.mid(19, 1);
    m_box.FTipoLinha = m_box.FRetorno.mid(20, 1);
    m_box.FPeso = LineMessage::peso(m_box.FRetorno);
    m_keep.Peso_Gravar = LineMessage::weightKg(m_box.FPeso).value_or(0);
    if (m_keep.Peso_Gravar <= 0)
        setError(ErrorCode::ERROR_0002);
}

// B11: only Asuan lines must send the pieces; the others meet the pieces limits alone.
void ProductionCycle::pieces() {
    m_box.FPecas = LineMessage::pecas(m_box.FRetorno);
    if (m_snap.supplier == Supplier::Asuan && (m_box.FPecas.isEmpty() || m_box.FPecas == QLatin1String("00")))
        setError(ErrorCode::ERROR_0010);
}
