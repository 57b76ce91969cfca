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
