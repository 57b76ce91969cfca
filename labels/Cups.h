#pragma once

#include <QIODevice>
#include <QString>
#include <QStringList>

// The print system (CUPS, reached as CUPS_SERVER or the client configuration say).

// Installed printers, in the order the print system lists them.
QStringList installedPrinters();

// The module's current printer: the print system's default printer until a raw job picks
// another; shared by every thread of the module.
QString currentPrinter();
void setCurrentPrinter(const QString &nome);

// What became of a spooled document.
struct SpoolResult {
    enum Stage {
        Queued,
        PrinterNotFound, // no such printer, or no default printer
        CreateFailed,    // the job could not be created
        TransferFailed,  // the data did not reach the job
        ScheduleFailed,  // the job could not be closed and scheduled
    };
    Stage etapa = Queued;
    int codigo = 0; // the print system's status code of the failure
};

// Queues the whole of `dados` as one raw document (no filtering: the printer gets the bytes).
SpoolResult sendToSpool(const QString &impressora, QIODevice &dados, const QString &titulo);

// A print queue as the print system sees it, for a check that prints nothing.
struct QueueState {
    enum Kind {
        Ready,        // idle or printing, accepting jobs
        ServerDown,   // the print system did not answer within the wait
        NotFound,     // no such queue (or, for an empty name, no default queue)
        Stopped,      // the queue is stopped (printer-state 5)
        NotAccepting, // the queue refuses new jobs
    };
    Kind kind = NotFound;
    QString name;    // the queue asked about (the default queue's name for an empty name)
    QString reasons; // printer-state-reasons, when the print system gives them
};

// The state of the queue `impressora` (empty: the default queue); with `porParte`, of the first
// installed queue whose name contains `impressora` (any case), else the default queue, as a raw
// job picks it. Each exchange with the print system waits at most `esperaMs`.
QueueState queueState(const QString &impressora, int esperaMs, bool porParte = false);
