#pragma once

#include "labels/PrinterOutput.h"

#include <QByteArray>
#include <QString>

// A label printer on the network, written raw ("tcp://host[:port]", port 9100 by default).
// Before the label the printer is asked for its status (~HS): a printer with paper, ribbon or
// head in error stays silent or answers with that condition's flag, so a connection that is
// refused, a status that does not come, and a status that says paper out, paused, head open or
// ribbon out count as a printer that cannot be opened, and nothing is sent.

bool isNetworkPrinter(const QString &porta);

// The longest status answer read; a longer one counts as no answer.
inline constexpr qint64 kMaxStatusAnswer = 1024;

OutputFailure sendToNetworkPrinter(const QString &porta, const QByteArray &dados, int esperaMs = 5000);

// What a network printer answered to the status request, for a check that prints nothing.
enum class PrinterStatus {
    Ready,
    Unreachable, // the address is not a printer's, or the connection was refused or timed out
    Silent,      // connected, but no whole status answer within the wait (or an oversized one)
    PaperOut,
    Paused,
    HeadOpen,
    RibbonOut,
};

// Asks the printer at `porta` ("tcp://host[:port]") for its status and sends nothing else; every
// wait is bounded by `esperaMs`. `erro`, when given, gets the connection's error text.
PrinterStatus askNetworkPrinterStatus(const QString &porta, int esperaMs, QString *erro = nullptr);
