/*
 * Interprets a stream of ZPL commands and paints its labels as black and white images.
 * paintZplLabels takes commands from the Tokenizer and hands those inside a label to a
 * LabelBuilder, which gathers parameters in one open Field. When the field ends it becomes an Ink,
 * a shape already in label dots, and finish paints the inks in the order they came. Settings are
 * shared by the labels of a call, so a width or font set in one holds for the next. Budgets for
 * canvas dots, painted dots, field data and graphic bytes bound the work of a call.
 */
#include "ZplPicture.h"

#include "ZplBarcode.h"
#include "ZplGraphic.h"
#include "module/Cp1252.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QSet>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>
#include <tuple>
#include <utility>

namespace {

constexpr int MaxLabelWidth = 4000;
constexpr int MaxLabelLength = 8000;
constexpr int MaxLabels = 64;
// 268,435,456 dots: eight labels of the largest size, 32,000,000 dots each, fit and a ninth does
// not.
constexpr qint64 MaxDotsPerCall = qint64(256) << 20;
constexpr int MaxFields = 2000;
// Field data (text and barcodes) a label encodes and lays out, and ^GF bytes it decodes.
constexpr qsizetype MaxDataPerLabel = 64 * 1024;
constexpr qsizetype MaxGraphicBytesPerLabel = 16 * 1024 * 1024;
// Dots the fields of one call may cover (each field's box on its label): the painting's time.
constexpr qint64 MaxPaintedDotsPerCall = qint64(1) << 30;
constexpr int MaxFieldChars = 4096;
constexpr int MaxFontDots = 4000;
constexpr int MaxCoordinate = 100000;

enum class Orientation { N, R, I, B };

// Looks at the first byte alone and in upper case, so a missing or unknown letter keeps the
// orientation already in force.
Orientation orientationOf(QByteArrayView text, Orientation fallback) {
    if (text.isEmpty())
        return fallback;
    switch (text.front()) {
    case 'N':
        return Orientation::N;
    case 'R':
        return Orientation::R;
    case 'I':
        return Orientation::I;
    case 'B':
        return Orientation::B;
    default:
        return fallback;
    }
}

// The printer's bitmap fonts A to H: cell height and character width in dots, and the gap after
// each character.
struct BitmapFont {
    char name;
    int height;
    int width;
    int gap;
};
constexpr BitmapFont bitmapFonts[] = {{'A', 9, 5, 1},   {'B', 11, 7, 2},  {'C', 18, 10, 2}, {'D', 18, 10, 2},
                                      {'E', 28, 15, 5}, {'F', 26, 13, 3}, {'G', 60, 40, 8}, {'H', 21, 13, 6}};

// Null for font 0 and for unknown names; callers take that as "not a bitmap font" and go on with
// the scalable one.
const BitmapFont *bitmapFont(char name) {
    for (const BitmapFont &f : bitmapFonts)
        if (f.name == name)
            return &f;
    return nullptr;
}

struct FontChoice {
    char name = 'A';
    int height = 0; // 0: the font's own
    // 0 follows the height: the same multiple for a bitmap font, the same number of dots for font
    // 0.
    int width = 0;
};

// What stays from one label to the next within a call, as on the printer.
struct Settings {
    int width = 0;  // ^PW, 0 when not given
    int length = 0; // ^LL
    QPoint home;    // ^LH
    bool utf8 = false;
    FontChoice font; // ^CF
    int moduleWidth = 2;
    double ratio = 3.0;
    int barHeight = 10;
    Orientation orientation = Orientation::N; // ^FW
};

enum class FieldKind { Text, Box, Graphic, Barcode };

// What the commands of one field have given so far. Nothing is laid out until endField, so within
// the field the font, block, barcode and data commands may come in different orders.
struct Field {
    QPoint origin;
    bool baseline = false; // ^FT: the origin is the baseline (text) or bottom (others) at the left
    FieldKind kind = FieldKind::Text;
    std::optional<FontChoice> font;
    Orientation orientation = Orientation::N;
    // Tells an orientation given by ^A from the default N, so that endField knows when to fill in
    // the one from ^FW.
    bool orientationSet = false;
    bool block = false;
    int blockWidth = 0;
    int blockLines = 1;
    int blockSpacing = 0;
    char blockJustify = 'L';
    bool reverse = false;
    // 0 means no ^FH was given, and applyHex then returns the data untouched.
    char hexIndicator = 0;
    bool utf8 = false;
    // ^GB
    int boxWidth = 1, boxHeight = 1, boxThickness = 1, boxRounding = 0;
    bool boxWhite = false;
    // ^GF
    char graphicFormat = 'A';
    qsizetype graphicTotal = 0;
    int graphicRowBytes = 0;
    QByteArray graphicData;
    // barcodes
    char symbol = 0; // 'C' 'E' '2' '3' 'Q' 'X'
    QList<QByteArray> symbolParams;
    int moduleWidth = 2;
    double ratio = 3.0;
    int barHeight = 10;
    QByteArray data;
    bool hasData = false;
};

// One command: its prefix and name ("^FO", "~DG", "^A0") and what follows up to the next command.
struct Command {
    QByteArray name;
    QByteArray params;
};

QByteArray withoutLineBreaks(QByteArrayView bytes) {
    QByteArray out;
    out.reserve(bytes.size());
    for (const char c : bytes)
        if (c != '\r' && c != '\n')
            out.append(c);
    return out;
}

// Cuts the stream into commands, one a call, skipping whatever stands before the next '^' or '~'.
// It holds a reference to the bytes, so they must outlive it.
class Tokenizer {
public:
    explicit Tokenizer(const QByteArray &zpl) : m_zpl(zpl) {}

