// Rules of label production that need no database: box-number masks, the numbering rule,
// template placeholders, data query parameters, the lines of field-query labels and work files.
#include "labels/ArquivoTrabalho.h"
#include "labels/ConsultaCamposLayout.h"
#include "labels/GeraEtiquetaTesteira.h"
#include "labels/MascaraNumerica.h"
#include "labels/ParametrosLayout.h"
#include "labels/TextoValor.h"
#include "labels/U_EtiquetaZPL.h"
#include "module/AppError.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

// Qt Test runs the private slots as tests of the label rules, and a slot ending in _data supplies
// the rows that its namesake fetches by column name. Masks, numbering, templates and SQL
// parameters are table driven, while lists, field queries, line building and work files are
// checked step by step. Every test builds its own objects, so the slots share no state and may run
// in any order. The expected texts are exact, down to spaces and separators, so a change of output
// format shows up here.
class TestRegrasEtiqueta : public QObject {
    Q_OBJECT

private slots:
    // In a mask 0 forces a digit and # shows one only if needed, so 42 gives 0042 under 0000 but
    // 42 under ####.
    void mascaraNumerica_data() {
        QTest::addColumn<QString>("mascara");
        QTest::addColumn<double>("valor");
        QTest::addColumn<QString>("esperado");
        QTest::newRow("oito digitos") << "00000000" << 1234.0 << "00001234";
        QTest::newRow("sequencia 5") << "00000000" << 5.0 << "00000005";
        QTest::newRow("quatro digitos") << "0000" << 42.0 << "0042";
        // The mask sets a minimum width, not a maximum: 1234 under three zeros keeps its four
        // digits instead of being cut.
        QTest::newRow("digitos alem da mascara") << "000" << 1234.0 << "1234";
        QTest::newRow("fabrica") << "000" << 7.0 << "007";
        QTest::newRow("opcionais") << "####" << 42.0 << "42";
        QTest::newRow("opcional zero") << "#" << 0.0 << "";
        // Masks write the comma for grouping and the point for decimals, but the output swaps
        // them. One comma is enough to group the whole number, so 1234567 becomes 1.234.567.
        QTest::newRow("milhares") << "#,##0" << 1234567.0 << "1.234.567";
        QTest::newRow("milhares curto") << "#,##0" << 12.0 << "12";
        QTest::newRow("decimais") << "0.00" << 1.5 << "1,50";
        QTest::newRow("decimais opcionais") << "0.##" << 1.0 << "1";
        QTest::newRow("texto entre aspas duplas") << "\"CX\"000000" << 42.0 << "CX000042";
        QTest::newRow("texto entre aspas simples") << "'L'0000-00" << 123456.0 << "L1234-56";
        // Digits fill the mask from the right, across the literal hyphen: 12345 puts 45 after it
        // and leaves 123 for four places, hence 0123.
        QTest::newRow("literal no meio com zeros") << "'L'0000-00" << 12345.0 << "L0123-45";
        QTest::newRow("negativo") << "0000" << -42.0 << "-0042";
        // Sections split by semicolons serve positive, negative and zero values. A negative
        // section brings its own sign marks, so -42 prints as (0042) without the minus that a
        // single-section mask adds.
        QTest::newRow("secao negativa") << "0000;(0000)" << -42.0 << "(0042)";
        QTest::newRow("secao zero") << "0000;(0000);'ZERO'" << 0.0 << "ZERO";
    }
    void mascaraNumerica() {
        QFETCH(QString, mascara);
        QFETCH(double, valor);
        QFETCH(QString, esperado);
        QCOMPARE(FormatarMascaraNumerica(mascara, valor), esperado);
    }

