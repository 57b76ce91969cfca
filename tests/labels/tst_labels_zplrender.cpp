// The label renderer on its own: where each command puts its dots, what it lists as unknown and
// how it bounds what a label from outside may ask for.
#include "labels/render/ZplPicture.h"
#include "tests/labels/ZplInk.h"

#include <QtTest>

namespace {

// Feeds short ZPL labels to paintZplLabels and compares the resulting pictures with dots, boxes
// and sizes written out in the test rows. Most slots take their rows from a partner ending in
// _data and go through this helper, which returns a null image unless exactly one label came back;
// slots that expect several labels, or look at the unknown commands, call paintZplLabels
// themselves. The dot test and inkBox share one threshold, gray below 128, so both mean the same
// by ink. No state passes from one case to another.
QImage picture(const QByteArray &zpl, int dpi = 203) {
    const QList<ZplPicture> pictures = paintZplLabels(zpl, dpi);
    return pictures.size() == 1 ? pictures.first().image : QImage();
}

// A point outside the image counts as not black, so a check for white dots proves nothing until
// the image size has been checked.
bool black(const QImage &image, QPoint p) {
    return image.rect().contains(p) && qGray(image.pixel(p)) < 128;
}

// A 16 x 4 dot picture, as hex rows of two bytes.
const QByteArray frameRows = "FFFF80018001FF00";

} // namespace

class TestZplRender : public QObject {
    Q_OBJECT

private slots:
    // Dots that must be black and dots that must stay white.
    void dots_data() {
        QTest::addColumn<QByteArray>("zpl");
        QTest::addColumn<QList<QPoint>>("inked");
        QTest::addColumn<QList<QPoint>>("blank");
        // The box spans x 10 to 39 and y 20 to 59. With a border of 3, dot (12,22) is the last of
        // the corner and (13,23) is already inside.
        QTest::newRow("box frame") << QByteArray("^XA^PW100^LL100^FO10,20^GB30,40,3^FS^XZ")
                                   << QList<QPoint>{{10, 20}, {39, 59}, {12, 22}, {37, 57}}
                                   << QList<QPoint>{{9, 20}, {40, 20}, {10, 60}, {13, 23}, {25, 40}};
        // A border as thick as the box is wide leaves no inside, so the centre (25,40) is black.
        QTest::newRow("filled box") << QByteArray("^XA^PW100^LL100^FO10,20^GB30,40,30^FS^XZ")
                                    << QList<QPoint>{{10, 20}, {25, 40}, {39, 59}}
                                    << QList<QPoint>{{40, 40}, {25, 60}};
        // A height of 0 is raised to the thickness of 2, which inks rows 50 and 51 only.
        QTest::newRow("line") << QByteArray("^XA^PW100^LL100^FO5,50^GB90,0,2^FS^XZ")
                              << QList<QPoint>{{5, 50}, {94, 51}}
                              << QList<QPoint>{{5, 52}, {95, 50}, {50, 49}};
        // The home position is added to the field origin: 5 + 10 = 15 and 7 + 20 = 27, and the far
        // corner moves to (44,66).
        QTest::newRow("label home shifts")
            << QByteArray("^XA^PW100^LL100^LH5,7^FO10,20^GB30,40,3^FS^XZ")
            << QList<QPoint>{{15, 27}, {44, 66}} << QList<QPoint>{{14, 27}, {15, 26}, {45, 66}};
        // ^FT names the bottom edge, so a box 40 high at y 60 fills rows 20 to 59 and leaves row
        // 60 white.
        QTest::newRow("baseline origin is the bottom")
            << QByteArray("^XA^PW100^LL100^FT10,60^GB30,40,40^FS^XZ") << QList<QPoint>{{10, 20}, {39, 59}}
            << QList<QPoint>{{10, 19}, {10, 60}};
        // Rounding 8 on a square of 80 gives a ring of radius 40: the middles of the sides are
        // inked, while the corners and the centre stay white.
        QTest::newRow("rounded corners")
            << QByteArray("^XA^PW100^LL100^FO10,10^GB80,80,10,B,8^FS^XZ")
            << QList<QPoint>{{50, 10}, {10, 50}, {14, 50}} << QList<QPoint>{{10, 10}, {89, 89}, {50, 50}};
        QTest::newRow("white box clears")
            << QByteArray("^XA^PW100^LL100^FO0,0^GB100,100,100^FS"
                          "^FO20,20^GB20,20,20,W^FS^XZ")
            << QList<QPoint>{{10, 10}, {50, 50}} << QList<QPoint>{{20, 20}, {39, 39}};
        // The second square covers 25 to 74. Where it meets the first, 25 to 49, black turns
        // white; elsewhere it prints black.
        QTest::newRow("reverse field")
            << QByteArray("^XA^PW100^LL100^FO0,0^GB50,50,50^FS"
                          "^FO25,25^FR^GB50,50,50^FS^XZ")
            << QList<QPoint>{{10, 10}, {60, 60}, {49, 10}} << QList<QPoint>{{30, 30}, {49, 49}, {80, 80}};
        // The first label only sets the home position and the size. The second gives neither, yet
        // must be 100 x 100 with its box at x 30.
        QTest::newRow("settings last into the next label")
            << QByteArray("^XA^LH30,0^PW100^LL100^XZ^XA^FO0,0^GB10,10,10^FS^XZ") << QList<QPoint>{{30, 0}}
            << QList<QPoint>{{0, 0}};
    }
    void dots() {
        QFETCH(QByteArray, zpl);
        QFETCH(QList<QPoint>, inked);
        QFETCH(QList<QPoint>, blank);
        const QList<ZplPicture> pictures = paintZplLabels(zpl, 203);
        QVERIFY(!pictures.isEmpty());
        // The last picture is the one to examine: in the row with two labels the first one is
        // blank.
        const QImage image = pictures.last().image;
        // Must come before the dots, because every blank point would pass on an image that is too
        // small.
        QCOMPARE(image.size(), QSize(100, 100));
        for (const QPoint &p : inked)
            QVERIFY2(black(image, p), qPrintable(QStringLiteral("(%1,%2) white").arg(p.x()).arg(p.y())));
        for (const QPoint &p : blank)
            QVERIFY2(!black(image, p), qPrintable(QStringLiteral("(%1,%2) black").arg(p.x()).arg(p.y())));
    }

