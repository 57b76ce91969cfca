#pragma once

#include <QString>
#include <QTextStream>

// --render-label: the label of a box (a lot entry id, rebuilt as the station printed it, at its
// printer's resolution) or of a ZPL file, drawn to PNG files: `png` for the first label, then
// NAME-2.png, NAME-3.png ... for the next ones. The commands the drawing left out go to `err`.
// `dpi`: a box's label as a printer of that resolution gets it (its layout's template for it), a
// file drawn at it; 0: the box's printer resolution, 203 for a file. A box needs the database open on the
// calling thread; a file does not. Returns the exit status: 0 written, 1 nothing to draw or a file
// not written, 2 an argument that cannot be read.
int renderLabelPng(const QString &what, const QString &png, int dpi, QTextStream &err);

// Whether `what` names a ZPL file rather than a lot entry.
bool isZplFile(const QString &what);