    // Iterations count from 1. A given number serves the first label and later ones get a
    // generated number, while an empty one is generated at once. ISENTO, in either case of
    // letters, blocks generation at every iteration tested.
    void regraDeNumeracao_data() {
        QTest::addColumn<QString>("numeroCaixa");
        QTest::addColumn<int>("iteracao");
        QTest::addColumn<bool>("gera");
        QTest::newRow("vazio, primeira") << "" << 1 << true;
        QTest::newRow("dado, primeira") << "123" << 1 << false;
        QTest::newRow("dado, segunda") << "123" << 2 << true;
        QTest::newRow("isento") << "ISENTO" << 1 << false;
        QTest::newRow("isento minusculo, terceira") << "isento" << 3 << false;
        // The text is not trimmed before the comparison, so the leading space makes this an
        // ordinary given number, and the second iteration generates.
        QTest::newRow("isento com espacos conta como numero") << " ISENTO" << 2 << true;
    }
    void regraDeNumeracao() {
        QFETCH(QString, numeroCaixa);
        QFETCH(int, iteracao);
        QFETCH(bool, gera);
        QCOMPARE(TGeraEtiquetaTesteira::DeveGerarNumeroCaixa(numeroCaixa, iteracao), gera);
    }

    void placeholders_data() {
        QTest::addColumn<QString>("modelo");
        QTest::addColumn<QStringList>("colunas");
        QTest::addColumn<QVariantList>("valores");
        QTest::addColumn<QString>("esperado");
        QTest::newRow("duas vezes") << "^FD<<NUMERO_CAIXA>>^FS^FD<<NUMERO_CAIXA>>^FS"
                                    << QStringList{"NUMERO_CAIXA"} << QVariantList{"0001"}
                                    << "^FD0001^FS^FD0001^FS";
        // A column is recognised only by its placeholder in the exact case of the column name;
        // without that the text stays untouched.
        QTest::newRow("minusculo nao reconhecido") << "^FD<<numero_caixa>>^FS" << QStringList{"NUMERO_CAIXA"}
                                                   << QVariantList{"0001"} << "^FD<<numero_caixa>>^FS";
        // Once the exact spelling is found, the replacement itself ignores case, so both
        // placeholders become 7.
        QTest::newRow("reconhecido troca toda grafia")
            << "<<NUMERO_CAIXA>>/<<numero_caixa>>" << QStringList{"NUMERO_CAIXA"} << QVariantList{"7"}
            << "7/7";
        // Columns are replaced one after another in list order. TEXTO brings in <<PESO>>, which
        // the later PESO column then turns into 12,5. In the next row PESO has already had its
        // turn, so the placeholder that TEXTO inserts remains.
        QTest::newRow("valor com placeholder posterior")
            << "<<TEXTO>>" << QStringList{"TEXTO", "PESO"} << QVariantList{"Peso <<PESO>>", 12.5}
            << "Peso 12,5";
        QTest::newRow("placeholder anterior no valor fica")
            << "<<PESO>> <<TEXTO>>" << QStringList{"PESO", "TEXTO"} << QVariantList{1.0, "<<PESO>>"}
            << "1 <<PESO>>";
        // The UNICODE prefix marks the value as hex text, four digits to a character, so twelve
        // digits become three characters.
        QTest::newRow("unicode") << "^FD<<UNICODE NOME>>^FS" << QStringList{"NOME"}
                                 << QVariantList{"4F006C00E100"} << "^FDOlá^FS";
        QTest::newRow("nulo") << "[<<X>>]" << QStringList{"X"} << QVariantList{QVariant()} << "[]";
        QTest::newRow("data") << "<<D>>" << QStringList{"D"}
                              << QVariantList{QDateTime(QDate(2024, 3, 1), QTime(0, 0))} << "01/03/2024";
    }
    void placeholders() {
        QFETCH(QString, modelo);
        QFETCH(QStringList, colunas);
        QFETCH(QVariantList, valores);
        QFETCH(QString, esperado);
        QCOMPARE(PreencherModeloZPL(modelo, LinhaModelo{colunas, valores}), esperado);
    }