    // ^GF in each of its encodings, drawn dot for dot.
    void graphicField_data() {
        // All rows encode the same four picture rows, FFFF, 8001, 8001 and FF00. Traced for the
        // repeat counts: JF is FFFF, 8H01 is 8001, HFH0 is FF00. For the shorthands: ! fills row
        // one, 8001 is row two, the colon copies it and the comma completes FF to FF00.
        QTest::addColumn<QByteArray>("data");
        QByteArray zlib = qCompress(QByteArray::fromHex(frameRows));
        zlib.remove(0, 4); // qCompress puts the length first; the rest is the zlib stream
        QTest::newRow("hex") << frameRows;
        QTest::newRow("hex with line breaks") << QByteArray("FFFF\r\n8001\r\n8001\r\nFF00");
        // J: four of the next digit, H: two.
        QTest::newRow("repeat counts") << QByteArray("JF8H018H01HFH0");
        // !: the rest of the row black, ':' the row before again, ',': the rest of the row white.
        QTest::newRow("row shorthands") << QByteArray("!8001:FF,");
        // Base64 of the compressed bytes. The four digits after the last colon follow the picture
        // data and are no part of it.
        QTest::newRow("Z64") << ":Z64:" + zlib.toBase64() + ":1A2B";
        QTest::newRow("B64") << ":B64:" + QByteArray::fromHex(frameRows).toBase64() + ":1A2B";
    }
    void graphicField() {
        QFETCH(QByteArray, data);
        // The header counts 8 bytes in all at 2 bytes a row, which makes 4 rows of 16 dots with
        // the top left at (4,6).
        const QImage image = picture("^XA^PW40^LL20^FO4,6^GFA,8,8,2," + data + "^FS^XZ");
        QVERIFY(!image.isNull());
        const QByteArray rows = QByteArray::fromHex(frameRows);
        for (int y = 0; y < 20; ++y) {
            for (int x = 0; x < 40; ++x) {
                const int gx = x - 4, gy = y - 6;
                // The leftmost dot is the highest bit. For gx = 9 the byte is 1 and the mask 0x40,
                // set in row 0 (FFFF) and clear in row 3 (FF00).
                const bool expected = gx >= 0 && gx < 16 && gy >= 0 && gy < 4 &&
                                      (uchar(rows[gy * 2 + gx / 8]) & (0x80 >> (gx % 8)));
                // Every dot of the 40 x 20 label is compared, so stray ink around the graphic
                // fails as well as missing ink.
                QVERIFY2(black(image, {x, y}) == expected,
                         qPrintable(QStringLiteral("(%1,%2)").arg(x).arg(y)));
            }
        }
    }

