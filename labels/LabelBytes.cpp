/*
 * Rebuilds in memory the bytes that printing a label would send. renderLabelBytes joins what
 * layoutBytes gives for the main layout and then for the second one. layoutBytes reads the header
 * from the database each time, without looking at the request's known part, and splits between ZPL
 * templates and field queries as ImprimirLayout does. Failures leave as AppError, so a caller gets
 * both layouts' bytes or none.
 */
#include "LabelBytes.h"

#include "labels/LabelRunKnown.h"
#include "labels/LayoutFieldQuery.h"
#include "labels/LayoutParameters.h"
#include "labels/PrinterOutput.h"
#include "labels/U_EtiquetaZPL.h"
#include "labels/ValueText.h"
#include "labels/WorkFile.h"
#include "module/AppError.h"
#include "module/DbQuery.h"

#include <QRegularExpression>
#include <cmath>

namespace {

std::optional<LayoutHeader> readHeader(double idLayout) {
    DbQuery q;
    q.prepare(QStringLiteral("SELECT %1 FROM orvex_ven.layout_exp l WHERE l.id_layout_exp = :id_layout")
                  .arg(layoutHeaderColumns(QStringLiteral("l"), QString())));
    q.bind(QStringLiteral("id_layout"), idLayout);
    q.exec();
    if (!q.next())
        return std::nullopt;
    return layoutHeaderOf([&q](const QString &c) { return q.value(c); }, QString());
}

// One layout's sends, as ImprimirLayout makes them.
QByteArray layoutBytes(double idLayout, const TEtiqueta &e, const QString &resolucao) {
    const std::optional<LayoutHeader> h = readHeader(idLayout);
    if (!h)
        throw AppError(
            QStringLiteral("Verifique a existência do Layout Informado(%1)!").arg(numberText(idLayout)));
    QByteArray bytes;
    if (h->modelo) {
        const ZplLayoutRow row{h->sql, {h->modelos[0], h->modelos[1], h->modelos[2]}};
        const ZplRendering r =
            renderZplLayout(templateParameters(h->sql, e), e.sqlFixaImpressao, resolucao, idLayout, &row);
        // No label at all is an error, but labels that are all blank pass and give an empty array.
        if (r.labels.isEmpty())
            throw AppError(
                QStringLiteral("O layout (%1) não tem linha para esta etiqueta.").arg(numberText(idLayout)));
        // sendToPrinter: each filled template in UTF-8 with its line end; a blank one is not sent.
        for (const QString &label : r.labels)
            if (!label.trimmed().isEmpty())
                bytes += label.toUtf8() + kLineEnd;
        return bytes;
    }
    if (!h->ativo)
        throw AppError(
            QStringLiteral("O Layout Informado(%1) encontra-se inativo!").arg(numberText(idLayout)));
    const QString sql = e.sqlFixaImpressao.trimmed().isEmpty() ? h->sql : e.sqlFixaImpressao.trimmed();
    const FieldRendering r = renderFieldLayout(idLayout, sql, e);
    if (r.registros == 0)
        throw AppError(
            QStringLiteral("O layout (%1) não tem linha para esta etiqueta.").arg(numberText(idLayout)));
    // Direct text is encoded in UTF-8, the work file's lines below in ANSI. Blank text gives no
    // bytes, not even a line end.
    if (r.direto)
        return r.bufferDireto.trimmed().isEmpty() ? QByteArray() : r.bufferDireto.toUtf8() + kLineEnd;
    // The work file's lines, read back without their line ends (ImprimirPorta).
    QByteArray file;
    for (const QString &line : r.linhas)
        file += toAnsi(line) + kLineEnd;
    QString text = fromAnsi(file);
    // Removing the line breaks joins the lines: "A" and "B" become "AB" with a single line end
    // after them.
    text.remove(QRegularExpression(QStringLiteral("[\r\n]")));
    return text.isEmpty() ? QByteArray() : toAnsi(text) + kLineEnd;
}

} // namespace

QByteArray renderLabelBytes(const TEtiqueta &etiqueta, const QString &resolucao) {
    QByteArray bytes = layoutBytes(etiqueta.idLayoutImpressao, etiqueta, resolucao);
    // The same threshold as in ImprimirLayout: 0.9 truncates to 0 and adds nothing, 1 adds the
    // second layout. If that one throws, the main layout's bytes are lost with it.
    if (std::trunc(etiqueta.idLayoutImpressaoSecundaria) >= 1)
        bytes += layoutBytes(etiqueta.idLayoutImpressaoSecundaria, etiqueta, resolucao);
    return bytes;
}

int resolutionDpi(const QString &resolucao) {
    // The text must match exactly: "300" or an empty text ends up at 203.
    if (resolucao == QLatin1String("2"))
        return 300;
    if (resolucao == QLatin1String("3"))
        return 600;
    return 203;
}
