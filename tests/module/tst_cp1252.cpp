/*
 * Checks the Windows-1252 codec in both directions, byte to character and back, and the test for
 * printable characters. The rules it pins down are one byte per character, a distinct character
 * for each of the 256 bytes, and a single question mark for whatever the page cannot hold. No
 * state is shared between the tests, so their order does not matter.
 */
#include "module/Cp1252.h"

#include <QtTest>

// The one Windows-1252 codec of the line equipment, the line simulator and the label work files.
class TestCp1252 : public QObject {
    Q_OBJECT
private slots:
    void byteMapping_data();
    void byteMapping();
    void everyByteSurvivesARoundTrip();
    void charactersOutsideThePage_data();
    void charactersOutsideThePage();
    void printable_data();
    void printable();
    void cp1252RoundTrip();
};

// Outside 0x80 to 0x9F the code point equals the byte. Inside that range most bytes stand for
// characters elsewhere in Unicode, such as 0x80 for U+20AC, and the undefined ones keep their own
// number, so 0x81 becomes U+0081 and nothing is lost on the way back.
void TestCp1252::byteMapping_data() {
    QTest::addColumn<int>("byte");
    QTest::addColumn<int>("codePoint");
    QTest::newRow("NUL") << 0x00 << 0x0000;
    QTest::newRow("A") << 0x41 << 0x0041;
    QTest::newRow("DEL") << 0x7F << 0x007F;
    QTest::newRow("euro") << 0x80 << 0x20AC;
    QTest::newRow("undefined 81") << 0x81 << 0x0081;
    QTest::newRow("low quote") << 0x82 << 0x201A;
    QTest::newRow("S caron") << 0x8A << 0x0160;
    QTest::newRow("undefined 8D") << 0x8D << 0x008D;
    QTest::newRow("Z caron") << 0x8E << 0x017D;
    QTest::newRow("undefined 8F") << 0x8F << 0x008F;
    QTest::newRow("undefined 90") << 0x90 << 0x0090;
    QTest::newRow("left quote") << 0x91 << 0x2018;
    QTest::newRow("trade mark") << 0x99 << 0x2122;
    QTest::newRow("undefined 9D") << 0x9D << 0x009D;
    QTest::newRow("Y diaeresis") << 0x9F << 0x0178;
    QTest::newRow("no-break space") << 0xA0 << 0x00A0;
    QTest::newRow("c cedilla") << 0xE7 << 0x00E7;
    QTest::newRow("e acute") << 0xE9 << 0x00E9;
    QTest::newRow("y diaeresis") << 0xFF << 0x00FF;
}

void TestCp1252::byteMapping() {
    QFETCH(int, byte);
    QFETCH(int, codePoint);
    // Built from a count and a character, so that the NUL row also gives one byte; a C string
    // would end before it.
    const QByteArray bytes(1, char(byte));
    const QString text = decodeCp1252(bytes);
    QCOMPARE(text.size(), 1);
    QCOMPARE(int(text.at(0).unicode()), codePoint);
    QCOMPARE(encodeCp1252(QString(QChar(char16_t(codePoint)))), bytes);
}

void TestCp1252::everyByteSurvivesARoundTrip() {
    QByteArray all;
    // The counter is an int because a char could never reach 256 and the loop would not end.
    for (int b = 0; b < 256; ++b)
        all.append(char(b));
    const QString text = decodeCp1252(all);
    QCOMPARE(text.size(), 256);
    QCOMPARE(encodeCp1252(text), all);
    // Every byte has a character of its own.
    QCOMPARE(QSet<QChar>(text.begin(), text.end()).size(), 256);
}

void TestCp1252::charactersOutsideThePage_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("replacement character") << QString(QChar(0xFFFD)) << QByteArray("?");
    QTest::newRow("greek") << QStringLiteral("Peso \u03a9") << QByteArray("Peso ?");
    // The emoji takes two QChars, a surrogate pair, but must give one question mark: four code
    // units in, three bytes out.
    QTest::newRow("outside the basic plane is one character")
        << QString::fromUcs4(U"a\U0001F600b") << QByteArray("a?b");
    QTest::newRow("a lone surrogate") << QString(QChar(0xD800)) << QByteArray("?");
    // A hex escape swallows every hex digit that follows it, so check the next character when
    // editing these bytes; here it is a backslash, an o, a space or the end.
    QTest::newRow("mixed") << QStringLiteral("Produção € 1ª") << QByteArray("Produ\xe7\xe3o \x80 1\xaa");
}

void TestCp1252::charactersOutsideThePage() {
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QCOMPARE(encodeCp1252(text), bytes);
}

void TestCp1252::printable_data() {
    QTest::addColumn<int>("codePoint");
    QTest::addColumn<bool>("printable");
    QTest::newRow("NUL") << 0x00 << false;
    QTest::newRow("TAB") << 0x09 << false;
    QTest::newRow("space") << 0x20 << true;
    QTest::newRow("tilde") << 0x7E << true;
    QTest::newRow("DEL") << 0x7F << false;
    QTest::newRow("euro") << 0x20AC << true;
    // The codec carries the undefined bytes through, but their characters do not count as
    // printable.
    QTest::newRow("undefined 81") << 0x81 << false;
    QTest::newRow("undefined 9D") << 0x9D << false;
    QTest::newRow("no-break space") << 0xA0 << true;
    QTest::newRow("e acute") << 0xE9 << true;
    QTest::newRow("replacement character") << 0xFFFD << false;
    QTest::newRow("omega") << 0x03A9 << false;
}

void TestCp1252::printable() {
    QFETCH(int, codePoint);
    QFETCH(bool, printable);
    QCOMPARE(isCp1252Printable(QChar(char16_t(codePoint))), printable);
}

// A reply of a Torfresma line as it goes out and comes back: one byte per character, the euro sign
// at its own byte.
void TestCp1252::cp1252RoundTrip() {
    // Mixes characters from the 0x80 to 0x9F range, the euro sign and the dash, with accented
    // letters whose byte equals their code point. All of them are in the page, so the byte count
    // must equal the character count.
    const QString texto = QStringLiteral("400: Transação € – ção");
    const QByteArray bytes = encodeCp1252(texto);
    QCOMPARE(bytes.size(), texto.size());
    QCOMPARE(bytes.at(bytes.indexOf(char(0x80))), char(0x80));
    QCOMPARE(decodeCp1252(bytes), texto);
}

QTEST_GUILESS_MAIN(TestCp1252)
#include "tst_cp1252.moc"