    std::optional<Command> next() {
        while (m_pos < m_zpl.size() && m_zpl[m_pos] != '^' && m_zpl[m_pos] != '~')
            ++m_pos;
        if (m_pos >= m_zpl.size())
            return std::nullopt;
        Command c;
        const char prefix = m_zpl[m_pos];
        qsizetype p = m_pos + 1;
        // Line breaks between a command's letters are ignored by the printer too.
        QByteArray letters;
        while (p < m_zpl.size() && letters.size() < 2) {
            const char ch = m_zpl[p++];
            if (ch == '\r' || ch == '\n')
                continue;
            if (ch == '^' || ch == '~') {
                // Steps back so that the prefix starts the next command; a lone "^" before "^FO"
                // comes out as a command without letters.
                --p;
                break;
            }
            letters.append(char(std::toupper(static_cast<unsigned char>(ch))));
        }
        c.name = prefix + letters;
        // In these commands a '~' is part of the text and just '^' ends it; elsewhere both
        // prefixes end the parameters.
        const bool data = c.name == "^FD" || c.name == "^FV" || c.name == "^FX";
        if (c.name == "^GF" && p < m_zpl.size() && (m_zpl[p] == 'B' || m_zpl[p] == 'b')) {
            // Binary graphic data may hold any byte: the byte count says where it ends.
            qsizetype q = p;
            int commas = 0;
            while (q < m_zpl.size() && commas < 4 && m_zpl[q] != '^' && m_zpl[q] != '~')
                if (m_zpl[q++] == ',')
                    ++commas;
            QByteArray head = m_zpl.mid(p, q - p);
            const QList<QByteArray> parts = head.split(',');
            // The second parameter is the number of bytes that follow the fourth comma. In
            // "^GFB,100,100,10," it takes the next 100 bytes, carets included, and the clamp stops
            // it at the end of the stream.
            const qsizetype count =
                parts.size() > 1 ? std::clamp<qsizetype>(parts[1].trimmed().toLongLong(), 0, m_zpl.size() - q)
                                 : 0;
            // Line breaks are dropped from the header alone, since bytes 10 and 13 in the binary
            // part are dots of the picture.
            c.params = withoutLineBreaks(head) + m_zpl.mid(q, count);
            m_pos = q + count;
            return c;
        }
        qsizetype end = p;
        while (end < m_zpl.size() && m_zpl[end] != '^' && (data || m_zpl[end] != '~'))
            ++end;
        c.params = withoutLineBreaks(QByteArrayView(m_zpl).sliced(p, end - p));
        m_pos = end;
        return c;
    }

private:
    const QByteArray &m_zpl;
    qsizetype m_pos = 0;
};

// Reads a number as a double and clamps before converting, so that decimals are accepted and huge
// values cannot overflow the int: "12.7" gives 12, and a ^PW of 99999 gives 4000. Empty,
// unreadable or infinite parameters give the fallback, which is how callers keep an earlier
// setting.
int intParam(const QList<QByteArray> &params, int index, int fallback, int low, int high) {
    if (index >= params.size())
        return fallback;
    bool ok = false;
    const double value = params[index].trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return fallback;
    return int(std::clamp(value, double(low), double(high)));
}

char charParam(const QList<QByteArray> &params, int index, char fallback) {
    if (index >= params.size())
        return fallback;
    const QByteArray p = params[index].trimmed();
    return p.isEmpty() ? fallback : char(std::toupper(static_cast<unsigned char>(p[0])));
}

// Replaces the indicator and its two hex digits by one byte: with '_', "_41" becomes "A". An
// indicator without two valid digits after it stays as text. The result is still bytes, so it must
// run before the character set is decoded: "_C3_A9" is one letter in UTF-8.
QByteArray applyHex(const QByteArray &data, char indicator) {
    if (!indicator)
        return data;
    QByteArray out;
    out.reserve(data.size());
    for (qsizetype i = 0; i < data.size(); ++i) {
        if (data[i] == indicator && i + 2 < data.size()) {
            bool ok = false;
            const int v = data.mid(i + 1, 2).toInt(&ok, 16);
            if (ok) {
                out.append(char(v));
                i += 2;
                continue;
            }
        }
        out.append(data[i]);
    }
    return out;
}

// ---- fonts

struct Fonts {
    QString scalable;
    QString mono;
};

const Fonts &fonts() {
    static Fonts loaded;
    static std::once_flag once;
    // Loading happens once per process, however many labels or threads ask. When a file cannot be
    // loaded, the family name is used instead and Qt picks the font from those installed.
    std::call_once(once, [] {
        // Fonts of fonts-dejavu-core, loaded from their files so that every machine draws alike.
        auto load = [](const char *file, const char *family) {
            const int id = QFontDatabase::addApplicationFont(QString::fromLatin1(file));
            const QStringList families = id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList();
            return families.isEmpty() ? QString::fromLatin1(family) : families.first();
        };
        loaded.scalable = load("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", "DejaVu Sans");
        loaded.mono = load("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", "DejaVu Sans Mono");
    });
    return loaded;
}

// A font scaled to a ZPL cell: glyph outlines at a reference size, stretched to the cell.
struct CellFont {
    QFont font;
    double scaleX = 1;
    double scaleY = 1;
    double ascent = 0;  // in dots
    double height = 0;  // cell height in dots
    double advance = 0; // fixed advance for bitmap fonts, 0 for proportional
    double letterGap = 0;
    bool usable = false; // fonts need a QGuiApplication: without one, text is left out

