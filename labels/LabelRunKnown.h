#pragma once

#include <QString>
#include <QVariant>
#include <functional>
#include <optional>

// A label layout's header: what a run needs of orvex_ven.layout_exp before it renders.
struct LayoutHeader {
    QVariant idLayoutExp; // as read
    QString descricao;
    QString sql;
    bool ativo = false;
    bool modelo = false; // a ZPL template layout (novo_layout = 1)
    QString modelos[3];  // the template for 203, 300 and 600 dpi
};

// The header's columns of orvex_ven.layout_exp `alias`, each named `prefix` + its column name.
QString layoutHeaderColumns(const QString &alias, const QString &prefix);
// The header out of a row read with layoutHeaderColumns; `column` gives a column by name (any
// letter case). Nothing when the row has no layout.
std::optional<LayoutHeader> layoutHeaderOf(const std::function<QVariant(const QString &)> &column,
                                           const QString &prefix);

// What the requester of a label run read already, handed over with the request (TEtiqueta::known)
// so that the run does not read it again. Each part counts only for the label it was read for; a
// request without it (another caller, a label read back from its record) reads them itself.
struct LabelRunKnown {
    // The header of layout `layoutId` (the label's idLayoutImpressao when it was read).
    double layoutId = 0;
    std::optional<LayoutHeader> layout;
    // The company of production line `lineId` as read (Null: the line has none).
    bool lineCompanyKnown = false;
    double lineId = 0;
    QVariant lineCompany;
    // The station's printer resolution as the template layouts take it; empty: not known.
    QString printerResolution;
};
