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

// B7
void ProductionCycle::boxAlreadyProduced() {
    const QVariantMap r =
        firstRow(QStringLiteral("SELECT 1 AS achou FROM orvex_pcp.producao_automatica "
                                "WHERE id_pre_etiqueta = :id AND id_lote_entrada IS NOT NULL"),
                 {{QStringLiteral("id"), qint64(number(m_box.FNumeroCaixa, 0))}});
    if (!r.isEmpty())
        setError(ErrorCode::ERROR_0005);
}

// B8: a pre-label drawn as a sample whose sample was not taken is refused as such, even on a line
// that is not active.
void ProductionCycle::preLabelAndLine() {
    const QVariantMap pre = firstRow(
        QStringLiteral("SELECT pe.id_pre_etiqueta, pe.id_linha_producao, pe.amostra, pe.data_coleta_amostra, "
                       "l.codigo_empresa FROM orvex_pcp.pre_etiqueta pe JOIN orvex_pcp.linha_producao l "
                       "ON l.id_linha_producao = pe.id_linha_producao WHERE pe.id_pre_etiqueta = :id"),
        {{QStringLiteral("id"), m_box.FNumeroCaixa.isEmpty() ? 0 : qint64(number(m_box.FNumeroCaixa, 0))}});
    if (pre.isEmpty()) {
        setError(ErrorCode::ERROR_0004);
        return;
    }
    m_keep.vLinhaProducao = int(number(pre.value(QStringLiteral("id_linha_producao"))));
    m_box.vEmpresa = number(pre.value(QStringLiteral("codigo_empresa")));
    m_keep.linha = firstRow(QString::fromLatin1(kLine), {{QStringLiteral("id"), m_keep.vLinhaProducao}});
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
    const QVariantMap e =
        firstRow(QStringLiteral("SELECT sif FROM orvex_fis.empresa WHERE codigo_empresa = :e"),
                 {{QStringLiteral("e"), m_box.FNumeroCaixa.isEmpty() ? 0 : qint64(m_box.vEmpresa)}});
    m_keep.codigoSIF = e.isEmpty() ? 0 : int(number(e.value(QStringLiteral("sif"))));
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
    if (m_snap.supplier == Supplier::Asuan &&
        (m_box.FPecas.isEmpty() || m_box.FPecas == QLatin1String("00")))
        setError(ErrorCode::ERROR_0010);
}
