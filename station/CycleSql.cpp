#include "CycleSql.h"

#include "devices/NumberText.h"
#include "module/DbQuery.h"

#include <cmath>

namespace CycleSql {

QVariantMap firstRow(const QString &sql, const Binds &binds) {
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

double number(const QVariant &v, double fallback) {
    if (!v.isValid() || v.isNull())
        return fallback;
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
    return std::round(kg * 1000.0) / 1000.0;
}

const char *const kLine = R"(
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

} // namespace CycleSql