    // The bitmap case counts characters and includes the gap after the last one. It needs no font,
    // so fixed-cell text can be measured without a QGuiApplication.
    double width(const QString &text) const {
        if (advance > 0)
            return advance * double(text.size());
        return usable ? QFontMetricsF(font).horizontalAdvance(text) * scaleX : 0;
    }
    void add(QPainterPath &path, QPointF baselineLeft, const QString &text) const {
        if (text.isEmpty() || !usable)
            return;
        QTransform t;
        t.translate(baselineLeft.x(), baselineLeft.y());
        // The scale is added after the translation but acts on the glyphs first; in the other
        // order the baseline position, already in dots, would be scaled too.
        t.scale(scaleX, scaleY);
        QPainterPath glyphs;
        if (advance > 0) {
            // Fixed cells: each character centred in its cell, whatever the font's own advance.
            const QFontMetricsF m(font);
            for (qsizetype i = 0; i < text.size(); ++i) {
                // The glyph path is in reference units and is multiplied by scaleX later, so
                // distances in dots are divided by it here.
                const double cellLeft = double(i) * advance / scaleX;
                const double own = m.horizontalAdvance(text[i]);
                // Centres the glyph in the matrix without the gap: for an advance of 12 dots with
                // a gap of 2, it is centred in the first 10.
                glyphs.addText(QPointF(cellLeft + ((advance - letterGap) / scaleX - own) / 2, 0), font,
                               QString(text[i]));
            }
        } else {
            glyphs.addText(QPointF(0, 0), font, text);
        }
        path.addPath(t.map(glyphs));
    }
};

constexpr double ReferencePixels = 100;
// Font 0 is a bold condensed face: DejaVu Sans Bold narrowed to about its proportions.
constexpr double ScalableCondense = 0.69;
constexpr double ScalableCapHeight = 0.76;
constexpr double BitmapCapHeight = 0.78;

// A fixed-cell face: `height` the cell, `matrix` a glyph's width, `gap` the space after it.
bool fontsUsable() {
    // The cast fails both when there is no application object and when it is a plain
    // QCoreApplication.
    return qobject_cast<QGuiApplication *>(QCoreApplication::instance()) != nullptr;
}

// Builds a face whose characters share one advance, `matrix` plus `gap`. The cell measures are set
// before the check for a usable font, so layout that depends on them comes out the same when the
// text itself cannot be drawn.
CellFont fixedCellFont(double height, double matrix, double gap) {
    CellFont f;
    f.height = height;
    f.ascent = BitmapCapHeight * height;
    f.advance = matrix + gap;
    f.letterGap = gap;
    f.usable = fontsUsable();
    if (!f.usable)
        return f;
    f.font = QFont(fonts().mono);
    f.font.setPixelSize(int(ReferencePixels));
    const QFontMetricsF m(f.font);
    // The printer's matrices are filled to their edges: the glyph's ink, not its advance, is
    // the matrix width, and capitals take most of the cell.
    f.scaleY = f.ascent / m.capHeight();
    f.scaleX = matrix / m.tightBoundingRect(QStringLiteral("M")).width();
    return f;
}

CellFont cellFont(const FontChoice &choice) {
    if (const BitmapFont *b = bitmapFont(choice.name)) {
        // Bitmap fonts grow in whole steps, so the requested size is rounded to the nearest
        // multiple. For font A, 9 dots high, a height of 30 gives (30 + 4) / 9 = 3, a cell of 27
        // dots; a width of 20 gives (20 + 2) / 5 = 4.
        const int mh = choice.height > 0 ? std::clamp((choice.height + b->height / 2) / b->height, 1, 10) : 1;
        const int mw = choice.width > 0 ? std::clamp((choice.width + b->width / 2) / b->width, 1, 10) : mh;
        return fixedCellFont(b->height * mh, b->width * mw, b->gap * mw);
    }
    CellFont f;
    const int h = std::clamp(choice.height > 0 ? choice.height : 9, 1, MaxFontDots);
    const int w = std::clamp(choice.width > 0 ? choice.width : h, 1, MaxFontDots);
    // Font 0's capitals take three quarters of the cell, the baseline under them.
    f.height = h;
    f.ascent = ScalableCapHeight * h;
    f.usable = fontsUsable();
    if (!f.usable)
        return f;
    f.font = QFont(fonts().scalable);
    f.font.setBold(true);
    f.font.setPixelSize(int(ReferencePixels));
    const QFontMetricsF m(f.font);
    f.scaleY = f.ascent / m.capHeight();
    // The width is relative to the height: a cell 30 high and 20 wide gets 0.69 * 20 / 30 = 0.46
    // of the vertical scale.
    f.scaleX = f.scaleY * ScalableCondense * double(w) / double(h);
    return f;
}

// ---- placement

// Maps a field drawn upright in its own box (top-left at 0,0, `size`) onto the label: ^FO puts the
// rotated box's top-left at the origin; ^FT puts `anchor` (a point of the upright field: the first
// baseline's left end, the bottom-left of bars) at the origin and turns the field about it.
QTransform placement(Orientation o, QPointF origin, bool baseline, QSizeF size, QPointF anchor) {
    const double ox = origin.x(), oy = origin.y();
    if (baseline) {
        QTransform rotate;
        switch (o) {
        case Orientation::N:
            rotate = QTransform(1, 0, 0, 1, ox, oy);
            break;
        case Orientation::R:
            rotate = QTransform(0, 1, -1, 0, ox, oy);
            break;
        case Orientation::I:
            rotate = QTransform(-1, 0, 0, -1, ox, oy);
            break;
        case Orientation::B:
            rotate = QTransform(0, -1, 1, 0, ox, oy);
            break;
        }
        // The product applies its left side first: the anchor moves to 0,0, then the field turns
        // about it and goes to the origin.
        return QTransform::fromTranslate(-anchor.x(), -anchor.y()) * rotate;
    }
    const double w = size.width(), h = size.height();
    switch (o) {
    case Orientation::N:
        return QTransform(1, 0, 0, 1, ox, oy);
    case Orientation::R:
        // A turn maps (x, y) to (-y, x), which leaves the box to the left of the origin; adding
        // the height brings it back. A 100 by 20 field at (50, 60) covers x from 50 to 70 and y
        // from 60 to 160.
        return QTransform(0, 1, -1, 0, ox + h, oy);
    case Orientation::I:
        return QTransform(-1, 0, 0, -1, ox + w, oy + h);
    case Orientation::B:
        return QTransform(0, -1, 1, 0, ox, oy + w);
    }
    return {};
}

// What one field puts on the label.
struct Ink {
    QPainterPath path;
    bool white = false;
    bool reverse = false;
    // ^GF: drawn dot by dot, not through the painter
    std::optional<ZplGraphicBits> graphic;
    QPoint graphicTopLeft;
};

QString fieldText(const Field &f) {
    // The first cut keeps the decoding short; four bytes a character is the most UTF-8 uses. The
    // cut after decoding sets the final length.
    const QByteArray bytes = applyHex(f.data.left(MaxFieldChars * 4), f.hexIndicator);
    QString text = f.utf8 ? QString::fromUtf8(bytes) : decodeCp1252(bytes);
    return text.left(MaxFieldChars);
}

// Breaks text at the "\&" marks and then at spaces. A word wider than the block gets a line of its
// own and is not split. It returns some lines beyond the block's count, which textInk prints over
// the last row, but gives up soon after: a block of two lines gets at most five.
QStringList wrapLines(const QString &text, const CellFont &font, const Field &f) {
    QStringList paragraphs = text.split(QStringLiteral("\\&"));
    QStringList lines;
    const int maxLines = f.blockLines;
    for (const QString &paragraph : paragraphs) {
        const QStringList words = paragraph.split(QLatin1Char(' '));
        QString line;
        for (const QString &word : words) {
            const QString candidate = line.isEmpty() ? word : line + QLatin1Char(' ') + word;
            if (!line.isEmpty() && font.width(candidate) > f.blockWidth) {
                lines << line;
                line = word;
            } else {
                line = candidate;
            }
            if (lines.size() > maxLines + 1)
                break;
        }
        lines << line;
        if (lines.size() > maxLines)
            break;
    }
    return lines;
}

// Lays the text out upright with its top-left at 0,0 and then places it. The block width, not the
// text's own width, is the size of a block, so that a turned block keeps its place whatever it
// holds.
Ink textInk(const Field &f, const FontChoice &choice) {
    Ink ink;
    ink.reverse = f.reverse;
    const QString text = fieldText(f);
    const CellFont font = cellFont(choice);
    QPainterPath path;
    QSizeF size;
    double firstBaseline = font.ascent;
    if (f.block) {
        QStringList lines = wrapLines(text, font, f);
        // Text beyond the block's lines is printed over its last line, as the printer does.
        const int shown = std::min<int>(int(lines.size()), f.blockLines);
        const double pitch = font.height + f.blockSpacing;
        for (int i = 0; i < int(lines.size()); ++i) {
            const int row = std::min(i, shown - 1);
            const QString &line = lines[i];
            const double top = row * pitch;
            const double lineWidth = font.width(line);
            const bool last = i == int(lines.size()) - 1;
            if (f.blockJustify == 'J' && !last && line.contains(QLatin1Char(' '))) {
                const QStringList words = line.split(QLatin1Char(' '));
                double used = 0;
                for (const QString &w : words)
                    used += font.width(w);
                // Shares the space left over between the words: in a block of 300 dots, words of
                // 80, 70 and 60 leave 90, so two gaps of 45. The test for a space above ensures at
                // least two words, so the divisor is not zero.
                const double gap = (f.blockWidth - used) / double(words.size() - 1);
                double x = 0;
                for (const QString &w : words) {
                    font.add(path, QPointF(x, top + font.ascent), w);
                    x += font.width(w) + gap;
                }
                continue;
            }
            double x = 0;
            if (f.blockJustify == 'C')
                x = (f.blockWidth - lineWidth) / 2;
            else if (f.blockJustify == 'R')
                x = f.blockWidth - lineWidth;
            font.add(path, QPointF(x, top + font.ascent), line);
        }
        // The spacing lies between lines, so it counts once less than the lines: three lines of 30
        // with 5 between take 3 * 35 - 5 = 100 dots.
        size = QSizeF(f.blockWidth, f.blockLines * pitch - f.blockSpacing);
        // With ^FT the block's last line sits on the origin.
        firstBaseline = (f.blockLines - 1) * pitch + font.ascent;
    } else {
        font.add(path, QPointF(0, font.ascent), text);
        size = QSizeF(font.width(text), font.height);
    }
    const Orientation o = f.orientationSet ? f.orientation : Orientation::N;
    ink.path = placement(o, f.origin, f.baseline, size, QPointF(0, firstBaseline)).map(path);
    return ink;
}

// Makes a frame, a solid box or a line out of ^GB. No orientation is applied, and with ^FT the box
// stands on its origin.
Ink boxInk(const Field &f) {
    Ink ink;
    ink.reverse = f.reverse;
    ink.white = f.boxWhite;
    const int t = f.boxThickness;
    // The thickness is the least size of either side, so a width of 100, a height of 1 and a
    // thickness of 3 make a solid line of 100 by 3.
    const int w = std::max(f.boxWidth, t);
    const int h = std::max(f.boxHeight, t);
    const double top = f.baseline ? f.origin.y() - h : f.origin.y();
    const QRectF outer(f.origin.x(), top, w, h);
    // The rounding runs from 0 to 8, and 8 gives half the shorter side: 20 dots for a side of 40.
    const double radius = f.boxRounding * std::min(w, h) / 16.0;
    if (radius > 0)
        ink.path.addRoundedRect(outer, radius, radius);
    else
        ink.path.addRect(outer);
    // A frame needs an opening in both directions; with a thickness of 10, sides of 20 or less are
    // filled.
    if (2 * t < w && 2 * t < h) {
        const QRectF inner = outer.adjusted(t, t, -t, -t);
        // The inner corners are rounded by the radius less the thickness, which keeps the frame
        // equally thick around them.
        const double innerRadius = std::max(0.0, radius - t);
        if (innerRadius > 0)
            ink.path.addRoundedRect(inner, innerRadius, innerRadius);
        else
            ink.path.addRect(inner);
        // Under this rule the area inside both rectangles counts as outside, which cuts the
        // opening.
        ink.path.setFillRule(Qt::OddEvenFill);
    }
    return ink;
}

// Module rows onto a path: `widths` gives each module's width in dots (all the same but for the
// wide elements of 2 of 5 and Code 39).
void addModules(QPainterPath &path, const QByteArray &row, const QList<double> &widths, double top,
                double height) {
    double x = 0;
    for (qsizetype c = 0; c < row.size(); ++c) {
        if (row[c])
            path.addRect(QRectF(x, top, widths[c], height));
        x += widths[c];
    }
}

// Narrow and wide elements of 2 of 5 and Code 39: the encoder makes a wide one two or three
// modules; the printer makes it `ratio` times the narrow one.
QList<double> elementWidths(const QByteArray &row, int moduleWidth, double ratio, bool wideElements) {
    QList<double> widths(row.size(), moduleWidth);
    if (!wideElements)
        return widths;
    const double wide = std::round(moduleWidth * ratio);
    qsizetype c = 0;
    while (c < row.size()) {
        qsizetype run = 1;
        while (c + run < row.size() && row[c + run] == row[c])
            ++run;
        if (run >= 2)
            for (qsizetype i = c; i < c + run; ++i)
                widths[i] = wide / double(run);
        c += run;
    }
    return widths;
}

// Builds the symbol upright at 0,0 and places it at the end. It returns nothing when the encoder
// refuses the data or the symbol is not one of those handled, and the field then leaves no ink.
std::optional<Ink> barcodeInk(const Field &f, int dpi) {
    const QList<QByteArray> &p = f.symbolParams;
    const Orientation o =
        orientationOf(p.value(0).trimmed(), f.orientationSet ? f.orientation : Orientation::N);
    const QByteArray data = applyHex(f.data, f.hexIndicator);
    Ink ink;
    ink.reverse = f.reverse;
    QPainterPath path;
    QSizeF size;
    QPointF anchor;

    if (f.symbol == 'Q' || f.symbol == 'X') {
        std::optional<ZplSymbol> symbol;
        int module = 1;
        if (f.symbol == 'Q') {
            const int defaultMagnification = dpi >= 600 ? 6 : dpi >= 300 ? 3 : 2;
            module = intParam(p, 2, defaultMagnification, 1, 10);
            // Field data: error correction letter, input mode letter, comma, then the data.
            ZplSymbolOptions options;
            const char levels[] = {'L', 'M', 'Q', 'H'};
            char level = charParam(p, 3, 'Q');
            QByteArray payload = data;
            // "HA,12345" sets level H and encodes "12345"; "HM,N123" sets level H and encodes
            // "123". Data without a comma in third place is encoded whole, at the level given by
            // the command.
            if (data.size() >= 3 && data[2] == ',') {
                level = char(std::toupper(static_cast<unsigned char>(data[0])));
                payload = data.mid(3);
                if (std::toupper(static_cast<unsigned char>(data[1])) == 'M' && !payload.isEmpty()) {
                    // Manual input: a mode letter first (N numeric, A alphanumeric, B and a
                    // four-digit byte count).
                    const char mode = char(std::toupper(static_cast<unsigned char>(payload[0])));
                    // For B the letter and its four-digit count go, five characters in all; for
                    // other modes just the letter, as the encoder chooses its own modes.
                    payload = mode == 'B' ? payload.mid(5) : payload.mid(1);
                }
            }
            // Turns the letter into the encoder's number, L 1 to H 4. A letter outside the list
            // keeps the default in ZplSymbolOptions.
            for (int i = 0; i < 4; ++i)
                if (levels[i] == level)
                    options.qrErrorLevel = i + 1;
            symbol = encodeZplSymbol(ZplSymbology::QrCode, payload, options);
        } else {
            module = intParam(p, 1, 10, 1, 100);
            symbol = encodeZplSymbol(ZplSymbology::DataMatrix, data);
        }
        if (!symbol)
            return std::nullopt;
        const QList<double> widths(symbol->columns, module);
        for (int r = 0; r < int(symbol->rows.size()); ++r)
            addModules(path, symbol->rows[r], widths, double(r) * module, module);
        // The printer sets a QR code ten dots below the field origin.
        const double top = f.symbol == 'Q' ? 10 : 0;
        if (top > 0)
            path.translate(0, top);
        size = QSizeF(double(symbol->columns) * module, double(symbol->rows.size()) * module + top);
        // The height includes the ten dots above a QR code, so with ^FT the lowest modules still
        // end at the origin.
        anchor = QPointF(0, size.height());
        ink.path = placement(o, f.origin, f.baseline, size, anchor).map(path);
        return ink;
    }

    // Linear symbols: ^BC o,h,f,g,e,m; ^BE o,h,f,g; ^B2 o,h,f,g,e; ^B3 o,e,h,f,g.
    const int heightIndex = f.symbol == '3' ? 2 : 1;
    const int barHeight = intParam(p, heightIndex, f.barHeight, 1, MaxLabelLength);
    const bool line = charParam(p, heightIndex + 1, 'Y') == 'Y';
    const bool above = charParam(p, heightIndex + 2, 'N') == 'Y';
    std::optional<ZplSymbol> symbol;
    QString human;
    bool wide = false;
    switch (f.symbol) {
    case 'C': {
        const char mode = charParam(p, 5, 'N');
        QByteArray plain;
        bool subsetB = mode == 'N';
        // Invocation codes (">;" start in subset C, ">5" switch to it, ...) choose subsets on the
        // printer; here they only say whether the encoder may use subset C.
        for (qsizetype i = 0; i < data.size(); ++i) {
            // Codes are read in mode N alone. ">;12345" encodes "12345" with subset C allowed,
            // ">>" stands for one '>', and other codes are dropped from both the bars and the
            // text.
            if (data[i] == '>' && i + 1 < data.size() && mode == 'N') {
                const char code = data[i + 1];
                if (code == '>') {
                    plain.append('>');
                } else if (code == ';' || code == '5') {
                    subsetB = false;
                }
                ++i;
                continue;
            }
            plain.append(data[i]);
        }
        if (mode == 'U' || mode == 'D') {
            QByteArray gs1 = plain;
            // Data writes application identifiers in parentheses, as in "(01)", while the encoder
            // expects them in square brackets.
            gs1.replace('(', '[').replace(')', ']');
            symbol = encodeZplSymbol(ZplSymbology::Gs1_128, gs1);
            human = symbol ? symbol->humanReadable : QString();
        } else {
            symbol = encodeZplSymbol(subsetB ? ZplSymbology::Code128B : ZplSymbology::Code128Auto, plain);
            human = f.utf8 ? QString::fromUtf8(plain) : decodeCp1252(plain);
        }
        break;
    }
    case 'E':
        // Twelve digits go in and the encoder adds the thirteenth, the check digit; one already in
        // the data is left out and calculated again.
        symbol = encodeZplSymbol(ZplSymbology::Ean13, data.left(12));
        human = symbol ? symbol->humanReadable : QString();
        break;
    case '2': {
        ZplSymbolOptions options;
        options.checkDigit = charParam(p, 4, 'N') == 'Y';
        symbol = encodeZplSymbol(ZplSymbology::Interleaved2of5, data, options);
        human = symbol ? symbol->humanReadable : QString();
        wide = true;
        break;
    }
    case '3': {
        ZplSymbolOptions options;
        options.checkDigit = charParam(p, 1, 'N') == 'Y';
        symbol = encodeZplSymbol(ZplSymbology::Code39, data, options);
        human = symbol ? symbol->humanReadable : QString();
        wide = true;
        break;
    }
    default:
        return std::nullopt;
    }
    if (!symbol || symbol->rows.isEmpty())
        return std::nullopt;
    const QByteArray &row = symbol->rows.first();
    const QList<double> widths = elementWidths(row, f.moduleWidth, f.ratio, wide);
    double total = 0;
    for (const double w : widths)
        total += w;
    // The interpretation line: fixed cells, sized and set off from the bars by the module width.
    const double mw = f.moduleWidth;
    const CellFont textFont = fixedCellFont(9.6 * mw, 5 * mw, mw);
    const double gap = 2.5 * mw;
    // A line printed above pushes the bars down by its height and the gap. EAN-13 is left out
    // because its digits stand below the bars in the branch further on.
    const double barsTop = line && above && f.symbol != 'E' ? textFont.height + gap : 0;
    addModules(path, row, widths, barsTop, barHeight);
    double height = barsTop + barHeight;
    // 95 modules are a full EAN-13: three guard modules, 42 for six digits, five in the middle, 42
    // more and three at the end. The ranges below follow from that and would not fit another
    // width.
    if (f.symbol == 'E' && row.size() == 95) {
        // EAN-13: the guard bars reach into the line of digits, the first digit stands left of
        // the bars, six digits under each half.
        const double guard = 5 * mw;
        for (const auto &[from, to] : {std::pair(0, 3), std::pair(45, 50), std::pair(92, 95)})
            for (int c = from; c < to; ++c)
                if (row[c])
                    path.addRect(QRectF(c * mw, barsTop + barHeight, mw, guard));
        height += guard;
        if (line && human.size() == 13) {
            const double top = barsTop + barHeight + mw / 2;
            // The negative x puts the digit outside the box used for placement, so the origin
            // refers to the first bar and not to this digit.
            textFont.add(path, QPointF(-10 * mw, top + textFont.ascent), human.left(1));
            for (const auto &[from, to, digits] :
                 {std::tuple(3, 45, human.mid(1, 6)), std::tuple(50, 92, human.mid(7, 6))}) {
                const double x = (from + to) * mw / 2 - textFont.width(digits) / 2;
                textFont.add(path, QPointF(x, top + textFont.ascent), digits);
            }
            height = std::max(height, top + textFont.height);
        }
    } else if (line && !human.isEmpty()) {
        const double textWidth = textFont.width(human);
        const double x = (total - textWidth) / 2;
        const double baselineY = above ? textFont.ascent : barsTop + barHeight + gap + textFont.ascent;
        textFont.add(path, QPointF(x, baselineY), human);
        if (!above)
            height += gap + textFont.height;
    }
    size = QSizeF(total, height);
    // With ^FT the origin is the foot of the bars; the guard extensions and a line of text below
    // them hang under it.
    anchor = QPointF(0, barsTop + barHeight);
    ink.path = placement(o, f.origin, f.baseline, size, anchor).map(path);
    return ink;
}

// ---- one label

class LabelBuilder {
public:
    LabelBuilder(Settings &settings, int dpi, qint64 &paintLeft, const QStringList &unknown)
        : m_settings(settings), m_dpi(dpi), m_paintLeft(paintLeft), m_unknown(unknown) {}