    // Text: where ^FO and ^FT put it, how ^FB wraps and justifies it.
    void textPlacement_data() {
        QTest::addColumn<QByteArray>("field");
        QTest::addColumn<QRect>("expected"); // edges within 2 dots; -1 for an edge not checked
        // Font 0 at 30 dots: capitals 23 dots high, the baseline under them.
        QTest::newRow("top-left origin")
            << QByteArray("^FO20,40^A0N,30,30^FDHHHH") << QRect(QPoint(20, 40), QPoint(-1, 62));
        // The baseline at 80 is the first row below the letters: 23 dots of height fill rows 57 to
        // 79.
        QTest::newRow("baseline origin")
            << QByteArray("^FT20,80^A0N,30,30^FDHHHH") << QRect(QPoint(20, 57), QPoint(-1, 79));
        // Lines are 30 + 4 = 34 dots apart, so the second starts at 54 and its capitals end at 54
        // + 22 = 76.
        QTest::newRow("block left, two lines")
            << QByteArray("^FO20,20^FB200,3,4,L^A0N,30,30^FDAAAA BBBB CCCC DDDD")
            << QRect(QPoint(20, 20), QPoint(-1, 76));
        // The right edge is the last dot of the block, 20 + 200 - 1 = 219; the left edge depends
        // on the text and is not checked.
        QTest::newRow("block right") << QByteArray("^FO20,20^FB200,3,4,R^A0N,30,30^FDAAAA BBBB CCCC DDDD")
                                     << QRect(QPoint(-1, 20), QPoint(219, 76));
        // The block is wide enough for both words, so only the \& can cause the second line.
        QTest::newRow("forced line break") << QByteArray("^FO20,20^FB500,3,4,L^A0N,30,30^FDAAAA\\&BBBB")
                                           << QRect(QPoint(20, 20), QPoint(-1, 76));
        // The text needs more than the two lines allowed, yet the bottom stays at 76, where the
        // second line ends.
        QTest::newRow("lines beyond the block overprint the last")
            << QByteArray("^FO20,20^FB100,2,4,L^A0N,30,30^FDAAAA BBBB CCCC DDDD EEEE")
            << QRect(QPoint(20, 20), QPoint(-1, 76));
        // A stretched line reaches 20 + 300 - 1 = 319. The number of lines is left open, hence no
        // bottom edge.
        QTest::newRow("justified spreads all but the last line")
            << QByteArray("^FO20,20^FB300,3,4,J^A0N,30,30^FDAA BB CC DD EE FF GG HH II JJ KK")
            << QRect(QPoint(20, 20), QPoint(319, -1));
        // Turned clockwise, the letter tops face right. Of the 40 dots from x 50, the 10 below the
        // baseline come first and the capitals take 60 to 89.
        QTest::newRow("turned right")
            << QByteArray("^FO50,40^A0R,40,40^FDHHHH") << QRect(QPoint(60, -1), QPoint(89, -1));
        // Four characters 10 dots wide with gaps of 2 make 46 dots, x 20 to 65.
        QTest::newRow("bitmap font D")
            << QByteArray("^FO20,40^ADN^FDMMMM") << QRect(QPoint(20, 40), QPoint(65, 53));
        // Size 18,10 doubles the 9 x 5 font: 10 + 2 + 10 = 22 dots, x 20 to 41.
        QTest::newRow("bitmap font A magnified")
            << QByteArray("^FO20,40^AAN,18,10^FDMM") << QRect(QPoint(20, 40), QPoint(41, 53));
        // Same box as the font D row, although the field names no font of its own.
        QTest::newRow("default font from CF")
            << QByteArray("^CFD^FO20,40^FDMMMM") << QRect(QPoint(20, 40), QPoint(65, 53));
    }
    void textPlacement() {
        QFETCH(QByteArray, field);
        QFETCH(QRect, expected);
        const QRect ink = inkBox(picture("^XA^PW600^LL300" + field + "^FS^XZ"));
        // A null rectangle has edges 0 and -1; stop here so that they are not compared as if they
        // were ink.
        QVERIFY(!ink.isNull());
        // A negative expectation switches that edge off, so a row cannot ask for an edge left of
        // or above the label.
        const auto near = [](int actual, int wanted) { return wanted < 0 || qAbs(actual - wanted) <= 2; };
        QVERIFY2(near(ink.left(), expected.left()) && near(ink.top(), expected.top()) &&
                     near(ink.right(), expected.right()) && near(ink.bottom(), expected.bottom()),
                 qPrintable(QStringLiteral("ink %1,%2 - %3,%4")
                                .arg(ink.left())
                                .arg(ink.top())
                                .arg(ink.right())
                                .arg(ink.bottom())));
    }

