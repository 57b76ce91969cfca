#include "PrinterOutput.h"

#include "labels/Cups.h"
#include "labels/NetworkPrinter.h"
#include "module/AppError.h"

#include <QBuffer>
#include <QFile>
#include <QFontDatabase>
#include <QPainter>
#include <QPrinter>
#include <QRegularExpression>

OutputFailure writeToPort(const QString &porta, const QByteArray &dados) {
    if (isNetworkPrinter(porta))
        return sendToNetworkPrinter(porta, dados);
    QFile saida(porta);
    if (!saida.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return OutputFailure::Open;
    const bool escrito = saida.write(dados) == dados.size() && saida.flush();
    saida.close();
    if (!escrito)
        return OutputFailure::Write;
    return saida.error() == QFileDevice::NoError ? OutputFailure::None : OutputFailure::Close;
}

OutputFailure printTextPage(const QString &texto) {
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
    if (!pintor.end())
        return OutputFailure::Close;
    return escrito ? OutputFailure::None : OutputFailure::Write;
}

bool sendRawSpool(const QString &fragmento, const QString &texto) {
    const QString procurado = fragmento.toUpper();
    for (const QString &nome : installedPrinters()) {
        if (nome.toUpper().contains(procurado)) {
            setCurrentPrinter(nome);
            break;
        }
    }
    QByteArray bytes = texto.toUtf8();
    QBuffer dados(&bytes);
    dados.open(QIODevice::ReadOnly);
    return sendToSpool(currentPrinter(), dados, QStringLiteral("Spooler Document Name")).etapa ==
           SpoolResult::Queued;
}

void sendToPrinter(const QString &texto, const QString &porta) {
    if (texto.trimmed().isEmpty())
        return;
    bool enviado = false;
    if (porta.toUpper() == QLatin1String("GENERIC"))
        enviado = sendRawSpool(QStringLiteral("Generic"), texto);
    else if (porta == QLatin1String("TSPRN"))
        enviado = printTextPage(texto) == OutputFailure::None;
    else
        enviado = writeToPort(porta, texto.toUtf8() + kLineEnd) == OutputFailure::None;
    if (!enviado)
        throw AppError(
            QStringLiteral("Problemas ao abrir conexão com a porta %1 da impressora !").arg(porta));
}
