// Rules of label production that need no database: box-number masks, the numbering rule,
// template placeholders, data query parameters, the lines of field-query labels and work files.
#include "labels/GeraEtiquetaTesteira.h"
#include "labels/LayoutFieldQuery.h"
#include "labels/LayoutParameters.h"
#include "labels/NumberMask.h"
#include "labels/U_EtiquetaZPL.h"
#include "labels/ValueText.h"
#include "labels/WorkFile.h"
#include "module/AppError.h"
#include "module/ModuleSettings.h"

#include <QDir>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

// Checks the parts of label production that work without a database. Table-driven slots come in
// pairs: the slot ending in _data fills rows, and Qt Test runs the slot of the same name once per
// row, which fetches the columns and compares one result. The other slots build their objects in
// place and check several steps, where later checks build on earlier calls. No state is kept in
// members; the settings file path and the pause variable are process-wide, and the one slot that
// sets them also resets them.
class TestLabelRules : public QObject {
    Q_OBJECT

private slots:
    // The pause after a printed label: the environment, then the settings file, then 800 ms.
    void labelPause_data() {
        QTest::addColumn<QByteArray>("ambiente"); // empty: unset
        QTest::addColumn<QVariant>("arquivo");    // invalid: not in the file
        QTest::addColumn<int>("pausa");
        QTest::newRow("default") << QByteArray() << QVariant() << 800;
        QTest::newRow("file") << QByteArray() << QVariant(250) << 250;
        // Zero is a valid pause: "0" from the environment beats the file's 250, so zero must not
        // be taken for a missing value.
        QTest::newRow("environment over file") << QByteArray("0") << QVariant(250) << 0;
        // Text that is no number falls through to the next source, the file's 250, and not
        // straight to the default.
        QTest::newRow("environment not a number") << QByteArray("rápido") << QVariant(250) << 250;
        // A negative pause in the file counts as no setting, which leaves 800.
        QTest::newRow("negative file value") << QByteArray() << QVariant(-5) << 800;
    }
    void labelPause() {
        QFETCH(QByteArray, ambiente);
        QFETCH(QVariant, arquivo);
        QFETCH(int, pausa);
        QTemporaryDir dir;
        const QString ini = dir.filePath(QStringLiteral("estacao.ini"));
        if (arquivo.isValid()) {
            // The settings object lives only in this block because its destructor writes pending
            // changes to disk; the value must be in the file before labelPause() reads it.
            QSettings s(ini, QSettings::IniFormat);
            s.setValue(QStringLiteral("labels/pause_ms"), arquivo);
        }
        if (ambiente.isEmpty())
            qunsetenv("ORVEX_LABEL_PAUSE_MS");
        else
            qputenv("ORVEX_LABEL_PAUSE_MS", ambiente);
        ModuleSettings::setFile(ini);
        // The result is kept and both global settings are reset before the comparison, since a
        // failing QCOMPARE leaves the slot at once and would let this row's values leak into later
        // tests.
        const auto lida = ModuleSettings::labelPause();
        ModuleSettings::setFile(QString());
        qunsetenv("ORVEX_LABEL_PAUSE_MS");
        QCOMPARE(int(lida.count()), pausa);
    }

    void numberMask_data() {
        QTest::addColumn<QString>("mascara");
        QTest::addColumn<double>("valor");
        QTest::addColumn<QString>("esperado");
        QTest::newRow("oito digitos") << "00000000" << 1234.0 << "00001234";
        QTest::newRow("sequencia 5") << "00000000" << 5.0 << "00000005";
        QTest::newRow("quatro digitos") << "0000" << 42.0 << "0042";
        // A mask sets a minimum width and never cuts digits: 1234 under three zeros stays 1234.
        QTest::newRow("digitos alem da mascara") << "000" << 1234.0 << "1234";
        QTest::newRow("fabrica") << "000" << 7.0 << "007";
        QTest::newRow("opcionais") << "####" << 42.0 << "42";
        // An optional digit shows nothing for zero, so the whole result is empty text.
        QTest::newRow("opcional zero") << "#" << 0.0 << "";
        // Masks are written with a comma for thousands and a point for decimals, while the output
        // swaps them: 1234567 gives 1.234.567, and 1.5 under 0.00 gives 1,50.
        QTest::newRow("milhares") << "#,##0" << 1234567.0 << "1.234.567";
        QTest::newRow("milhares curto") << "#,##0" << 12.0 << "12";
        QTest::newRow("decimais") << "0.00" << 1.5 << "1,50";
        QTest::newRow("decimais opcionais") << "0.##" << 1.0 << "1";
        QTest::newRow("texto entre aspas duplas") << "\"CX\"000000" << 42.0 << "CX000042";
        // Digits fill the mask from the right and step over literals: 56 goes after the dash, 1234
        // before it, and the quoted L stays in front.
        QTest::newRow("texto entre aspas simples") << "'L'0000-00" << 123456.0 << "L1234-56";
        // With one digit fewer, 45 goes after the dash and the remaining 123 is padded to 0123, so
        // the padding zero lands behind the L.
        QTest::newRow("literal no meio com zeros") << "'L'0000-00" << 12345.0 << "L0123-45";
        QTest::newRow("negativo") << "0000" << -42.0 << "-0042";
        // A second section after the semicolon takes over negative values and replaces the
        // automatic minus sign: -42 gives (0042), where the single-section row above gives -0042.
        QTest::newRow("secao negativa") << "0000;(0000)" << -42.0 << "(0042)";
        QTest::newRow("secao zero") << "0000;(0000);'ZERO'" << 0.0 << "ZERO";
    }
    void numberMask() {
        QFETCH(QString, mascara);
        QFETCH(double, valor);
        QFETCH(QString, esperado);
        QCOMPARE(formatNumberMask(mascara, valor), esperado);
    }

