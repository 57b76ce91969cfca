#pragma once
#include <QByteArray>
#include <QImage>
#include <QList>
#include <QSize>
#include <QStringList>

// One label (^XA ... ^XZ) drawn as the printer would print it.
struct ZplPicture {
    QImage image;                // white background, black ink, one pixel per printer dot
    QStringList unknownCommands; // commands met but not drawn, each once, in the order met ("^XY", "~AB")
};

// Draws each label of `zpl` at `dpi` (203, 300 or 600; anything else is taken as 203).
// The label's size comes from ^PW and ^LL; without them, `fallbackDots`, and without that
// 4 x 6 inches at `dpi`. Never throws; bounded in time and memory whatever `zpl` holds.
//
// Text is painted with fonts, which needs a QGuiApplication (the offscreen platform will do:
// QT_QPA_PLATFORM=offscreen). Safe to call from any thread once that application exists.
// Bounds: a label is at most 4000 x 8000 dots, a call draws at most 64 labels and 256 M dots
// in all, a label at most 2000 fields; sizes beyond the printer's ranges are clamped.
QList<ZplPicture> paintZplLabels(const QByteArray &zpl, int dpi, QSize fallbackDots = QSize());
