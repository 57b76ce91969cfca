#pragma once

#include "labels/Etiqueta.h"

#include <QByteArray>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>

// The label the station printed for a recorded box, rebuilt from its lot entry: the label request
// the cycle filled for it (boxLabel) and the bytes its layout renders, with nothing printed and
// nothing written. A picture of it is one renderer away (labels/render).
struct BoxLabel {
    qint64 idLoteEntrada = 0;
    TEtiqueta etiqueta;
    QByteArray zpl;          // what the label generator sends for it, every send in order
    int dpi = 203;           // of the printer of the station that printed it
    QString printerPort;     // that station's printer
    bool secondCopy = false; // a copy was printed again already (segunda_via)
    QString error;           // why there is no label; empty: there is one
    bool ok() const { return error.isEmpty(); }
};

// Rebuilds the label of lot entry `idLoteEntrada` on the calling thread's connection. An id that
// names no lot entry, a cancelled entry or one whose layout cannot be rendered gives its reason in
// `error`; it never throws but when the connection is gone. `dpi` (203, 300, 600) renders it for a
// printer of that resolution instead; 0: the resolution of the station that printed it.
BoxLabel rebuildBoxLabel(qint64 idLoteEntrada, int dpi = 0);

// The lot entry of production-log row `idProducaoAutomatica` (0: an error row, or no such row).
qint64 lotEntryOfLogRow(qint64 idProducaoAutomatica);

// A reprint of a box's label and what came of it.
struct Reprint {
    bool printed = false;
    QString error; // the printer's or the layout's reason when not printed
};

// Prints the box's rebuilt label again on `printerPort` through the label generator, waiting for
// the run at most `limit`; once the printer took it, marks the lot entry a second copy (segunda_via)
// in one short transaction and writes `monitor` a line. Nothing is marked when the label did not
// print. On the user-interface thread's connection, like the window's other writes.
Reprint reprintBoxLabel(const BoxLabel &label, const QString &printerPort, std::chrono::milliseconds limit,
                        const std::function<void(const QString &)> &monitor);