    // The rows fix this rule: an empty number is generated at the first iteration, a given one is
    // kept there and replaced from the second on, and ISENTO in either case blocks generation even
    // at the third.
    void numberingRule_data() {
        QTest::addColumn<QString>("numeroCaixa");
        QTest::addColumn<int>("iteracao");
        QTest::addColumn<bool>("gera");
        QTest::newRow("vazio, primeira") << "" << 1 << true;
        QTest::newRow("dado, primeira") << "123" << 1 << false;
        QTest::newRow("dado, segunda") << "123" << 2 << true;
        QTest::newRow("isento") << "ISENTO" << 1 << false;
        QTest::newRow("isento minusculo, terceira") << "isento" << 3 << false;
        // The text is compared untrimmed: the leading space makes this an ordinary number, so
        // iteration 2 generates just as it does for 123.
        QTest::newRow("isento com espacos conta como numero") << " ISENTO" << 2 << true;
    }
    void numberingRule() {
        QFETCH(QString, numeroCaixa);
        QFETCH(int, iteracao);
        QFETCH(bool, gera);
        QCOMPARE(TGeraEtiquetaTesteira::needsBoxNumber(numeroCaixa, iteracao), gera);
    }

    void placeholders_data() {
        QTest::addColumn<QString>("modelo");
        QTest::addColumn<QStringList>("colunas");
        QTest::addColumn<QVariantList>("valores");
        QTest::addColumn<QString>("esperado");
        QTest::newRow("duas vezes") << "^FD<<NUMERO_CAIXA>>^FS^FD<<NUMERO_CAIXA>>^FS"
                                    << QStringList{"NUMERO_CAIXA"} << QVariantList{"0001"}
                                    << "^FD0001^FS^FD0001^FS";
        QTest::newRow("minusculo nao reconhecido") << "^FD<<numero_caixa>>^FS" << QStringList{"NUMERO_CAIXA"}
                                                   << QVariantList{"0001"} << "^FD<<numero_caixa>>^FS";
        // Only the upper-case spelling makes a column count as used, but once it is found the
        // replacement ignores case, so both spellings become 7.
        QTest::newRow("reconhecido troca toda grafia")
            << "<<NUMERO_CAIXA>>/<<numero_caixa>>" << QStringList{"NUMERO_CAIXA"} << QVariantList{"7"}
            << "7/7";
        // Columns are filled in list order over the text built so far: TEXTO brings in a new PESO
        // placeholder, and PESO, coming later, turns it into 12,5.
        QTest::newRow("valor com placeholder posterior")
            << "<<TEXTO>>" << QStringList{"TEXTO", "PESO"} << QVariantList{"Peso <<PESO>>", 12.5}
            << "Peso 12,5";
        // In the reverse order PESO has already been handled when TEXTO inserts its placeholder,
        // so that one stays as text.
        QTest::newRow("placeholder anterior no valor fica")
            << "<<PESO>> <<TEXTO>>" << QStringList{"PESO", "TEXTO"} << QVariantList{1.0, "<<PESO>>"}
            << "1 <<PESO>>";
        // The UNICODE prefix marks a value held as hex UTF-16 units, low byte first: 4F00 is O,
        // 6C00 is l and E100 is á.
        QTest::newRow("unicode") << "^FD<<UNICODE NOME>>^FS" << QStringList{"NOME"}
                                 << QVariantList{"4F006C00E100"} << "^FDOlá^FS";
        QTest::newRow("nulo") << "[<<X>>]" << QStringList{"X"} << QVariantList{QVariant()} << "[]";
        // A date-time at midnight prints as a date alone; valueTexts() covers one with a time of
        // day.
        QTest::newRow("data") << "<<D>>" << QStringList{"D"}
                              << QVariantList{QDateTime(QDate(2024, 3, 1), QTime(0, 0))} << "01/03/2024";
    }
    void placeholders() {
        QFETCH(QString, modelo);
        QFETCH(QStringList, colunas);
        QFETCH(QVariantList, valores);
        QFETCH(QString, esperado);
        QCOMPARE(fillZplTemplate(modelo, TemplateRow{colunas, valores}), esperado);
    }

