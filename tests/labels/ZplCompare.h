#pragma once

// Our label renderer beside an independent one (zpl-renderer-js, through
// tests/support/node/zpl-render.mjs) and zbarimg, for the tests that compare the two.
// ORVEX_ZPL_NODE_DIR names tests/support/node.
#include "labels/render/ZplPicture.h"
#include "tests/labels/ZplInk.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>

namespace zplcompare {

// What is missing for the comparison, empty when nothing is.
inline QString missingTools() {
    if (QStandardPaths::findExecutable(QStringLiteral("node")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("zbarimg")).isEmpty())
        return QStringLiteral(
            "node and zbarimg are needed (Debian nodejs and zbar-tools; ./test installs them)");
    if (!QDir(QStringLiteral(ORVEX_ZPL_NODE_DIR "/node_modules/zpl-renderer-js")).exists())
        return QStringLiteral(
            "zpl-renderer-js is not installed: npm ci --prefix tests/support/node (./test does it)");
    return {};
}

// A program's standard output; its error output after "FALHOU: " when it fails.
inline QString run(const QString &program, const QStringList &arguments, bool failureIsOutput = false) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit ||
        (process.exitCode() != 0 && !failureIsOutput))
        return QStringLiteral("FALHOU: ") + QString::fromUtf8(process.readAllStandardError());
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

inline int dotsPerMm(int dpi) {
    return dpi == 600 ? 24 : dpi == 300 ? 12 : 8;
}

// The label as zpl-renderer-js draws it, `size` dots at `dpi`; a null picture when it fails.
inline QImage theirs(const QByteArray &zpl, int dpi, QSize size, QString *error) {
    QTemporaryDir dir;
    const QString input = dir.filePath(QStringLiteral("label.zpl"));
    const QString output = dir.filePath(QStringLiteral("label.png"));
    QFile file(input);
    if (!file.open(QIODevice::WriteOnly) || file.write(zpl) != zpl.size())
        return {};
    file.close();
    const double dpmm = dotsPerMm(dpi);
    *error = run(QStringLiteral("node"),
                 {QStringLiteral(ORVEX_ZPL_NODE_DIR "/zpl-render.mjs"), input, output, QString::number(dpmm),
                  QString::number(size.width() / dpmm), QString::number(size.height() / dpmm)});
    return QImage(output);
}

// Every symbol zbarimg reads in `image`, "TYPE:data", sorted.
inline QStringList barcodes(const QImage &image) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("label.png"));
    if (!image.save(path))
        return {QStringLiteral("FALHOU: cannot save")};
    // zbarimg ends with 4 when it finds no symbol.
    QStringList found = run(QStringLiteral("zbarimg"), {QStringLiteral("-q"), path}, true)
                            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    std::sort(found.begin(), found.end());
    return found;
}

// Two renderers' ink boxes agree when each edge is within a few dots, a little more for long
// texts (the fonts are not the printer's).
inline bool closeBoxes(const QRect &a, const QRect &b) {
    if (a.isNull() || b.isNull())
        return false;
    const int dx = 3 + std::max(a.width(), b.width()) * 3 / 100;
    const int dy = 3 + std::max(a.height(), b.height()) * 3 / 100;
    return qAbs(a.left() - b.left()) <= dx && qAbs(a.right() - b.right()) <= dx &&
           qAbs(a.top() - b.top()) <= dy && qAbs(a.bottom() - b.bottom()) <= dy;
}

inline QString boxText(const QRect &r) {
    return r.isNull()
               ? QStringLiteral("(no ink)")
               : QStringLiteral("%1,%2 - %3,%4").arg(r.left()).arg(r.top()).arg(r.right()).arg(r.bottom());
}

// One label per field of `label` (^FO or ^FT up to its ^FS), each with the label's settings
// before its first field: what each element of a real label draws, alone.
inline QList<QByteArray> singleFieldLabels(const QByteArray &label) {
    QList<QByteArray> out;
    const qsizetype start = label.indexOf("^XA");
    if (start < 0)
        return out;
    auto nextField = [&](qsizetype from) {
        const qsizetype fo = label.indexOf("^FO", from), ft = label.indexOf("^FT", from);
        return fo < 0 ? ft : ft < 0 ? fo : std::min(fo, ft);
    };
    qsizetype at = nextField(start);
    const QByteArray settings = label.mid(start + 3, at < 0 ? 0 : at - start - 3);
    while (at >= 0) {
        const qsizetype end = label.indexOf("^FS", at);
        if (end < 0)
            break;
        out << "^XA" + settings + label.mid(at, end + 3 - at) + "^XZ";
        at = nextField(end);
    }
    return out;
}

} // namespace zplcompare