    void command(const Command &c) {
        const QByteArray &n = c.name;
        const QList<QByteArray> p = c.params.split(',');
        if (n == "^FX")
            return;
        if (n == "^PW") {
            m_settings.width = intParam(p, 0, m_settings.width, 1, MaxLabelWidth);
        } else if (n == "^LL") {
            m_settings.length = intParam(p, 0, m_settings.length, 1, MaxLabelLength);
        } else if (n == "^LH") {
            m_settings.home =
                QPoint(intParam(p, 0, 0, 0, MaxCoordinate), intParam(p, 1, 0, 0, MaxCoordinate));
        } else if (n == "^CI") {
            m_settings.utf8 = intParam(p, 0, 0, 0, 36) == 28;
        } else if (n == "^CF") {
            // Another font name drops the old sizes before the new ones are read, while an unknown
            // name leaves the font as it was.
            FontChoice f = m_settings.font;
            const char name = charParam(p, 0, f.name);
            if (name == '0' || bitmapFont(name)) {
                if (name != f.name)
                    f = FontChoice{name, 0, 0};
            }
            f.height = intParam(p, 1, f.height, 0, MaxFontDots);
            // A height without a width resets the width to follow it, so "^CF0,30" clears an
            // earlier width; "^CF0" alone keeps both sizes if the font is the same.
            f.width = intParam(p, 2, p.size() > 1 ? 0 : f.width, 0, MaxFontDots);
            m_settings.font = f;
        } else if (n == "^BY") {
            m_settings.moduleWidth = intParam(p, 0, m_settings.moduleWidth, 1, 10);
            if (p.size() > 1) {
                bool ok = false;
                const double r = p[1].trimmed().toDouble(&ok);
                if (ok && std::isfinite(r))
                    m_settings.ratio = std::clamp(r, 2.0, 3.0);
            }
            m_settings.barHeight = intParam(p, 2, m_settings.barHeight, 1, MaxLabelLength);
        } else if (n == "^FW") {
            m_settings.orientation = orientationOf(c.params.trimmed(), m_settings.orientation);
        } else if (n == "^FO" || n == "^FT") {
            // A field without ^FS ends here. This must come before field(), which would otherwise
            // return the old field and move it to the new origin.
            endField();
            Field &f = field();
            // The label home is added at this moment, so a later ^LH does not move a field already
            // started.
            f.origin = QPoint(intParam(p, 0, 0, 0, MaxCoordinate) + m_settings.home.x(),
                              intParam(p, 1, 0, 0, MaxCoordinate) + m_settings.home.y());
            f.baseline = n == "^FT";
        } else if (n.size() == 3 && n.startsWith("^A")) {
            const char name = n[2];
            Field &f = field();
            if (name != '0' && !bitmapFont(name))
                noteUnknown(n);
            // An unknown font is noted and its text drawn with font 0, so that the content still
            // shows.
            FontChoice choice{name == '0' || bitmapFont(name) ? name : '0', 0, 0};
            // ^A0N,30,20: orientation, height, width.
            f.orientation = orientationOf(p.value(0).trimmed(), m_settings.orientation);
            f.orientationSet = true;
            choice.height = intParam(p, 1, 0, 0, MaxFontDots);
            choice.width = intParam(p, 2, 0, 0, MaxFontDots);
            // Font 0 without sizes takes those of ^CF, or 9 dots. A bitmap font without sizes
            // passes through the next branch with both at 0, its natural size.
            if (choice.height == 0 && choice.width == 0 && !bitmapFont(choice.name)) {
                choice.height = m_settings.font.height > 0 ? m_settings.font.height : 9;
                choice.width = m_settings.font.width;
            } else if (choice.height == 0) {
                choice.height = choice.width;
            }
            f.font = choice;
        } else if (n == "^FB") {
            Field &f = field();
            f.blockWidth = intParam(p, 0, 0, 0, MaxLabelWidth * 2);
            f.block = f.blockWidth > 0;
            f.blockLines = intParam(p, 1, 1, 1, 500);
            f.blockSpacing = intParam(p, 2, 0, -9999, 9999);
            const char j = charParam(p, 3, 'L');
            f.blockJustify = (j == 'C' || j == 'R' || j == 'J') ? j : 'L';
        } else if (n == "^FR") {
            field().reverse = true;
        } else if (n == "^FH") {
            const QByteArray indicator = c.params.trimmed();
            // A bare ^FH makes '_' the indicator.
            field().hexIndicator = indicator.isEmpty() ? '_' : indicator[0];
        } else if (n == "^GB") {
            Field &f = field();
            f.kind = FieldKind::Box;
            f.boxThickness = intParam(p, 2, 1, 1, MaxLabelLength);
            f.boxWidth = intParam(p, 0, f.boxThickness, 1, MaxLabelLength);
            f.boxHeight = intParam(p, 1, f.boxThickness, 1, MaxLabelLength);
            f.boxWhite = charParam(p, 3, 'B') == 'W';
            f.boxRounding = intParam(p, 4, 0, 0, 8);
        } else if (n == "^GF") {
            Field &f = field();
            f.kind = FieldKind::Graphic;
            f.graphicFormat = charParam(p, 0, 'A');
            // The third parameter is the size of the whole picture and the fourth the bytes in a
            // row. The second, the count of bytes sent, matters to the Tokenizer for binary data.
            f.graphicTotal = intParam(p, 2, 0, 0, MaxLabelWidth * MaxLabelLength / 8);
            f.graphicRowBytes = intParam(p, 3, 0, 0, MaxLabelWidth / 8);
            // The data is everything after the fourth comma (it may hold commas itself).
            qsizetype at = 0;
            for (int i = 0; i < 4 && at >= 0; ++i) {
                at = c.params.indexOf(',', at);
                if (at >= 0)
                    ++at;
            }
            f.graphicData = at >= 0 ? c.params.mid(at) : QByteArray();
            if (f.graphicFormat != 'A' && f.graphicFormat != 'B')
                noteUnknown(n);
        } else if (n == "^BC" || n == "^BE" || n == "^B2" || n == "^B3" || n == "^BQ" || n == "^BX") {
            Field &f = field();
            f.kind = FieldKind::Barcode;
            f.symbol = n[2];
            f.symbolParams = p;
            // The ^BY values are copied now, so a ^BY later in the same field affects the next
            // barcode and not this one.
            f.moduleWidth = m_settings.moduleWidth;
            f.ratio = m_settings.ratio;
            f.barHeight = m_settings.barHeight;
        } else if (n == "^FD" || n == "^FV") {
            Field &f = field();
            // Another ^FD before the field ends replaces the data; nothing is appended.
            f.data = c.params;
            f.hasData = true;
        } else if (n == "^FS") {
            endField();
        } else {
            noteUnknown(n);
        }
    }