    void queryParameters_data() {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QStringList>("nomes");
        // Each name is listed once, at its first appearance and in its own spelling, so the second
        // :B adds nothing.
        QTest::newRow("ordem e repeticao")
            << "SELECT :B, :a, :B FROM t WHERE x = :C_1" << QStringList{"B", "a", "C_1"};
        QTest::newRow("texto entre aspas") << "SELECT ':X', \":Y\" FROM t WHERE z = :Z" << QStringList{"Z"};
        // The double colon is PostgreSQL's cast operator, so "text" must not be taken for a
        // parameter.
        QTest::newRow("conversao") << "SELECT x::text FROM t WHERE y = :Y" << QStringList{"Y"};
        QTest::newRow("nenhum") << "SELECT 1" << QStringList{};
    }
    void queryParameters() {
        QFETCH(QString, sql);
        QFETCH(QStringList, nomes);
        QCOMPARE(sqlParameterNames(sql), nomes);
    }

    // Add returns the index of the new entry, and GetParam ignores case in both directions: a
    // lower-case search finds an upper-case name and the reverse. An absent name gives a null
    // pointer.
    void parameterList() {
        TParametrosEtiquetaList lista;
        QCOMPARE(lista.Add({QStringLiteral("NUMERO_CAIXA"), QStringLiteral("1"), ftString}), 0);
        QCOMPARE(lista.Add({QStringLiteral("Peso"), 2.5, ftFloat}), 1);
        QVERIFY(lista.GetParam(QStringLiteral("numero_caixa")) == lista.Get(0));
        QVERIFY(lista.GetParam(QStringLiteral("PESO")) == lista.Get(1));
        QVERIFY(lista.GetParam(QStringLiteral("DATA")) == nullptr);
    }

    void valuesWithoutDatabase() {
        TEtiqueta e;
        e.numeroCaixa = QStringLiteral("0042");
        e.dataValidade = QDateTime(QDate(2024, 5, 1), QTime(13, 30));
        e.banda = 2;
        // The same field depends on the layout kind: a field query gets the bare date, 13:30
        // dropped, while a template keeps the full date-time and its type.
        const auto validadeCampos =
            layoutParameter(QStringLiteral("data_validade"), e, LayoutKind::FieldQuery);
        QCOMPARE(validadeCampos->valor, QVariant(QDate(2024, 5, 1)));
        const auto validadeModelo = layoutParameter(QStringLiteral("DATA_VALIDADE"), e, LayoutKind::Template);
        QCOMPARE(validadeModelo->valor, QVariant(e.dataValidade));
        QCOMPARE(validadeModelo->tipoDados, int(ftDateTime));
        QCOMPARE(layoutParameter(QStringLiteral("BANDA"), e, LayoutKind::Template)->tipoDados,
                 int(ftInteger));
        // A name without a value here gives a null result instead of an exception, so callers must
        // test it before use.
        QVERIFY(!layoutParameter(QStringLiteral("DATA"), e, LayoutKind::FieldQuery));
        QVERIFY(!layoutParameter(QStringLiteral("QUALQUER"), e, LayoutKind::Template));
        // A null carcass weighing is no number for field-query layouts; templates bind the Null.
        QVERIFY_THROWS_EXCEPTION(
            AppError, layoutParameter(QStringLiteral("ID_CARCACA_PESAGEM"), e, LayoutKind::FieldQuery));
        QVERIFY(
            layoutParameter(QStringLiteral("ID_CARCACA_PESAGEM"), e, LayoutKind::Template)->valor.isNull());
    }

    void linesByKey() {
        // Columns named X1 and X1_1 belong to one line and are joined, while X2 starts the next;
        // each row adds its own lines, so two rows of three columns give four lines without the
        // outer spaces.
        LabelLines linhas({"X1", "X1_1", "X2"}, false);
        linhas.addRow({QStringLiteral("  A"), QStringLiteral("B  "), QStringLiteral("C")});
        linhas.addRow({QStringLiteral("D"), QStringLiteral("E"), QStringLiteral("F")});
        QCOMPARE(linhas.lines(), (QStringList{"AB", "C", "DE", "F"}));
        QVERIFY(linhas.directBuffer().isEmpty());

        LabelLines vazia({"LINHA"}, false);
        vazia.addRow({QVariant()});
        // A null value still yields one empty line; the row is not dropped.
        QCOMPARE(vazia.lines(), QStringList{QString()});
    }

