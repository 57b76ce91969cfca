#include "module/AppError.h"
#include "module/DatabaseUri.h"
#include "module/U_ORVEX.h"

#include <QSysInfo>
#include <QtTest>

// The database layer's and the common routines' pure rules, without a database: hexadecimal
// text, the station's name, and connection URIs with their redacted form.
namespace {

QString computerName() {
    return QSysInfo::machineHostName().section(QLatin1Char('.'), 0, 0).left(15).toUpper();
}

} // namespace

class TestModuleRules : public QObject {
    Q_OBJECT
private slots:
    void hexToText_data();
    void hexToText();
    void stationName_data();
    void stationName();
    void uriParsingAndRedaction_data();
    void uriParsingAndRedaction();
};

void TestModuleRules::hexToText_data() {
    QTest::addColumn<QByteArray>("hex");
    QTest::addColumn<QString>("text");
    QTest::newRow("two characters") << QByteArray("41004200") << QStringLiteral("AB");
    QTest::newRow("odd digit and lone low byte") << QByteArray("410") << QStringLiteral("A");
    QTest::newRow("empty") << QByteArray() << QString();
    QTest::newRow("lower case digits") << QByteArray("e900") << QStringLiteral("é");
    QTest::newRow("stops at a bad pair") << QByteArray("4100zz4200") << QStringLiteral("A");
    QTest::newRow("beyond Latin-1") << QByteArray("ac20") << QStringLiteral("€");
}

void TestModuleRules::hexToText() {
    QFETCH(QByteArray, hex);
    QFETCH(QString, text);
    QCOMPARE(HexParaTexto(hex), text);
}

void TestModuleRules::stationName_data() {
    QTest::addColumn<QByteArray>("clientName");
    QTest::addColumn<QString>("expected");
    QTest::newRow("remote client, blanks kept") << QByteArray("  abcd  ") << QStringLiteral("  ABCD  ");
    QTest::newRow("too short") << QByteArray("abc") << computerName();
    QTest::newRow("console") << QByteArray("Console") << computerName();
    QTest::newRow("font name") << QByteArray(" MS Sans Serif ") << computerName();
    QTest::newRow("question mark") << QByteArray("esta?cao") << computerName();
    QTest::newRow("y diaeresis") << QByteArray("esta\xc3\xbf") << computerName();
    QTest::newRow("unset") << QByteArray() << computerName();
    QTest::newRow("accents upper-cased") << QByteArray("balança") << QStringLiteral("BALANÇA");
}

void TestModuleRules::stationName() {
    QFETCH(QByteArray, clientName);
    QFETCH(QString, expected);
    const QByteArray saved = qgetenv("ClientName");
    if (clientName.isNull())
        qunsetenv("ClientName");
    else
        qputenv("ClientName", clientName);
    const QString name = NomeEstacao();
    qputenv("ClientName", saved);
    QCOMPARE(name, expected);
}

void TestModuleRules::uriParsingAndRedaction_data() {
    QTest::addColumn<QString>("uri");
    QTest::addColumn<QString>("redacted");
    QTest::addColumn<bool>("valid");
    QTest::newRow("sqlite") << "sqlite:/tmp/planta"
                            << "sqlite:/tmp/planta?user=orvex" << true;
    QTest::newRow("sqlite user") << "sqlite:/tmp/planta?user=ana"
                                 << "sqlite:/tmp/planta?user=ana" << true;
    QTest::newRow("postgres") << "postgresql://ana:segredo@db.local:6432/planta"
                              << "postgresql://ana@db.local:6432/planta" << true;
    QTest::newRow("postgres default port") << "postgresql://ana@db/planta"
                                           << "postgresql://ana@db:5432/planta" << true;
    QTest::newRow("no database") << "postgresql://ana:segredo@db/"
                                 << "" << false;
    QTest::newRow("unknown engine") << "mysql://ana:segredo@db/planta"
                                    << "" << false;
}

void TestModuleRules::uriParsingAndRedaction() {
    QFETCH(QString, uri);
    QFETCH(QString, redacted);
    QFETCH(bool, valid);
    try {
        const DatabaseUri parsed = DatabaseUri::parse(uri);
        QVERIFY(valid);
        QCOMPARE(parsed.redacted(), redacted);
    } catch (const AppError &e) {
        QVERIFY2(!valid, qPrintable(e.message()));
        QVERIFY(!e.message().contains(QLatin1String("segredo")));
    }
}

QTEST_GUILESS_MAIN(TestModuleRules)
#include "tst_module_rules.moc"