    // Closes a field left open, then paints. The canvas size is settled here, so ^PW and ^LL count
    // wherever they stand in the label.
    ZplPicture finish(QSize fallback) {
        endField();
        ZplPicture picture;
        const int width = m_settings.width > 0 ? m_settings.width : fallback.width();
        const int length = m_settings.length > 0 ? m_settings.length : fallback.height();
        QImage canvas(std::clamp(width, 1, MaxLabelWidth), std::clamp(length, 1, MaxLabelLength),
                      QImage::Format_RGB32);
        canvas.fill(Qt::white);
        const QRect all = canvas.rect();
        for (const Ink &ink : m_inks) {
            // Clipped to the canvas, so that ink off the label costs nothing and one field costs
            // at most the label's own dots.
            const QRect box = (ink.graphic ? QRect(ink.graphicTopLeft,
                                                   QSize(ink.graphic->bytesPerRow * 8, ink.graphic->rows))
                                           : ink.path.boundingRect().toAlignedRect()) &
                              all;
            const qint64 area = qint64(box.width()) * box.height();
            if (area > m_paintLeft)
                continue;
            m_paintLeft -= area;
            paint(canvas, ink);
        }
        picture.image = toGray(canvas);
        picture.unknownCommands = m_unknown;
        return picture;
    }

