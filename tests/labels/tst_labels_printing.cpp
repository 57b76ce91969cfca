// Label rendering and printing on the demo plant, on both engines: template and field-query
// layouts, file and network printer ports, box numbering, failure messages and the database's
// label formats.
#include "LabelTestSupport.h"
#include "LoopbackPrinter.h"
#include "devices/SerialPortNames.h"
#include "devices/WorkFolder.h"
#include "labels/GeraEtiquetaTesteira.h"
#include "labels/LabelRunKnown.h"
#include "labels/LayoutFieldQuery.h"
#include "labels/PrintLock.h"
#include "module/AppError.h"
#include "module/DbQuery.h"
#include "module/Messages.h"
#include "module/ModuleSettings.h"
#include "module/U_Datamodule_Library.h"
#include "tests/support/TestDatabase.h"

#include <QDir>
#include <QFile>
#include <QSemaphore>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>
#include <thread>

// Prints labels from the demo database and checks what leaves the generator: bytes in a temporary
// file or at a LoopbackPrinter, and the failures that m_mensagens records. The database and the
// folder live for the whole class, so rows and files outlast the test that made them. For that
// reason tests add layouts under ids of their own, remove an output file before reusing its name,
// and put shared settings back before checking results. Qt Test calls a data-driven test once for
// each row, which is why some inserts first look whether their layout is there.
class TestLabelPrinting : public QObject {
    Q_OBJECT

    LabelFailureRecorder m_mensagens;
    // Created in initTestCase, once the recorder is in place, and released before the recorder is
    // removed.
    std::unique_ptr<TestDatabase> m_banco;
    // Shared by all tests and deleted with the test object. A file written by one data row is
    // still there for the next.
    QTemporaryDir m_pasta;