    void centredBlock() {
        const QRect ink =
            inkBox(picture("^XA^PW600^LL300^FO20,20^FB200,3,4,C^A0N,30,30^FDAAAA BBBB CCCC^FS^XZ"));
        // The block runs from 20 to 219, so its middle is at about 120. Lines centred one by one
        // share that middle, however the text wraps.
        QVERIFY(qAbs(ink.center().x() - 120) <= 2);
    }

    // Pairs of labels that must print alike, and pairs that must not.
    void sameText_data() {
        QTest::addColumn<QByteArray>("a");
        QTest::addColumn<QByteArray>("b");
        QTest::addColumn<bool>("same");
        // C3 A7 and C3 A3 are the UTF-8 bytes, E7 and E3 the Windows-1252 bytes, of the same two
        // accented letters. In these literals the character after an escape must not be a hex
        // digit, or it would become part of the escape.
        QTest::newRow("UTF-8 after CI28, Windows-1252 before")
            << QByteArray("^CI28^FDa\xC3\xA7\xC3\xA3o") << QByteArray("^FDa\xE7\xE3o") << true;
        QTest::newRow("hex escapes") << QByteArray("^CI28^FH^FDa_C3_A7_C3_A3o")
                                     << QByteArray("^CI28^FDa\xC3\xA7\xC3\xA3o") << true;
        QTest::newRow("own hex indicator")
            << QByteArray("^FH#^FDa#E7#E3o") << QByteArray("^FDa\xE7\xE3o") << true;
        QTest::newRow("comments draw nothing") << QByteArray("^FXnota^FDabc") << QByteArray("^FDabc") << true;
        // Keeps the rows above meaningful: a renderer that dropped or simplified accents on both
        // sides could pass them, but not this one.
        QTest::newRow("accents are drawn") << QByteArray("^FDa\xE7\xE3o") << QByteArray("^FDacao") << false;
        QTest::newRow("without FH the escape is text")
            << QByteArray("^FDa_E7") << QByteArray("^FH^FDa_E7") << false;
    }
    void sameText() {
        QFETCH(QByteArray, a);
        QFETCH(QByteArray, b);
        QFETCH(bool, same);
        const QImage first = picture("^XA^PW300^LL100^FO10,10^A0N,40,40" + a + "^FS^XZ");
        const QImage second = picture("^XA^PW300^LL100^FO10,10^A0N,40,40" + b + "^FS^XZ");
        // Two blank pictures would be equal, so the first must show ink before equality means
        // anything.
        QVERIFY(!inkBox(first).isNull());
        // Compares whole pictures dot for dot, with no tolerance, as both come from the same
        // renderer.
        QCOMPARE(first == second, same);
    }

