/*
 * Checks how TBalanca turns scale text into a weight, a stability flag and a processed flag, how
 * it cuts a TCP stream into frames, and how the number helpers treat doubtful text. Each slot
 * ending in _data builds a table, and Qt Test runs the slot of the same name once per row. A
 * TBalanca lives for one row or one plain test, so previous weight, repeats and buffered
 * characters carry over only between the texts given there. The default locale belongs to the
 * whole process, so the test that changes it puts it back.
 */
#include "devices/NumberText.h"
#include "devices/U_RotinaBalanca.h"

#include <QtTest>

#include <cmath>

namespace {

// The layout of the worked examples: weight at 5, six characters, three decimals, stability
// character E at 1, stability by character, no fixed frame length.
struct Layout {
    // Positions count from 1: in "E   012345" character 1 is the E and characters 5 to 10 are
    // 012345, which three implied decimals turn into 12.345.
    qint16 posicaoPeso = 5;
    qint16 tamanhoPeso = 6;
    qint16 casas = 3;
    qint16 posicaoEstab = 1;
    QString caracterEstavel = QStringLiteral("E");
    // 1 takes stability from the character, 0 from repeated weights; the last row of decodes_data
    // shows that 2 selects neither, so nothing becomes stable.
    qint16 usaEstabilizacao = 1;
    // Counts the repeats after the first reading: with 2, the third equal text is the first stable
    // one.
    qint16 verificacoes = 0;
    bool prt1 = false;
    qint16 tamanhoBuffer = 0;

    // Must run before the first text is processed. It writes every field, zeros included, so a row
    // does not lean on the defaults of a new TBalanca for these settings.
    void aplicar(TBalanca &b) const {
        b.setPosicaoInicioPeso(posicaoPeso);
        b.setTamanhoPeso(tamanhoPeso);
        b.setCasasDecimaisPeso(casas);
        b.setPosicaoCaracterEstabilizacao(posicaoEstab);
        b.setCaracterPesoEstavel(caracterEstavel);
        b.setUtilizaEstabilizacaoBalanca(usaEstabilizacao);
        b.setQuantidadeVerificacoesPeso(verificacoes);
        b.setUtilizaProtocoloPrt1(prt1);
        b.setTamanhoBuffer(tamanhoBuffer);
    }
};

Layout exemplo() {
    return {};
}

Layout porRepeticao(qint16 verificacoes) {
    Layout l;
    l.usaEstabilizacao = 0;
    l.verificacoes = verificacoes;
    return l;
}

// Puts character code 2 in front, the start code that most stream rows configure. The frames that
// come back do not contain it.
QString stx(const QString &resto) {
    return QChar(2) + resto;
}

} // namespace

// Lets QTest::addColumn and QFETCH carry a Layout through the meta-type system; the macro has to
// stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Layout)

class TestScaleDecoding : public QObject {
    Q_OBJECT
private slots:
    void decodes_data();
    void decodes();
    void stabilityByRepetitionStepByStep();
    void framesTcpStream_data();
    void framesTcpStream();
    void bufferWithoutStartKeepsOnlyTheLast200();
    void digitsOnly_data();
    void digitsOnly();
    void textToNumber_data();
    void textToNumber();
    void finiteNumberFromOutside_data();
    void finiteNumberFromOutside();
};