    void parametrosDaConsulta_data() {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QStringList>("nomes");
        // Names come in order of first use, without the colon, in their original case and without
        // repeats: the second :B adds nothing.
        QTest::newRow("ordem e repeticao")
            << "SELECT :B, :a, :B FROM t WHERE x = :C_1" << QStringList{"B", "a", "C_1"};
        // Colons inside single or double quotes are text, and in the next row the double colon of
        // a cast is not a parameter either.
        QTest::newRow("texto entre aspas") << "SELECT ':X', \":Y\" FROM t WHERE z = :Z" << QStringList{"Z"};
        QTest::newRow("conversao") << "SELECT x::text FROM t WHERE y = :Y" << QStringList{"Y"};
        QTest::newRow("nenhum") << "SELECT 1" << QStringList{};
    }
    void parametrosDaConsulta() {
        QFETCH(QString, sql);
        QFETCH(QStringList, nomes);
        QCOMPARE(NomesParametrosSql(sql), nomes);
    }

    // Add returns the index of the new entry. Lookup ignores case whichever side is capitalised,
    // yields the stored entry itself and gives nullptr for an unknown name.
    void listaDeParametros() {
        TParametrosEtiquetaList lista;
        QCOMPARE(lista.Add({QStringLiteral("NUMERO_CAIXA"), QStringLiteral("1"), ftString}), 0);
        QCOMPARE(lista.Add({QStringLiteral("Peso"), 2.5, ftFloat}), 1);
        QVERIFY(lista.GetParam(QStringLiteral("numero_caixa")) == lista.Get(0));
        QVERIFY(lista.GetParam(QStringLiteral("PESO")) == lista.Get(1));
        QVERIFY(lista.GetParam(QStringLiteral("DATA")) == nullptr);
    }

    void vocabularios() {
        const QStringList campos = VocabularioLayout(TipoLayout::Campos);
        const QStringList modelo = VocabularioLayout(TipoLayout::Modelo);
        for (const char *soModelo : {"DATA", "RASTREABILIDADE", "ID_TABELA_PCP", "ID_ITEM_TABELA_PCP"}) {
            QVERIFY(!campos.contains(QLatin1String(soModelo)));
            QVERIFY(modelo.contains(QLatin1String(soModelo)));
        }
        // The sizes differ by the four names checked above, 29 + 4 = 33. Adding a name to a
        // vocabulary means updating these counts.
        QCOMPARE(campos.size(), 29);
        QCOMPARE(modelo.size(), 33);
        QVERIFY(modelo.indexOf(QStringLiteral("DATA")) < modelo.indexOf(QStringLiteral("PESO")));
    }

    void valoresSemBanco() {
        TEtiqueta e;
        e.numeroCaixa = QStringLiteral("0042");
        e.dataValidade = QDateTime(QDate(2024, 5, 1), QTime(13, 30));
        e.banda = 2;
        // Names match in any case. Field-query layouts get the expiry as a plain date, so 13:30 is
        // dropped, while templates keep date and time.
        const auto validadeCampos = ParametroLayout(QStringLiteral("data_validade"), e, TipoLayout::Campos);
        QCOMPARE(validadeCampos->valor, QVariant(QDate(2024, 5, 1)));
        const auto validadeModelo = ParametroLayout(QStringLiteral("DATA_VALIDADE"), e, TipoLayout::Modelo);
        QCOMPARE(validadeModelo->valor, QVariant(e.dataValidade));
        QCOMPARE(validadeModelo->tipoDados, int(ftDateTime));
        QCOMPARE(ParametroLayout(QStringLiteral("BANDA"), e, TipoLayout::Modelo)->tipoDados, int(ftInteger));
        // A name outside the vocabulary of the layout type gives an empty result, not an
        // exception, so callers must test it before use.
        QVERIFY(!ParametroLayout(QStringLiteral("DATA"), e, TipoLayout::Campos));
        QVERIFY(!ParametroLayout(QStringLiteral("QUALQUER"), e, TipoLayout::Modelo));
        // A null carcass weighing is no number for field-query layouts; templates bind the Null.
        QVERIFY_THROWS_EXCEPTION(
            AppError, ParametroLayout(QStringLiteral("ID_CARCACA_PESAGEM"), e, TipoLayout::Campos));
        QVERIFY(ParametroLayout(QStringLiteral("ID_CARCACA_PESAGEM"), e, TipoLayout::Modelo)->valor.isNull());
    }