    // Barcodes: the width the symbology and ^BY give, the height ^BY or the field gives.
    void barcodeSize_data() {
        // Sizes are modules times the ^BY width. In Code 128 a character takes 11 modules and the
        // stop 13: 10 x 11 + 13 = 123 modules, 246 dots at width 2. Packing digits in pairs leaves
        // 6 x 11 + 13 = 79 modules, 158 dots.
        QTest::addColumn<QByteArray>("field");
        QTest::addColumn<QSize>("bars");
        // Code 128 in subset B: start, 8 characters, check, stop = 123 modules.
        QTest::newRow("Code 128 subset B") << QByteArray("^BY2^BCN,100,N,N,N^FD12345678") << QSize(246, 100);
        // From subset C: start, 4 digit pairs, check, stop = 79 modules.
        QTest::newRow("Code 128 subset C")
            << QByteArray("^BY2^BCN,100,N,N,N^FD>;12345678") << QSize(158, 100);
        // The empty height in ^BC falls back to the third ^BY value, 60; the width is 123 x 3 =
        // 369.
        QTest::newRow("Code 128 height from BY")
            << QByteArray("^BY3,3,60^BCN,,N^FD12345678") << QSize(369, 60);
        // 95 modules x 2 = 190 dots, whatever the digits. The guard bars reach 10 dots further
        // down than the 100 asked for.
        QTest::newRow("EAN-13, guards below the bars")
            << QByteArray("^BY2^BEN,100,N^FD789012345678") << QSize(190, 110);
        // Interleaved 2 of 5, ratio 3: start 4 narrow, 4 pairs of 18 dots each way, stop.
        QTest::newRow("interleaved 2 of 5") << QByteArray("^BY2^B2N,100,N^FD12345678") << QSize(162, 100);
        // Code 39: 8 characters of 3 wide and 6 narrow, 7 narrow gaps.
        QTest::newRow("Code 39 ratio 3") << QByteArray("^BY2^B3N,N,100,N^FDABC123") << QSize(254, 100);
        // Wide bars are 5 dots here, so a character takes 3 x 5 + 6 x 2 = 27 dots; 8 x 27 plus 7
        // gaps of 2 gives 230.
        QTest::newRow("Code 39 ratio 2.5") << QByteArray("^BY2,2.5^B3N,N,100,N^FDABC123") << QSize(230, 100);
        // QR version 1 (21 modules), ten dots below the origin.
        QTest::newRow("QR") << QByteArray("^BQN,2,4^FDQA,hello world") << QSize(84, 94);
        // Eight characters fit a symbol of 14 x 14 modules, and 14 x 6 = 84.
        QTest::newRow("DataMatrix") << QByteArray("^BXN,6,200^FDhello dm") << QSize(84, 84);
    }
    void barcodeSize() {
        QFETCH(QByteArray, field);
        QFETCH(QSize, bars);
        const QImage image = picture("^XA^PW800^LL400^FO50,40" + field + "^FS^XZ");
        const QRect ink = inkBox(image);
        QCOMPARE(ink.topLeft(), field.contains("^BQ") ? QPoint(50, 50) : QPoint(50, 40));
        // Height is counted from the origin at y 40, not from the first ink, so the QR row
        // includes its offset: 10 + 84 = 94.
        QCOMPARE(QSize(ink.width(), ink.bottom() - 40 + 1), bars);
    }

