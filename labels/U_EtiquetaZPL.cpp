/*
 * Fills ZPL templates with the rows of a query and prints one label per row. renderZplLayout takes
 * the layout from the caller or the database, picks the template for the station's resolution,
 * binds the listed parameters by name and passes each row to fillZplTemplate, without touching a
 * printer. ImprimirEtiquetaZPL starts sending only when that has finished, so an error in layout,
 * parameter or query stops the run before the first label. Problems found here are thrown as
 * AppError.
 */
#include "U_EtiquetaZPL.h"

#include "labels/LayoutParameters.h"
#include "labels/PrinterOutput.h"
#include "labels/ValueText.h"
#include "module/AppError.h"
#include "module/DbQuery.h"
#include "module/U_ORVEX.h"

#include <QDateTime>

// Stores a copy in its own heap object, so pointers handed out by Get and GetParam stay valid
// while the list grows. They belong to the list and end with it.
int TParametrosEtiquetaList::Add(const TParametrosEtiqueta &value) {
    m_itens.push_back(std::make_unique<TParametrosEtiqueta>(value));
    return int(m_itens.size()) - 1;
}

// An index out of range throws std::out_of_range; a negative one becomes a huge size_t and does
// the same.
PParametrosEtiqueta TParametrosEtiquetaList::Get(int index) const {
    return m_itens.at(size_t(index)).get();
}

// Ignores case, and of two parameters with the same name the one added first wins. The result is
// null for an unknown name, so check it before use.
PParametrosEtiqueta TParametrosEtiquetaList::GetParam(const QString &paramName) const {
    for (const auto &item : m_itens)
        if (item->nome.compare(paramName, Qt::CaseInsensitive) == 0)
            return item.get();
    return nullptr;
}

// With a column PESO holding 12, <<PESO>> becomes 12. Columns are replaced one after another in
// the same text, so a tag inside an inserted value is itself replaced if its column comes later.
QString fillZplTemplate(const QString &modelo, const TemplateRow &linha) {
    QString texto = modelo;
    for (qsizetype i = 0; i < linha.colunas.size(); ++i) {
        const QString &nome = linha.colunas[i];
        const QString valor = valueText(linha.valores.value(i));
        const QString simples = QStringLiteral("<<") + nome + QStringLiteral(">>");
        // The exact spelling must occur once before anything is replaced; then the tag is replaced
        // in other letter cases too. renderZplLayout passes upper-case names, so a template needs
        // the upper-case tag.
        if (texto.contains(simples, Qt::CaseSensitive))
            texto.replace(simples, valor, Qt::CaseInsensitive);
        const QString unicode = QStringLiteral("<<UNICODE ") + nome + QStringLiteral(">>");
        if (texto.contains(unicode, Qt::CaseSensitive))
            texto.replace(unicode, HexParaTexto(valor.toLatin1()), Qt::CaseInsensitive);
    }
    return texto;
}

QString printerResolutionOf(const QVariant &stored) {
    // A station whose resolution was never set prints like one without a row.
    const QString resolucao = stored.toString().trimmed();
    return resolucao.isEmpty() ? QStringLiteral("1") : resolucao;
}

// Returns a subquery to embed in a larger statement: "estacao" yields the placeholder :estacao,
// which the caller must bind. The argument becomes part of the SQL text, so pass a parameter name
// and not a station's value.
QString printerResolutionColumn(const QString &stationParameter) {
    // One row at most: a station has one row per company.
    return QStringLiteral("(SELECT pb.resolucao_impressora_zebra FROM orvex_pcp.parametro_balanca pb "
                          "WHERE pb.codigo_empresa = pkg_orvex_get_empresa() AND pb.estacao = :%1)")
        .arg(stationParameter);
}

namespace {

QString resolucaoDaEstacao() {
    DbQuery q;
    q.prepare(QStringLiteral("SELECT resolucao_impressora_zebra FROM orvex_pcp.parametro_balanca "
                             "WHERE codigo_empresa = pkg_orvex_get_empresa() AND estacao = :estacao"));
    q.bind(QStringLiteral("estacao"), NomeEstacao());
    q.exec();
    return printerResolutionOf(q.next() ? q.value(QStringLiteral("resolucao_impressora_zebra")) : QVariant());
}

// Turns a parameter into the type its tipoDados asks for. A null value passes as an empty QVariant
// with ok true; ok false means that the value does not fit the type or that the type is not
// handled.
QVariant converter(const TParametrosEtiqueta &p, bool *ok) {
    *ok = true;
    if (!p.valor.isValid() || p.valor.isNull())
        return {};
    switch (p.tipoDados) {
    case ftString:
        return p.valor.toString();
    case ftInteger: {
        // A double is accepted as an integer only without a fraction: 12.0 gives 12, while 12.5
        // sets ok to false. Other values are converted through their text.
        if (p.valor.typeId() == QMetaType::Double) {
            const double d = p.valor.toDouble();
            *ok = d == double(qint64(d));
            return qint64(d);
        }
        return p.valor.toString().trimmed().toLongLong(ok);
    }
    case ftFloat:
        return p.valor.toDouble(ok);
    case ftDateTime: {
        const QDateTime dt = p.valor.toDateTime();
        *ok = dt.isValid();
        return dt;
    }
    default:
        *ok = false;
        return {};
    }
}

} // namespace

