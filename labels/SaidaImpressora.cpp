/*
 * Delivers label text to a network printer, a path, a page drawn with QPainter or the print queue.
 * EnviarImpressora chooses the route by the selector and throws AppError when the label did not
 * get through. The port and page routes return a FalhaSaida naming the stage that failed, while
 * the queue route returns only whether the job was queued.
 */
#include "SaidaImpressora.h"

#include "labels/Cups.h"
#include "labels/ImpressoraRede.h"
#include "module/AppError.h"

#include <QBuffer>
#include <QFile>
#include <QFontDatabase>
#include <QPainter>
#include <QPrinter>
#include <QRegularExpression>

FalhaSaida EscreverPorta(const QString &porta, const QByteArray &dados) {
    if (EhImpressoraRede(porta))
        return EnviarImpressoraRede(porta, dados);
    // The port name is used as the path just as given, and existing content is replaced.
    QFile saida(porta);
    if (!saida.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return FalhaSaida::Abrir;
    const bool escrito = saida.write(dados) == dados.size() && saida.flush();
    saida.close();
    if (!escrito)
        return FalhaSaida::Escrever;
    return saida.error() == QFileDevice::NoError ? FalhaSaida::Nenhuma : FalhaSaida::Fechar;
}

FalhaSaida ImprimirPaginaTexto(const QString &texto) {
    QPrinter impressora;
    const QString nome = ImpressoraAtual();
    // Checked before setPrinterName, because QPrinter switches to PDF output when it is given an
    // empty name.
    if (nome.isEmpty())
        return FalhaSaida::Abrir;
    impressora.setPrinterName(nome);
    impressora.setDocName(QStringLiteral("Etiqueta"));
    if (!impressora.isValid())
        return FalhaSaida::Abrir;
    QPainter pintor;
    if (!pintor.begin(&impressora))
        return FalhaSaida::Abrir;
    pintor.setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    const QRect area = pintor.viewport();
    const int altura = pintor.fontMetrics().lineSpacing();
    // drawText places the baseline at y, so the first line starts one line spacing down; at 0 it
    // would lie above the page.
    int y = altura;
    bool escrito = true;
    // The pair \r\n comes first in the pattern so that it counts as one break and leaves no blank
    // line between.
    for (const QString &linha : texto.split(QRegularExpression(QStringLiteral("\r\n|\r|\n")))) {
        // A new page is asked for only when a line would fall below the area. With a height of 100
        // and a spacing of 30, lines go to 30, 60 and 90; the next, at 120, opens a page and
        // returns to 30.
        if (y > area.height() && !impressora.newPage()) {
            escrito = false;
            break;
        }
        if (y > area.height())
            y = altura;
        pintor.drawText(0, y, linha);
        y += altura;
    }
    // A failure to finish the job is reported as Fechar even if a page had already failed.
    if (!pintor.end())
        return FalhaSaida::Fechar;
    return escrito ? FalhaSaida::Nenhuma : FalhaSaida::Escrever;
}

bool EnviarSpoolRaw(const QString &fragmento, const QString &texto) {
    const QString procurado = fragmento.toUpper();
    // Without a matching name the loop changes nothing and the job goes to the printer already
    // current.
    for (const QString &nome : ImpressorasInstaladas()) {
        if (nome.toUpper().contains(procurado)) {
            DefinirImpressoraAtual(nome);
            break;
        }
    }
    QByteArray bytes = texto.toUtf8();
    QBuffer dados(&bytes);
    dados.open(QIODevice::ReadOnly);
    return EnviarSpool(ImpressoraAtual(), dados, QStringLiteral("Spooler Document Name")).etapa ==
           ResultadoSpool::Enfileirado;
}

void EnviarImpressora(const QString &texto, const QString &porta) {
    if (texto.trimmed().isEmpty())
        return;
    bool enviado = false;
    if (porta.toUpper() == QLatin1String("GENERIC"))
        enviado = EnviarSpoolRaw(QStringLiteral("Generic"), texto);
    else if (porta == QLatin1String("TSPRN"))
        enviado = ImprimirPaginaTexto(texto) == FalhaSaida::Nenhuma;
    else
        enviado = EscreverPorta(porta, texto.toUtf8() + kFimDeLinha) == FalhaSaida::Nenhuma;
    if (!enviado)
        throw AppError(
            QStringLiteral("Problemas ao abrir conexão com a porta %1 da impressora !").arg(porta));
}