    // Gives a full path to use as the printer port, so that the printed bytes land in a file that
    // lido() can read. In printerPortNames a local variable of the same name hides this method.
    QString porta(const QString &nome) const { return m_pasta.filePath(nome); }
    // A file that cannot be opened gives empty bytes, the same as an empty file. Where the
    // difference matters, tests ask QFile::exists as well.
    static QByteArray lido(const QString &arquivo) {
        QFile f(arquivo);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // A layout of the test's own, beside the demo plant's.
    static void criarLayout(int id, int novo, int ativo, const QString &sql, const QString &zpl = {}) {
        // With novo = 1 the label comes from the zpl template, with 0 from the records and fields
        // that criarCampo adds. An empty zpl is stored as NULL, not as empty text.
        execute(QStringLiteral(
                    "INSERT INTO orvex_ven.layout_exp (id_layout_exp, descricao, sql, ativo, novo_layout, "
                    "layout_etiqueta) VALUES (:id, :descricao, :sql, :ativo, :novo, :zpl)"),
                {{"id", id},
                 {"descricao", QStringLiteral("Teste %1").arg(id)},
                 {"sql", sql},
                 {"ativo", ativo},
                 {"novo", novo},
                 {"zpl", zpl.isEmpty() ? QVariant() : QVariant(zpl)}});
    }
    // Adds one field, and its record the first time that record id appears. For later fields of
    // the same record idLayout, ordemRegistro and fixo are therefore ignored. The field id is also
    // stored as its order (:c is bound twice), so ids must rise in the order in which the fields
    // are to print.
    static void criarCampo(int registro, int idLayout, int ordemRegistro, int fixo, int campo,
                           const QString &tipo, const QString &conteudo) {
        if (!scalar(QStringLiteral("SELECT COUNT(*) FROM orvex_ven.layout_exp_registro "
                                   "WHERE id_layout_exp_registro = :r"),
                    {{"r", registro}})
                 .toInt())
            execute(QStringLiteral(
                        "INSERT INTO orvex_ven.layout_exp_registro (id_layout_exp_registro, id_layout_exp, "
                        "ordem, fixo) VALUES (:r, :l, :o, :f)"),
                    {{"r", registro}, {"l", idLayout}, {"o", ordemRegistro}, {"f", fixo}});
        execute(QStringLiteral(
                    "INSERT INTO orvex_ven.layout_exp_campo (id_layout_exp_campo, id_layout_exp_registro, "
                    "ordem, tipo, conteudo, elimina_espaco_vazio) VALUES (:c, :r, :c, :t, :conteudo, 0)"),
                {{"c", campo}, {"r", registro}, {"t", tipo}, {"conteudo", conteudo}});
    }
    QList<LabelFailure> mensagensPadrao() const { return m_mensagens.messages(); }

    // Statements run on the thread s_contando.
    static inline std::atomic<int> s_contados{0};
    // The thread whose statements count, null while nothing is being counted. Static because the
    // observer is a plain function without an object, and atomic because it may be read on one
    // thread while the test sets it on another.
    static inline std::atomic<QThread *> s_contando{nullptr};
    // Statements of other threads are left out, so that the exact totals in
    // knownValuesSpareTheRunsReads do not depend on what else is running.
    static void contar(const QSqlQuery &) {
        if (QThread::currentThread() == s_contando.load())
            ++s_contados;
    }

private slots:
    void initTestCase() {
        m_mensagens.install();
        m_banco = std::make_unique<TestDatabase>();
    }
    void cleanupTestCase() {
        m_banco.reset();
        m_mensagens.remove();
    }
    // Tests compare the complete list of messages, so it must start empty. Qt Test calls this
    // before each data row too, not just before each test function.
    void init() { m_mensagens.clear(); }

    // Each row names an SQL function, its two arguments and the text expected from it. The second
    // argument is kept as text, even for rpad, where it is a length.
    void formatsAgreeOnBothEngines_data() {
        QTest::addColumn<QString>("funcao");
        QTest::addColumn<QVariant>("valor");
        QTest::addColumn<QString>("mascara");
        QTest::addColumn<QVariant>("esperado");
        const QDateTime tarde(QDate(2024, 3, 5), QTime(14, 7, 9));
        // A number takes one place for the sign plus one for each digit of the mask. Five integer
        // digits make six places, so 12 is preceded by four blanks. D prints the decimal comma.
        QTest::newRow("peso com virgula")
            << "formatar_numero" << QVariant(12.5) << "99990D000" << QVariant("    12,500");
        QTest::newRow("FM") << "formatar_numero" << QVariant(12.5) << "FM99990D000" << QVariant("12,500");
        // The sign stands right before the first digit, not at the left edge: 990 gives four
        // places, and -3 fills the last two.
        QTest::newRow("negativo") << "formatar_numero" << QVariant(-3.14159) << "990D00"
                                  << QVariant("  -3,14");
        QTest::newRow("milhares") << "formatar_numero" << QVariant(1234567.891) << "9G999G990D00"
                                  << QVariant(" 1.234.567,89");
        // A comma and a point written in the mask come out as they are, while G and D give the
        // point and the comma of the local format.
        QTest::newRow("ponto e virgula literais")
            << "formatar_numero" << QVariant(1234.5) << "9,999.99" << QVariant(" 1,234.50");
        QTest::newRow("zero") << "formatar_numero" << QVariant(0.0) << "999" << QVariant("   0");
        // A 9 prints no zero for an empty integer part: the four places before the comma stay
        // blank.
        QTest::newRow("so decimais") << "formatar_numero" << QVariant(0.5) << "999D99" << QVariant("    ,50");
        QTest::newRow("zeros a esquerda") << "formatar_numero" << QVariant(42) << "0000" << QVariant(" 0042");
        // Six digits do not fit in four, so the whole width, sign place included, is filled with
        // #. The number is not cut.
        QTest::newRow("nao cabe") << "formatar_numero" << QVariant(123456) << "9999" << QVariant("#####");
        // As a double 2.675 lies slightly below its decimal value. Rounding the binary value would
        // give 2,67, so the expected 2,68 requires rounding of the decimal digits.
        QTest::newRow("meio arredonda para cima")
            << "formatar_numero" << QVariant(2.675) << "0D00" << QVariant(" 2,68");
        // FM drops the zeros that a 9 would print after the comma, and with no decimals left the
        // comma goes as well.
        QTest::newRow("FM sem decimais") << "formatar_numero" << QVariant(10) << "FM99D99" << QVariant("10");
        QTest::newRow("FM zeros a direita")
            << "formatar_numero" << QVariant(1.5) << "FM90D99" << QVariant("1,5");
        QTest::newRow("sem mascara") << "formatar_numero" << QVariant(12.5) << "" << QVariant("12,5");
        // A null value gives null, not blanks or an empty text.
        QTest::newRow("nulo") << "formatar_numero" << QVariant() << "990" << QVariant();
        QTest::newRow("data e hora") << "formatar_data" << QVariant(tarde) << "DD/MM/YYYY HH24:MI:SS"
                                     << QVariant("05/03/2024 14:07:09");
        QTest::newRow("ano curto") << "formatar_data" << QVariant(tarde) << "DDMMYY" << QVariant("050324");
        // FM takes away the leading zero of the day and the padding of the month name. Text in
        // double quotes is copied to the result.
        QTest::newRow("mes por extenso") << "formatar_data" << QVariant(tarde)
                                         << "FMDD \"de\" Month \"de\" YYYY" << QVariant("5 de Março de 2024");
        // The case in which the mask element is written decides the case of the month name.
        QTest::newRow("mes abreviado")
            << "formatar_data" << QVariant(tarde) << "MON/mon" << QVariant("MAR/mar");
        // AM in the mask marks the place of the half-day sign; 14:07 prints PM there.
        QTest::newRow("doze horas") << "formatar_data" << QVariant(tarde) << "HH12:MI AM"
                                    << QVariant("02:07 PM");
        QTest::newRow("data sem mascara")
            << "formatar_data" << QVariant(tarde) << "" << QVariant("05/03/2024");
        QTest::newRow("completa") << "rpad" << QVariant("ab") << "4" << QVariant("ab  ");
        QTest::newRow("corta") << "rpad" << QVariant("abcdef") << "3" << QVariant("abc");
    }
    void formatsAgreeOnBothEngines() {
        QFETCH(QString, funcao);
        QFETCH(QVariant, valor);
        QFETCH(QString, mascara);
        QFETCH(QVariant, esperado);
        // The length of rpad has to reach the database as an integer, so both the parameter and
        // its place in the statement are converted. The masks go as plain text.
        const QString segundo =
            funcao == QLatin1String("rpad") ? QStringLiteral("CAST(:m AS integer)") : QStringLiteral(":m");
        const QVariant mascaraValor =
            funcao == QLatin1String("rpad") ? QVariant(mascara.toInt()) : QVariant(mascara);
        const QVariant obtido = scalar(QStringLiteral("SELECT %1(:v, %2) AS r").arg(funcao, segundo),
                                       {{"v", valor}, {"m", mascaraValor}});
        // Nulls are compared first because toString() turns a null into empty text, which would
        // pass for an empty result.
        QCOMPARE(obtido.isNull(), esperado.isNull());
        if (!esperado.isNull())
            QCOMPARE(obtido.toString(), esperado.toString());
    }

    // X is not an element of a number mask. The database error has to reach the caller as an
    // AppError instead of giving some text.
    void invalidMaskFails() {
        QVERIFY_THROWS_EXCEPTION(AppError, scalar(QStringLiteral("SELECT formatar_numero(:v, :m)"),
                                                  {{"v", 1.0}, {"m", QStringLiteral("99X9")}}));
    }

    void boxNumber_data() {
        QTest::addColumn<QVariant>("mascara"); // invalid: no numbering row for the company
        QTest::addColumn<int>("imprimeEmpresa");
        QTest::addColumn<QString>("fabrica");
        QTest::addColumn<int>("sequencia");
        QTest::addColumn<QString>("esperado");
        // The number is the sequence padded to the length of the mask, followed by the factory
        // code in three digits when imprimeEmpresa is 1: 1234 gives 00001234, and 001 follows.
        QTest::newRow("planta demo") << QVariant("00000000") << 1 << "001" << 1234 << "00001234001";
        // A mask without content falls back to eight digits, and with imprimeEmpresa at 0 no
        // factory code is added.
        QTest::newRow("mascara vazia") << QVariant("") << 0 << "001" << 5 << "00000005";
        // Factory 12 is padded to 012. The four-digit mask gives 0042, so the whole is 0042012.
        QTest::newRow("mascara e fabrica") << QVariant("0000") << 1 << "12" << 42 << "0042012";
        // A factory code that is not a number cannot be padded, and the result is an empty number,
        // not the sequence alone.
        QTest::newRow("fabrica nao numerica") << QVariant("0000") << 1 << "A1" << 42 << "";
        QTest::newRow("sem parametro") << QVariant() << 0 << "001" << 77 << "00000077";
    }
    void boxNumber() {
        QFETCH(QVariant, mascara);
        QFETCH(int, imprimeEmpresa);
        QFETCH(QString, fabrica);
        QFETCH(int, sequencia);
        QFETCH(QString, esperado);
        // Each row starts from an empty table and inserts its own settings, or none when the mask
        // is invalid.
        execute(QStringLiteral("DELETE FROM orvex_pcp.parametro_numero_etiqueta"));
        // An empty mask is stored as NULL, so that both engines hold the same thing.
        if (mascara.isValid())
            execute(QStringLiteral("INSERT INTO orvex_pcp.parametro_numero_etiqueta (codigo_empresa, "
                                   "formato_numero_caixa, imprime_empresa) VALUES (1, :m, :i)"),
                    {{"m", mascara.toString().isEmpty() ? QVariant() : mascara}, {"i", imprimeEmpresa}});
        execute(QStringLiteral(
                    "UPDATE orvex_pcp.linha_producao SET codigo_fabrica = :f WHERE id_linha_producao = 1"),
                {{"f", fabrica}});
        setNextBoxNumber(sequencia);

        TGeraEtiquetaTesteira gerador(demoBoxLabel());
        // A value that must not survive: GerarNumeroCaixa replaces it with the factory code of the
        // line, even in the row where the number comes out empty.
        gerador.etiqueta.codigoFabricaCodBar = QStringLiteral("antigo");
        QCOMPARE(gerador.GerarNumeroCaixa(), esperado);
        QCOMPARE(gerador.etiqueta.codigoFabricaCodBar, fabrica);
    }
    void templateToFile() {
        // Cleared first so that a date found after the run can only have been written by it.
        execute(
            QStringLiteral("UPDATE orvex_ven.layout_exp SET data_utilizacao = NULL WHERE id_layout_exp = 1"));
        TGeraEtiquetaTesteira gerador(demoBoxLabel());
        gerador.etiqueta.portaImpressora = porta(QStringLiteral("modelo.prn"));
        QVERIFY(gerador.ImprimirLayout(false));
        QVERIFY(gerador.etiquetaImpressa);
        QCOMPARE(lido(gerador.etiqueta.portaImpressora), expectedDemoZpl());
        QVERIFY(m_mensagens.texts().isEmpty());
        QVERIFY(!scalar(QStringLiteral(
                            "SELECT data_utilizacao FROM orvex_ven.layout_exp WHERE id_layout_exp = 1"))
                     .isNull());
    }

    // What the requester read already (the cycle reads it with its own statements) spares the
    // run its reads when it is the label's own, and changes nothing printed.
    void knownValuesSpareTheRunsReads_data() {
        QTest::addColumn<double>("layoutDoCabecalho"); // 0: header not known
        QTest::addColumn<double>("linhaDaEmpresa");    // 0: company not known
        QTest::addColumn<QString>("resolucao");        // empty: not known
        QTest::addColumn<int>("comandos");
        // Layout header, line company, printer resolution, data query, last use.
        QTest::newRow("nada conhecido") << 0.0 << 0.0 << "" << 5;
        // Header, company and resolution are spared, which takes three from the five statements.
        // The data query and the update of the last use remain.
        QTest::newRow("tudo conhecido") << 1.0 << 1.0 << "1" << 2;
        // The header belongs to layout 2 while the label uses layout 1, so it must be read again:
        // two statements plus one. Using the wrong header would also show in the printed bytes.
        QTest::newRow("cabeçalho de outro layout") << 2.0 << 1.0 << "1" << 3;
        QTest::newRow("empresa de outra linha") << 1.0 << 2.0 << "1" << 3;
        QTest::newRow("sem resolução") << 1.0 << 1.0 << "" << 3;
    }
    void knownValuesSpareTheRunsReads() {
        QFETCH(double, layoutDoCabecalho);
        QFETCH(double, linhaDaEmpresa);
        QFETCH(QString, resolucao);
        QFETCH(int, comandos);
        auto conhecido = std::make_shared<LabelRunKnown>();
        if (layoutDoCabecalho != 0) {
            DbQuery q;
            // Reads the header columns under the prefix x_ and hands them to layoutHeaderOf with
            // the same prefix. The two must agree, or the values are looked up under names that
            // the query does not have.
            q.prepare(QStringLiteral("SELECT %1 FROM orvex_ven.layout_exp l WHERE l.id_layout_exp = :id")
                          .arg(layoutHeaderColumns(QStringLiteral("l"), QStringLiteral("x_"))));
            q.bind(QStringLiteral("id"), layoutDoCabecalho);
            q.exec();
            QVERIFY(q.next());
            conhecido->layoutId = layoutDoCabecalho;
            conhecido->layout =
                layoutHeaderOf([&q](const QString &c) { return q.value(c); }, QStringLiteral("x_"));
        }
        if (linhaDaEmpresa != 0) {
            conhecido->lineCompanyKnown = true;
            conhecido->lineId = linhaDaEmpresa;
            conhecido->lineCompany = scalar(QStringLiteral(
                "SELECT codigo_empresa FROM orvex_pcp.linha_producao WHERE id_linha_producao = 1"));
        }
        conhecido->printerResolution = resolucao;
        TGeraEtiquetaTesteira gerador(demoBoxLabel());
        gerador.etiqueta.known = conhecido;
        gerador.etiqueta.portaImpressora = porta(QStringLiteral("conhecido.prn"));
        // All the data rows print to this name. Without the removal a run that wrote nothing could
        // pass on the file of the row before.
        QFile::remove(gerador.etiqueta.portaImpressora);
        s_contados = 0;
        // Counting starts here, after the statements that prepared the known values on this same
        // thread.
        s_contando = QThread::currentThread();
        DbQuery::setObserver(contar);
        const bool impressa = gerador.ImprimirLayout(false);
        DbQuery::setObserver(nullptr);
        s_contando = nullptr;
        // Checked after the observer is removed: QVERIFY returns from the function when it fails
        // and would leave the observer in place for the tests that follow.
        QVERIFY(impressa);
        QCOMPARE(s_contados.load(), comandos);
        QCOMPARE(lido(gerador.etiqueta.portaImpressora), expectedDemoZpl());
        QVERIFY(m_mensagens.texts().isEmpty());
    }

    void templateToNetworkPrinter() {
        LoopbackPrinter impressora;
        TGeraEtiquetaTesteira gerador(demoBoxLabel());
        gerador.etiqueta.portaImpressora = impressora.endereco();
        QVERIFY(gerador.ImprimirLayout(false));
        // The listener records a connection on its own thread once it has closed, so the end of
        // ImprimirLayout does not yet mean that the bytes can be read.
        QVERIFY(impressora.aguardar(1));
        QCOMPARE(impressora.recebidos(), QList<QByteArray>{expectedDemoZpl()});
    }

    void networkPrinterRefusedOrSilent_data() {
        QTest::addColumn<int>("modo"); // -1: nothing listens; else a LoopbackPrinter::Status
        QTest::addColumn<QByteArray>("recebido");
        QTest::newRow("recusada") << -1 << QByteArray();
        // A silent printer keeps the status request like any other bytes. Finding nothing else
        // shows that the label was held back while no answer came.
        QTest::newRow("muda") << int(LoopbackPrinter::Status::Silent) << QByteArray("~HS");
        // An answer beyond any status is not read to its end: the label is not sent.
        QTest::newRow("tagarela") << int(LoopbackPrinter::Status::Chatty) << QByteArray("");
    }
    // A refused connection, a missing answer and an excessive answer all end in the same message
    // and a false result. When there is a listener, its single connection must also have closed
    // without receiving the label.
    void networkPrinterRefusedOrSilent() {
        QFETCH(int, modo);
        QFETCH(QByteArray, recebido);
        std::unique_ptr<LoopbackPrinter> silenciosa;
        QString endereco;
        if (modo >= 0) {
            silenciosa = std::make_unique<LoopbackPrinter>(LoopbackPrinter::Status(modo));
            endereco = silenciosa->endereco();
        } else {
            // Listens for a moment to get a free port number from the system. The server closes at
            // the end of this block, so the later connection finds nobody there. The address has
            // to be taken before that.
            QTcpServer livre;
            QVERIFY(livre.listen(QHostAddress::LocalHost));
            endereco = QStringLiteral("tcp://127.0.0.1:%1").arg(livre.serverPort());
        }
        TGeraEtiquetaTesteira gerador(demoBoxLabel());
        gerador.etiqueta.portaImpressora = endereco;
        QVERIFY(!gerador.ImprimirLayout(false));
        QCOMPARE(
            m_mensagens.texts(),
            QStringList{
                QStringLiteral("Problemas ao abrir conexão com a porta %1 da impressora !").arg(endereco)});
        if (silenciosa) {
            QVERIFY(silenciosa->aguardar(1));
            QCOMPARE(silenciosa->recebidos(), QList<QByteArray>{recebido});
        }
    }

    // Renders the field layout without printing it. The lines are still separate and hold Unicode
    // text; the joining and the single-byte encoding seen in fieldLabelToAnsiFile come later, on
    // the way to the port.
    void fieldLayoutLines() {
        TEtiqueta e = demoBoxLabel(QStringLiteral("1002"), 2);
        const QString sql =
            scalar(QStringLiteral("SELECT sql FROM orvex_ven.layout_exp WHERE id_layout_exp = 2")).toString();
        const FieldRendering render = renderFieldLayout(2, sql, e);
        QCOMPARE(render.registros, 1);
        QVERIFY(!render.direto);
        QCOMPARE(render.linhas, (QStringList{
                                    "^XA^CI28^PW800^LL400",
                                    "^FO30,30^A0N,36,36^FDCONTRAFILÉ BOVINO RESFRIADO^FS",
                                    "^FO30,90^A0N,28,28^FDPeso: 12,500 kg^FS",
                                    "^FO30,140^A0N,28,28^FDValidade:30/04/2024^FS",
                                    "^FO30,190^BY2^BCN,100,Y,N,N^FD00001234^FS",
                                    "^XZ",
                                }));
    }

    void fieldLabelToAnsiFile() {
        TGeraEtiquetaTesteira gerador(demoBoxLabel(QStringLiteral("1002"), 2));
        // The box number appears on the label and also in the name of the work file, so a number
        // of its own lets the search below find the leftovers of this run alone.
        gerador.etiqueta.numeroCaixa = QStringLiteral("CAMPOS-1");
        gerador.etiqueta.portaImpressora = porta(QStringLiteral("campos.prn"));
        QVERIFY(gerador.ImprimirLayout(false));
        // The file port receives the lines joined, with one CRLF at the end. É is written as the
        // byte C9; the literal is split before the next line of the label and a blank follows the
        // escape, so no further digit joins it.
        QCOMPARE(
            lido(gerador.etiqueta.portaImpressora),
            QByteArray("^XA^CI28^PW800^LL400^FO30,30^A0N,36,36^FDCONTRAFIL\xc9 BOVINO RESFRIADO^FS"
                       "^FO30,90^A0N,28,28^FDPeso: 12,500 kg^FS^FO30,140^A0N,28,28^FDValidade:30/04/2024^FS"
                       "^FO30,190^BY2^BCN,100,Y,N,N^FDCAMPOS-1^FS^XZ\r\n"));
        QVERIFY(m_mensagens.texts().isEmpty());
        // The work file must be gone after a successful run. The pattern also finds names that
        // continue after the number.
        const QStringList restos =
            QDir(PastaTrabalho()).entryList({QStringLiteral("etiqueta_CAMPOS-1*")}, QDir::Files);
        QVERIFY2(restos.isEmpty(), qPrintable(restos.join(',')));
    }

    // A layout without records still counts as a successful run, with no message and no output
    // file.
    void layoutWithoutFieldsPrintsEmptyLine() {
        criarLayout(906, 0, 1, QStringLiteral("SELECT 1 AS UM"));
        TGeraEtiquetaTesteira gerador(demoBoxLabel(QStringLiteral("1001"), 906));
        gerador.etiqueta.portaImpressora = porta(QStringLiteral("vazia.prn"));
        QVERIFY(gerador.ImprimirLayout(false));
        QVERIFY(!QFile::exists(gerador.etiqueta.portaImpressora)); // an empty label sends nothing
        QVERIFY(m_mensagens.texts().isEmpty());
    }

    void directModeDecodesUnicode() {
        // NOME holds its text as hexadecimal digits, four to a character with the low byte first:
        // 4F00 is O, and the four groups give the Olá! expected in the file.
        criarLayout(905, 0, 1, QStringLiteral("SELECT '4F006C00E1002100' AS NOME, 'x' AS OUTRO"));
        // Fields 1 and 2 share record 9051 and field 3 has record 9052. The constant, the decoded
        // value and the plain value end up side by side, because lines are joined on their way to
        // the port.
        criarCampo(9051, 905, 1, 0, 1, QStringLiteral("C"), QStringLiteral("^FD"));
        criarCampo(9051, 905, 1, 0, 2, QStringLiteral("U"), QStringLiteral("NOME"));
        criarCampo(9052, 905, 2, 0, 3, QStringLiteral("V"), QStringLiteral("OUTRO"));
        TGeraEtiquetaTesteira gerador(demoBoxLabel(QStringLiteral("1001"), 905));
        gerador.etiqueta.portaImpressora = porta(QStringLiteral("direto.prn"));
        QVERIFY(gerador.ImprimirLayout(false));
        // Here á is expected in the UTF-8 of this source file, unlike the single-byte text that
        // fieldLabelToAnsiFile expects from a layout without a U field.
        QCOMPARE(lido(gerador.etiqueta.portaImpressora), QByteArray("^FDOlá!x\r\n"));
        QVERIFY(!gerador.Impressaodll);
    }

    // Each row gives the complete list of messages in the order shown, and the font size of the
    // last one. Line breaks inside a message are a bare \r.
    void failureMessages_data() {
        QTest::addColumn<double>("layout");
        QTest::addColumn<QString>("produto");
        QTest::addColumn<QStringList>("mensagens");
        QTest::addColumn<int>("fonte");
        // An inactive layout gives two notices: first the reason, then the general one with the id
        // and description of the layout. The font size 9 belongs to the second.
        QTest::newRow("inativo")
            << 901.0 << "1001"
            << QStringList{"O Layout Informado(901) encontra-se inativo! Por favor, verifique!",
                           "Erro ao Imprimir Etiqueta. Verifique Lay-Out de Impressão !\r901 - Teste 901!\r\r"
                           "Operação cancelada."}
            << 9;
        // A query without rows lists the parameters with the values that were used, and their
        // total. Numbers and dates appear in the local format, so 12.5 reads 12,5.
        QTest::newRow("sem linha no layout de campos")
            << 2.0 << "NAOEXISTE"
            << QStringList{"Etiqueta não impressa, faça a pesagem novamente.Layout (2) ! Parametros: "
                           "NUMERO_CAIXA = "
                           "00001234\rPESO_LIQUIDO = 12,5\rDATA_VALIDADE = 30/04/2024\rCODIGO_PRODUTO = "
                           "NAOEXISTE\r"
                           "Total parametros: 4"}
            << 20;
        QTest::newRow("sem linha no modelo")
            << 1.0 << "NAOEXISTE"
            << QStringList{"Etiqueta não impressa, faça a pesagem novamente.Layout (1) ! Parametros: "
                           "NUMERO_CAIXA = "
                           "00001234\rPESO_LIQUIDO = 12,5\rDATA_PRODUCAO = 01/03/2024 "
                           "07:45:00\rDATA_VALIDADE = "
                           "30/04/2024\rCODIGO_PRODUTO = NAOEXISTE\rCODIGO_EMPRESA = 1\rTotal parametros: 6"}
            << 20;
        // A value holding a placeholder of the message is shown as it is.
        QTest::newRow("valor com %1 nos campos")
            << 2.0 << "X%1%3"
            << QStringList{"Etiqueta não impressa, faça a pesagem novamente.Layout (2) ! Parametros: "
                           "NUMERO_CAIXA = 00001234\rPESO_LIQUIDO = 12,5\rDATA_VALIDADE = 30/04/2024\r"
                           "CODIGO_PRODUTO = X%1%3\rTotal parametros: 4"}
            << 20;
        QTest::newRow("valor com %1 no modelo")
            << 1.0 << "X%1%3"
            << QStringList{"Etiqueta não impressa, faça a pesagem novamente.Layout (1) ! Parametros: "
                           "NUMERO_CAIXA = 00001234\rPESO_LIQUIDO = 12,5\rDATA_PRODUCAO = 01/03/2024 "
                           "07:45:00\r"
                           "DATA_VALIDADE = 30/04/2024\rCODIGO_PRODUTO = X%1%3\rCODIGO_EMPRESA = 1\r"
                           "Total parametros: 6"}
            << 20;
        // The same unknown parameter is reported differently by the two kinds of layout: a
        // template names it in a notice of its own in size 20, while a field layout, in the next
        // row, puts it into the general error in size 9.
        QTest::newRow("parametro fora da rotina no modelo")
            << 902.0 << "1001"
            << QStringList{"Parâmetro (NAO_PREVISTO) informado no SQL do Layout de Etiqueta (902) não "
                           "previsto na "
                           "Rotina de Impressão"}
            << 20;
        QTest::newRow("parametro fora da rotina nos campos")
            << 903.0 << "1001"
            << QStringList{"Erro ao Imprimir Etiqueta. Verifique Lay-Out de Impressão !\r903 - Teste 903!\r\r"
                           "O parâmetro NAO_PREVISTO não tem valor."}
            << 9;
        QTest::newRow("carcaca nula nos campos")
            << 904.0 << "1001"
            << QStringList{"Erro ao Imprimir Etiqueta. Verifique Lay-Out de Impressão !\r904 - Teste 904!\r\r"
                           "O parâmetro ID_CARCACA_PESAGEM não tem valor e deve ser um número."}
            << 9;
    }
    void failureMessages() {
        QFETCH(double, layout);
        QFETCH(QString, produto);
        QFETCH(QStringList, mensagens);
        QFETCH(int, fonte);
        // The function runs once for each row, but the layouts stay in the database. Finding 901
        // stands for all four, since they are inserted together.
        if (!scalar(QStringLiteral("SELECT COUNT(*) FROM orvex_ven.layout_exp WHERE id_layout_exp = 901"))
                 .toInt()) {
            // The third argument, 0, makes this layout inactive. The other three are active and
            // fail later, because of their queries.
            criarLayout(901, 0, 0, QStringLiteral("SELECT 1 AS UM"));
            criarLayout(
                902, 1, 1,
                QStringLiteral("SELECT 1 AS UM FROM orvex_ven.produto WHERE codigo_produto = :NAO_PREVISTO"),
                QStringLiteral("^XA<<UM>>^XZ"));
            criarLayout(
                903, 0, 1,
                QStringLiteral("SELECT 1 AS UM FROM orvex_ven.produto WHERE codigo_produto = :NAO_PREVISTO"));
            criarLayout(904, 0, 1, QStringLiteral("SELECT CAST(:ID_CARCACA_PESAGEM AS integer) AS UM"));
        }
        TGeraEtiquetaTesteira gerador(demoBoxLabel(produto, layout));
        gerador.etiqueta.portaImpressora = porta(QStringLiteral("falha.prn"));
        QVERIFY(!gerador.ImprimirLayout(false));
        QVERIFY(!gerador.etiquetaImpressa);
        QCOMPARE(m_mensagens.texts(), mensagens);
        QCOMPARE(mensagensPadrao().size(), mensagens.size());
        QCOMPARE(mensagensPadrao().last().fontSize, fonte);
        // No row may create this file, so it needs no removal beforehand, and its absence shows
        // that nothing reached the port.
        QVERIFY(!QFile::exists(gerador.etiqueta.portaImpressora));
    }

    // The label's fixed query replaces the layout's own unless it is blank.
    void fixedQueryReplacesTheLayoutQuery_data() {
        QTest::addColumn<double>("layout");
        QTest::addColumn<QString>("sqlFixa");
        QTest::addColumn<QByteArray>("impresso");
        // The blanks around the statement show that a query with outer spaces is still used, while
        // one made of blanks alone is not. The quoted names keep P and N in upper case on either
        // engine.
        const QString fixa =
            QStringLiteral("  SELECT 'fixa' AS \"P\", CAST(:NUMERO_CAIXA AS varchar(30)) AS \"N\"  ");
        QTest::newRow("modelo, em branco") << 910.0 << "   " << QByteArray("layout|00001234\r\n");
        QTest::newRow("modelo, vazia") << 910.0 << "" << QByteArray("layout|00001234\r\n");
        QTest::newRow("modelo, fixa") << 910.0 << fixa << QByteArray("fixa|00001234\r\n");
        QTest::newRow("campos, em branco") << 911.0 << " \t " << QByteArray("layout|00001234\r\n");
        QTest::newRow("campos, fixa") << 911.0 << fixa << QByteArray("fixa|00001234\r\n");
    }
    void fixedQueryReplacesTheLayoutQuery() {
        QFETCH(double, layout);
        QFETCH(QString, sqlFixa);
        QFETCH(QByteArray, impresso);
        // The first column tells which query ran: layout for the layout's own, fixa for the one on
        // the label.
        const QString propria =
            QStringLiteral("SELECT 'layout' AS \"P\", CAST(:NUMERO_CAIXA AS varchar(30)) AS \"N\"");
        if (!scalar(QStringLiteral("SELECT COUNT(*) FROM orvex_ven.layout_exp WHERE id_layout_exp = 910"))
                 .toInt()) {
            criarLayout(910, 1, 1, propria, QStringLiteral("<<P>>|<<N>>"));
            criarLayout(911, 0, 1, propria);
            // Three fields in one record build the same text as the template <<P>>|<<N>>, so both
            // kinds of layout can share the expected bytes.
            criarCampo(9111, 911, 1, 0, 91111, QStringLiteral("V"), QStringLiteral("P"));
            criarCampo(9111, 911, 1, 0, 91112, QStringLiteral("C"), QStringLiteral("|"));
            criarCampo(9111, 911, 1, 0, 91113, QStringLiteral("V"), QStringLiteral("N"));
        }
        TGeraEtiquetaTesteira gerador(demoBoxLabel(QStringLiteral("1001"), layout));
        gerador.etiqueta.sqlFixaImpressao = sqlFixa;
        gerador.etiqueta.portaImpressora = porta(QStringLiteral("fixa.prn"));
        QFile::remove(gerador.etiqueta.portaImpressora);
        QVERIFY(gerador.ImprimirLayout(false));
        QCOMPARE(lido(gerador.etiqueta.portaImpressora), impresso);
        QVERIFY(m_mensagens.texts().isEmpty());
    }

    // What each kind of field puts on the label: constants and values, padded or trimmed, in fixed
    // and free records, numbers and dates through their masks, a column without values.
    void fieldKindsOnTheLabel() {
        criarLayout(912, 0, 1,
                    QStringLiteral("SELECT CAST(:NUMERO_CAIXA AS varchar(30)) AS \"NUMERO_CAIXA\", "
                                   "CAST(:PESO_LIQUIDO AS double precision) AS \"PESO\", "
                                   "soma_dias(:DATA_PRODUCAO, 0) AS \"DATA\", "
                                   "CAST(NULL AS varchar(5)) AS \"VAZIO\""));
        // Traced through the first record: the constant keeps its final blank, numero_caixa finds
        // the column despite its lower case and gives 00001234, and the trimmed constant adds fim.
        // In the second, 12,50 has five characters and is filled to 8 with three blanks on the
        // right, 01/03 fits its 5, and the blanks after x go when the line is trimmed. In the
        // third the null column leaves nothing visible after FIM.
        const QList<std::tuple<int, int, int, int, QString, QString, QVariant, QVariant, int>> campos = {
            // record, order, fixed, field, kind, content, mask, size, trim
            {9121, 2, 0, 91211, "C", "Caixa 'A' ", {}, {}, 0},
            {9121, 2, 0, 91212, "V", "numero_caixa", {}, {}, 1},
            {9121, 2, 0, 91213, "C", "  fim  ", {}, {}, 1},
            {9122, 3, 1, 91221, "V", "PESO", "990D00", 8, 0},
            {9122, 3, 1, 91222, "V", "DATA", "DD/MM", 5, 1},
            {9122, 3, 1, 91223, "C", "x", {}, 3, 0},
            {9123, 4, 1, 91231, "C", "FIM", {}, 4, 0},
            {9123, 4, 1, 91232, "V", "VAZIO", "990", 4, 0},
        };
        for (const auto &[registro, ordem, fixo, campo, tipo, conteudo, formato, tamanho, elimina] : campos) {
            // The record is inserted with its first field and found again for the others.
            // criarCampo is not used because it sets no mask or size and fixes the trim flag at 0.
            if (!scalar(QStringLiteral("SELECT COUNT(*) FROM orvex_ven.layout_exp_registro "
                                       "WHERE id_layout_exp_registro = :r"),
                        {{"r", registro}})
                     .toInt())
                execute(QStringLiteral("INSERT INTO orvex_ven.layout_exp_registro (id_layout_exp_registro, "
                                       "id_layout_exp, ordem, fixo) VALUES (:r, 912, :o, :f)"),
                        {{"r", registro}, {"o", ordem}, {"f", fixo}});
            // The cast gives the size a type even when its value is null. As in criarCampo, the
            // field id also serves as the order.
            execute(QStringLiteral("INSERT INTO orvex_ven.layout_exp_campo (id_layout_exp_campo, "
                                   "id_layout_exp_registro, ordem, tipo, conteudo, formato, tamanho, "
                                   "elimina_espaco_vazio) VALUES (:c, :r, :c, :t, :conteudo, :formato, "
                                   "CAST(:tamanho AS integer), :e)"),
                    {{"c", campo},
                     {"r", registro},
                     {"t", tipo},
                     {"conteudo", conteudo},
                     {"formato", formato},
                     {"tamanho", tamanho},
                     {"e", elimina}});
        }
        TGeraEtiquetaTesteira gerador(demoBoxLabel(QStringLiteral("1001"), 912));
        gerador.etiqueta.portaImpressora = porta(QStringLiteral("tipos.prn"));
        QVERIFY(gerador.ImprimirLayout(false));
        // Lines (each trimmed) joined as the port receives them.
        QCOMPARE(lido(gerador.etiqueta.portaImpressora), QByteArray("Caixa 'A' 00001234fim"
                                                                    "12,50   01/03x"
                                                                    "FIM\r\n"));
        QVERIFY(m_mensagens.texts().isEmpty());
    }

    // Every parameter of a template layout's query carries its value from the label.
    void everyTemplateParameterPrints() {
        TEtiqueta e = demoBoxLabel(QStringLiteral("1001"), 913);
        e.idLoteEntrada = 501;
        e.idIdioma = 2;
        e.dataImpressa = QDateTime(QDate(2024, 3, 2), QTime(8, 0, 1));
        e.numeroLote = 77;
        e.qtdPC = 6;
        e.taraCaixa = 0.45;
        e.taraEmbalagem = 0.05;
        e.sequencialProduto = 11;
        e.codigoEmpresa = 9; // the line's company wins
        e.codigoCliente = 3003;
        e.codigoFabricaCodBar = QStringLiteral("F01");
        e.codigoProdutoSimilar = QStringLiteral("1002");
        e.sequencialProdutoSimilar = 12;
        e.idCarcacaPesagem = 8008;
        e.cracha = QStringLiteral("C-15");
        e.dataAbate = QDateTime(QDate(2024, 2, 28), QTime(0, 0));
        e.idPallet = 404;
        e.idGancheira = 505;
        e.banda = 2;
        e.rastreabilidade = QStringLiteral("R-9");
        e.idTabelaPcp = 101;
        e.idItemTabelaPcp = 1011;
        // Each parameter is wrapped in an expression that fixes its type, as a bare parameter in a
        // select list has none. Adding zero days does this for dates without changing them.
        const QString numero = QStringLiteral("CAST(:%1 AS double precision)");
        const QString texto = QStringLiteral("CAST(:%1 AS varchar(40))");
        const QString data = QStringLiteral("soma_dias(:%1, 0)");
        // Parameter, wrapping expression and the text expected on the label. PESO_BRUTO is the net
        // weight plus both tares: 12.5 + 0.45 + 0.05 = 13. A date at midnight prints without its
        // time, as in DATA_VALIDADE and DATA_ABATE.
        const QList<std::tuple<QString, QString, QString>> parametros = {
            {"ID_LOTE_ENTRADA", numero, "501"},
            {"NUMERO_CAIXA", texto, "00001234"},
            {"ID_IDIOMA", numero, "2"},
            {"MAQUINA", texto, "1"},
            {"DATA_IMPRESSA", data, "02/03/2024 08:00:01"},
            {"DATA_PRODUCAO", data, "01/03/2024 07:45:00"},
            {"DATA", data, "01/03/2024 07:45:00"},
            {"PESO", numero, "12,5"},
            {"NUMERO_LOTE", numero, "77"},
            {"DATA_VALIDADE", data, "30/04/2024"},
            {"QUANTIDADE", numero, "6"},
            {"CODIGO_PRODUTO", texto, "1001"},
            {"TARA_CAIXA", numero, "0,45"},
            {"TARA_EMBALAGEM", numero, "0,05"},
            {"PESO_BRUTO", numero, "13"},
            {"PESO_LIQUIDO", numero, "12,5"},
            {"SEQUENCIAL_PRODUTO", numero, "11"},
            {"CODIGO_EMPRESA", numero, "1"},
            {"EMPRESA", numero, "1"},
            {"CLIENTE", numero, "3003"},
            {"CODIGO_FABRICA", texto, "F01"},
            {"PRODUTO_SIMILAR", texto, "1002"},
            {"SEQUENCIAL_PRODUTO_SIMILAR", numero, "12"},
            {"ID_CARCACA_PESAGEM", numero, "8008"},
            {"CRACHA", texto, "C-15"},
            {"DATA_ABATE", data, "28/02/2024"},
            {"EMPRESA_CONECTADA", numero, "1"},
            {"ID_PALLET", numero, "404"},
            {"ID_GANCHEIRA", numero, "505"},
            {"BANDA", numero, "2"},
            {"RASTREABILIDADE", texto, "R-9"},
            {"ID_TABELA_PCP", numero, "101"},
            {"ID_ITEM_TABELA_PCP", numero, "1011"},
        };
        QStringList colunas;
        QStringList modelo;
        QStringList esperado;
        // Builds the query, the template and the expected text side by side, so that the three
        // keep the same order. A new parameter needs just a row in the list above, and a value of
        // the label to go with it.
        for (const auto &[nome, expressao, valor] : parametros) {
            colunas << expressao.arg(nome) + QStringLiteral(" AS \"V_") + nome + QLatin1Char('"');
            modelo << QStringLiteral("<<V_") + nome + QStringLiteral(">>");
            esperado << valor;
        }
        criarLayout(913, 1, 1, QStringLiteral("SELECT ") + colunas.join(QStringLiteral(", ")),
                    modelo.join(QLatin1Char('|')));
        e.portaImpressora = porta(QStringLiteral("vocabulario.prn"));
        TGeraEtiquetaTesteira gerador(e);
        QVERIFY(gerador.ImprimirLayout(false));
        // trimmed() takes off the line end that the port adds after the label.
        QCOMPARE(QString::fromUtf8(lido(gerador.etiqueta.portaImpressora)).trimmed(),
                 esperado.join(QLatin1Char('|')));

        // Field-query layouts know the same parameters except the template's own.
        for (const char *soModelo : {"DATA", "RASTREABILIDADE", "ID_TABELA_PCP", "ID_ITEM_TABELA_PCP"}) {
            // The loop stays inside one test function, so init() does not run between its turns
            // and the messages have to be cleared here.
            m_mensagens.clear();
            // The id is used again in each turn. The layout gets no fields, but that is not what
            // fails: layoutWithoutFieldsPrintsEmptyLine shows that such a layout succeeds, so the
            // false result comes from the parameter.
            execute(QStringLiteral("DELETE FROM orvex_ven.layout_exp WHERE id_layout_exp = 914"));
            criarLayout(914, 0, 1,
                        QStringLiteral("SELECT CAST(:%1 AS varchar(40)) AS V").arg(QLatin1String(soModelo)));
            TEtiqueta campos = e;
            campos.idLayoutImpressao = 914;
            campos.portaImpressora = porta(QStringLiteral("so_modelo.prn"));
            TGeraEtiquetaTesteira outro(campos);
            QVERIFY(!outro.ImprimirLayout(false));
            QVERIFY(!QFile::exists(campos.portaImpressora));
            QCOMPARE(m_mensagens.texts().size(), 1);
        }
    }

    // Port names of the configuration screens: LPTn, PRN (any case) and COMn through the port-name
    // map, paths as written; anything else is refused instead of becoming a file here.
    void printerPortNames_data() {
        QTest::addColumn<QString>("porta");
        QTest::addColumn<QString>("arquivo"); // "": no work file; "pasta": a folder in its place
        QTest::addColumn<bool>("falhou");
        QTest::addColumn<QString>("saida"); // file of the map that receives the label
        QTest::addColumn<QString>("mensagem");
        QTest::newRow("LPT1 mapeada") << "LPT1"
                                      << "ABC" << false << "lpt1.prn"
                                      << "";
        // PRN is another name for the first parallel port, so the label goes to the file that the
        // map gives for LPT1.
        QTest::newRow("prn minusculo e LPT1") << "prn"
                                              << "ABC" << false << "lpt1.prn"
                                              << "";
        QTest::newRow("COM3 mapeada") << "com3"
                                      << "ABC" << false << "com3.prn"
                                      << "";
        QTest::newRow("LPT9 sem dispositivo") << "LPT9"
                                              << "ABC" << true << ""
                                              << "Problemas ao abrir a porta LPT9 da impressora !";
        QTest::newRow("compartilhamento") << "\\\\servidor\\zebra"
                                          << "ABC" << true << ""
                                          << "Problemas ao abrir a porta \\\\servidor\\zebra da impressora !";
        // Taken as a path, this name would create a file in the current folder. It is refused, and
        // the folder listing below confirms that nothing appeared.
        QTest::newRow("nome relativo") << "etiqueta.prn"
                                       << "ABC" << true << ""
                                       << "Problemas ao abrir a porta etiqueta.prn da impressora !";
        // This Linux device can be opened but refuses each write for lack of space, which reaches
        // the message for sending and not the one for opening.
        QTest::newRow("escrita falha") << "/dev/full"
                                       << "ABC" << true << ""
                                       << "Problemas ao enviar dados para a impressora !";
        // An empty work file is not a failure, but nothing is sent: the mapped file must not even
        // be created.
        QTest::newRow("arquivo vazio") << "LPT1"
                                       << "vazio" << false << ""
                                       << "";
        // A missing work file counts as a failure but gives no message, unlike the folder in the
        // next row, which exists and cannot be read.
        QTest::newRow("sem arquivo") << "LPT1"
                                     << "" << true << ""
                                     << "";
        QTest::newRow("arquivo e uma pasta") << "LPT1"
                                             << "pasta" << true << ""
                                             << "Problemas ao acessar o arquivo de impressão \"%1\"!";
    }
    void printerPortNames() {
        QFETCH(QString, porta);
        QFETCH(QString, arquivo);
        QFETCH(bool, falhou);
        QFETCH(QString, saida);
        QFETCH(QString, mensagem);
        QTemporaryDir pasta;
        const QString ajustes = QDir(pasta.path()).filePath(QStringLiteral("estacao.ini"));
        {
            QSettings ini(ajustes, QSettings::IniFormat);
            ini.setValue(QStringLiteral("ports/LPT1"),
                         QDir(pasta.path()).filePath(QStringLiteral("lpt1.prn")));
            ini.setValue(QStringLiteral("ports/COM3"),
                         QDir(pasta.path()).filePath(QStringLiteral("com3.prn")));
        }
        // The settings file is shared by the whole process. It is put back right after the call
        // and before the comparisons, which return from the function when they fail.
        const QString anterior = ModuleSettings::file();
        ModuleSettings::setFile(ajustes);
        const QString trabalho = QDir(pasta.path()).filePath(QStringLiteral("etiqueta_1"));
        if (arquivo == QLatin1String("pasta")) {
            QVERIFY(QDir().mkpath(trabalho));
        } else if (!arquivo.isEmpty()) {
            QFile f(trabalho);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // The three lines must come out as ABC with a single line end: the breaks between them
            // are removed on the way to the port.
            if (arquivo != QLatin1String("vazio"))
                f.write("A\r\nB\r\nC\r\n");
        }
        const QStringList antes = QDir::current().entryList(QDir::Files);
        TGeraEtiquetaTesteira gerador(demoBoxLabel());
        // ImprimirPorta returns true when it failed, the opposite of ImprimirLayout.
        const bool resultado = gerador.ImprimirPorta(trabalho, porta);
        ModuleSettings::setFile(anterior);

        QCOMPARE(resultado, falhou);
        // The folder of the work file is new for each row, so its path can be put into the
        // expected message only here.
        QCOMPARE(m_mensagens.texts(),
                 mensagem.isEmpty() ? QStringList()
                                    : QStringList{QString(mensagem).replace(QLatin1String("%1"), trabalho)});
        if (!saida.isEmpty())
            QCOMPARE(lido(QDir(pasta.path()).filePath(saida)), QByteArray("ABC\r\n"));
        // A label for one port must not reach the file of another. Rows without an output file
        // check both names.
        for (const char *nome : {"lpt1.prn", "com3.prn"})
            if (saida != QLatin1String(nome))
                QVERIFY(!QFile::exists(QDir(pasta.path()).filePath(QLatin1String(nome))));
        QCOMPARE(QDir::current().entryList(QDir::Files), antes); // nothing written where the station runs
        // LPT ports count from 1 and the Linux devices from 0, so LPT9 would be lp8. The refused
        // port must not have left a plain file there.
        QVERIFY(!QFile::exists(QStringLiteral("/dev/lp8")));
    }

    // A layout that is not in the table gives its notice and then an exception, where the cases of
    // failureMessages return false. Code that calls ImprimirLayout directly has to be ready for
    // both.
    void missingLayoutEndsTheRun() {
        TGeraEtiquetaTesteira gerador(demoBoxLabel(QStringLiteral("1001"), 999));
        QVERIFY_THROWS_EXCEPTION(AppError, gerador.ImprimirLayout(false));
        QCOMPARE(m_mensagens.kinds(), QList{LabelFailure::Kind::LayoutMissing});
        QCOMPARE(m_mensagens.messages().first().fontSize, 20);
    }

    void printerResolution_data() {
        QTest::addColumn<QVariant>("resolucao");
        QTest::addColumn<QString>("mensagem");
        QTest::newRow("300 dpi vazio")
            << QVariant("2")
            << "O campo Código ZPL 300 dpi do Layout Etiqueta (1) está vazio. Por favor "
               "verifique.";
        QTest::newRow("desconhecida") << QVariant("4")
                                      << "Resolução da impressora (4) da estação não prevista para o Layout "
                                         "Etiqueta (1): use 1 (203 dpi), "
                                         "2 (300 dpi) ou 3 (600 dpi).";
        // Without a configured resolution the run uses the 203 dpi template, the same one as for
        // resolution 1.
        QTest::newRow("sem valor vale 203 dpi") << QVariant() << "";
    }
    void printerResolution() {
        QFETCH(QVariant, resolucao);
        QFETCH(QString, mensagem);
        // Empties the 300 dpi template of layout 1, so that resolution 2 finds the layout but has
        // nothing to print.
        execute(QStringLiteral(
            "UPDATE orvex_ven.layout_exp SET layout_etiqueta_300dpi = NULL WHERE id_layout_exp = 1"));
        execute(QStringLiteral("UPDATE orvex_pcp.parametro_balanca SET resolucao_impressora_zebra = :r"),
                {{"r", resolucao}});
        TGeraEtiquetaTesteira gerador(demoBoxLabel());
        gerador.etiqueta.portaImpressora = porta(QStringLiteral("resolucao.prn"));
        QFile::remove(gerador.etiqueta.portaImpressora);
        const bool impressa = gerador.ImprimirLayout(false);
        // Resolution 1 is restored before the checks, so that a failed comparison does not leave
        // the later tests with a different printer.
        execute(QStringLiteral("UPDATE orvex_pcp.parametro_balanca SET resolucao_impressora_zebra = '1'"));
        QCOMPARE(impressa, mensagem.isEmpty());
        QCOMPARE(m_mensagens.texts(), mensagem.isEmpty() ? QStringList() : QStringList{mensagem});
        QCOMPARE(lido(gerador.etiqueta.portaImpressora),
                 mensagem.isEmpty() ? expectedDemoZpl() : QByteArray());
    }

    // The generator runs in a thread of its own: it reads the resolution of the company that the
    // host set on its connection.
    void generatorFollowsTheHostsCompany() {
        // Inserted once and left in place; a company that is already there is kept as it is.
        if (!scalar(QStringLiteral("SELECT COUNT(*) FROM orvex_fis.empresa WHERE codigo_empresa = 2"))
                 .toInt())
            execute(QStringLiteral(
                "INSERT INTO orvex_fis.empresa (codigo_empresa, razao_social, nome_fantasia, cnpj, "
                "sif, ativa) VALUES (2, 'Filial', 'Filial', '00.000.000/0002-72', 4321, 1)"));
        // The station's settings now belong to company 2 and ask for resolution 3. A generator
        // that still looked under company 1 would not find them and would not print the 600 dpi
        // template.
        execute(QStringLiteral("UPDATE orvex_pcp.parametro_balanca SET codigo_empresa = 2, "
                               "resolucao_impressora_zebra = '3'"));
        TDataModule_Library dm(QStringLiteral("/nonexistent/estacao.ini"));
        dm.SetEmpresa(2);
        TEtiqueta etiqueta = demoBoxLabel();
        etiqueta.portaImpressora = porta(QStringLiteral("empresa2.prn"));
        const auto conclusao = TGeraEtiquetaTesteira::CriarEtq(etiqueta, false);
        // The run reads the settings on its own thread, so the company and the rows may be put
        // back only after it has ended. Its result is checked after that, to restore them even
        // when the wait ran out.
        const bool terminou = conclusao->aguardar(std::chrono::seconds(60));
        dm.SetEmpresa(1);
        execute(QStringLiteral("UPDATE orvex_pcp.parametro_balanca SET codigo_empresa = 1, "
                               "resolucao_impressora_zebra = '1'"));
        QVERIFY(terminou);
        QVERIFY(lido(etiqueta.portaImpressora).startsWith("^XA^CI28^PW2400^LL1680")); // the 600 dpi template
        QVERIFY(m_mensagens.texts().isEmpty());
    }

    // With true the run concerns the second layout alone: the main one, 999, does not exist
    // either, yet there is no exception or notice. The value 0.9 counts as having no second
    // layout, and that is a success.
    void missingSecondLayoutPrintsNothing() {
        TGeraEtiquetaTesteira gerador(demoBoxLabel(QStringLiteral("1001"), 999));
        gerador.etiqueta.idLayoutImpressaoSecundaria = 0.9;
        QVERIFY(gerador.ImprimirLayout(true));
        QVERIFY(m_mensagens.texts().isEmpty());
    }

    void oneLabelPerTemplateRow() {
        // The query returns three rows, and each becomes a label sent over a connection of its
        // own, in the order of the query.
        criarLayout(
            907, 1, 1,
            QStringLiteral("SELECT codigo_produto AS CODIGO FROM orvex_ven.produto "
                           "WHERE codigo_produto IN ('1001', '1002', '1003') ORDER BY codigo_produto"),
            QStringLiteral("^XA^FD<<CODIGO>>^FS^XZ"));
        LoopbackPrinter impressora;
        TGeraEtiquetaTesteira gerador(demoBoxLabel(QStringLiteral("1001"), 907));
        gerador.etiqueta.portaImpressora = impressora.endereco();
        QVERIFY(gerador.ImprimirLayout(false));
        QVERIFY(impressora.aguardar(3));
        QCOMPARE(impressora.recebidos(),
                 (QList<QByteArray>{"^XA^FD1001^FS^XZ\r\n", "^XA^FD1002^FS^XZ\r\n", "^XA^FD1003^FS^XZ\r\n"}));
    }

    void runNumbersItsLabels_data() {
        QTest::addColumn<QString>("numeroCaixa");
        QTest::addColumn<QStringList>("impressos");
        // A given number serves the first label only. The next two take 5000 and 5001 from the
        // sequence, each followed by factory 001.
        QTest::newRow("dado serve a primeira") << "123" << QStringList{"123", "00005000001", "00005001001"};
        // This word is no number to count on from: it is repeated on each label and the sequence
        // is not used.
        QTest::newRow("isento") << "isento" << QStringList{"isento", "isento", "isento"};
        QTest::newRow("vazio") << "" << QStringList{"00005000001", "00005001001", "00005002001"};
    }
    void runNumbersItsLabels() {
        QFETCH(QString, numeroCaixa);
        QFETCH(QStringList, impressos);
        // The expected numbers depend on the mask, the factory code and the next value of the
        // sequence, which boxNumber changes, so all three are set again for each row.
        execute(QStringLiteral("DELETE FROM orvex_pcp.parametro_numero_etiqueta"));
        execute(QStringLiteral(
            "INSERT INTO orvex_pcp.parametro_numero_etiqueta (codigo_empresa, formato_numero_caixa, "
            "imprime_empresa) VALUES (1, '00000000', 1)"));
        execute(QStringLiteral("UPDATE orvex_pcp.linha_producao SET codigo_fabrica = '001'"));
        setNextBoxNumber(5000);
        criarLayout(908, 1, 1, QStringLiteral("SELECT :NUMERO_CAIXA AS N"), QStringLiteral("<<N>>"));

        LoopbackPrinter impressora;
        TEtiqueta etiqueta = demoBoxLabel(QStringLiteral("1001"), 908);
        etiqueta.numeroCaixa = numeroCaixa;
        etiqueta.qtdEtiquetas = 3;
        etiqueta.portaImpressora = impressora.endereco();
        const auto conclusao = TGeraEtiquetaTesteira::CriarEtq(etiqueta, false);
        QVERIFY(conclusao->aguardar(std::chrono::seconds(60)));
        // Two waits are needed: the first for the run to end, the second for the listener's thread
        // to record the three closed connections.
        QVERIFY(impressora.aguardar(3));
        QStringList obtidos;
        for (const QByteArray &b : impressora.recebidos())
            obtidos << QString::fromUtf8(b).trimmed();
        QCOMPARE(obtidos, impressos);
        // The layout is inserted again by the next data row, under the same id.
        execute(QStringLiteral("DELETE FROM orvex_ven.layout_exp WHERE id_layout_exp = 908"));
    }

    // Two runs of three labels are started at once on the same port. Either may go first, but
    // their labels must not mix, so the order read by product is AAABBB or BBBAAA.
    void portRunsFollowOneAnother() {
        criarLayout(909, 1, 1, QStringLiteral("SELECT :CODIGO_PRODUTO AS P, :NUMERO_CAIXA AS N"),
                    QStringLiteral("<<P>>-<<N>>"));
        LoopbackPrinter impressora;
        QList<std::shared_ptr<LabelRunCompletion>> conclusoes;
        for (const char *produto : {"1001", "1002"}) {
            TEtiqueta etiqueta = demoBoxLabel(QLatin1String(produto), 909);
            etiqueta.qtdEtiquetas = 3;
            etiqueta.portaImpressora = impressora.endereco();
            conclusoes << TGeraEtiquetaTesteira::CriarEtq(etiqueta, false);
        }
        for (const auto &c : conclusoes)
            QVERIFY(c->aguardar(std::chrono::seconds(60)));
        QVERIFY(impressora.aguardar(6));
        QString ordem;
        for (const QByteArray &b : impressora.recebidos())
            ordem += b.startsWith("1001") ? QLatin1Char('A') : QLatin1Char('B');
        QVERIFY2(ordem == QLatin1String("AAABBB") || ordem == QLatin1String("BBBAAA"), qPrintable(ordem));
    }

    void unloadJoinsRunningGenerators() {
        // A run whose message the operator has not closed yet keeps going past the allowed wait:
        // that is said, and the run is still joined before the call returns.
        QSemaphore mostrada, fechada;
        // Plays the operator: the run reports that its message is open and then stays blocked
        // inside the handler. Layout 999 does not exist, which is what brings the message up.
        LabelNotices::setHandler([&](const LabelFailure &) {
            mostrada.release();
            fechada.acquire();
        });
        const auto aberta = TGeraEtiquetaTesteira::CriarEtq(demoBoxLabel(QStringLiteral("1001"), 999), false);
        // Waits until the message is really open. Otherwise joinRuns could be called before the
        // run had reached the point where it blocks.
        mostrada.acquire();
        // The message is closed from another thread because joinRuns holds this one. The 500 ms
        // are well beyond the 50 ms allowed below, so the wait must be exceeded before the run can
        // end.
        std::thread operador([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            fechada.release();
        });
        const bool aTempo = TGeraEtiquetaTesteira::joinRuns(std::chrono::milliseconds(50));
        // The checks come after this join and the new handler: a failed check returns at once, and
        // destroying a thread that was not joined ends the program. The handler also refers to the
        // semaphores, which live only in this function.
        operador.join();
        m_mensagens.install();
        QVERIFY(!aTempo);
        QVERIFY(aberta->finished());

        LoopbackPrinter impressora;
        TEtiqueta etiqueta = demoBoxLabel();
        etiqueta.portaImpressora = impressora.endereco();
        const auto rapida = TGeraEtiquetaTesteira::CriarEtq(etiqueta, false);
        QVERIFY(rapida->aguardar(std::chrono::seconds(60)));
        // With no run left open, the same call ends within its limit and returns true.
        QVERIFY(TGeraEtiquetaTesteira::joinRuns(std::chrono::seconds(10)));
    }

    // A quantity of 0 does not mean that nothing is printed: the run still produces exactly one
    // label.
    void quantityZeroPrintsOne() {
        LoopbackPrinter impressora;
        TEtiqueta etiqueta = demoBoxLabel();
        etiqueta.qtdEtiquetas = 0;
        etiqueta.portaImpressora = impressora.endereco();
        const auto conclusao = TGeraEtiquetaTesteira::CriarEtq(etiqueta, false);
        QVERIFY(conclusao->aguardar(std::chrono::seconds(60)));
        QVERIFY(conclusao->finished());
        QVERIFY(impressora.aguardar(1));
        QCOMPARE(impressora.recebidos(), QList<QByteArray>{expectedDemoZpl()});
    }

    void missingLayoutEndsAndReleasesTheLock() {
        TEtiqueta etiqueta = demoBoxLabel(QStringLiteral("1001"), 999);
        // Three labels are asked for, but the missing layout is reported once: the run ends at the
        // first and does not try the others.
        etiqueta.qtdEtiquetas = 3;
        const auto conclusao = TGeraEtiquetaTesteira::CriarEtq(etiqueta, false);
        QVERIFY(conclusao->aguardar(std::chrono::seconds(60)));
        QCOMPARE(m_mensagens.kinds(), QList{LabelFailure::Kind::LayoutMissing});
        // The run ended through an error and must still have given up the port lock by the time
        // the wait returns, or later runs would be stuck behind it. The lock taken for this check
        // is released again at once.
        QVERIFY(portPrintLock().try_lock());
        portPrintLock().unlock();
    }

    void failingMainLayoutSkipsTheSecond() {
        LoopbackPrinter impressora;
        TEtiqueta etiqueta = demoBoxLabel(QStringLiteral("NAOEXISTE"), 1);
        // The second layout does not exist either. Had the run gone on to it there would be a
        // further notice, so the single message shows that it was skipped.
        etiqueta.idLayoutImpressaoSecundaria = 999;
        etiqueta.portaImpressora = impressora.endereco();
        const auto conclusao = TGeraEtiquetaTesteira::CriarEtq(etiqueta, false);
        QVERIFY(conclusao->aguardar(std::chrono::seconds(60)));
        QCOMPARE(m_mensagens.texts().size(), 1);
        QVERIFY(m_mensagens.texts().first().startsWith(QStringLiteral("Etiqueta não impressa")));
    }
};

QTEST_MAIN(TestLabelPrinting)
#include "tst_labels_printing.moc"
