#pragma once

#include "module/AppError.h"

#include <functional>

#include <QByteArray>
#include <QString>

// Where a finished label goes. A printer selector is one of:
//   "tcp://host[:port]"  a network label printer, raw (port 9100 when none is given);
//   "GENERIC" (any case) a raw job to the first installed printer whose name contains it;
//   "TSPRN"              lines of text on a page of the current printer;
//   anything else        a device or file (printerDevicePath), its content replaced.

enum class OutputFailure {
    None,
    Open,  // the output could not be opened, or a network printer is refused or silent
    Write, // the data did not get through
    Close, // the output could not be closed
};

// Line end written after each label text.
inline constexpr char kLineEnd[] = "\r\n";

// The device or file a printer port name stands for: a name beginning with "/" as written; a name
// of the [ports] section of the station's settings file as mapped there; COMn as the scales map it
// (/dev/ttyS(n-1)); LPTn as /dev/lp(n-1) and PRN (any case) as LPT1. Empty for anything else
// (a relative file name, a Windows share): such a port cannot be opened.
QString printerDevicePath(const QString &porta);

// Writes the bytes to a network printer or a device or file path. Nothing under /dev is created:
// a missing device is a port that cannot be opened.
OutputFailure writeToPort(const QString &porta, const QByteArray &dados);

// Prints the lines of `texto` on a page of the current printer, through the page printer the
// plug-in installs; without one nothing can be printed on a page (OutputFailure::Open).
using TextPagePrinter = std::function<OutputFailure(const QString &texto)>;
void setTextPagePrinter(TextPagePrinter printer);
OutputFailure printTextPage(const QString &texto);

// Makes the first installed printer whose name contains `fragmento` (any case) the current
// printer, then sends `texto` to the current printer as one raw job in UTF-8. True when queued.
bool sendRawSpool(const QString &fragmento, const QString &texto);

// Tells whoever watches the station that the print queue `impressora` took a job or did not.
void reportSpool(const QString &impressora, bool queued);

// The printer or its queue did not take the label (not the layout's fault): it may print once the
// printer is back.
class PrinterNotReached : public AppError {
public:
    using AppError::AppError;
};

// Sends a label text in UTF-8 to `porta`; nothing when the text is blank.
// Throws PrinterNotReached "Problemas ao abrir conexão com a porta ... da impressora !" on any failure.
void sendToPrinter(const QString &texto, const QString &porta);