void TestScaleDecoding::decodes_data() {
    QTest::addColumn<Layout>("layout");
    QTest::addColumn<QStringList>("textos");
    QTest::addColumn<double>("peso");
    QTest::addColumn<bool>("estavel");
    QTest::addColumn<bool>("processada");

    const QString e12345 = QStringLiteral("E   012345");
    QTest::newRow("stable") << exemplo() << QStringList{e12345} << 12.345 << true << true;
    QTest::newRow("oscillating") << exemplo() << QStringList{QStringLiteral("M   012345")} << 12.345 << false
                                 << true;
    // The field is "0123.5". Without its point it reads 01235, and the configured three decimals
    // give 1.235: the place of the point in the text has no effect.
    QTest::newRow("point dropped, decimals implied")
        << exemplo() << QStringList{QStringLiteral("E   0123.5 ")} << 1.235 << true << true;
    QTest::newRow("one comma and one point dropped")
        << exemplo() << QStringList{QStringLiteral("E   01,2.5")} << 0.125 << true << true;
    QTest::newRow("blanks around the digits")
        << exemplo() << QStringList{QStringLiteral("E    12345")} << 12.345 << true << true;
    // CR and LF go before positions are counted; otherwise the field would start two characters
    // early and end before the 45.
    QTest::newRow("line ends do not count as positions")
        << exemplo() << QStringList{QStringLiteral("E\r\n   012345")} << 12.345 << true << true;
    QTest::newRow("text ending inside the field")
        << exemplo() << QStringList{QStringLiteral("E   0123")} << 0.123 << true << true;
    // The field "+01234" is refused, so 12.345 stays from the first text, yet the E of the second
    // text still turns stability on. Weight and stability are judged separately.
    QTest::newRow("sign keeps the previous weight")
        << exemplo() << QStringList{QStringLiteral("M   012345"), QStringLiteral("E   +01234")} << 12.345
        << true << true;
    QTest::newRow("blank between digits keeps the previous weight")
        << exemplo() << QStringList{e12345, QStringLiteral("M   01 345")} << 12.345 << false << true;
    QTest::newRow("letter keeps the previous weight")
        << exemplo() << QStringList{e12345, QStringLiteral("E   01A345")} << 12.345 << true << true;
    QTest::newRow("two commas keep the previous weight")
        << exemplo() << QStringList{e12345, QStringLiteral("E   0,1,23")} << 12.345 << true << true;

    // Given by position, so the values follow the order in which Layout declares its fields;
    // inserting a field there shifts them.
    Layout nunca{0, 0, 0, 0, QString(), 0, 0, false, 0};
    QTest::newRow("never configured") << nunca << QStringList{e12345} << 0.0 << false << true;

    Layout semCasas = exemplo();
    semCasas.casas = 0;
    QTest::newRow("no decimals") << semCasas << QStringList{e12345} << 12345.0 << true << true;
    // Unlike a bad character in the field, this leaves the text unprocessed: no earlier weight
    // exists, so 0.0 remains, and the E does not make it stable.
    Layout foraDaFaixa = exemplo();
    foraDaFaixa.casas = 5000;
    QTest::newRow("decimals beyond any number keep the previous weight")
        << foraDaFaixa << QStringList{e12345} << 0.0 << false << false;

    Layout largo = exemplo();
    largo.tamanhoPeso = 10;
    const QString quatorze = QStringLiteral("E   0123456789");
    QTest::newRow("no frame length: the whole text counts")
        << largo << QStringList{quatorze} << 123456.789 << true << true;
    // Twelve characters leave "E   01234567". The field of ten then holds only 01234567, which
    // gives 1234.567 instead of 123456.789.
    largo.tamanhoBuffer = 12;
    QTest::newRow("frame length 12 cuts a longer text")
        << largo << QStringList{quatorze} << 1234.567 << true << true;
    // The first text has exactly 12 characters and is accepted. The second has 8 and is refused
    // whole: its M does not clear the stable flag, and only the processed flag changes.
    Layout doze = exemplo();
    doze.tamanhoBuffer = 12;
    QTest::newRow("frame length 12 refuses a shorter text and restores")
        << doze << QStringList{QStringLiteral("E   012345XY"), QStringLiteral("M   0123")} << 12.345 << true
        << false;

    QTest::newRow("repetition: twice is not enough")
        << porRepeticao(2) << QStringList{QStringLiteral("M   012340"), QStringLiteral("M   012340")} << 12.34
        << false << true;
    QTest::newRow("repetition: three equal texts")
        << porRepeticao(2) << QStringList(3, QStringLiteral("M   012340")) << 12.34 << true << true;
    // The inner parentheses append the fourth text to the list; without them it would be streamed
    // as the next column of the row.
    QTest::newRow("repetition: a new weight starts again")
        << porRepeticao(2) << (QStringList(3, QStringLiteral("M   012340")) << QStringLiteral("M   012345"))
        << 12.345 << false << true;
    // The E in these texts is ignored, because with setting 0 the stability character plays no
    // part.
    QTest::newRow("repetition with no count is never stable")
        << porRepeticao(0) << QStringList(5, QStringLiteral("E   012340")) << 12.34 << false << true;
    // Same zero count as the row before, where five equal texts were not enough; with PRT1 a
    // single text is, even one marked M.
    Layout prt1 = porRepeticao(0);
    prt1.prt1 = true;
    QTest::newRow("PRT1 makes every weight stable")
        << prt1 << QStringList{QStringLiteral("M   012340")} << 12.34 << true << true;
    Layout outro = exemplo();
    outro.usaEstabilizacao = 2;
    QTest::newRow("stability setting other than 0 or 1")
        << outro << QStringList{e12345} << 12.345 << false << true;
}

void TestScaleDecoding::decodes() {
    QFETCH(Layout, layout);
    QFETCH(QStringList, textos);
    QFETCH(double, peso);
    QFETCH(bool, estavel);
    QFETCH(bool, processada);

    TBalanca balanca;
    layout.aplicar(balanca);
    for (const QString &t : textos)
        balanca.processarString(t);
    // Only the state after the last text is compared. The cast gives both sides the type double,
    // as QCOMPARE needs equal types.
    QCOMPARE(double(balanca.Peso()), peso);
    QCOMPARE(balanca.PesoEstavel(), estavel);
    QCOMPARE(balanca.StringProcessada(), processada);
}

