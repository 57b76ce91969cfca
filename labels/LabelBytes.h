#pragma once

#include "labels/Etiqueta.h"

#include <QByteArray>
#include <QString>

// A label as the printer receives it, rendered again without printing: what the label generator
// sends to a printer port for one label of `etiqueta` (its main layout, then its second one), every
// send as written to the port, one after the other. Nothing is sent and nothing is written, the
// layout's last use included. `resolucao` as printerResolutionOf gives it; empty: the station's
// printer resolution. Throws AppError with the message the generator would show (no layout, an
// inactive one, no row, a query that fails).
QByteArray renderLabelBytes(const TEtiqueta &etiqueta, const QString &resolucao = QString());

// The dots per inch of a resolution as printerResolutionOf gives it: "2" 300, "3" 600, else 203.
int resolutionDpi(const QString &resolucao);