    // Columns that share the key before the underscore join into one line: X1 and X1_1 form AB,
    // with the outer blanks gone, and X2 forms the next. Each added row starts its own lines, so
    // two rows give four.
    void linhasPorChave() {
        TLinhasEtiqueta linhas({"X1", "X1_1", "X2"}, false);
        linhas.AcrescentarLinha({QStringLiteral("  A"), QStringLiteral("B  "), QStringLiteral("C")});
        linhas.AcrescentarLinha({QStringLiteral("D"), QStringLiteral("E"), QStringLiteral("F")});
        QCOMPARE(linhas.Linhas(), (QStringList{"AB", "C", "DE", "F"}));
        QVERIFY(linhas.BufferDireto().isEmpty());

        // A null value still produces one empty line, so the row is not lost.
        TLinhasEtiqueta vazia({"LINHA"}, false);
        vazia.AcrescentarLinha({QVariant()});
        QCOMPARE(vazia.Linhas(), QStringList{QString()});
    }

    // In direct mode the values are joined without separators into the buffer and the line list
    // stays empty. A column name ending in UNICODE has its hex text decoded first.
    void modoDireto() {
        TLinhasEtiqueta linhas({"X1", "X1UNICODE", "X2"}, true);
        linhas.AcrescentarLinha(
            {QStringLiteral("^FD"), QStringLiteral("4F006C00E100"), QStringLiteral("^FS")});
        QVERIFY(linhas.Linhas().isEmpty());
        QCOMPARE(linhas.BufferDireto(), QStringLiteral("^FDOlá^FS"));
    }

    void consultaGerada() {
        TConsultaCamposLayout semCampos({});
        // With no fields placed the query still returns one LINHA column per data row. The line
        // break before the closing parenthesis keeps a trailing -- comment in the data query from
        // swallowing it.
        QCOMPARE(semCampos.ConsultaGerada(QStringLiteral("SELECT 1 AS A")),
                 QStringLiteral("SELECT NULL LINHA FROM (SELECT 1 AS A\n) dados"));
        QCOMPARE(semCampos.NomesColunas(), QStringList{"LINHA"});

        TConsultaCamposLayout consulta({{QStringLiteral("NUMERO_CAIXA"), TipoColuna::Texto},
                                        {QStringLiteral("PESO"), TipoColuna::Numero},
                                        {QStringLiteral("DATA"), TipoColuna::DataHora},
                                        {QStringLiteral("FOTO"), TipoColuna::Outro},
                                        {QStringLiteral("VAZIO"), TipoColuna::Desconhecido}});
        // Kind C is constant text, whose quotes are doubled for SQL; kind V names a column,
        // matched in any case and written as declared. The column type picks the formatting
        // function, and a width can add RPAD.
        consulta.MontarCampoLayout({2, 0, "C", "Caixa 'A'", {}, {}, 0});
        consulta.MontarCampoLayout({2, 0, "V", "numero_caixa", {}, {}, 1});
        consulta.MontarCampoLayout({3, 1, "V", "PESO", "990D00", 8, 0});
        consulta.MontarCampoLayout({3, 1, "V", "DATA", "DD/MM", 5, 1});
        // A column of type Outro is skipped, so these seven calls yield six columns. One of type
        // Desconhecido keeps its place but selects NULL, ignoring mask and width.
        consulta.MontarCampoLayout({3, 1, "V", "FOTO", {}, {}, 0});
        consulta.MontarCampoLayout({4, 1, "C", "FIM", {}, 4, 0});
        consulta.MontarCampoLayout({4, 1, "V", "VAZIO", "990", 4, 0});
        QVERIFY(!consulta.ModoDireto());
        // The SQL repeats the alias X2, while this list numbers repeats as X2_1, the form that
        // line building groups by.
        QCOMPARE(consulta.NomesColunas(), (QStringList{"X2", "X2_1", "X3", "X3_1", "X4", "X4_1"}));
        QCOMPARE(consulta.ConsultaGerada(QStringLiteral("SELECT 1")),
                 QStringLiteral(
                     "SELECT 'Caixa ''A''' AS X2, \r TRIM(\"NUMERO_CAIXA\") AS X2, \r"
                     " RPAD(TRIM(formatar_numero(\"PESO\", '990D00')), 8) AS X3, \r"
                     " TRIM(formatar_data(\"DATA\" , 'DD/MM')) AS X3, \r RPAD('FIM', 4) AS X4, \r NULL AS X4"
                     "   FROM (SELECT 1\n) dados"));
        QVERIFY_THROWS_EXCEPTION(AppError, consulta.MontarCampoLayout({5, 0, "V", "NAO_EXISTE", {}, {}, 0}));
        // A single field of kind U switches the whole query to direct mode and adds UNICODE to its
        // column name.
        consulta.MontarCampoLayout({5, 0, "U", "NUMERO_CAIXA", {}, {}, 0});
        QVERIFY(consulta.ModoDireto());
        QCOMPARE(consulta.NomesColunas().last(), QStringLiteral("X5UNICODE"));
    }