    // Works out the canvas size with the same clamps as finish, so the caller can check its budget
    // before the image is allocated. The two must change together.
    static qint64 dots(const Settings &s, QSize fallback) {
        return qint64(std::clamp(s.width > 0 ? s.width : fallback.width(), 1, MaxLabelWidth)) *
               std::clamp(s.length > 0 ? s.length : fallback.height(), 1, MaxLabelLength);
    }

private:
    // Opens a field on first use, so commands without a preceding ^FO or ^FT still work, with the
    // label home as origin.
    Field &field() {
        if (!m_field) {
            m_field = Field{};
            m_field->origin = m_settings.home;
        }
        return *m_field;
    }

    // Turns the open field into ink. The member is reset before the limits are checked, so a field
    // that is dropped does not leak its parameters into the next one. The character set and the
    // default orientation and font are those in force now, not those at the field's start.
    void endField() {
        if (!m_field)
            return;
        Field f = *m_field;
        m_field.reset();
        if (m_inks.size() >= MaxFields)
            return;
        f.utf8 = m_settings.utf8;
        if (!f.orientationSet) {
            f.orientation = m_settings.orientation;
            f.orientationSet = true;
        }
        if (f.kind == FieldKind::Text || f.kind == FieldKind::Barcode) {
            // The label's fields draw on one allowance of 65,536 bytes: after 60,000 used, a field
            // of 10,000 is cut to 5,536.
            f.data.truncate(std::min(f.data.size(), m_dataLeft));
            m_dataLeft -= f.data.size();
        }
        switch (f.kind) {
        case FieldKind::Box:
            m_inks << boxInk(f);
            break;
        case FieldKind::Graphic: {
            Ink ink;
            ink.reverse = f.reverse;
            ink.graphic =
                decodeZplGraphic(f.graphicFormat, f.graphicTotal, f.graphicRowBytes, f.graphicData,
                                 std::min(qint64(MaxLabelWidth) * MaxLabelLength / 8, m_graphicBytesLeft));
            if (!ink.graphic)
                break;
            m_graphicBytesLeft -= ink.graphic->bits.size();
            // With ^FT the origin is the bottom of the picture, so its rows go up from there.
            ink.graphicTopLeft = f.baseline ? f.origin - QPoint(0, ink.graphic->rows) : f.origin;
            m_inks << ink;
            break;
        }
        case FieldKind::Barcode:
            if (f.hasData) {
                if (std::optional<Ink> ink = barcodeInk(f, m_dpi))
                    m_inks << *ink;
            }
            break;
        case FieldKind::Text:
            // A text field without ^FD or ^FV leaves no ink, whatever font or block was set for
            // it.
            if (f.hasData) {
                m_inks << textInk(f, f.font ? *f.font : m_settings.font);
            }
            break;
        }
    }

