/*
 * Renders a field-query layout by turning its field rows into one SQL select wrapped around the
 * data query, and the rows of that select into printer text. renderFieldLayout first runs the data
 * query by itself to learn what kind of value each column holds, then feeds the fields in record
 * order to LayoutFieldQuery. It runs the generated query with the same bound values and hands its
 * rows to LabelLines. Select text, column names and direct mode build up field by field, so they
 * are read only after the last field is added.
 */
#include "LayoutFieldQuery.h"

#include "labels/LayoutParameters.h"
#include "labels/ValueText.h"
#include "module/AppError.h"
#include "module/DbQuery.h"
#include "module/U_ORVEX.h"

#include <QDateTime>
#include <QHash>

namespace {

// Inner quotes are doubled so that they do not end the SQL literal early: D'AGUA becomes
// 'D''AGUA'.
QString literal(const QString &texto) {
    QString t = texto;
    return QLatin1Char('\'') + t.replace(QLatin1Char('\''), QLatin1String("''")) + QLatin1Char('\'');
}

// A quoted name is matched letter for letter by the database, so the argument must be the name the
// database reported, not the layout's spelling of it.
QString identificador(const QString &nome) {
    QString n = nome;
    return QLatin1Char('"') + n.replace(QLatin1Char('"'), QLatin1String("\"\"")) + QLatin1Char('"');
}

// X1 and X1_2 both give X1, which puts them on one line; X1UNICODE has no underscore and stays
// whole.
QString chave(const QString &nome) {
    return nome.section(QLatin1Char('_'), 0, 0);
}

} // namespace

ColumnKind columnKindOf(const QVariant &valor) {
    if (!valor.isValid() || valor.isNull())
        return ColumnKind::Unknown;
    switch (valor.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
        return ColumnKind::Number;
    case QMetaType::QDate:
    case QMetaType::QDateTime:
        return ColumnKind::DateTime;
    case QMetaType::QString:
        return ColumnKind::Text;
    default:
        return ColumnKind::Other;
    }
}

LayoutFieldQuery::LayoutFieldQuery(QList<DataColumn> colunasDados) : m_dados(std::move(colunasDados)) {}

// Builds one expression and its alias. A "V" field on text column nome with fixo 1, eliminaEspaco
// 0, tamanho 10 and ordemRegistro 2 adds RPAD("nome", 10) AS X2. When both flags are 1, trimming
// wins over padding.
void LayoutFieldQuery::MontarCampoLayout(const LayoutField &campo) {
    const QString &c = campo.conteudo;
    const QString f = literal(campo.formato);
    const QString t = campo.tamanho.isNull() ? QString() : QString::number(campo.tamanho.toLongLong());
    const bool fixo = campo.fixo == 1;
    const bool apara = campo.eliminaEspaco == 1;
    QString apelido = QStringLiteral("X%1").arg(campo.ordemRegistro);

    QString expressao;
    if (campo.tipo == QLatin1String("V") || campo.tipo == QLatin1String("U")) {
        if (campo.tipo == QLatin1String("U")) {
            apelido += QLatin1String("UNICODE");
            // One "U" field puts the whole layout in direct mode, and the alias suffix tells
            // addRow which columns to decode from hex.
            m_direto = true;
        }
        const DataColumn *coluna = nullptr;
        // The search runs to the end, so of two columns that differ only in letter case the last
        // one is taken.
        for (const DataColumn &d : m_dados)
            if (d.nome.compare(c.trimmed(), Qt::CaseInsensitive) == 0)
                coluna = &d;
        if (!coluna)
            throw AppError(QStringLiteral("Campo %1 não encontrado.").arg(c));
        const QString nome = identificador(coluna->nome);
        QString valor;
        switch (coluna->tipo) {
        case ColumnKind::Number:
            valor = QStringLiteral("formatar_numero(%1, %2)").arg(nome, f);
            // Blanks around the formatted number are removed before RPAD, so they neither use up
            // the width nor push the digits to the right.
            if (fixo && !apara)
                valor = QStringLiteral("TRIM(%1)").arg(valor);
            break;
        case ColumnKind::DateTime:
            valor = QStringLiteral("formatar_data(%1 , %2)").arg(nome, f);
            break;
        case ColumnKind::Text:
            valor = nome;
            break;
        case ColumnKind::Other:
            // Leaves before the select list and the aliases are touched, so both stay the same
            // length; the field is dropped without an error.
            return;
        case ColumnKind::Unknown:
            break;
        }
        if (coluna->tipo == ColumnKind::Unknown)
            // Padding, trimming or formatting a column that only holds Null gives Null, and the
            // engine could not type the expression.
            expressao = QStringLiteral(" NULL");
        else if (fixo && !apara)
            expressao = QStringLiteral(" RPAD(%1, %2)").arg(valor, t);
        else if (apara)
            expressao = (fixo || coluna->tipo == ColumnKind::Text ? QStringLiteral(" TRIM(%1)")
                                                                  : QStringLiteral(" TRIM( %1)"))
                            .arg(valor);
        else
            expressao = QLatin1Char(' ') + valor;
    } else if (fixo && !apara) {
        // RPAD also cuts: the constant CAIXA with width 3 comes out as CAI.
        expressao = QStringLiteral(" RPAD(%1, %2)").arg(literal(c), t);
    } else if (apara) {
        expressao = QStringLiteral(" TRIM(%1)").arg(literal(c));
    } else {
        expressao = literal(c);
    }
    // Fields of one record share the same alias here; columnNames makes them distinct later, and
    // the result is read by position.
    expressao += QStringLiteral(" AS ") + apelido;
    m_selecao += (m_selecao.isEmpty() ? QStringLiteral("SELECT ") : QStringLiteral(", \r")) + expressao;
    m_apelidos << apelido;
}

