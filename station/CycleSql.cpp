/*
 * Runs single-row queries and turns loosely typed database values into numbers and text with a
 * fallback for Null. It also builds column lists and rules that other queries embed, and reads the
 * results back out of the joined row. Each list comes from a table that its reader shares, so the
 * SELECT and the lookup use the same names and prefixes. An empty map stands for "no row".
 */
#include "CycleSql.h"

#include "devices/NumberText.h"
#include "module/DbQuery.h"

#include <QStringList>

#include <cmath>

namespace CycleSql {

// Further rows are ignored, so a query that can return several needs its own ORDER BY.
QVariantMap firstRow(const QString &sql, const Binds &binds) {
    DbQuery q;
    q.prepare(sql);
    for (const auto &b : binds)
        q.bind(b.first, b.second);
    q.exec();
    QVariantMap row;
    if (q.next()) {
        // Names are lowercased because callers look columns up in lower case, and map keys are
        // case-sensitive.
        for (int i = 0; i < q.columnCount(); ++i)
            row.insert(q.columnName(i).toLower(), q.value(i));
    }
    return row;
}

double number(const QVariant &v, double fallback) {
    if (!v.isValid() || v.isNull())
        return fallback;
    // Goes through text, so numeric and text columns are parsed alike; what does not parse gives
    // the fallback.
    return finiteNumber(v.toString()).value_or(fallback);
}

double number(const QString &text, double fallback) {
    return finiteNumber(text).value_or(fallback);
}

QString text(const QVariant &v) {
    return v.isValid() && !v.isNull() ? v.toString() : QString();
}

bool isNull(const QVariant &v) {
    return !v.isValid() || v.isNull();
}

double grams(double kg) {
    // Rounds kilograms to whole grams: 12.34567 becomes 12.346.
    return std::round(kg * 1000.0) / 1000.0;
}

namespace {
// Shared by usableLineColumns and usableLine; a name added here is both selected and read.
const char *const kLineColumnNames[] = {
    "id_linha_producao",     "codigo_empresa", "tipo_processo",          "codigo_almoxarifado_producao",
    "imprime_etiqueta_erro", "codigo_fabrica", "id_layout_pre_etq_erro", "desativar_controle_pc_produz",
    "permite_selecionar_op"};
} // namespace

QString usableLineColumns(const QString &alias, const QString &prefix) {
    QStringList columns;
    for (const char *c : kLineColumnNames)
        columns << QStringLiteral("%1.%2 AS %3%2").arg(alias, QLatin1String(c), prefix);
    return columns.join(QStringLiteral(", "));
}

QString usableLineRule(const QString &alias) {
    // The alias fills each %1; the session's user must be assigned to the line.
    return QStringLiteral(
               "%1.ativa = 1 AND %1.utiliza_esteira_automatizada = 1 "
               "AND %1.codigo_empresa IN (SELECT ep.codigo_empresa FROM orvex.empresas_permitidas ep) "
               "AND EXISTS (SELECT 1 FROM orvex_pcp.usuario_linha_producao ul "
               "WHERE ul.id_linha_producao = %1.id_linha_producao "
               "AND ul.usuario = TRIM(usuario_sessao()))")
        .arg(alias);
}

QVariantMap usableLine(const QVariantMap &row, const QString &prefix) {
    QVariantMap line;
    // A Null id means the join found no usable line.
    if (isNull(row.value(prefix + QStringLiteral("id_linha_producao"))))
        return line;
    for (const char *c : kLineColumnNames)
        line.insert(QLatin1String(c), row.value(prefix + QLatin1String(c)));
    return line;
}

namespace {
// Pairs of result name and SQL expression; the embedding query must supply the aliases t and pn.
const char *const kParameterColumns[][2] = {
    {"producao", "COALESCE(CAST(t.producao AS varchar(20)), '')"},
    {"reprocessamento", "t.reprocessamento"},
    {"reclassificacao", "t.reclassificacao"},
    {"hora_inicio_dia", "hora_minuto(t.hora_inicio_dia)"},
    {"hora_transacao", "hora_minuto(agora())"},
    {"agora", "agora()"},
    {"informar_layout_reprocesso", "t.informar_layout_reprocesso"},
    {"tara_carretilha", "t.tara_carretilha"},
    {"tara_gancheira", "t.tara_gancheira"},
    {"imprime_empresa", "pn.imprime_empresa"},
    {"especie_producao", "(SELECT tm.codigo_especie FROM orvex_mat.tipo_movimentacao tm "
                         "WHERE tm.codigo_tipo_movimentacao = t.producao)"},
};
} // namespace

QString companyParametersColumns() {
    // Selected apart from the table, as the marker companyParameters tests for a missing row.
    QStringList columns{QStringLiteral("t.codigo_empresa AS par_codigo_empresa")};
    for (const auto &c : kParameterColumns)
        columns << QStringLiteral("%1 AS par_%2").arg(QLatin1String(c[1]), QLatin1String(c[0]));
    return columns.join(QStringLiteral(", "));
}

QVariantMap companyParameters(const QVariantMap &row) {
    QVariantMap parameters;
    if (isNull(row.value(QStringLiteral("par_codigo_empresa"))))
        return parameters;
    // Drops the par_ prefix, so callers use the plain names.
    for (const auto &c : kParameterColumns)
        parameters.insert(QLatin1String(c[0]), row.value(QStringLiteral("par_") + QLatin1String(c[0])));
    return parameters;
}

} // namespace CycleSql