    void noteUnknown(const QByteArray &name) {
        const QString text = QString::fromLatin1(name);
        if (!m_unknown.contains(text))
            m_unknown << text;
    }

    static void paint(QImage &canvas, const Ink &ink) {
        if (ink.graphic) {
            const ZplGraphicBits &g = *ink.graphic;
            for (int r = 0; r < g.rows; ++r) {
                const int y = ink.graphicTopLeft.y() + r;
                if (y < 0 || y >= canvas.height())
                    continue;
                QRgb *line = reinterpret_cast<QRgb *>(canvas.scanLine(y));
                for (int x = 0; x < g.bytesPerRow * 8; ++x) {
                    const int px = ink.graphicTopLeft.x() + x;
                    if (px < 0 || px >= canvas.width())
                        continue;
                    const uchar byte = uchar(g.bits[qsizetype(r) * g.bytesPerRow + x / 8]);
                    // The leftmost dot is the highest bit: x = 10 is in byte 1 under the mask 0x80
                    // >> 2 = 0x20. Clear bits are skipped, so what lies beneath shows through.
                    if (!(byte & (0x80 >> (x % 8))))
                        continue;
                    // Flipping the three colour bytes turns black to white and back; the alpha
                    // byte is left alone.
                    line[px] = ink.reverse ? (line[px] ^ 0x00ffffff) : qRgb(0, 0, 0);
                }
            }
            return;
        }
        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setPen(Qt::NoPen);
        if (ink.reverse) {
            // XOR with white inverts what is already painted: reversed text is white on a black
            // box and black on bare paper. This makes the order of the inks matter.
            painter.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
            painter.setBrush(QColor(255, 255, 255));
        } else {
            painter.setBrush(ink.white ? Qt::white : Qt::black);
        }
        painter.drawPath(ink.path);
    }