QString LayoutFieldQuery::generatedQuery(const QString &sqlDados) const {
    // The derived table needs a name on PostgreSQL; the line end keeps a trailing comment inside.
    const QString origem = QStringLiteral("FROM (") + sqlDados + QStringLiteral("\n) dados");
    // Also reached when every field was dropped. The Null column still gives one row for each data
    // row, so the record count holds.
    if (m_selecao.isEmpty())
        return QStringLiteral("SELECT NULL LINHA ") + origem;
    return m_selecao + QStringLiteral("   ") + origem;
}

QStringList LayoutFieldQuery::columnNames() const {
    if (m_apelidos.isEmpty())
        return {QStringLiteral("LINHA")};
    QStringList nomes;
    QHash<QString, int> repeticoes;
    for (const QString &apelido : m_apelidos) {
        // The counter starts at 0 for a new alias, so X1, X1, X2 become X1, X1_1, X2.
        const int vez = repeticoes[apelido]++;
        nomes << (vez == 0 ? apelido : apelido + QLatin1Char('_') + QString::number(vez));
    }
    return nomes;
}

LabelLines::LabelLines(QStringList nomesColunas, bool direto)
    : m_nomes(std::move(nomesColunas)), m_direto(direto) {}

// With columns X1, X1_1, X2 and texts "A ", "B", "C", one row adds the lines "A B" and "C". Only
// the ends of a finished line are trimmed, so padding between fields survives.
void LabelLines::addRow(const QList<QVariant> &valores) {
    QString pendente;
    // Starting from the first column's own key keeps the loop from writing an empty line before
    // it.
    QString anterior = m_nomes.isEmpty() ? QString() : chave(m_nomes.first());
    for (qsizetype i = 0; i < m_nomes.size(); ++i) {
        const QString texto = valueText(valores.value(i));
        // Direct text is joined across columns and rows with no trimming or line breaks, and
        // m_linhas stays empty.
        if (m_direto) {
            m_buffer +=
                m_nomes[i].contains(QLatin1String("UNICODE")) ? HexParaTexto(texto.toLatin1()) : texto;
            continue;
        }
        const QString k = chave(m_nomes[i]);
        // Only the previous key is compared, so the columns of a record must be adjacent.
        // Neighbouring records with equal order numbers share a key and run into one line.
        if (k != anterior) {
            m_linhas << pendente.trimmed();
            pendente = texto;
        } else {
            pendente += texto;
        }
        anterior = k;
    }
    // No key change follows the last record, so its line is written here.
    if (!m_direto)
        m_linhas << pendente.trimmed();
}