    // The interpretation line below (or above) the bars, and none when asked for none.
    void interpretationLine_data() {
        QTest::addColumn<QByteArray>("field");
        QTest::addColumn<bool>("below");
        QTest::addColumn<bool>("above");
        QTest::newRow("below") << QByteArray("^BY2^BCN,100,Y,N,N^FD1234") << true << false;
        // The fourth ^BC value moves the line above the bars; the third switches it on.
        QTest::newRow("above") << QByteArray("^BY2^BCN,100,Y,Y,N^FD1234") << false << true;
        QTest::newRow("none") << QByteArray("^BY2^BCN,100,N,N,N^FD1234") << false << false;
    }
    void interpretationLine() {
        QFETCH(QByteArray, field);
        QFETCH(bool, below);
        QFETCH(bool, above);
        const QImage image = picture("^XA^PW400^LL300^FO50,100" + field + "^FS^XZ");
        const QRect ink = inkBox(image);
        QVERIFY(!ink.isNull());
        // Bars from y 100 end at 199, so ink past 205 must be text. With the line on top the bars
        // themselves move down, hence 25 dots more.
        QCOMPARE(ink.bottom() > 100 + 100 + 5 + (above ? 25 : 0), below);
        QVERIFY(qAbs(ink.top() - 100) <= 1);
        // Bars start at the origin unless the line sits above them.
        QCOMPARE(black(image, {50, 100}), !above);
    }

    // Without ^PW and ^LL: the caller's size, else 4 x 6 inches at the resolution.
    void labelSize_data() {
        // Without any size the label is 4 x 6 inches times the dpi, for instance 4 x 203 = 812 by
        // 6 x 203 = 1218.
        QTest::addColumn<QByteArray>("zpl");
        QTest::addColumn<int>("dpi");
        QTest::addColumn<QSize>("fallback");
        QTest::addColumn<QSize>("size");
        QTest::newRow("203 dpi") << QByteArray("^XA^XZ") << 203 << QSize() << QSize(812, 1218);
        QTest::newRow("300 dpi") << QByteArray("^XA^XZ") << 300 << QSize() << QSize(1200, 1800);
        QTest::newRow("600 dpi") << QByteArray("^XA^XZ") << 600 << QSize() << QSize(2400, 3600);
        QTest::newRow("other resolutions are 203")
            << QByteArray("^XA^XZ") << 150 << QSize() << QSize(812, 1218);
        QTest::newRow("caller's size") << QByteArray("^XA^XZ") << 300 << QSize(400, 200) << QSize(400, 200);
        // ^PW and ^LL win over the caller's size, and being in dots they do not scale with the 600
        // dpi.
        QTest::newRow("PW and LL first")
            << QByteArray("^XA^PW640^LL320^XZ") << 600 << QSize(400, 200) << QSize(640, 320);
        // Width stops at 4000 and height at 8000, for sizes from the label and, in the next row,
        // from the caller.
        QTest::newRow("huge sizes clamped")
            << QByteArray("^XA^PW99999^LL999999^XZ") << 203 << QSize() << QSize(4000, 8000);
        QTest::newRow("huge caller's size clamped")
            << QByteArray("^XA^XZ") << 203 << QSize(50000, 50000) << QSize(4000, 8000);
    }
    void labelSize() {
        QFETCH(QByteArray, zpl);
        QFETCH(int, dpi);
        QFETCH(QSize, fallback);
        QFETCH(QSize, size);
        const QList<ZplPicture> pictures = paintZplLabels(zpl, dpi, fallback);
        QCOMPARE(pictures.size(), 1);
        QCOMPARE(pictures.first().image.size(), size);
        // Whatever its size, a label without fields is still one picture, all white.
        QVERIFY(inkBox(pictures.first().image).isNull());
    }