void TestScaleDecoding::stabilityByRepetitionStepByStep() {
    TBalanca balanca;
    porRepeticao(2).aplicar(balanca);
    // The flag after each text, which the table above cannot show: it turns on at the third equal
    // weight and off at once when 12.340 becomes 12.345.
    const QList<QPair<QString, bool>> passos{
        {QStringLiteral("M   012340"), false},
        {QStringLiteral("M   012340"), false},
        {QStringLiteral("M   012340"), true},
        {QStringLiteral("M   012345"), false},
    };
    for (const auto &[texto, estavel] : passos) {
        balanca.processarString(texto);
        QCOMPARE(balanca.PesoEstavel(), estavel);
    }
}

void TestScaleDecoding::framesTcpStream_data() {
    QTest::addColumn<qint16>("tamanho");
    QTest::addColumn<qint32>("inicio");
    QTest::addColumn<QStringList>("pedacos");
    QTest::addColumn<QStringList>("quadros");

    const QString a25(25, QLatin1Char('a'));
    const QString b25(25, QLatin1Char('b'));
    // With no configured length a frame is the 25 characters after the start code. Ten arrive
    // first, so that call returns an empty string; the other 15 complete it.
    QTest::newRow("accumulates until 25 characters")
        << qint16(0) << 2 << QStringList{stx(a25.left(10)), a25.mid(10)} << QStringList{QString(), a25};
    QTest::newRow("rubbish, start, 25 characters")
        << qint16(0) << 2 << QStringList{QStringLiteral("lixo") + stx(a25)} << QStringList{a25};
    // 29 characters are buffered here, more than a frame needs, but only the two after the start
    // code count.
    QTest::newRow("start with too little after it waits for the rest")
        << qint16(0) << 2
        << QStringList{QString(26, QLatin1Char('z')) + stx(QStringLiteral("aa")), a25.mid(2)}
        << QStringList{QString(), a25};
    // The second call brings no new text and still returns a frame, so a caller has to keep
    // calling until the result is empty.
    QTest::newRow("two frames in one chunk come one per call")
        << qint16(0) << 2 << QStringList{stx(a25) + stx(b25), QString()} << QStringList{a25, b25};
    // The ten characters include the closing CR but not the start code; the trailing E stays
    // behind for a later frame.
    QTest::newRow("configured length 10")
        << qint16(10) << 2 << QStringList{stx(QStringLiteral("E 020.512\r")) + QStringLiteral("E")}
        << QStringList{QStringLiteral("E 020.512\r")};
    QTest::newRow("start code compared on its low 16 bits")
        << qint16(0) << (0x10000 | 2) << QStringList{stx(a25)} << QStringList{a25};
    // Code 0 does not mean "no start code": the second chunk begins with a real NUL character and
    // is cut after it.
    QTest::newRow("start code 0 is never found in text without it")
        << qint16(0) << 0 << QStringList{stx(a25), QChar(0) + b25} << QStringList{QString(), b25};
    // The first chunk holds 251 characters. Keeping just the last 200 would lose the start code,
    // so the limit has to give way to a longer configured frame.
    const QString y250(250, QLatin1Char('y'));
    QTest::newRow("frames longer than the usual buffer still come whole")
        << qint16(250) << 2 << QStringList{QString(10, QLatin1Char('r')) + stx(y250.left(240)), y250.mid(240)}
        << QStringList{QString(), y250};
}

void TestScaleDecoding::framesTcpStream() {
    QFETCH(qint16, tamanho);
    QFETCH(qint32, inicio);
    QFETCH(QStringList, pedacos);
    QFETCH(QStringList, quadros);

    TBalanca balanca;
    balanca.setTamanhoBuffer(tamanho);
    balanca.setCaracterInicioString(inicio);
    QStringList vistos;
    // One entry per call, empty ones included, so the list also proves in which call a frame came
    // out.
    for (const QString &p : pedacos)
        vistos << balanca.geraStringLeitura(p);
    QCOMPARE(vistos, quadros);
}

void TestScaleDecoding::bufferWithoutStartKeepsOnlyTheLast200() {
    // 250 characters without the start code: only the last 200 stay. Making 'x' the start
    // code then cuts 26-character pieces (start plus 25) out of what stayed: 7 of them from 200,
    // where 250 would have given 9.
    TBalanca balanca;
    balanca.setCaracterInicioString(2);
    QVERIFY(balanca.geraStringLeitura(QString(250, QLatin1Char('x'))).isEmpty());
    // Changing the start code must not clear the buffer, since the count below relies on what
    // stayed.
    balanca.setCaracterInicioString('x');
    int quadros = 0;
    // Seven pieces use 182 of the 200 characters; the 18 left are too few for another, and the
    // empty result ends the loop.
    while (!balanca.geraStringLeitura(QString()).isEmpty())
        ++quadros;
    QCOMPARE(quadros, 7);
}

