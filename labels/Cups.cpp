/*
 * Works with CUPS through its client library: lists printers, keeps the module's current printer,
 * sends raw documents and reads the state of a queue. The chosen printer sits in file-level
 * variables under one mutex; the server's default is asked for only while no choice has been set.
 * Spooling creates a job, starts its document, writes the data and finishes it, and a failure
 * after the job exists cancels the job. The queue check opens a connection of its own, so that its
 * time limit does not affect the default one.
 */
#include "Cups.h"

#include <QMutex>
#include <cups/cups.h>

namespace {

QMutex mutexAtual;
QString impressoraAtual;
// Kept apart from the name, so that setting an empty name still counts as a choice.
bool atualDefinida = false;

} // namespace

QStringList installedPrinters() {
    cups_dest_t *destinos = nullptr;
    const int quantidade = cupsGetDests2(CUPS_HTTP_DEFAULT, &destinos);
    QStringList nomes;
    // An entry with an instance is a saved set of options for a queue, not another queue, so it is
    // skipped.
    for (int i = 0; i < quantidade; ++i)
        if (!destinos[i].instance)
            nomes << QString::fromUtf8(destinos[i].name);
    cupsFreeDests(quantidade, destinos);
    return nomes;
}

QString currentPrinter() {
    {
        // The lock ends with this block because the question to the server below may wait on the
        // network and must not hold up other threads.
        QMutexLocker trava(&mutexAtual);
        if (atualDefinida)
            return impressoraAtual;
    }
    const char *padrao = cupsGetDefault2(CUPS_HTTP_DEFAULT);
    return padrao ? QString::fromUtf8(padrao) : QString();
}

void setCurrentPrinter(const QString &nome) {
    QMutexLocker trava(&mutexAtual);
    impressoraAtual = nome;
    atualDefinida = true;
}

SpoolResult sendToSpool(const QString &impressora, QIODevice &dados, const QString &titulo) {
    const QByteArray nome = impressora.toUtf8();
    // cupsGetNamedDest() reads a null name as the default printer, so an empty name is stopped
    // here instead of printing there.
    cups_dest_t *destino =
        nome.isEmpty() ? nullptr : cupsGetNamedDest(CUPS_HTTP_DEFAULT, nome.constData(), nullptr);
    if (!destino)
        return {SpoolResult::PrinterNotFound, int(cupsLastError())};
    cupsFreeDests(1, destino);

    const QByteArray documento = titulo.toUtf8();
    const int trabalho =
        cupsCreateJob(CUPS_HTTP_DEFAULT, nome.constData(), documento.constData(), 0, nullptr);
    // CUPS numbers jobs from 1 and returns 0 for failure.
    if (trabalho == 0)
        return {SpoolResult::CreateFailed, int(cupsLastError())};

    auto cancelar = [&](SpoolResult::Stage etapa) {
        // Read first, because the cancel request replaces the last error.
        const int codigo = int(cupsLastError());
        cupsCancelJob2(CUPS_HTTP_DEFAULT, nome.constData(), trabalho, 1);
        return SpoolResult{etapa, codigo};
    };
    if (cupsStartDocument(CUPS_HTTP_DEFAULT, nome.constData(), trabalho, documento.constData(),
                          CUPS_FORMAT_RAW, 1) != HTTP_STATUS_CONTINUE)
        return cancelar(SpoolResult::TransferFailed);
    bool enviado = true;
    while (enviado && !dados.atEnd()) {
        // Blocks of 64 KiB keep memory use flat: 150 KiB go out as 64, 64 and 22.
        const QByteArray bloco = dados.read(64 * 1024);
        // An empty read before the end is a failure of the device; without this test the loop
        // might not end.
        if (bloco.isEmpty() && !dados.atEnd())
            enviado = false;
        else if (cupsWriteRequestData(CUPS_HTTP_DEFAULT, bloco.constData(), size_t(bloco.size())) !=
                 HTTP_STATUS_CONTINUE)
            enviado = false;
    }
    if (!enviado) {
        // The open request has to be finished before the connection can carry the cancel.
        cupsFinishDocument(CUPS_HTTP_DEFAULT, nome.constData());
        return cancelar(SpoolResult::TransferFailed);
    }
    // Statuses up to this one are successes, including those with warnings.
    if (cupsFinishDocument(CUPS_HTTP_DEFAULT, nome.constData()) > IPP_STATUS_OK_EVENTS_COMPLETE)
        return cancelar(SpoolResult::ScheduleFailed);
    return {};
}

QueueState queueState(const QString &impressora, int esperaMs, bool porParte) {
    QueueState estado;
    estado.name = impressora;
    // Stays 0, so only the time limit cuts the connection attempt short.
    int cancelado = 0;
    http_t *http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, esperaMs,
                                &cancelado);
    if (!http) {
        estado.kind = QueueState::ServerDown;
        return estado;
    }
    // A server that took the connection and then says nothing fails the request, not the wait.
    httpSetTimeout(http, esperaMs / 1000.0, nullptr, nullptr);
    QByteArray nome = impressora.toUtf8();
    if (porParte) {
        cups_dest_t *destinos = nullptr;
        const int quantidade = cupsGetDests2(http, &destinos);
        nome.clear();
        for (int i = 0; i < quantidade && nome.isEmpty(); ++i)
            if (!destinos[i].instance && QString::fromUtf8(destinos[i].name).contains(impressora, Qt::CaseInsensitive))
                nome = destinos[i].name;
        cupsFreeDests(quantidade, destinos);
        estado.name = QString::fromUtf8(nome);
    }
    cups_dest_t *destino = cupsGetNamedDest(http, nome.isEmpty() ? nullptr : nome.constData(), nullptr);
    if (destino) {
        estado.name = QString::fromUtf8(destino->name);
        const char *state = cupsGetOption("printer-state", destino->num_options, destino->options);
        const char *accepting =
            cupsGetOption("printer-is-accepting-jobs", destino->num_options, destino->options);
        const char *reasons = cupsGetOption("printer-state-reasons", destino->num_options, destino->options);
        estado.reasons = reasons ? QString::fromUtf8(reasons) : QString();
        // Stopped wins when the queue also refuses jobs. An option that CUPS does not report
        // counts as no obstacle.
        if (state && qstrcmp(state, "5") == 0)
            estado.kind = QueueState::Stopped;
        else if (accepting && qstrcmp(accepting, "false") == 0)
            estado.kind = QueueState::NotAccepting;
        else
            estado.kind = QueueState::Ready;
        cupsFreeDests(1, destino);
    } else if (httpGetFd(http) < 0 || cupsLastError() == IPP_STATUS_ERROR_SERVICE_UNAVAILABLE) {
        // Any other failure leaves the initial NotFound in place.
        estado.kind = QueueState::ServerDown;
    }
    httpClose(http);
    return estado;
}
