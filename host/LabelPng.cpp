/*
 * Draws the labels of a ZPL file or of a box to PNG files. The arguments are checked first, then
 * the ZPL is read or rebuilt, painted, and saved one picture at a time. Messages go to the error
 * stream, and the result is the exit status.
 */
#include "LabelPng.h"

#include "labels/render/ZplPicture.h"
#include "station/BoxLabel.h"

#include <QFile>
#include <QFileInfo>

namespace {

// A label file of a printer is a few kilobytes; a bigger one is not read whole.
constexpr qint64 kMaxZplBytes = 8 * 1024 * 1024;

// The first label keeps the name as given; later ones get their number before the extension:
// "box.png" gives "box-2.png" for n = 2.
QString nthName(const QString &png, int n) {
    if (n == 1)
        return png;
    const QString base = png.endsWith(QLatin1String(".png"), Qt::CaseInsensitive) ? png.chopped(4) : png;
    return QStringLiteral("%1-%2.png").arg(base).arg(n);
}

} // namespace

// An existing file wins even when its name is all digits. A missing "a.zpl" still counts as a
// file, so the caller reports that it cannot be read.
bool isZplFile(const QString &what) {
    if (QFileInfo(what).isFile())
        return true;
    bool number = false;
    what.toLongLong(&number);
    return !number;
}

int renderLabelPng(const QString &what, const QString &png, int dpi, QTextStream &err) {
    if (png.isEmpty()) {
        err << "Informe o arquivo PNG com --png.\n";
        return 2;
    }
    if (dpi != 0 && dpi != 203 && dpi != 300 && dpi != 600) {
        err << "Resolução inválida: " << dpi << " (203, 300 ou 600).\n";
        return 2;
    }
    QByteArray zpl;
    int labelDpi = 203;
    if (isZplFile(what)) {
        QFile file(what);
        if (!file.open(QIODevice::ReadOnly)) {
            err << "Não foi possível ler " << what << ": " << file.errorString() << "\n";
            return 2;
        }
        if (file.size() > kMaxZplBytes) {
            err << what << " tem mais de " << kMaxZplBytes / (1024 * 1024) << " MiB: não é uma etiqueta.\n";
            return 1;
        }
        zpl = file.read(kMaxZplBytes);
    } else {
        // The conversion succeeds here, as isZplFile returns false only for text that is a number.
        const BoxLabel box = rebuildBoxLabel(what.toLongLong(), dpi);
        if (!box.ok()) {
            err << "Caixa " << what << ": " << box.error << "\n";
            return 1;
        }
        zpl = box.zpl;
        labelDpi = box.dpi;
    }
    // A resolution asked for overrides both the file's 203 and the box's own.
    if (dpi != 0)
        labelDpi = dpi;
    const QList<ZplPicture> pictures = paintZplLabels(zpl, labelDpi);
    if (pictures.isEmpty()) {
        err << "Nenhuma etiqueta (^XA...^XZ) em " << what << "\n";
        return 1;
    }
    QStringList unknown;
    for (int i = 0; i < pictures.size(); ++i) {
        for (const QString &c : pictures[i].unknownCommands)
            if (!unknown.contains(c))
                unknown << c;
        const QString name = nthName(png, i + 1);
        // A failed save ends the run, but the pictures already written stay.
        if (!pictures[i].image.save(name, "PNG")) {
            err << "Não foi possível gravar " << name << "\n";
            return 1;
        }
    }
    if (!unknown.isEmpty())
        err << "Comandos não desenhados: " << unknown.join(QLatin1Char(' ')) << "\n";
    return 0;
}