    static QImage toGray(const QImage &canvas) {
        QImage gray(canvas.size(), QImage::Format_Grayscale8);
        for (int y = 0; y < canvas.height(); ++y) {
            const QRgb *in = reinterpret_cast<const QRgb *>(canvas.constScanLine(y));
            uchar *out = gray.scanLine(y);
            // Leaves pure black or white, with 128 and above going to white.
            for (int x = 0; x < canvas.width(); ++x)
                out[x] = qGray(in[x]) < 128 ? 0 : 255;
        }
        return gray;
    }

    Settings &m_settings;
    int m_dpi;
    qint64 &m_paintLeft;
    std::optional<Field> m_field;
    QList<Ink> m_inks;
    QStringList m_unknown;
    qsizetype m_dataLeft = MaxDataPerLabel;
    qsizetype m_graphicBytesLeft = MaxGraphicBytesPerLabel;
};

} // namespace

// Runs the whole stream and returns the pictures in the order of their labels. It stops at the end
// of the data, at 64 pictures or when the canvas budget is spent.
QList<ZplPicture> paintZplLabels(const QByteArray &zpl, int dpi, QSize fallbackDots) {
    // Other resolutions count as 203, which makes the fallback label of 4 by 6 inches 812 by 1218
    // dots.
    if (dpi != 300 && dpi != 600)
        dpi = 203;
    // The caller's size is taken when both sides are positive; one missing side discards the pair.
    const QSize fallback = fallbackDots.width() > 0 && fallbackDots.height() > 0
                               ? QSize(std::min(fallbackDots.width(), MaxLabelWidth),
                                       std::min(fallbackDots.height(), MaxLabelLength))
                               : QSize(4 * dpi, 6 * dpi);
    QList<ZplPicture> pictures;
    Settings settings;
    qint64 dotsUsed = 0;
    qint64 paintLeft = MaxPaintedDotsPerCall;
    // Commands outside a label draw nothing; they are listed with the label that follows.
    QStringList outside;
    Tokenizer tokens(zpl);
    std::optional<LabelBuilder> label;
    // Paints the current label if its canvas fits the remaining budget and drops it otherwise. The
    // reset comes in both cases, so that the next ^XA starts a new builder.
    auto finish = [&] {
        const qint64 dots = LabelBuilder::dots(settings, fallback);
        if (dotsUsed + dots <= MaxDotsPerCall) {
            dotsUsed += dots;
            pictures << label->finish(fallback);
        } else {
            // Marks the budget as spent, which ends the loop: labels after one that does not fit
            // are not painted, even small ones.
            dotsUsed = MaxDotsPerCall;
        }
        label.reset();
    };
    while (pictures.size() < MaxLabels && dotsUsed < MaxDotsPerCall) {
        const std::optional<Command> c = tokens.next();
        if (!c)
            break;
        if (c->name == "^XA") {
            // A second ^XA inside a label is ignored, and the label goes on with what it has
            // collected.
            if (!label) {
                label.emplace(settings, dpi, paintLeft, outside);
                outside.clear();
            }
            continue;
        }
        if (!label) {
            const QString name = QString::fromLatin1(c->name);
            // A stray ^XZ closes nothing and is not reported as unknown.
            if (c->name != "^XZ" && !outside.contains(name))
                outside << name;
            continue;
        }
        if (c->name == "^XZ") {
            finish();
            continue;
        }
        label->command(*c);
    }
    // A label cut short (no ^XZ) is drawn as far as it goes.
    if (label && pictures.size() < MaxLabels)
        finish();
    return pictures;
}
