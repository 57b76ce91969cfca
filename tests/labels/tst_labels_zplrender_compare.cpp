// Our label renderer against an independent one (zpl-renderer-js): hand-written labels of one
// element each, one or more per command family, at each printer resolution. Both pictures' barcodes
// must read back to the same data, and each element's ink must land within a few dots of the
// other's. The demo plant's own labels are compared in tst_labels_zpl_image.
//
// Left out of the comparison (not out of tst_labels_zplrender), where zpl-renderer-js differs from
// the printer: the interpretation line above the bars (it draws it above the field origin), turned
// barcodes with an interpretation line (it keeps the bars at the origin and the line outside the
// field), and bitmap fonts E and H (it spaces them closer than their matrices).
#include "tests/labels/ZplCompare.h"

#include <QtTest>

class TestZplRenderCompare : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        const QString missing = zplcompare::missingTools();
        if (!missing.isEmpty())
            QFAIL(qPrintable(missing));
    }

    void sameAsIndependentRenderer_data() {
        QTest::addColumn<QByteArray>("field");
        QTest::addColumn<int>("dpi");
        QTest::addColumn<QStringList>("symbols"); // what zbarimg reads in both pictures
        QTest::addColumn<bool>("reversed");       // compare the white dots of the field, inside its box

        // A 32 x 16 frame with a diagonal, as plain hex, compressed hex and Z64.
        const QByteArray frameHex = "FFFFFFFFA000000188000001820000018080000180200001800800018002000180008001"
                                    "800020018000080180000201800000818000002180000009FFFFFFFF";
        QByteArray zlib = qCompress(QByteArray::fromHex(frameHex));
        zlib.remove(0, 4);
        struct Case {
            const char *name;
            QByteArray field;
            QStringList symbols;
            bool reversed;
        };
        const QList<Case> cases = {
            {"text font 0", "^FO50,40^A0N,40,40^FDPICANHA 1001^FS", {}, false},
            {"text font 0 narrow, baseline origin", "^FT50,80^A0N,40,20^FDHello^FS", {}, false},
            {"text font 0 turned right", "^FO50,40^A0R,40,40^FDHello^FS", {}, false},
            {"text font 0 upside down", "^FO50,40^A0I,40,40^FDHello^FS", {}, false},
            {"text font 0 turned left, baseline", "^FT50,200^A0B,40,40^FDHello^FS", {}, false},
            {"bitmap font A", "^FO50,40^AAN^FDHello 12^FS", {}, false},
            {"bitmap font D", "^FO50,40^ADN^FDHello 12^FS", {}, false},
            {"bitmap font D magnified", "^FO50,40^ADN,36,20^FDHello 12^FS", {}, false},
            {"bitmap font G", "^FO50,40^AGN^FDHello 12^FS", {}, false},
            // Words of about 120 dots: two to a line of 300, whatever the face.
            {"field block centred",
             "^FO50,40^FB300,3,5,C^A0N,30,30^FDAAAAAAA BBBBBBB CCCCCCC DDDDDDD EEEEEEE^FS",
             {},
             false},
            {"field block justified",
             "^FO50,40^FB300,3,0,J^A0N,30,30^FDAAAAAAA BBBBBBB CCCCCCC DDDDDDD EEEEEEE^FS",
             {},
             false},
            {"field block right", "^FO50,40^FB300,3,5,R^A0N,30,30^FDAAAAAAA BBBBBBB CCCCCCC^FS", {}, false},
            {"box", "^FO50,40^GB200,100,3^FS", {}, false},
            {"rounded box", "^FO50,40^GB200,100,3,B,4^FS", {}, false},
            {"line", "^FO50,40^GB200,0,5^FS", {}, false},
            {"graphic hex", "^FO20,10^GFA,64,64,4," + frameHex + "^FS", {}, false},
            {"graphic compressed", "^FO20,10^GFA,64,64,4,FFFFFFFF:,:::::::,::!^FS", {}, false},
            {"graphic Z64", "^FO20,10^GFA,64,64,4,:Z64:" + zlib.toBase64() + ":0000^FS", {}, false},
            {"reversed text on a box", "^FO40,40^GB300,100,100^FS^FO50,50^FR^A0N,40,40^FDHello^FS", {}, true},
            {"Code 128", "^FO50,40^BY2^BCN,100,Y,N,N^FD12345678^FS", {"CODE-128:12345678"}, false},
            {"Code 128 subset C", "^FO50,40^BY3^BCN,100,Y,N,N^FD>;12345678^FS", {"CODE-128:12345678"}, false},
            {"Code 128 baseline origin",
             "^FT50,200^BY2^BCN,100,Y,N,N^FD12345678^FS",
             {"CODE-128:12345678"},
             false},
            {"Code 128 turned, no line", "^FO50,40^BY2^BCR,100,N,N,N^FD1234^FS", {"CODE-128:1234"}, false},
            {"EAN-13", "^FO50,40^BY2^BEN,100,Y,N^FD789012345678^FS", {"EAN-13:7890123456784"}, false},
            {"interleaved 2 of 5", "^FO50,40^BY2^B2N,100,Y,N,N^FD12345678^FS", {"I2/5:12345678"}, false},
            {"Code 39", "^FO50,40^BY2^B3N,N,100,Y,N^FDABC123^FS", {"CODE-39:ABC123"}, false},
            {"Code 39 ratio 2.5", "^FO50,40^BY2,2.5^B3N,N,100,N,N^FDABC123^FS", {"CODE-39:ABC123"}, false},
            {"QR automatic", "^FO50,40^BQN,2,4^FDQA,hello world^FS", {"QR-Code:hello world"}, false},
            {"QR manual", "^FO50,40^BQN,2,6^FDMM,A12345^FS", {"QR-Code:12345"}, false},
            // zbarimg reads no DataMatrix: the ink alone is compared.
            {"DataMatrix", "^FO50,40^BXN,6,200^FDhello dm^FS", {}, false},
        };
        for (const int dpi : {203, 300, 600})
            for (const Case &c : cases)
                QTest::addRow("%s, %d dpi", c.name, dpi) << c.field << dpi << c.symbols << c.reversed;
    }
    void sameAsIndependentRenderer() {
        QFETCH(QByteArray, field);
        QFETCH(int, dpi);
        QFETCH(QStringList, symbols);
        QFETCH(bool, reversed);
        const QByteArray zpl = "^XA^PW800^LL500" + field + "^XZ";
        const QList<ZplPicture> pictures = paintZplLabels(zpl, dpi);
        QCOMPARE(pictures.size(), 1);
        QCOMPARE(pictures.first().unknownCommands, QStringList());
        const QImage ours = pictures.first().image;
        QString error;
        const QImage theirs = zplcompare::theirs(zpl, dpi, ours.size(), &error);
        QVERIFY2(!theirs.isNull(), qPrintable(error));
        // Its size in millimetres may round up by a dot.
        QVERIFY(qAbs(theirs.width() - ours.width()) <= 1 && qAbs(theirs.height() - ours.height()) <= 1);

        QCOMPARE(zplcompare::barcodes(ours), symbols);
        QCOMPARE(zplcompare::barcodes(theirs), symbols);

        QRect oursBox = inkBox(ours), theirsBox = inkBox(theirs);
        if (reversed) {
            // The white dots inside the black box: the reversed field's own ink.
            QImage a = ours.convertToFormat(QImage::Format_Grayscale8),
                   b = theirs.convertToFormat(QImage::Format_Grayscale8);
            a.invertPixels();
            b.invertPixels();
            oursBox = inkBox(a, oursBox.adjusted(1, 1, -1, -1));
            theirsBox = inkBox(b, theirsBox.adjusted(1, 1, -1, -1));
        }
        QVERIFY2(zplcompare::closeBoxes(oursBox, theirsBox),
                 qPrintable(QStringLiteral("ours %1, theirs %2")
                                .arg(zplcompare::boxText(oursBox), zplcompare::boxText(theirsBox))));
    }
};

QTEST_MAIN(TestZplRenderCompare)
#include "tst_labels_zplrender_compare.moc"
