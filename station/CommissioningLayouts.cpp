// The commissioning check of the layouts of a line's products and of its error label, each
// rendered with the label generator without printing.
#include "AsuanLink.h"
#include "CommissioningChecker.h"
#include "Cycle.h"
#include "LineLink.h"
#include "SerialLink.h"
#include "TagLibrary.h"
#include "devices/Rotinas.h"
#include "devices/SerialPortNames.h"
#include "labels/Cups.h"
#include "labels/LayoutFieldQuery.h"
#include "labels/LayoutParameters.h"
#include "labels/NetworkPrinter.h"
#include "labels/PrinterOutput.h"
#include "labels/U_EtiquetaZPL.h"
#include "labels/ValueText.h"
#include "module/AppError.h"
#include "module/Database.h"
#include "module/DbQuery.h"
#include "module/SchemaInstaller.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QSqlDatabase>
#include <QTcpSocket>
#include <algorithm>
#include <map>

namespace CommissioningParts {

namespace {

// A label of a box of `product` as the cycle would ask for it, with values that need no box.
TEtiqueta sampleLabel(const Line &line, const QVariantMap &product, const StationRow &station) {
    // The same helper also runs for the error label, whose map holds only a box, so each missing
    // key has to read as zero or empty instead of failing.
    TEtiqueta e;
    e.imprimeTesteira = true;
    e.qtdEtiquetas = 1;
    e.numeroCaixa = QStringLiteral("00000000");
    e.portaImpressora = station.printer;
    e.codigoEmpresa = line.company;
    e.idLinhaProducao = line.id;
    e.nomeTerminal = QString();
    e.codigoProduto = product.value(QStringLiteral("codigo_produto")).toString();
    e.sequencialProduto = product.value(QStringLiteral("sequencial_produto")).toDouble();
    const double peso = product.value(QStringLiteral("peso_liquido")).toDouble();
    // A null or zero net weight would put 0 on the label, so 1.0 stands in; a product with 2.5
    // keeps 2.5. The gross weight repeats the net one, as no tare is known without a box.
    e.pesoLiquido = peso > 0 ? peso : 1.0;
    e.pesoBruto = e.pesoLiquido;
    // One clock reading serves all three dates, so the validity is a whole number of days after
    // production; a null dias_validade counts as 0 and gives the production date itself.
    const QDateTime now = QDateTime::currentDateTime();
    e.dataProducao = now;
    e.dataImpressa = now;
    e.dataValidade = now.addDays(product.value(QStringLiteral("dias_validade")).toInt());
    e.idTabelaPcp = product.value(QStringLiteral("id_tabela_pcp"));
    e.idItemTabelaPcp = product.value(QStringLiteral("id_item_tabela_pcp"));
    e.idIdioma = product.value(QStringLiteral("id_idioma"));
    e.tipoEmbalagem = 1;
    return e;
}

// Renders `layout` for the label: the number of labels it makes. Throws AppError with what the
// station would show.
int renderLayout(double layout, const QVariantMap &header, const TEtiqueta &label,
                 const QString &resolution) {
    const QString sql = header.value(QStringLiteral("sql")).toString();
    if (header.value(QStringLiteral("novo_layout")).toInt() == 1) {
        // The templates are passed in the order base, 300 dpi, 600 dpi. The row lives on this
        // stack frame and is handed over by address, which holds because only the count of labels
        // leaves the call.
        const ZplLayoutRow row{sql,
                               {header.value(QStringLiteral("layout_etiqueta")).toString(),
                                header.value(QStringLiteral("layout_etiqueta_300dpi")).toString(),
                                header.value(QStringLiteral("layout_etiqueta_600dpi")).toString()}};
        return int(renderZplLayout(templateParameters(sql, label), QString(), resolution, layout, &row)
                       .labels.size());
    }
    // Only layouts made from fields reach this test, since the ZPL ones have returned above. A
    // null ativo reads as 0 and is refused too.
    if (header.value(QStringLiteral("ativo")).toInt() != 1)
        throw AppError(QStringLiteral("o layout está inativo"));
    return renderFieldLayout(layout, sql, label).registros;
}

} // namespace

// Works in two passes: first it gathers which layouts the line needs and for which products, then
// it renders each layout against its products. Database errors while gathering end the check with
// one failed entry; an error in one layout costs only that layout's entry.
void Checker::checkLayouts(const Line &line, const StationRow &station) {
    // The layout of each product the line's open orders make, as the cycle picks it: the order
    // item's layout, else the product material's active one.
    struct Use {
        // The order item's row, keyed by lower-case column name; for the error label it holds only
        // "box".
        QVariantMap product;
        bool errorLabel = false;
    };
    // Keyed by layout id, so a layout shared by several products has its header read once and gets
    // one result, and the results come out in ascending id order.
    std::map<double, QList<Use>> uses;
    QStringList withoutLayout;
    try {
        DbQuery q(m_db);
        // The LEFT JOIN keeps products whose material has no layout, so that they can be reported
        // below; an inner join would drop them silently. The order by item id decides which item
        // stands for a product that appears more than once.
        q.prepare(QStringLiteral(
            "SELECT i.id_item_tabela_pcp, i.id_tabela_pcp, i.id_layout_exp AS layout_item, i.id_idioma, "
            "p.sequencial_produto, p.codigo_produto, p.peso_liquido, p.dias_validade, "
            "le.id_layout_exp AS layout_material, le.ativo AS layout_material_ativo "
            "FROM orvex_pcp.item_tabela_pcp i "
            "JOIN orvex_pcp.tabela_pcp t ON t.id_tabela_pcp = i.id_tabela_pcp "
            "JOIN orvex_ven.produto p ON p.sequencial_produto = i.sequencial_produto "
            "JOIN orvex_mat.material m ON m.codigo_material = p.codigo_material "
            "LEFT JOIN orvex_ven.layout_exp le ON le.id_layout_exp = m.id_layout_exp "
            "WHERE t.id_linha_producao = :linha AND t.situacao = 'A' AND i.situacao = 'A' "
            "ORDER BY i.id_item_tabela_pcp"));
        q.bind(QStringLiteral("linha"), line.id);
        q.exec();
        QSet<QString> seen;
        while (q.next()) {
            QVariantMap product;
            // Names are lowered because the lookups below use lower case, whatever case the driver
            // reports.
            for (int i = 0; i < q.columnCount(); ++i)
                product.insert(q.columnName(i).toLower(), q.value(i));
            // The material's layout is taken only when the item's is null and the material's is
            // active. With a null item and material layout 37, an active 37 is used, while an
            // inactive one leaves 0 and the product is listed as having none. An item that holds 0
            // does not fall back to the material.
            double layout = product.value(QStringLiteral("layout_item")).toDouble();
            if (product.value(QStringLiteral("layout_item")).isNull() &&
                product.value(QStringLiteral("layout_material_ativo")).toInt() == 1)
                layout = product.value(QStringLiteral("layout_material")).toDouble();
            const QString code = product.value(QStringLiteral("codigo_produto")).toString();
            // This comes before the duplicate test, so a product is listed once for each of its
            // items without a layout, and the item id tells them apart.
            if (layout < 1) {
                withoutLayout << QStringLiteral("%1 (item %2)")
                                     .arg(code,
                                          product.value(QStringLiteral("id_item_tabela_pcp")).toString());
                continue;
            }
            // Two items of product A with layout 12 give the same key "12/A" and are rendered
            // once, with the first item's values; the same product with layout 15 is "15/A" and is
            // rendered as well.
            const QString key = numberText(layout) + QLatin1Char('/') + code;
            if (seen.contains(key))
                continue;
            seen.insert(key);
            uses[layout].append({product, false});
        }
        // The error label joins the same map, so its layout may share an entry with products that
        // use it too.
        if (line.printsErrorLabel && line.errorLayout >= 1) {
            // The newest error row of the line, when there is one, fills the error label.
            DbQuery last(m_db);
            last.prepare(
                QStringLiteral("SELECT MAX(id_producao_automatica) FROM orvex_pcp.producao_automatica "
                               "WHERE id_linha_producao = :linha AND mensagem_erro IS NOT NULL"));
            last.bind(QStringLiteral("linha"), line.id);
            last.exec();
            QVariantMap sample;
            // MAX without GROUP BY returns a row even when nothing matches, with a null value; the
            // box then becomes an empty text further down.
            sample.insert(QStringLiteral("box"), last.next() ? last.value(0) : QVariant());
            uses[line.errorLayout].append({sample, true});
        }
    } catch (const AppError &e) {
        // Leaving here keeps a half-filled map from being reported as if it covered the whole
        // line.
        add(Kind::Layout, line.id, QStringLiteral("Linha %1: layouts").arg(line.id), false, e.message(),
            QStringLiteral("confira as ordens da linha (orvex_pcp.tabela_pcp, item_tabela_pcp)"));
        return;
    }
    if (!withoutLayout.isEmpty())
        add(Kind::Layout, line.id, QStringLiteral("Linha %1: produtos sem layout").arg(line.id), false,
            withoutLayout.join(QStringLiteral(", ")),
            QStringLiteral(
                "informe o layout no item da ordem (id_layout_exp) ou um layout ativo no material"));
    if (uses.empty() && withoutLayout.isEmpty())
        add(Kind::Layout, line.id, QStringLiteral("Linha %1: layouts").arg(line.id), true,
            QStringLiteral("nenhuma ordem aberta com produtos nesta linha: nada a renderizar"));

    for (const auto &[layout, list] : uses) {
        QString name = QStringLiteral("Linha %1: layout %2").arg(line.id).arg(numberText(layout));
        QVariantMap header;
        try {
            DbQuery h(m_db);
            h.prepare(QStringLiteral(
                "SELECT descricao, sql, ativo, COALESCE(novo_layout, 0) AS novo_layout, layout_etiqueta, "
                "layout_etiqueta_300dpi, layout_etiqueta_600dpi FROM orvex_ven.layout_exp "
                "WHERE id_layout_exp = :id"));
            h.bind(QStringLiteral("id"), layout);
            h.exec();
            // With no row the header stays empty, which is how the test after this block
            // recognises a layout that does not exist.
            if (h.next())
                for (int i = 0; i < h.columnCount(); ++i)
                    header.insert(h.columnName(i).toLower(), h.value(i));
        } catch (const AppError &e) {
            add(Kind::Layout, line.id, name, false, e.message(),
                QStringLiteral("confira orvex_ven.layout_exp"));
            continue;
        }
        if (header.isEmpty()) {
            add(Kind::Layout, line.id, name, false, QStringLiteral("o layout não existe"),
                QStringLiteral(
                    "cadastre o layout ou corrija o id no item da ordem, no material ou na linha"));
            continue;
        }
        name += QStringLiteral(" \"%1\"").arg(header.value(QStringLiteral("descricao")).toString());
        // An error label made from fields goes to the default print queue, not to the printer port.
        const bool errorLabel =
            std::any_of(list.begin(), list.end(), [](const Use &u) { return u.errorLabel; });
        // The flag is a member set before the check runs, so the queue is checked once however
        // many layouts need it, and its result is filed under the line that needed it first.
        if (errorLabel && header.value(QStringLiteral("novo_layout")).toInt() != 1 && !m_spoolChecked) {
            m_spoolChecked = true;
            checkQueue(QStringLiteral("Fila de impressão padrão (etiquetas de erro)"), QString(), line.id);
        }
        QStringList rendered;
        QString failure;
        int labels = 0;
        for (const Use &use : list) {
            const QString what = use.errorLabel
                                     ? QStringLiteral("etiqueta de erro")
                                     : use.product.value(QStringLiteral("codigo_produto")).toString();
            TEtiqueta label = sampleLabel(line, use.product, station);
            if (use.errorLabel) {
                // Starting again from a blank record drops the sample weights, dates and copies,
                // so the error label carries only the fields set here.
                label = TEtiqueta();
                label.imprimeTesteira = true;
                label.codigoEmpresa = line.company;
                label.idIdioma = 14.0;
                label.numeroCaixa = use.product.value(QStringLiteral("box")).toString();
            }
            try {
                const int n = renderLayout(layout, header, label, station.resolution);
                // A product whose label query finds no row gets no label: the box would fail.
                if (n == 0 && !use.errorLabel) {
                    failure =
                        QStringLiteral("a consulta do layout não devolve linha para o produto %1").arg(what);
                    // The first failure settles the layout's result, so the remaining products are
                    // not tried.
                    break;
                }
                labels += n;
                rendered << what;
            } catch (const std::exception &e) {
                const auto *app = dynamic_cast<const AppError *>(&e);
                // simplified() folds line breaks and runs of spaces, so a multi-line database
                // message stays on one line.
                failure = QStringLiteral("%1: %2")
                              .arg(what, app ? app->message() : QString::fromUtf8(e.what()))
                              .simplified();
                break;
            }
        }
        // Each layout that reaches this point gets one entry: the products rendered and the total
        // of their labels, or the first failure. The hint names the resolution because only the
        // station's own was rendered.
        if (failure.isEmpty())
            add(Kind::Layout, line.id, name, true,
                QStringLiteral("renderiza (%1): %2 etiqueta(s)")
                    .arg(rendered.join(QStringLiteral(", ")))
                    .arg(labels));
        else
            add(Kind::Layout, line.id, name, false, failure,
                QStringLiteral(
                    "corrija o SQL e o código ZPL do layout (na resolução %1 da estação) no cadastro de "
                    "layouts")
                    .arg(station.resolution));
    }
}

} // namespace CommissioningParts
