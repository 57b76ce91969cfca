#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>
#include <vector>

// Field-type codes of a template parameter.
enum ParameterDataType : int {
    ftString = 1,
    ftInteger = 3,
    ftFloat = 6,
    ftDateTime = 11,
};

// One named value of a template's data query.
struct TParametrosEtiqueta {
    QString nome; // compared without regard to letter case
    QVariant valor;
    int tipoDados = ftString;
};
using PParametrosEtiqueta = TParametrosEtiqueta *;

// The parameters handed to a template; owns its entries.
class TParametrosEtiquetaList {
public:
    int Add(const TParametrosEtiqueta &value);
    PParametrosEtiqueta Get(int index) const;
    // The first entry named `paramName` in any letter case, or null.
    PParametrosEtiqueta GetParam(const QString &paramName) const;
    int Count() const { return int(m_itens.size()); }

private:
    std::vector<std::unique_ptr<TParametrosEtiqueta>> m_itens;
};

// A row of the data query: column names as the database reports unquoted names (upper case) and
// their values, in column order.
struct TemplateRow {
    QStringList colunas;
    QList<QVariant> valores;
};

// Fills a template with one row: "<<NAME>>" by the value as text and "<<UNICODE NAME>>" by the value
// decoded from hexadecimal UTF-16. A placeholder is recognised only when spelled as the column
// name; it is then replaced in every spelling. Columns are handled in order, so a value holding a
// later column's placeholder has it replaced too.
QString fillZplTemplate(const QString &modelo, const TemplateRow &linha);

// A template layout's row, when its caller has read it already: its data query and its template
// for 203, 300 and 600 dpi.
struct ZplLayoutRow {
    QString sql;
    QString modelos[3];
};

// A ZPL template layout filled, one label per row of its data query, nothing sent.
struct ZplRendering {
    QStringList labels;
    QStringList columns; // the data query's columns, upper case
    QString parameters;  // "NAME = value\r" for each parameter bound
    int parameterCount = 0;
};

// Renders a ZPL template layout as ImprimirEtiquetaZPL does, without printing and without
// recording the layout's use. Throws AppError with the message to show.
ZplRendering renderZplLayout(const TParametrosEtiquetaList &lista, const QString &sqlFixa,
                             const QString &resolucao, double idLayout, const ZplLayoutRow *lido = nullptr);

// The station's printer resolution as the template layouts take it, out of the stored
// resolucao_impressora_zebra (Null when the station has no row): "1" (203 dpi) when blank.
QString printerResolutionOf(const QVariant &stored);
// An expression of the stored resolution of the station named by parameter `stationParameter`
// (NomeEstacao()) for the connection's company, for a requester that reads it with its own reads.
QString printerResolutionColumn(const QString &stationParameter);

// Prints a ZPL template layout: one filled template per row of its data query, sent to `porta`.
// `resolucao` empty: the station's printer resolution. `lido`: the layout's row, read by the
// caller; null reads it. Throws AppError with the message to show.
bool ImprimirEtiquetaZPL(const TParametrosEtiquetaList &lista, const QString &porta, const QString &sqlFixa,
                         const QString &resolucao, double idLayout, const ZplLayoutRow *lido = nullptr);