    void arquivoDeTrabalho() {
        // Declared first, the folder is destroyed last, after the local QFile has closed its
        // handle, so the folder can be removed.
        QTemporaryDir pasta;
        QFile existente(QDir(pasta.path()).filePath(QStringLiteral("etiqueta_123")));
        QVERIFY(existente.open(QIODevice::WriteOnly));
        existente.write("anterior");
        existente.close();

        // The plain name is taken by the file above, so the new one gets a date and time suffix.
        // The pattern checks only its shape, not the clock.
        const auto arquivo = CriarArquivoTrabalho(pasta.path(), QStringLiteral("123"));
        QVERIFY(arquivo->isOpen());
        QVERIFY(QRegularExpression(QStringLiteral("/etiqueta_123\\d{6}_\\d\\d_\\d\\d_\\d\\d$"))
                    .match(arquivo->fileName())
                    .hasMatch());
        QVERIFY(existente.open(QIODevice::ReadOnly));
        QCOMPARE(existente.readAll(), QByteArray("anterior"));

        // A box number cannot lead the file out of the folder.
        const auto fora = CriarArquivoTrabalho(pasta.path(), QStringLiteral("../../x"));
        QCOMPARE(QFileInfo(fora->fileName()).absolutePath(), QDir(pasta.path()).absolutePath());
        // Each slash becomes an underscore while the dots stay. No file of that name exists yet,
        // so no suffix is added.
        QCOMPARE(QFileInfo(fora->fileName()).fileName(), QStringLiteral("etiqueta_.._.._x"));
    }

    void codigoAnsi() {
        // The euro sign at 0x80 separates Windows-1252 from Latin-1. A hex escape takes in every
        // hex digit that follows, so a letter from a to f after one would need a split literal.
        QCOMPARE(ParaAnsi(QStringLiteral("Peso líquido €")), QByteArray("Peso l\xedquido \x80"));
        QCOMPARE(DeAnsi(QByteArray("Produ\xe7\xe3o")), QStringLiteral("Produção"));
    }

    // Numbers use a decimal comma and drop needless decimals. A time other than midnight is
    // printed with seconds, and null becomes empty text.
    void textoDeValores() {
        QCOMPARE(TextoNumero(12), QStringLiteral("12"));
        QCOMPARE(TextoNumero(12.5), QStringLiteral("12,5"));
        QCOMPARE(TextoValor(QDateTime(QDate(2024, 3, 1), QTime(8, 5, 9))),
                 QStringLiteral("01/03/2024 08:05:09"));
        QCOMPARE(TextoValor(QVariant()), QString());
    }
};

// The guiless main creates a QCoreApplication, so the tests run without a display. The moc include
// must follow the class, because Q_OBJECT is used in a source file here.
QTEST_GUILESS_MAIN(TestRegrasEtiqueta)
#include "tst_labels_regras.moc"
