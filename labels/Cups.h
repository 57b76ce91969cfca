#pragma once

#include <QIODevice>
#include <QString>
#include <QStringList>

// The print system (CUPS, reached as CUPS_SERVER or the client configuration say).

// Installed printers, in the order the print system lists them.
QStringList ImpressorasInstaladas();

// The module's current printer: the print system's default printer until a raw job picks
// another; shared by every thread of the module.
QString ImpressoraAtual();
void DefinirImpressoraAtual(const QString &nome);

// What became of a spooled document.
struct ResultadoSpool {
    enum Etapa {
        Enfileirado,
        ImpressoraNaoLocalizada, // no such printer, or no default printer
        FalhaAdicionar,          // the job could not be created
        FalhaTransferir,         // the data did not reach the job
        FalhaEscalonar,          // the job could not be closed and scheduled
    };
    Etapa etapa = Enfileirado;
    int codigo = 0; // the print system's status code of the failure
};

// Queues the whole of `dados` as one raw document (no filtering: the printer gets the bytes).
ResultadoSpool EnviarSpool(const QString &impressora, QIODevice &dados, const QString &titulo);