FieldRendering renderFieldLayout(double idLayout, const QString &sqlDados, const TEtiqueta &etiqueta) {
    FieldRendering render;
    for (const QString &nome : sqlParameterNames(sqlDados)) {
        const std::optional<TParametrosEtiqueta> p = layoutParameter(nome, etiqueta, LayoutKind::FieldQuery);
        // Reached only for a name outside the vocabulary; a parameter whose value is null passes
        // and is bound as such.
        if (!p)
            throw AppError(QStringLiteral("O parâmetro %1 não tem valor.").arg(nome));
        render.parametros.append({nome, p->valor});
    }
    // Both queries bind this one list, so values looked up in the database are the same in each
    // run.
    auto vincular = [&](DbQuery &q) {
        for (const auto &[nome, valor] : render.parametros)
            q.bind(nome, valor);
    };

    DbQuery dados;
    dados.prepare(sqlDados);
    vincular(dados);
    dados.exec();
    QList<DataColumn> colunas;
    QList<bool> conhecida;
    for (int i = 0; i < dados.columnCount(); ++i) {
        colunas.append({dados.columnName(i), ColumnKind::Unknown});
        conhecida.append(false);
    }
    // Reads all rows, because a column may be Null in the first ones; the first valid value fixes
    // its kind.
    while (dados.next())
        for (int i = 0; i < colunas.size(); ++i)
            if (!conhecida[i] && dados.value(i).isValid()) {
                colunas[i].tipo = columnKindOf(dados.value(i));
                conhecida[i] = true;
            }

    DbQuery campos;
    campos.prepare(
        QStringLiteral("SELECT R.ordem AS ordem_registro, R.FIXO, C.TIPO, C.CONTEUDO, C.FORMATO, C.TAMANHO, "
                       "C.ELIMINA_ESPACO_VAZIO FROM ORVEX_VEN.LAYOUT_EXP_CAMPO C "
                       "JOIN orvex_ven.layout_exp_registro R ON R.id_layout_exp_registro = "
                       "C.id_layout_exp_registro WHERE R.id_layout_exp = :id_layout_exp "
                       "ORDER BY R.ordem, C.ORDEM"));
    campos.bind(QStringLiteral("id_layout_exp"), idLayout);
    campos.exec();
    LayoutFieldQuery consulta(colunas);
    while (campos.next()) {
        LayoutField campo;
        campo.ordemRegistro = campos.value(QStringLiteral("ordem_registro")).toLongLong();
        campo.fixo = campos.value(QStringLiteral("FIXO")).toLongLong();
        campo.tipo = campos.value(QStringLiteral("TIPO")).toString();
        campo.conteudo = campos.value(QStringLiteral("CONTEUDO")).toString();
        campo.formato = campos.value(QStringLiteral("FORMATO")).toString();
        // Kept as a variant so that a missing width stays distinct from 0.
        campo.tamanho = campos.value(QStringLiteral("TAMANHO"));
        campo.eliminaEspaco = campos.value(QStringLiteral("ELIMINA_ESPACO_VAZIO")).toLongLong();
        consulta.MontarCampoLayout(campo);
    }
    render.direto = consulta.directMode();

    DbQuery gerada;
    gerada.prepare(consulta.generatedQuery(sqlDados));
    // The data query's text sits inside the generated one with its placeholders, so they need
    // their values again.
    vincular(gerada);
    gerada.exec();
    LabelLines linhas(consulta.columnNames(), render.direto);
    while (gerada.next()) {
        QList<QVariant> valores;
        for (int i = 0; i < gerada.columnCount(); ++i)
            valores << gerada.value(i);
        linhas.addRow(valores);
        ++render.registros;
    }
    render.linhas = linhas.lines();
    render.bufferDireto = linhas.directBuffer();
    return render;
}