void TestScaleDecoding::digitsOnly_data() {
    QTest::addColumn<QString>("texto");
    QTest::addColumn<QString>("digitos");
    QTest::newRow("weight with sign and unit") << QStringLiteral("-0012.50 kg") << QStringLiteral("001250");
    QTest::newRow("nothing but letters") << QStringLiteral("abc") << QString();
    // Arabic-Indic digits count as digits for QChar::isDigit, so a filter built on that would keep
    // them; only 0 to 9 may pass.
    QTest::newRow("non-ASCII digits are not digits") << QStringLiteral("١٢3") << QStringLiteral("3");
}

void TestScaleDecoding::digitsOnly() {
    QFETCH(QString, texto);
    QFETCH(QString, digitos);
    QCOMPARE(SomenteDigitos(texto), digitos);
}

void TestScaleDecoding::textToNumber_data() {
    QTest::addColumn<QString>("localidade");
    QTest::addColumn<QString>("texto");
    QTest::addColumn<double>("numero");
    const QString br = QStringLiteral("pt_BR");
    const QString us = QStringLiteral("en_US");
    QTest::newRow("comma format, thousands point") << br << QStringLiteral("1.234,5") << 1234.5;
    QTest::newRow("comma format, not a number") << br << QStringLiteral("abc") << -1.0;
    QTest::newRow("comma format, blanks around") << br << QStringLiteral(" 12,5 ") << 12.5;
    QTest::newRow("point format") << us << QStringLiteral("1234.5") << 1234.5;
    // The comma is refused here, while the Brazilian format accepts its own thousands point in
    // 1.234,5.
    QTest::newRow("point format, foreign thousands separator") << us << QStringLiteral("1,234.5") << -1.0;
    QTest::newRow("point format, empty") << us << QString() << -1.0;
    QTest::newRow("not a finite number") << us << QStringLiteral("inf") << -1.0;
}

void TestScaleDecoding::textToNumber() {
    QFETCH(QString, localidade);
    QFETCH(QString, texto);
    QFETCH(double, numero);
    // A default-constructed QLocale is a copy of the current default, kept for restoring.
    const QLocale antes;
    QLocale::setDefault(QLocale(localidade));
    const double lido = TextoParaNumero(texto, -1);
    // Comes before the comparison, because a failing QCOMPARE returns from the function and would
    // leave the row's locale to later tests.
    QLocale::setDefault(antes);
    QCOMPARE(lido, numero);
}

void TestScaleDecoding::finiteNumberFromOutside_data() {
    QTest::addColumn<QString>("texto");
    QTest::addColumn<QVariant>("numero"); // invalid: not a number
    const QVariant nenhum;
    QTest::newRow("grams") << QStringLiteral("20520") << QVariant(20520.0);
    QTest::newRow("kg with a point, blanks around") << QStringLiteral(" 20.52 ") << QVariant(20.52);
    QTest::newRow("negative") << QStringLiteral("-1.5") << QVariant(-1.5);
    QTest::newRow("exponent") << QStringLiteral("1e308") << QVariant(1e308);
    QTest::newRow("comma") << QStringLiteral("20,52") << nenhum;
    QTest::newRow("empty") << QString() << nenhum;
    QTest::newRow("letters") << QStringLiteral("2O5Z0") << nenhum;
    // Covers spellings that number parsers may accept as NaN or infinity, and 1e999, which is well
    // formed but exceeds the range of a double.
    for (const char *t : {"nan", "NaN", "NAN", "-nan", "+nan", "inf", "INF", "+inf", "-Inf", "infinity",
                          "-INFINITY", " nan ", "1e999", "-1e999"})
        QTest::addRow("not finite: %s", t) << QString::fromLatin1(t) << nenhum;
}

void TestScaleDecoding::finiteNumberFromOutside() {
    QFETCH(QString, texto);
    QFETCH(QVariant, numero);
    const std::optional<double> lido = finiteNumber(texto);
    // An invalid QVariant stands for "no value", so presence is compared first and the number only
    // when there is one.
    QCOMPARE(lido.has_value(), numero.isValid());
    if (lido)
        QCOMPARE(*lido, numero.toDouble());
}

QTEST_GUILESS_MAIN(TestScaleDecoding)
#include "tst_devices_scale_decoding.moc"