    void directModeLines() {
        // In direct mode the row goes into one continuous buffer instead of lines, and the column
        // whose name ends in UNICODE is decoded from hex on the way.
        LabelLines linhas({"X1", "X1UNICODE", "X2"}, true);
        linhas.addRow({QStringLiteral("^FD"), QStringLiteral("4F006C00E100"), QStringLiteral("^FS")});
        QVERIFY(linhas.lines().isEmpty());
        QCOMPARE(linhas.directBuffer(), QStringLiteral("^FDOlá^FS"));
    }

    void generatedColumnNames() {
        LayoutFieldQuery semCampos({});
        QCOMPARE(semCampos.columnNames(), QStringList{"LINHA"});

        LayoutFieldQuery consulta({{QStringLiteral("NUMERO_CAIXA"), ColumnKind::Text},
                                   {QStringLiteral("PESO"), ColumnKind::Number},
                                   {QStringLiteral("FOTO"), ColumnKind::Other}});
        consulta.MontarCampoLayout({2, 0, "C", "Caixa", {}, {}, 0});
        consulta.MontarCampoLayout({2, 0, "V", "numero_caixa", {}, {}, 1});
        consulta.MontarCampoLayout({3, 1, "V", "PESO", "990D00", 8, 0});
        consulta.MontarCampoLayout({3, 1, "V", "FOTO", {}, {}, 0}); // a picture adds no column
        consulta.MontarCampoLayout({4, 1, "C", "FIM", {}, 4, 0});
        QVERIFY(!consulta.directMode());
        QCOMPARE(consulta.columnNames(), (QStringList{"X2", "X2_1", "X3", "X4"}));
        QVERIFY_THROWS_EXCEPTION(AppError, consulta.MontarCampoLayout({5, 0, "V", "NAO_EXISTE", {}, {}, 0}));
        // A single U field switches the whole layout to direct mode, and its column gets the
        // UNICODE ending that LabelLines decodes.
        consulta.MontarCampoLayout({5, 0, "U", "NUMERO_CAIXA", {}, {}, 0});
        QVERIFY(consulta.directMode());
        QCOMPARE(consulta.columnNames().last(), QStringLiteral("X5UNICODE"));
    }

    void workFile() {
        QTemporaryDir pasta;
        QFile existente(QDir(pasta.path()).filePath(QStringLiteral("etiqueta_123")));
        QVERIFY(existente.open(QIODevice::WriteOnly));
        existente.write("anterior");
        existente.close();

        // The plain name is taken, so the new file must get a longer one and the old content must
        // survive, which the last read of existente proves.
        const auto arquivo = createWorkFile(pasta.path(), QStringLiteral("123"));
        QVERIFY(arquivo->isOpen());
        QVERIFY(QRegularExpression(QStringLiteral("/etiqueta_123\\d{6}_\\d\\d_\\d\\d_\\d\\d$"))
                    .match(arquivo->fileName())
                    .hasMatch());
        QVERIFY(existente.open(QIODevice::ReadOnly));
        QCOMPARE(existente.readAll(), QByteArray("anterior"));

        // A box number cannot lead the file out of the folder.
        const auto fora = createWorkFile(pasta.path(), QStringLiteral("../../x"));
        QCOMPARE(QFileInfo(fora->fileName()).absolutePath(), QDir(pasta.path()).absolutePath());
        // Slashes become underscores while the dots stay, so the text is a plain file name; it was
        // free, hence no added digits.
        QCOMPARE(QFileInfo(fora->fileName()).fileName(), QStringLiteral("etiqueta_.._.._x"));
    }

    void ansiCodePage() {
        // The euro sign tells Windows-1252 from Latin-1: it is byte 80 in the first and does not
        // exist in the second.
        QCOMPARE(toAnsi(QStringLiteral("Peso líquido €")), QByteArray("Peso l\xedquido \x80"));
        QCOMPARE(fromAnsi(QByteArray("Produ\xe7\xe3o")), QStringLiteral("Produção"));
    }

    void valueTexts() {
        QCOMPARE(numberText(12), QStringLiteral("12"));
        QCOMPARE(numberText(12.5), QStringLiteral("12,5"));
        QCOMPARE(valueText(QDateTime(QDate(2024, 3, 1), QTime(8, 5, 9))),
                 QStringLiteral("01/03/2024 08:05:09"));
        QCOMPARE(valueText(QVariant()), QString());
    }
};

// Runs on a QCoreApplication, without a window system. The moc include below is needed because the
// Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestLabelRules)
#include "tst_labels_rules.moc"
