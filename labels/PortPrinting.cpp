/*
 * Sends a finished label file to the printer, either straight to a port or through the print
 * queue. ImprimirPorta loads the whole file, joins it into one line and chooses between raw job,
 * text page and port by the selector. ImprimirSpool hands the open file to the queue and returns a
 * code. Both turn a failure into a mensagem call with its own kind. ImprimirPorta returns the
 * member disparaSomErro, which it clears at the start and itself raises only for a missing file.
 */
#include "labels/Cups.h"
#include "labels/GeraEtiquetaTesteira.h"
#include "labels/PrinterOutput.h"
#include "labels/WorkFile.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

bool TGeraEtiquetaTesteira::ImprimirPorta(const QString &arquivo, const QString &porta) {
    disparaSomErro = false;
    if (!QFileInfo::exists(arquivo)) {
        // A missing file raises the flag without a message, unlike a file that exists but cannot
        // be opened or read.
        disparaSomErro = true;
        return disparaSomErro;
    }
    QFile entrada(arquivo);
    if (!entrada.open(QIODevice::ReadOnly)) {
        mensagem(LabelFailure::Kind::WorkFileUnreadable,
                 QStringLiteral("Problemas ao acessar o arquivo de impressão \"%1\"!").arg(arquivo), 20);
        return disparaSomErro;
    }
    const QByteArray bytes = entrada.readAll();
    // readAll returns whatever it got before an error, so only error() reveals a label cut short,
    // which must not be printed.
    if (entrada.error() != QFileDevice::NoError) {
        mensagem(LabelFailure::Kind::WorkFileUnreadable,
                 QStringLiteral("Problemas ao ler o arquivo de impressão \"%1\"!").arg(arquivo), 20);
        return disparaSomErro;
    }
    QString texto = fromAnsi(bytes);
    // Line breaks are taken out everywhere, so "^XA\r\n^XZ" becomes "^XA^XZ". A file holding
    // nothing else sends nothing and counts as no error.
    texto.remove(QRegularExpression(QStringLiteral("[\r\n]")));
    if (texto.isEmpty())
        return disparaSomErro;

    if (porta.toUpper() == QLatin1String("GENERIC")) {
        // A raw job that did not reach the queue is a label that was not printed.
        if (!sendRawSpool(porta, texto))
            mensagem(LabelFailure::Kind::PortOpen,
                     QStringLiteral("Problemas ao abrir conexão com a porta %1 da impressora !").arg(porta),
                     20);
        return disparaSomErro;
    }
    // These two names are matched exactly, while GENERIC is accepted in any case. A lower-case
    // "prn" therefore goes to writeToPort, where printerDevicePath resolves it.
    const bool pagina = porta == QLatin1String("TSPRN") || porta == QLatin1String("PRN");
    // The port gets the text turned back into ANSI bytes plus one line end; the page printer gets
    // the text itself.
    const OutputFailure falha = pagina ? printTextPage(texto) : writeToPort(porta, toAnsi(texto) + kLineEnd);
    switch (falha) {
    case OutputFailure::None:
        break;
    case OutputFailure::Open:
        mensagem(LabelFailure::Kind::PortOpen,
                 QStringLiteral("Problemas ao abrir a porta %1 da impressora !").arg(porta), 20);
        break;
    case OutputFailure::Write:
        mensagem(LabelFailure::Kind::PortWrite,
                 QStringLiteral("Problemas ao enviar dados para a impressora !"), 20);
        break;
    case OutputFailure::Close:
        mensagem(LabelFailure::Kind::PortClose,
                 QStringLiteral("Problemas ao fechar a conexão com a impressora !"), 20);
        break;
    }
    return disparaSomErro;
}

// Returns 0 only when the job was queued. An empty printer name stands for the current printer.
int TGeraEtiquetaTesteira::ImprimirSpool(const QString &arquivo, const QString &impressora) {
    const QString nome = impressora.isEmpty() ? currentPrinter() : impressora;
    QFile entrada(arquivo);
    SpoolResult resultado;
    // A file that cannot be opened is treated as a failed transfer, with the QFile error number as
    // its technical code.
    if (!entrada.open(QIODevice::ReadOnly))
        resultado = {SpoolResult::TransferFailed, int(entrada.error())};
    else
        resultado = sendToSpool(nome, entrada, QFileInfo(arquivo).fileName());
    reportSpool(nome, resultado.etapa == SpoolResult::Queued);
    const QString codigo = QStringLiteral("\r\rCódigo Técnico do Erro => %1").arg(resultado.codigo);
    switch (resultado.etapa) {
    case SpoolResult::Queued:
        return 0;
    case SpoolResult::PrinterNotFound:
        mensagem(LabelFailure::Kind::SpoolPrinterMissing,
                 QStringLiteral(
                     "Impressora Padrão não localizada !\rCaso não exista impressora Padrão Instale uma ou "
                     "use impressão diretamente para porta da Impressora selecionando por exemplo a porta "
                     "\"LPT1\"!"),
                 9);
        break;
    case SpoolResult::CreateFailed:
        mensagem(LabelFailure::Kind::SpoolCreate,
                 QStringLiteral("Problemas ao adicionar a impressão na fila de Impressão!") + codigo, 9);
        break;
    case SpoolResult::TransferFailed:
        mensagem(
            LabelFailure::Kind::SpoolTransfer,
            QStringLiteral("Problemas ao transferir dados da impressão para fila de Impressão!") + codigo, 9);
        break;
    case SpoolResult::ScheduleFailed:
        mensagem(LabelFailure::Kind::SpoolSchedule,
                 QStringLiteral("Problemas ao escalonar impressão na fila de Impressão!") + codigo, 9);
        break;
    }
    // A failure that carries no code of its own becomes -1, so that 0 keeps meaning success.
    return resultado.codigo != 0 ? resultado.codigo : -1;
}