    // The QR code's module follows the resolution when the field does not give it.
    void resolutionScalesDefaults_data() {
        // A version 1 code has 21 modules a side; the default module is 2, 3 or 6 dots at the
        // three resolutions.
        QTest::addColumn<int>("dpi");
        QTest::addColumn<int>("side");
        QTest::newRow("203") << 203 << 21 * 2;
        QTest::newRow("300") << 300 << 21 * 3;
        QTest::newRow("600") << 600 << 21 * 6;
    }
    void resolutionScalesDefaults() {
        QFETCH(int, dpi);
        QFETCH(int, side);
        const QRect ink = inkBox(picture("^XA^PW800^LL800^FO10,10^BQN,2^FDQA,hello world^FS^XZ", dpi));
        QCOMPARE(ink.size(), QSize(side, side));
    }

    void unknownCommands_data() {
        QTest::addColumn<QByteArray>("zpl");
        QTest::addColumn<QStringList>("unknown");
        QTest::newRow("none") << QByteArray("^XA^FO10,10^A0N,20,20^FDx^FS^FXcomment^XZ") << QStringList();
        // ^XY occurs twice but is listed once, at its first place.
        QTest::newRow("each once, in order")
            << QByteArray("^XA^FO10,10^XYabc^FS~AB^ZZ1^XY^FDx^FS^XZ") << QStringList{"^XY", "~AB", "^ZZ"};
        // The changes are listed, not obeyed: after ^CC+ the caret still introduces ^CT and ^XZ.
        QTest::newRow("prefix changes")
            << QByteArray("^XA^CC+^CT#~CD;^XZ") << QStringList{"^CC", "^CT", "~CD"};
        QTest::newRow("font by name")
            << QByteArray("^XA^FO1,1^A@N,20,20,E:ARIAL.TTF^FDx^FS^XZ") << QStringList{"^A@"};
        // Only the C form of ^GF is listed here; the A form is drawn by the graphic tests.
        QTest::newRow("compressed binary graphic")
            << QByteArray("^XA^FO1,1^GFC,2,2,1,xx^FS^XZ") << QStringList{"^GF"};
        // A command ahead of the first ^XA is reported with the label that follows it.
        QTest::newRow("met before the label") << QByteArray("~JA^XA^FO1,1^FDx^FS^XZ") << QStringList{"~JA"};
    }
    void unknownCommands() {
        QFETCH(QByteArray, zpl);
        QFETCH(QStringList, unknown);
        const QList<ZplPicture> pictures = paintZplLabels(zpl, 203);
        QCOMPARE(pictures.size(), 1);
        QCOMPARE(pictures.first().unknownCommands, unknown);
    }

    void labelsOfOneCall() {
        const QList<ZplPicture> two =
            paintZplLabels("^XA^PW50^LL50^FO0,0^GB10,10,10^FS^XZ\r\n^XA^FO20,20^GB10,10,10^FS^XZ", 203);
        // Checked before indexing. The line break between the labels adds nothing, and each label
        // gets an image of its own.
        QCOMPARE(two.size(), 2);
        QCOMPARE(inkBox(two[0].image), QRect(0, 0, 10, 10));
        QCOMPARE(inkBox(two[1].image), QRect(20, 20, 10, 10));
        // A label cut short is drawn as far as it goes.
        QCOMPARE(paintZplLabels("^XA^PW50^LL50^FO5,5^GB10,10,10^FS", 203).size(), 1);
        // Text without ^XA gives an empty list, not a blank picture.
        QVERIFY(paintZplLabels("no labels here", 203).isEmpty());
    }