ZplRendering renderZplLayout(const TParametrosEtiquetaList &lista, const QString &sqlFixa,
                             const QString &resolucao, double idLayout, const ZplLayoutRow *lido) {
    const QString id = numberText(idLayout);
    // An empty resolution means that the station's own setting is read, which costs one more
    // query.
    const QString res = resolucao.isEmpty() ? resolucaoDaEstacao() : resolucao;

    ZplLayoutRow linhaLayout;
    // A row supplied by the caller spares the query, and with it the novo_layout = 1 condition,
    // which is not tested again here.
    if (lido) {
        linhaLayout = *lido;
    } else {
        DbQuery layout;
        layout.prepare(QStringLiteral(
            "SELECT sql, layout_etiqueta, layout_etiqueta_300dpi, layout_etiqueta_600dpi "
            "FROM orvex_ven.layout_exp WHERE id_layout_exp = :id_layout_exp AND novo_layout = 1"));
        layout.bind(QStringLiteral("id_layout_exp"), idLayout);
        layout.exec();
        if (!layout.next())
            throw AppError(QStringLiteral("Layout Etiqueta (%1) não localizado. Por favor verifique.").arg(id));
        // The templates must stay in the order 203, 300, 600 dpi, because versoes below picks them
        // by the same index.
        linhaLayout = {layout.value(QStringLiteral("sql")).toString(),
                       {layout.value(QStringLiteral("layout_etiqueta")).toString(),
                        layout.value(QStringLiteral("layout_etiqueta_300dpi")).toString(),
                        layout.value(QStringLiteral("layout_etiqueta_600dpi")).toString()}};
    }
    const QString &sqlLayout = linhaLayout.sql;
    if (sqlLayout.trimmed().isEmpty())
        throw AppError(
            QStringLiteral("O campo Comando SQL do Layout Etiqueta (%1) está vazio. Por favor verifique.")
                .arg(id));

    struct Versao {
        const char *resolucao;
        const char *nome;
    };
    static const Versao versoes[] = {{"1", "203 dpi"}, {"2", "300 dpi"}, {"3", "600 dpi"}};
    QString modelo;
    bool conhecida = false;
    for (int i = 0; i < 3; ++i) {
        const Versao &v = versoes[i];
        // Only the template of the requested resolution has to be filled; blank ones for the other
        // resolutions do no harm.
        if (res != QLatin1String(v.resolucao))
            continue;
        conhecida = true;
        modelo = linhaLayout.modelos[i];
        if (modelo.trimmed().isEmpty())
            throw AppError(
                QStringLiteral(
                    "O campo Código ZPL %1 do Layout Etiqueta (%2) está vazio. Por favor verifique.")
                    .arg(QLatin1String(v.nome), id));
    }
    // Without a template of the station's resolution nothing would be printed at all.
    if (!conhecida)
        throw AppError(
            QStringLiteral(
                "Resolução da impressora (%1) da estação não prevista para o Layout Etiqueta (%2): "
                "use 1 (203 dpi), 2 (300 dpi) ou 3 (600 dpi).")
                .arg(res, id));

    // A fixed SQL replaces the layout's own, yet the layout's SQL must still be non-blank, since
    // the check above has already run.
    const QString sql = sqlFixa.trimmed().isEmpty() ? sqlLayout : sqlFixa;
    const QStringList nomes = sqlParameterNames(sql);
    // All names are checked before the first bind, which is why the loop below can dereference
    // GetParam without a test.
    for (const QString &nome : nomes)
        if (!lista.GetParam(nome))
            throw AppError(
                QStringLiteral("Parâmetro (%1) informado no SQL do Layout de Etiqueta (%2) não previsto na "
                               "Rotina de Impressão")
                    .arg(nome, id));

    ZplRendering r;
    r.parameterCount = int(nomes.size());
    DbQuery dados;
    dados.prepare(sql);
    for (const QString &nome : nomes) {
        const TParametrosEtiqueta &p = *lista.GetParam(nome);
        bool ok = false;
        const QVariant valor = converter(p, &ok);
        if (!ok)
            throw AppError(QStringLiteral("Atenção Problemas no parâmetro %1 com valor %2 e tipo de dados %3")
                               .arg(nome, p.valor.toString(), QString::number(p.tipoDados)));
        dados.bind(nome, valor);
        // Collects the bound values as text, one per \r, for the message ImprimirEtiquetaZPL gives
        // when no row comes back.
        r.parameters += nome + QStringLiteral(" = ") + valueText(valor) + QLatin1Char('\r');
    }
    dados.exec();
    // Upper case makes the tags independent of how the database spells its column names.
    for (int i = 0; i < dados.columnCount(); ++i)
        r.columns << dados.columnName(i).toUpper();

    // Rows are read first: statements of the same connection may not run while a query is read.
    while (dados.next()) {
        TemplateRow linha;
        linha.colunas = r.columns;
        for (int i = 0; i < dados.columnCount(); ++i)
            linha.valores << dados.value(i);
        r.labels << fillZplTemplate(modelo, linha);
    }
    return r;
}

// Returns true or throws; it never returns false.
bool ImprimirEtiquetaZPL(const TParametrosEtiquetaList &lista, const QString &porta, const QString &sqlFixa,
                         const QString &resolucao, double idLayout, const ZplLayoutRow *lido) {
    const ZplRendering r = renderZplLayout(lista, sqlFixa, resolucao, idLayout, lido);
    for (const QString &label : r.labels) {
        // Labels go out one at a time. If the third fails, the exception leaves the rest unsent,
        // but the first two have been sent and the layout's date of use has been set for them.
        sendToPrinter(label, porta);
        SetarDataUtilizacaoLayout(QStringLiteral("Data_Base"), idLayout);
    }
    // A query without rows prints nothing: the label is missing, not printed.
    if (r.labels.isEmpty())
        throw AppError(
            QStringLiteral("Etiqueta não impressa, faça a pesagem novamente.Layout (%1) ! Parametros: %2"
                           "Total parametros: %3")
                .arg(numberText(idLayout), r.parameters, QString::number(r.parameterCount)));
    return true;
}
