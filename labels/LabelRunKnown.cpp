/*
 * Builds the column list for a layout's header and turns a row read with it into a LayoutHeader.
 * Both functions must get the same prefix, because it forms the column names that the second one
 * looks up.
 */
#include "LabelRunKnown.h"

#include <QStringList>

namespace {
// A column read in layoutHeaderOf must be listed here too.
const char *const kHeaderColumns[] = {"id_layout_exp",
                                      "descricao",
                                      "sql",
                                      "ativo",
                                      "novo_layout",
                                      "layout_etiqueta",
                                      "layout_etiqueta_300dpi",
                                      "layout_etiqueta_600dpi"};
} // namespace

QString layoutHeaderColumns(const QString &alias, const QString &prefix) {
    QStringList columns;
    for (const char *c : kHeaderColumns) {
        const QString name = QLatin1String(c);
        // A template layout is one whose novo_layout is 1; Null is none.
        const QString value = name == QLatin1String("novo_layout")
                                  ? QStringLiteral("COALESCE(%1.%2, 0)").arg(alias, name)
                                  : QStringLiteral("%1.%2").arg(alias, name);
        // With alias "l" and no prefix, novo_layout becomes "COALESCE(l.novo_layout, 0) AS
        // novo_layout".
        columns << QStringLiteral("%1 AS %2%3").arg(value, prefix, name);
    }
    return columns.join(QStringLiteral(", "));
}

std::optional<LayoutHeader> layoutHeaderOf(const std::function<QVariant(const QString &)> &column,
                                           const QString &prefix) {
    const auto value = [&](const char *name) { return column(prefix + QLatin1String(name)); };
    const QVariant id = value("id_layout_exp");
    // A Null id means no layout, as an outer join gives when nothing matches.
    if (!id.isValid() || id.isNull())
        return std::nullopt;
    LayoutHeader h;
    h.idLayoutExp = id;
    h.descricao = value("descricao").toString();
    h.sql = value("sql").toString();
    // A Null converts to 0, so the layout counts as inactive.
    h.ativo = value("ativo").toLongLong() != 0;
    h.modelo = value("novo_layout").toLongLong() == 1;
    h.modelos[0] = value("layout_etiqueta").toString();
    h.modelos[1] = value("layout_etiqueta_300dpi").toString();
    h.modelos[2] = value("layout_etiqueta_600dpi").toString();
    return h;
}
