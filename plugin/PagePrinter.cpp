/*
 * Prints plain text line by line on the current printer in the system's fixed-width font, and
 * reports the stage that failed as an OutputFailure. install registers printOnPage through
 * setTextPagePrinter; Module::release clears that registration again.
 */
#include "PagePrinter.h"

#include "labels/Cups.h"
#include "labels/PrinterOutput.h"

#include <QFontDatabase>
#include <QPainter>
#include <QPrinter>
#include <QRegularExpression>

namespace {

OutputFailure printOnPage(const QString &texto) {
    QPrinter impressora;
    const QString nome = currentPrinter();
    if (nome.isEmpty())
        return OutputFailure::Open;
    impressora.setPrinterName(nome);
    impressora.setDocName(QStringLiteral("Etiqueta"));
    if (!impressora.isValid())
        return OutputFailure::Open;
    QPainter pintor;
    if (!pintor.begin(&impressora))
        return OutputFailure::Open;
    pintor.setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    const QRect area = pintor.viewport();
    const int altura = pintor.fontMetrics().lineSpacing();
    // y is the baseline of the text, so the first line starts one line height down, not at 0.
    int y = altura;
    bool escrito = true;
    for (const QString &linha : texto.split(QRegularExpression(QStringLiteral("\r\n|\r|\n")))) {
        if (y > area.height() && !impressora.newPage()) {
            escrito = false;
            break;
        }
        if (y > area.height())
            y = altura;
        pintor.drawText(0, y, linha);
        y += altura;
    }
    // The painter is ended even after a failed newPage, and a failure here outranks Write in the
    // result.
    if (!pintor.end())
        return OutputFailure::Close;
    return escrito ? OutputFailure::None : OutputFailure::Write;
}

} // namespace

void PagePrinter::install() {
    setTextPagePrinter(printOnPage);
}
