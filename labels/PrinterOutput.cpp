/*
 * Delivers label text or bytes to a network printer, a device or file, a text page or the print
 * queue, and tells Telemetry how it went. writeToPort and printTextPage pass their outcome to
 * reportPrinter, and sendRawSpool passes its own to reportSpool. sendToPrinter chooses among the
 * three by the selector and turns a failure into one exception. The state shared here is the
 * installed page printer, guarded by a mutex; sendRawSpool also changes the current printer.
 */
#include "PrinterOutput.h"

#include "devices/SerialPortNames.h"
#include "labels/Cups.h"
#include "labels/NetworkPrinter.h"
#include "module/AppError.h"
#include "module/Telemetry.h"

#include <QBuffer>
#include <QFile>
#include <QMutex>
#include <QRegularExpression>

QString printerDevicePath(const QString &porta) {
    if (porta.startsWith(QLatin1Char('/')))
        return porta;
    QString nome = porta.trimmed();
    // The mapping is asked before the COM and LPT patterns, so a mapped LPT1 wins over the
    // built-in /dev/lp0.
    const QString mapeado = SerialPortNames::mappedPath(nome);
    if (!mapeado.isEmpty())
        return mapeado;
    // One to six digits without a leading zero: COM0 is refused. The LPT pattern below has the
    // same limits, so its number fits an int and is never negative after 1 is subtracted.
    static const QRegularExpression com(QStringLiteral("^COM[1-9][0-9]{0,5}$"),
                                        QRegularExpression::CaseInsensitiveOption);
    if (com.match(nome).hasMatch())
        return SerialPortNames::devicePath(nome);
    // PRN has already been looked up under its own name. Now the mapping of LPT1 is tried, and
    // without one the new name matches the LPT pattern and ends as /dev/lp0.
    if (nome.compare(QLatin1String("PRN"), Qt::CaseInsensitive) == 0) {
        nome = QStringLiteral("LPT1"); // PRN names the first printer port
        const QString lpt1 = SerialPortNames::mappedPath(nome);
        if (!lpt1.isEmpty())
            return lpt1;
    }
    static const QRegularExpression lpt(QStringLiteral("^LPT([1-9][0-9]{0,5})$"),
                                        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = lpt.match(nome);
    if (m.hasMatch())
        return QStringLiteral("/dev/lp") + QString::number(m.captured(1).toInt() - 1);
    return {};
}

namespace {

// What the last label sent says of the printer, for whoever watches the station.
void reportPrinter(const QString &porta, OutputFailure failure) {
    // Ends up as the reason shown after the port name; for a failed opening it depends on whether
    // the port is a network printer.
    QString problem;
    switch (failure) {
    case OutputFailure::None:
        Telemetry::seenWell(Telemetry::Peer::Printer);
        return;
    case OutputFailure::Open:
        problem = isNetworkPrinter(porta)
                      ? QStringLiteral("recusou a conexão, não respondeu ao ~HS ou "
                                       "respondeu sem papel, em pausa, cabeça aberta ou sem fita")
                      : QStringLiteral("a porta não abriu");
        break;
    case OutputFailure::Write:
        problem = QStringLiteral("não recebeu os dados");
        break;
    case OutputFailure::Close:
        problem = QStringLiteral("a conexão não fechou");
        break;
    }
    Telemetry::seenFailing(Telemetry::Peer::Printer, porta + QStringLiteral(": ") + problem);
}

OutputFailure writeToDevice(const QString &porta, const QByteArray &dados) {
    if (isNetworkPrinter(porta))
        return sendToNetworkPrinter(porta, dados);
    const QString caminho = printerDevicePath(porta);
    if (caminho.isEmpty())
        return OutputFailure::Open;
    QFile saida(caminho);
    QIODevice::OpenMode modo = QIODevice::WriteOnly | QIODevice::Truncate;
    if (caminho.startsWith(QLatin1String("/dev/")))
        modo |= QIODevice::ExistingOnly; // a missing device is not made a file
    if (!saida.open(modo))
        return OutputFailure::Open;
    // A short write counts as a failure. The flush pushes out what QFile still buffers, so lost
    // data shows here as Write and is not mistaken for a failed close.
    const bool escrito = saida.write(dados) == dados.size() && saida.flush();
    saida.close();
    if (!escrito)
        return OutputFailure::Write;
    return saida.error() == QFileDevice::NoError ? OutputFailure::None : OutputFailure::Close;
}

} // namespace

void reportSpool(const QString &impressora, bool queued) {
    if (queued)
        Telemetry::seenWell(Telemetry::Peer::Printer);
    else
        Telemetry::seenFailing(Telemetry::Peer::Printer,
                               impressora + QStringLiteral(": a fila de impressão não aceitou o trabalho"));
}

// Callers should come through here and not through writeToDevice, which leaves Telemetry
// untouched.
OutputFailure writeToPort(const QString &porta, const QByteArray &dados) {
    const OutputFailure failure = writeToDevice(porta, dados);
    reportPrinter(porta, failure);
    return failure;
}

namespace {
QMutex pagePrinterMutex;
TextPagePrinter pagePrinter;
} // namespace

void setTextPagePrinter(TextPagePrinter printer) {
    QMutexLocker lock(&pagePrinterMutex);
    pagePrinter = std::move(printer);
}

OutputFailure printTextPage(const QString &texto) {
    TextPagePrinter printer;
    {
        // The function is copied under the mutex and called after its release. A slow page thus
        // does not hold up setTextPagePrinter, and a page printer that calls it does not deadlock.
        QMutexLocker lock(&pagePrinterMutex);
        printer = pagePrinter;
    }
    // Calling an empty std::function would throw, so a missing page printer is answered with Open.
    const OutputFailure failure = printer ? printer(texto) : OutputFailure::Open;
    reportPrinter(QStringLiteral("TSPRN"), failure);
    return failure;
}

bool sendRawSpool(const QString &fragmento, const QString &texto) {
    const QString procurado = fragmento.toUpper();
    // The first match becomes the current printer. With no match the job goes to whichever printer
    // is current already.
    for (const QString &nome : installedPrinters()) {
        if (nome.toUpper().contains(procurado)) {
            setCurrentPrinter(nome);
            break;
        }
    }
    // QBuffer reads this array in place, so it must be declared before the buffer and outlive it.
    QByteArray bytes = texto.toUtf8();
    QBuffer dados(&bytes);
    dados.open(QIODevice::ReadOnly);
    const QString impressora = currentPrinter();
    const bool queued =
        sendToSpool(impressora, dados, QStringLiteral("Spooler Document Name")).etapa == SpoolResult::Queued;
    reportSpool(impressora, queued);
    return queued;
}

// Unlike ImprimirPorta, this sends only TSPRN to a page: PRN goes to writeToPort as a device, and
// the port gets UTF-8 instead of ANSI.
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
        throw PrinterNotReached(
            QStringLiteral("Problemas ao abrir conexão com a porta %1 da impressora !").arg(porta));
}