    // What a label from outside may ask for is bounded: sizes clamped, counts capped.
    void hostile_data() {
        QTest::addColumn<QByteArray>("zpl");
        QTest::addColumn<int>("labels");
        QTest::addColumn<QRect>("ink"); // within the label
        // At most 64 pictures come back from one call, however many labels it holds.
        QTest::newRow("many labels") << QByteArray("^XA^PW10^LL10^XZ").repeated(1000) << 64 << QRect();
        // Large labels stop sooner: 8 pictures of 4000 x 8000 already make 256 million dots.
        QTest::newRow("many large labels") << QByteArray("^XA^PW4000^LL8000^XZ").repeated(20) << 8 << QRect();
        QTest::newRow("huge box") << QByteArray("^XA^PW100^LL100^FO0,0^GB999999,999999,999999^FS^XZ") << 1
                                  << QRect(0, 0, 100, 100);
        QTest::newRow("huge font") << QByteArray("^XA^PW100^LL100^FO0,0^A0N,999999,999999^FDW^FS^XZ") << 1
                                   << QRect(0, 0, 100, 100);
        // The data hold a single row of two bytes, so ink may cover 16 x 1 dots, whatever the
        // claimed total says.
        QTest::newRow("graphic claims more than it holds")
            << QByteArray("^XA^PW100^LL100^FO0,0^GFA,999999999,999999999,2,FFFF^FS^XZ") << 1
            << QRect(0, 0, 16, 1);
        // z repeats 400 times and the letters add up, so each group means 4000 digits F. 2000
        // groups, 22,000 characters in all, stand for 8 million digits, the 4,000,000 bytes
        // claimed.
        QTest::newRow("graphic repeat counts without end")
            << QByteArray("^XA^PW100^LL100^FO0,0^GFA,4000000,4000000,500," +
                          QByteArray("zzzzzzzzzzF").repeated(2000) + "^FS^XZ")
            << 1 << QRect(0, 0, 100, 100);
        // 50 MiB of set bits shrink to a short stream, while the header allows 100 bytes at 10 a
        // row: 80 x 10 dots.
        QTest::newRow("compressed graphic bomb")
            << QByteArray("^XA^PW100^LL100^FO0,0^GFA,100,100,10,:Z64:" +
                          qCompress(QByteArray(50 * 1024 * 1024, '\xff')).mid(4).toBase64() + ":0000^FS^XZ")
            << 1 << QRect(0, 0, 80, 10);
        QTest::newRow("many fields") << "^XA^PW100^LL100" +
                                            QByteArray("^FO0,0^GB100,100,100^FS").repeated(100000) + "^XZ"
                                     << 1 << QRect(0, 0, 100, 100);
        QTest::newRow("long text") << "^XA^PW100^LL100^FO0,0^A0N,20,20^FD" + QByteArray(1000000, 'W') +
                                          "^FS^XZ"
                                   << 1 << QRect(0, 0, 100, 18);
        // A million digits exceed what a QR code can hold. With no ink box given, only the number
        // of labels is checked.
        QTest::newRow("long barcode data")
            << "^XA^PW100^LL100^FO0,0^BQN,2,2^FDQA," + QByteArray(1000000, '1') + "^FS^XZ" << 1 << QRect();
    }
    void hostile() {
        QFETCH(QByteArray, zpl);
        QFETCH(int, labels);
        QFETCH(QRect, ink);
        const QList<ZplPicture> pictures = paintZplLabels(zpl, 203);
        QCOMPARE(pictures.size(), labels);
        if (ink.isNull())
            return;
        const QRect drawn = inkBox(pictures.first().image);
        QVERIFY(!drawn.isNull());
        // The box is an upper bound: less ink passes, ink outside it fails. Only the first picture
        // is looked at.
        QVERIFY2(ink.contains(drawn), qPrintable(QStringLiteral("%1,%2 %3x%4")
                                                     .arg(drawn.x())
                                                     .arg(drawn.y())
                                                     .arg(drawn.width())
                                                     .arg(drawn.height())));
    }
};

QTEST_MAIN(TestZplRender)
#include "tst_labels_zplrender.moc"
