/*
 * Sends box readings and raw line messages through a ProductionCycle on a seeded database, then
 * checks the outcome, log rows, replies, labels and lot tables. A test builds a CycleSnapshot, may
 * run preparing SQL, calls process with a fixed-layout reading or processMessage with the line's
 * own text, and queries the same database afterwards. New rows are told from the seed by ids from
 * 1000 up, which works because init gives each run of a test function a database of its own.
 * Labels and replies are captured in memory through callbacks. The later tests add threads,
 * interleaved orders and separate processes to check that shared lots keep their numbers, limits
 * and orders.
 */
#include "module/AppError.h"
#include "module/DbQuery.h"
#include "station/Cycle.h"
#include "station/CycleSteps.h"
#include "station/ErrorCodes.h"
#include "station/SerialLink.h"
#include "tests/support/TestDatabase.h"

#include "module/Database.h"
#include "station/SeparationLot.h"
#include <QProcess>
#include <QSet>
#include <QSqlQuery>
#include <QThread>
#include <QtTest>

namespace {

// The demo plant's Torfresma line as the window would hand it over.
CycleSnapshot linhaTorfresma() {
    CycleSnapshot s;
    s.supplier = Supplier::Torfresma;
    s.selectedLineId = 1;
    s.selectedLineCompany = 1;
    s.stationName = TestDatabase::station();
    s.idProcesso = 1;
    s.processWarehouse = 10;
    s.agruparProcesso = QStringLiteral("DES");
    s.hasSiblingProcess = 2;
    s.portaImpressora = QStringLiteral("GENERIC");
    // Error labels are switched on with layout 3, the value everyBoxEndsInItsRows expects of the
    // error labels it collects. Tests that need another line, supplier or label setting change
    // their own copy of this snapshot before they build the cycle.
    s.printErrorLabel = 1;
    s.errorLabelLayout = 3;
    return s;
}

// The two ids stay variants so that a NULL column can be told from a stored 0: a reading with
// pre-label zero must log 0, while an unknown pre-label must log NULL. The line is flattened to
// int, so a row without a line reads as 0.
struct LogRow {
    QString mensagem;
    QVariant preEtiqueta;
    QVariant loteEntrada;
    int linha = 0;
};

// Rows the cycle wrote (the seed uses ids below 1000).
QList<LogRow> novasLinhas() {
    // Ordering by id gives the rows in the order they were written, which the tests rely on when
    // they compare whole lists of codes or take the last row. The result is empty when the cycle
    // wrote nothing.
    DbQuery q;
    q.exec(QStringLiteral("SELECT mensagem_erro, id_pre_etiqueta, id_lote_entrada, id_linha_producao "
                          "FROM orvex_pcp.producao_automatica WHERE id_producao_automatica >= 1000 "
                          "ORDER BY id_producao_automatica"));
    QList<LogRow> rows;
    while (q.next())
        rows << LogRow{q.value(QStringLiteral("mensagem_erro")).toString(),
                       q.value(QStringLiteral("id_pre_etiqueta")), q.value(QStringLiteral("id_lote_entrada")),
                       q.value(QStringLiteral("id_linha_producao")).toInt()};
    return rows;
}

// Ten characters are exactly the length of a code such as ERROR_0001. The success text "Gerado
// Lote Entrada" is therefore cut to "Gerado Lot", the form the data tables expect.
QString codigo(const QString &mensagem) {
    return mensagem.left(10);
}

} // namespace

// Qt Test runs the private slots in the order they are declared and calls a slot ending in _data
// first, to fill the table for the slot of the same name. That body then runs once per table row,
// with init before it and cleanup after it. A new test needs its slot declared here to be run at
// all.
class TestStationCycle : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void everyBoxEndsInItsRows_data();
    void everyBoxEndsInItsRows();
    void rawMaterialBalance_data();
    void rawMaterialBalance();
    void recordedBoxCarriesItsValues();
    void standardWeightBoxIsRecordedAtTheStandard();
    void concludedItemSendsTheNextBoxElsewhere();
    void producedQuantityConcludesTheItem_data();
    void producedQuantityConcludesTheItem();
    void errorRowBeforeAnyLineCarriesTheSelectedLine();
    void failedLotEntryLeavesTheBoxToRecordAgain();
    void emptyReadingWritesNothing();
    void aplipackMessagesInARow_data();
    void aplipackMessagesInARow();
    void boxContinuesTheProductsLot();
    void fullLotOpensTheNextAndDrawsSamples();
    void orderBoundRefusesWithoutWriting();
    void lotOpeningIsSerialised();
    void itemConcludedMeanwhileIsRefused();
    void errorLabelsFollowTheLine_data();
    void errorLabelsFollowTheLine();
    void rowsCarryThePreLabelsLine_data();
    void rowsCarryThePreLabelsLine();
    void boxNumberFollowsTheMask_data();
    void boxNumberFollowsTheMask();
    void boxWithoutOrderDetailsIsRefused_data();
    void boxWithoutOrderDetailsIsRefused();
    void interleavedOrdersKeepTheirLots();
    void stationProcessesShareTheLots();

private:
    // Lives for the whole of one test body, because both the cycle and the checking queries work
    // on this database. Tests also ask it for the engine and the connection details, to choose SQL
    // or to skip themselves.
    std::unique_ptr<TestDatabase> m_db;
};

// Runs again before each data row, not just once per test function. That is why many rows can
// expect the first new lot entry to have id 1000, and why their UPDATE statements need no undoing.
void TestStationCycle::init() {
    m_db = std::make_unique<TestDatabase>();
}

// Dropping the database here, rather than leaving it to the next init, keeps two from existing at
// once: make_unique would build the new one before the assignment destroyed the old.
void TestStationCycle::cleanup() {
    m_db.reset();
}

namespace {

// One box of the table and everything it must leave behind.
struct Caixa {
    QString reading{}; // a reading string, or a line message when `mensagem` is set
    CycleOutcome resultado = CycleOutcome::Refused;
    QStringList linhas{};    // codes the box's log rows start with, in order
    QVariant preEtiqueta{};  // of the last row; null: none
    QStringList respostas{}; // what the replies start with, in order
    int etiquetas = 0;       // the box's label and error labels asked for
    QString preparo{};       // statements run first, ';' apart
    bool mensagem = false;   // through the acquisition step
    Supplier supplier = Supplier::Torfresma;
    bool etiquetaFalha = false; // the label interface fails
};

// Item 251 (product 1002, order 105) under piece control: 3 raw-material pieces entered, factor 8,
// 12 pieces already recorded: 12 pieces left.
const char *const kSaldo12 =
    "UPDATE orvex_pcp.linha_producao SET desativar_controle_pc_produz = 0 WHERE id_linha_producao = 2;"
    "INSERT INTO orvex_pcp.ordem_producao (id_ordem_producao, id_tabela_pcp, id_linha_producao, "
    "codigo_empresa, "
    "data_producao, situacao) VALUES (2, 105, 1, 1, data_sem_hora(agora()), 'A');"
    "UPDATE orvex_pec.pesagem_desossa SET id_ordem_producao = 2 WHERE sequencial_produto = 90;"
    "UPDATE orvex_pcp.item_tabela_pcp SET fator_rastreabilidade_desossa = 8 WHERE id_item_tabela_pcp = 251;"
    "UPDATE orvex_pcp.lote_entrada SET quantidade = 12 WHERE id_lote_entrada = 603";

// A second order of product 1002 on line 2 for the same destination, already started in a lot.
const char *const kOutraOrdem =
    "UPDATE orvex_pec.destino_abate SET controle_lote_por_op = 1 WHERE id_destino_abate = 2;"
    "INSERT INTO orvex_pcp.tabela_pcp (id_tabela_pcp, codigo_empresa, id_linha_producao, descricao, "
    "data_programacao, situacao, prioridade, operacao, origem, id_ordem_venda) VALUES "
    "(106, 1, 2, 'CONTRAFILÉ UE 2', data_sem_hora(agora()), 'A', 5, 'P', 'P', 1);"
    "INSERT INTO orvex_pcp.item_tabela_pcp (id_item_tabela_pcp, id_tabela_pcp, sequencial_produto, situacao, "
    "prioridade_producao, id_processo, quantidade_produzir, tipo_unidade_medida, qtd_minima_pecas, "
    "qtd_maxima_pecas, limite_minimo_peso, limite_maximo_peso, id_ordem_venda, "
    "fator_rastreabilidade_desossa) "
    "VALUES (261, 106, 2, 'A', 1, 1, 1000, 'P', 4, 20, 15, 25, 1, 1);"
    "UPDATE orvex_pcp.pre_etiqueta SET id_tabela_pcp = 106 WHERE id_pre_etiqueta = 312";

} // namespace

// The macro specialises a Qt template and so has to stand at global scope, which is why the
// unnamed namespace is closed above it. Without it addColumn and QFETCH could not carry a Caixa.
Q_DECLARE_METATYPE(Caixa)
Q_DECLARE_METATYPE(CycleOutcome)

void TestStationCycle::everyBoxEndsInItsRows_data() {
    QTest::addColumn<Caixa>("caixa");
    using O = CycleOutcome;
    // A null variant, meaning that the log row must hold no pre-label at all. It is a different
    // expectation from the number 0.
    const QVariant sem;
    // Builds the expectation shared by the plain refusals: one log row and one reply, both
    // beginning with the same code. The outcome is not set because Refused is the default of
    // Caixa. Rows that go in as a line message set the mensagem flag on the returned value.
    auto recusa = [](const char *code, QVariant pre, int etiquetas, QString leitura, QString preparo = {}) {
        const QString c = QString::fromLatin1(code);
        return Caixa{.reading = std::move(leitura),
                     .linhas = {c},
                     .preEtiqueta = std::move(pre),
                     .respostas = {QStringLiteral("400: ") + c},
                     .etiquetas = etiquetas,
                     .preparo = std::move(preparo)};
    };
    // A reading goes by position: nine characters of product, ten of pre-label, R with the piece
    // figures, then the weight in grams between % and g. Here 000001001 is product 1001,
    // 0000000304 is pre-label 304, R1012 gives 12 pieces and 20520g is 20.52 kg gross. The rows
    // below change one part at a time so that a single rule is hit.
    QTest::newRow("recorded") << Caixa{.reading = "0000010010000000304R1012%20520g",
                                       .resultado = O::Recorded,
                                       .linhas = {"Gerado Lot"},
                                       .preEtiqueta = 304,
                                       .respostas = {"200: Transação OK"},
                                       .etiquetas = 1};
    QTest::newRow("0001 product zero") << recusa("ERROR_0001", 304, 1, "0000000000000000304R1012%20520g");
    // The pre-label read as zero is still written to the row, so 0 is expected here and not the
    // null variant used for an unknown pre-label.
    QTest::newRow("0001 pre-label zero") << recusa("ERROR_0001", 0, 1, "0000010010000000000R1012%20520g");
    QTest::newRow("0002 weight zero") << recusa("ERROR_0002", 304, 1, "0000010010000000304R1012%00000g");
    // The weight field holds the letters O and Z among its digits. An unreadable weight is refused
    // like a zero weight, with a row and an error label, whereas letters in the product or piece
    // fields end as BadInput with ERROR_9999.
    QTest::newRow("0002 weight text") << recusa("ERROR_0002", 304, 1, "0000010010000000304R1012%2O5Z0g");
    QTest::newRow("0004 unknown pre-label")
        << recusa("ERROR_0004", sem, 1, "0000010010000099999R1012%20520g");
    QTest::newRow("0005 box already used") << recusa("ERROR_0005", 301, 1, "0000010010000000301R1012%20520g");
    QTest::newRow("0006 no order") << recusa("ERROR_0006", 304, 1, "0000090010000000304R1012%20520g");
    QTest::newRow("0008 below minimum") << recusa("ERROR_0008", 304, 1, "0000010010000000304R1012%10000g");
    QTest::newRow("0009 above maximum") << recusa("ERROR_0009", 304, 1, "0000010010000000304R1012%30000g");
    QTest::newRow("0011 pieces below") << recusa("ERROR_0011", 304, 1, "0000010010000000304R1002%20520g");
    QTest::newRow("0012 pieces above") << recusa("ERROR_0012", 304, 1, "0000010010000000304R1025%20520g");
    QTest::newRow("0014 inactive line") << recusa("ERROR_0014", 341, 1, "0000010010000000341R1012%20520g");
    // Box 308 is a standard-weight box with a tare of 0.52 kg, so 12000g leaves 11.48 kg net. The
    // same box at 10820g, 10.30 kg net, is accepted in standardWeightBoxIsRecordedAtTheStandard.
    QTest::newRow("0015 standard weight out")
        << recusa("ERROR_0015", 308, 1, "0000010030000000308R1012%12000g");
    // The preparation leaves 3 x 8 - 12 = 12 pieces of raw material. Thirteen pieces are one too
    // many and the next row's twelve still pass, so the pair fixes the bound as inclusive.
    QTest::newRow("0017 pieces above the raw material")
        << recusa("ERROR_0017", 313, 1, "0000010020000000313R1013%20520g", kSaldo12);
    QTest::newRow("0017 pieces equal to the raw material")
        << Caixa{.reading = "0000010020000000313R1012%20520g",
                 .resultado = O::Recorded,
                 .linhas = {"Gerado Lot"},
                 .preEtiqueta = 313,
                 .respostas = {"200: Transação OK"},
                 .etiquetas = 1,
                 .preparo = kSaldo12};
    QTest::newRow("0018 sample not taken") << recusa("ERROR_0018", 311, 1, "0000010020000000311R1012%20520g");
    // With the lot's limit lowered to 60 kg, the 40.35 kg already in lot 700 and this box's 20.07
    // kg reach it. The box opens a new lot instead, and the first box of a lot is a sample.
    QTest::newRow("0020 sample drawn")
        << recusa("ERROR_0020", 313, 1, "0000010020000000313R1012%20520g",
                  "UPDATE orvex_pcp.lote_separacao SET peso_limite_lote = 60 WHERE id_lote_separacao = 700");
    // Lots are bound to the order here and the item asks for 50 kg. The lot's 40.35 kg plus 20.07
    // kg make 60.42 kg, over that quantity, so the box is refused.
    QTest::newRow("0021 order quantity reached") << recusa(
        "ERROR_0021", 313, 1, "0000010020000000313R1012%20520g",
        "UPDATE orvex_pec.destino_abate SET controle_lote_por_op = 1 WHERE id_destino_abate = 2;"
        "UPDATE orvex_pcp.item_tabela_pcp SET quantidade_produzir = 50 WHERE id_item_tabela_pcp = 251");
    // The preparation moves pre-label 312 to order 106, so the product's lot already holds a box
    // of another order while the destination keeps lots per order. A box of order 105 then has to
    // wait.
    QTest::newRow("0022 another order first")
        << recusa("ERROR_0022", 313, 1, "0000010020000000313R1012%20520g", kOutraOrdem);
    // Aplipack rows expect no reply even for a refusal, while the Torfresma rows expect one. The
    // text is not a reading at all and can only go in through processMessage.
    QTest::newRow("0023 Aplipack read nothing") << Caixa{.reading = "NO LEIDO",
                                                         .linhas = {"ERROR_0023"},
                                                         .etiquetas = 1,
                                                         .mensagem = true,
                                                         .supplier = Supplier::Aplipack};
    // Failures the line reports in its own message.
    for (const auto &[texto, code] : {std::pair{"ERRO1", "ERROR_0024"}, std::pair{"ERRO2", "ERROR_0025"},
                                      std::pair{"ERRO3", "ERROR_0026"}, std::pair{"ERRO4", "ERROR_0027"}}) {
        Caixa c = recusa(code, sem, 1, QString::fromLatin1(texto));
        c.mensagem = true;
        QTest::addRow("%s line error", code) << c;
    }
    // The label callback fails twice: once for the box's own label and once for the error label
    // that reports the first failure. That gives two requests and two ERROR_9992 rows, but one 400
    // reply. The box stays Recorded, because its lot entry was written before any label was asked
    // for.
    QTest::newRow("9992 label failed") << Caixa{.reading = "0000010010000000304R1012%20520g",
                                                .resultado = O::Recorded,
                                                .linhas = {"Gerado Lot", "ERROR_9992", "ERROR_9992"},
                                                .preEtiqueta = 304,
                                                .respostas = {"200: Transação OK", "400: ERROR_9992"},
                                                .etiquetas = 2,
                                                .etiquetaFalha = true};
    // Conversion fails on the product, before the pre-label is taken from the reading, so the row
    // carries none. An exception of this kind asks for no error label and is answered with 500
    // instead of 400.
    QTest::newRow("9999 letters in product") << Caixa{.reading = "00000X0010000000304R1012%20520g",
                                                      .resultado = O::BadInput,
                                                      .linhas = {"ERROR_9999"},
                                                      .respostas = {"500: ERROR_9999"}};
    // A weight that is not a finite number is no weight, however the line spells it; so is a
    // byte of the code page that is not a digit.
    for (const char *peso : {"nan", "+INF", "-Infinity"})
        QTest::addRow("0002 weight %s", peso)
            << recusa("ERROR_0002", 304, 1, QStringLiteral("0000010010000000304R1012%%1g").arg(peso));
    {
        // The letter exists in the line's code page, so the message can still be read and the
        // fault is narrowed to the weight. Compare the U+0081 row below, a byte with no meaning in
        // that code page, which fails as a whole message.
        Caixa c = recusa("ERROR_0002", 304, 1, QStringLiteral("0000010010000000304R1012%205é0g"));
        c.mensagem = true;
        QTest::newRow("0002 weight with a Windows-1252 letter") << c;
    }
    // The text is padded with blanks to ten characters so that the fields after it keep their
    // positions. It must not convert to a pre-label number, hence the null variant.
    QTest::newRow("0004 pre-label nan") << recusa("ERROR_0004", sem, 1, "000001001       nanR1012%20520g");
    // Texts of the line's own failures are read whatever letters they carry.
    for (const auto &[texto, code] : {std::pair{"ERRO1 leitor sem leitura (código)", "ERROR_0024"},
                                      std::pair{"ERRO4 balança — não lido €", "ERROR_0027"}}) {
        Caixa c = recusa(code, sem, 1, QString::fromUtf8(texto));
        c.mensagem = true;
        QTest::addRow("%s line error with accents", code) << c;
    }
    // What is not a line message at all stays an exception.
    auto excecao = [](QString leitura, Supplier f = Supplier::Torfresma) {
        const bool torfresma = f == Supplier::Torfresma;
        return Caixa{.reading = std::move(leitura),
                     .resultado = CycleOutcome::BadInput,
                     .linhas = {"ERROR_9999"},
                     .respostas = torfresma ? QStringList{"500: ERROR_9999"} : QStringList{},
                     .mensagem = true,
                     .supplier = f};
    };
    QTest::newRow("9999 NUL in the message")
        << excecao(QStringLiteral("0000010010000000304R1012%20") + QChar(0) + QStringLiteral("520g"));
    QTest::newRow("9999 undefined byte in the message")
        << excecao(QStringLiteral("0000010010000000304R1012%20") + QChar(0x81) + QStringLiteral("520g"));
    QTest::newRow("9999 message too long") << excecao(QStringLiteral("0000010010000000304R1012%") +
                                                      QString(40, QLatin1Char('2')) + QStringLiteral("g"));
    // An Aplipack weight that is not a finite number is not a number either.
    for (const char *peso : {"  nan", "1e308"})
        QTest::addRow("9999 Aplipack weight %s", peso)
            << excecao(QStringLiteral("01AP00316 001001012 ") + QLatin1String(peso), Supplier::Aplipack);
    // By the time the piece field fails, the pre-label has already been read, so this exception
    // row carries 304. The row with letters in the product fails earlier and carries none.
    QTest::newRow("9999 letters in pieces") << Caixa{.reading = "0000010010000000304R10X2%20520g",
                                                     .resultado = O::BadInput,
                                                     .linhas = {"ERROR_9999"},
                                                     .preEtiqueta = 304,
                                                     .respostas = {"500: ERROR_9999"}};
}

void TestStationCycle::everyBoxEndsInItsRows() {
    QFETCH(Caixa, caixa);
    // The split knows nothing of SQL quoting, so no prepared statement may hold a semicolon inside
    // a literal. Empty parts are skipped, which lets a script end in a semicolon.
    for (const QString &sql : caixa.preparo.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        DbQuery u;
        u.exec(sql);
    }

    QStringList respostas;
    int pedidas = 0;
    QList<double> layoutsErro;
    CycleSnapshot snap = linhaTorfresma();
    snap.supplier = caixa.supplier;
    // Counting comes first, so that a request which then fails is counted too; the ERROR_9992 row
    // needs both of its failing requests seen. Labels flagged for the printer spool are the error
    // labels, and their layout is kept for the check further down.
    ProductionCycle ciclo(snap, [&](const TEtiqueta &e) {
        ++pedidas;
        if (e.usaSpoolImpressora)
            layoutsErro << e.idLayoutImpressao;
        if (caixa.etiquetaFalha)
            throw AppError(QStringLiteral("gerador indisponível"));
    });
    ciclo.reply = [&](const QString &r) { respostas << r; };

    // process skips the acquisition step and takes the reading as it stands. processMessage takes
    // the raw text, so it also covers the line's own error texts, the code page and the length
    // limit.
    const CycleOutcome obtido =
        caixa.mensagem ? ciclo.processMessage(caixa.reading) : ciclo.process(caixa.reading);
    const QList<LogRow> rows = novasLinhas();
    // Checked before the rows so that a wrong outcome prints the first logged message, usually the
    // quickest hint to the cause. The guard covers the case where nothing was logged.
    QVERIFY2(obtido == caixa.resultado, qPrintable(rows.isEmpty() ? QString() : rows[0].mensagem));
    QStringList codigos;
    for (const LogRow &r : rows)
        codigos << codigo(r.mensagem);
    // This also protects the constLast calls below: the data rows expect at least one code, so an
    // empty log fails here and the function returns.
    QCOMPARE(codigos, caixa.linhas);
    QCOMPARE(rows.constLast().preEtiqueta.isNull(), caixa.preEtiqueta.isNull());
    if (!caixa.preEtiqueta.isNull())
        QCOMPARE(rows.constLast().preEtiqueta.toLongLong(), caixa.preEtiqueta.toLongLong());
    // Only a recorded box points at its lot entry, and then every row of it does.
    for (const LogRow &r : rows)
        QCOMPARE(r.loteEntrada.isNull(), caixa.resultado != CycleOutcome::Recorded);
    // The sizes must match first, because the loop indexes the expected list by the position of
    // the actual reply. Replies are compared by their beginning only, since a code may be followed
    // by text.
    QCOMPARE(respostas.size(), caixa.respostas.size());
    for (int i = 0; i < respostas.size(); ++i)
        QVERIFY2(respostas[i].startsWith(caixa.respostas[i]), qPrintable(respostas[i]));
    // Error labels follow the line's setting from the first box of the run: the selected line's
    // until the pre-label's line is read, printed with that line's error layout.
    QCOMPARE(pedidas, caixa.etiquetas);
    for (double layout : std::as_const(layoutsErro))
        QCOMPARE(layout, 3.0);
    // Ties the outcome to the table itself: one new lot entry for a recorded box and none for a
    // refusal or an exception, so a reading that fails halfway may not leave an entry behind.
    QCOMPARE(
        scalar(QStringLiteral("SELECT COUNT(*) FROM orvex_pcp.lote_entrada WHERE id_lote_entrada >= 1000"))
            .toInt(),
        caixa.resultado == CycleOutcome::Recorded ? 1 : 0);
    // The candidate list of the order search never outlives the cycle.
    QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM orvex.clausula_in WHERE chave = 9")).toInt(), 0);
}

// Each row gives the item, the product code, preparing SQL and the pieces that must remain. A null
// remainder stands for two cases, a row with an empty balance and no row at all, which the test
// body tells apart by the data tag.
void TestStationCycle::rawMaterialBalance_data() {
    QTest::addColumn<int>("item");
    QTest::addColumn<QString>("produto");
    QTest::addColumn<QString>("preparo");
    QTest::addColumn<QVariant>("restante");

    // Item 211 (product 1001, group 1, order 101 on a deboning line) takes three weighings of the
    // group's raw material and one of another group's.
    const QString semProprias = QStringLiteral("UPDATE orvex_pcp.lote_entrada SET quantidade = 0 WHERE "
                                               "id_tabela_pcp = 101;");
    // Box 606 becomes 2 pieces of product 1002 (same group) under item 212 of the same order.
    const QString doGrupo =
        semProprias + QStringLiteral("INSERT INTO orvex_pcp.item_tabela_pcp (id_item_tabela_pcp, "
                                     "id_tabela_pcp, sequencial_produto, situacao, "
                                     "fator_rastreabilidade_desossa) VALUES (212, 101, 2, 'A', %1);"
                                     "UPDATE orvex_pcp.lote_entrada SET sequencial_produto = 2, "
                                     "id_item_tabela_pcp = 212, quantidade = %2 "
                                     "WHERE id_lote_entrada = 606;");
    // 3 pieces entered less 35 recorded gives -32. The balance is not cut off at zero, so a caller
    // has to expect negative values.
    QTest::newRow("own boxes") << 211 << "1001" << QString() << QVariant(3.0 - 35.0);
    // One more weighing of a product outside any group adds its single piece: 3 + 1 = 4. The
    // weighing of another group, already in the seed, stays out.
    QTest::newRow("ungrouped raw material counts")
        << 211 << "1001"
        << semProprias +
               "INSERT INTO orvex_pec.pesagem_desossa (id_pesagem_desossa, id_ordem_producao, "
               "sequencial_produto, peso, quantidade, data_pesagem) VALUES (5, 1, 5, 50, 1, agora())"
        << QVariant(4.0);
    // The factor multiplies what entered and not the item's own boxes: 3 x 2.5 = 7.5, less the 2
    // pieces of box 601, leaves 5.5.
    QTest::newRow("factor scales what entered")
        << 211 << "1001"
        << semProprias + "UPDATE orvex_pcp.item_tabela_pcp SET fator_rastreabilidade_desossa = 2.5 "
                         "WHERE id_item_tabela_pcp = 211;"
                         "UPDATE orvex_pcp.lote_entrada SET quantidade = 2 WHERE id_lote_entrada = 601"
        << QVariant(5.5);
    // Boxes of another product of the same group are divided by the factor of their own item. With
    // NULL or 0 they count whole, 3 - 2 = 1, so neither empties the balance nor causes a division
    // by zero; with 4 they count 2 / 4 = 0.5, leaving 2.5.
    QTest::newRow("group item factor null counts as 1")
        << 211 << "1001" << doGrupo.arg("NULL").arg(2) << QVariant(1.0);
    QTest::newRow("group item factor 0 leaves it undivided")
        << 211 << "1001" << doGrupo.arg(0).arg(2) << QVariant(1.0);
    QTest::newRow("group item factor divides") << 211 << "1001" << doGrupo.arg(4).arg(2) << QVariant(2.5);
    // 3 x 0.502 = 1.506, less the group term 0.502 taken to 0.50 first: 1.006, then 1.01.
    QTest::newRow("rounded to 2 decimals, group term first")
        << 211 << "1001"
        << doGrupo.arg("NULL").arg(1) +
               "UPDATE orvex_pcp.item_tabela_pcp SET fator_rastreabilidade_desossa = "
               "0.502 WHERE id_item_tabela_pcp = 211"
        << QVariant(1.01);
    // Group 2 is listed for product 1001 (largest product total 5) and product 1006 is listed
    // under group 1 (5 more).
    QTest::newRow("composition family")
        << 211 << "1001"
        << semProprias + "UPDATE orvex_pcp.lote_entrada SET sequencial_produto = 4, quantidade = 3 "
                         "WHERE id_lote_entrada = 601;"
                         "UPDATE orvex_pcp.lote_entrada SET sequencial_produto = 6, quantidade = 5 "
                         "WHERE id_lote_entrada = 602"
        << QVariant(3.0 - 10.0);
    // Without a factor on the item there is no balance to speak of: a row comes back, but its
    // value is NULL. This differs from the last case of the table, which returns no row.
    QTest::newRow("no factor") << 211 << "1001"
                               << "UPDATE orvex_pcp.item_tabela_pcp SET fator_rastreabilidade_desossa = NULL "
                                  "WHERE id_item_tabela_pcp = 211"
                               << QVariant();
    // Item 241 (product 1006, order 104): four carcass sides of today's slaughter, two of them
    // classified EX and two NR; its own box is set to 0 pieces.
    const QString carcacas =
        QStringLiteral("UPDATE orvex_pec.carcaca_pesagem SET id_item_tabela_pcp = 241;"
                       "UPDATE orvex_pcp.lote_entrada SET quantidade = 0 WHERE id_lote_entrada = 605;");
    const QString abate = QStringLiteral("UPDATE orvex_pcp.linha_producao SET tipo_processo = 'M' WHERE "
                                         "id_linha_producao = 4;");
    // The carcasses are assigned to the item, but its line is not of process type M, so they count
    // for nothing. The result is 0 and not NULL. Adding the line update makes all four count.
    QTest::newRow("carcasses need a slaughter line") << 241 << "1006" << carcacas << QVariant(0.0);
    QTest::newRow("carcasses without sales order, per home destination")
        << 241 << "1006" << carcacas + abate << QVariant(4.0);
    QTest::newRow("carcasses, model N takes EX and NR")
        << 241 << "1006"
        << carcacas + abate +
               "UPDATE orvex_pcp.item_tabela_pcp SET id_ordem_venda = 3 WHERE id_item_tabela_pcp = 241"
        << QVariant(4.0);
    // The two sales orders differ in the classes they accept. Order 3 takes both classes, 2 + 2 =
    // 4, while order 1 takes the EX sides only and leaves 2.
    QTest::newRow("carcasses, model S takes EX only")
        << 241 << "1006"
        << carcacas + abate +
               "UPDATE orvex_pcp.item_tabela_pcp SET id_ordem_venda = 1 WHERE id_item_tabela_pcp = 241"
        << QVariant(2.0);
    QTest::newRow("other product's item") << 211 << "1002" << QString() << QVariant();
}

void TestStationCycle::rawMaterialBalance() {
    QFETCH(int, item);
    QFETCH(QString, produto);
    QFETCH(QString, preparo);
    QFETCH(QVariant, restante);
    for (const QString &sql : preparo.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        DbQuery u;
        u.exec(sql);
    }
    DbQuery q;
    // The query is run on its own, without a cycle, so these expectations hold for the balance
    // itself and not for what the cycle decides from it.
    q.prepare(rawMaterialBalanceSql());
    q.bind(QStringLiteral("CODIGO_PRODUTO"), produto);
    q.bind(QStringLiteral("ID_ITEM_TABELA_PCP"), item);
    q.exec();
    const bool linha = q.next();
    const QVariant obtido = linha ? q.value(QStringLiteral("quantidade_pc_restante")) : QVariant();
    QCOMPARE(obtido.isNull(), restante.isNull());
    if (!restante.isNull())
        QCOMPARE(obtido.toDouble(), restante.toDouble());
    // No row only when the item is not the product's.
    QCOMPARE(linha, QTest::currentDataTag() != QByteArray("other product's item"));
}

// Follows one good box through the three places where it leaves its values: the lot entry, the log
// row and the label. The label must show the same box number and net weight as the stored entry,
// as this is what ties the printed box to its record.
void TestStationCycle::recordedBoxCarriesItsValues() {
    TEtiqueta impressa;
    ProductionCycle ciclo(linhaTorfresma(), [&](const TEtiqueta &e) { impressa = e; });
    QCOMPARE(ciclo.process(QStringLiteral("0000010010000000304R1012%20520g")), CycleOutcome::Recorded);

    DbQuery q;
    q.exec(QStringLiteral("SELECT * FROM orvex_pcp.lote_entrada WHERE id_lote_entrada >= 1000"));
    QVERIFY(q.next());
    QCOMPARE(q.value(QStringLiteral("id_lote_entrada")).toLongLong(), 1000);
    // Sequence value 1000 padded to eight digits, followed by factory code 001: 00001000 and 001.
    QCOMPARE(q.value(QStringLiteral("numero_caixa")).toString(), QStringLiteral("00001000001"));
    // 20.52 kg gross less the tare of 0.45 kg checked on the next line. The stored weight is the
    // net one.
    QCOMPARE(q.value(QStringLiteral("peso")).toDouble(), 20.07);
    QCOMPARE(q.value(QStringLiteral("tara_total")).toDouble(), 0.45);
    QCOMPARE(q.value(QStringLiteral("quantidade")).toDouble(), 12.0);
    QCOMPARE(q.value(QStringLiteral("id_tabela_pcp")).toInt(), 101);
    QCOMPARE(q.value(QStringLiteral("id_item_tabela_pcp")).toInt(), 211);
    QCOMPARE(q.value(QStringLiteral("id_parametro_lote")).toInt(), 1);
    QCOMPARE(q.value(QStringLiteral("codigo_almoxarifado")).toInt(), 10);
    QCOMPARE(q.value(QStringLiteral("especie_movimento")).toString(), QStringLiteral("PRD"));
    QCOMPARE(q.value(QStringLiteral("tipo_movimento")).toInt(), 1);
    QCOMPARE(q.value(QStringLiteral("codigo_sif")).toInt(), 1234);
    QCOMPARE(q.value(QStringLiteral("origem")).toString(), QStringLiteral("P"));
    QCOMPARE(q.value(QStringLiteral("nome_terminal")).toString(), TestDatabase::station());
    QCOMPARE(q.value(QStringLiteral("id_linha_producao")).toInt(), 1);
    QCOMPARE(q.value(QStringLiteral("id_processo")).toInt(), 1);
    QVERIFY(q.value(QStringLiteral("peso_padrao_real")).isNull());
    // Today is taken from the database's own agora(), because the stored dates come from there and
    // the test program's clock need not agree with it. The expiry date lies 60 days after
    // production.
    const QDate hoje = scalar(QStringLiteral("SELECT agora()")).toDateTime().date();
    QCOMPARE(q.value(QStringLiteral("data_producao")).toDateTime().date(), hoje);
    QCOMPARE(q.value(QStringLiteral("data_validade")).toDateTime().date(), hoje.addDays(60));
    QVERIFY(!q.next());

    const QList<LogRow> rows = novasLinhas();
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0].mensagem, QStringLiteral("Gerado Lote Entrada"));
    QCOMPARE(rows[0].loteEntrada.toLongLong(), 1000);
    QCOMPARE(rows[0].linha, 1);

    QCOMPARE(impressa.numeroCaixa, QStringLiteral("00001000001"));
    QCOMPARE(impressa.idLayoutImpressao, 1.0);
    QCOMPARE(impressa.pesoLiquido, 20.07);
    QCOMPARE(impressa.codigoProduto, QStringLiteral("1001"));
    QCOMPARE(impressa.especieMovimento, QStringLiteral("PRD"));
    QCOMPARE(impressa.codigoSif, QStringLiteral("1234"));
}

void TestStationCycle::standardWeightBoxIsRecordedAtTheStandard() {
    ProductionCycle ciclo(linhaTorfresma(), [](const TEtiqueta &) {});
    // Tare: box 0.300 + 12 wraps of 0.040, less the box counted in the wrap: 0.52.
    QCOMPARE(ciclo.process(QStringLiteral("0000010030000000308R1012%10820g")), CycleOutcome::Recorded);
    // 10.82 kg gross less 0.52 kg is 10.30 kg net. The entry is stored at the standard of 10 kg,
    // and the weight really measured is kept beside it in peso_padrao_real, which stays NULL for
    // the ordinary box in the test above.
    QCOMPARE(ciclo.p_tara(), 0.52);
    QCOMPARE(scalar(QStringLiteral("SELECT peso FROM orvex_pcp.lote_entrada WHERE id_lote_entrada = 1000"))
                 .toDouble(),
             10.0);
    QCOMPARE(scalar(QStringLiteral(
                        "SELECT peso_padrao_real FROM orvex_pcp.lote_entrada WHERE id_lote_entrada = 1000"))
                 .toDouble(),
             10.3);
}

void TestStationCycle::concludedItemSendsTheNextBoxElsewhere() {
    // 60.03 kg already recorded on item 211; the next box of 20.07 kg reaches 80.
    DbQuery u;
    u.exec(QStringLiteral(
        "UPDATE orvex_pcp.item_tabela_pcp SET quantidade_produzir = 80 WHERE id_item_tabela_pcp = 211"));
    // The same cycle takes both boxes, so the second must not reuse the order item chosen for the
    // first. 60.03 + 20.07 = 80.10 passes 80 and sets item 211 to C; the search for box 305 then
    // has to pass over it and land on item 201.
    ProductionCycle ciclo(linhaTorfresma(), [](const TEtiqueta &) {});
    QCOMPARE(ciclo.process(QStringLiteral("0000010010000000304R1012%20520g")), CycleOutcome::Recorded);
    QCOMPARE(scalar(QStringLiteral(
                        "SELECT situacao FROM orvex_pcp.item_tabela_pcp WHERE id_item_tabela_pcp = 211"))
                 .toString(),
             QStringLiteral("C"));
    QCOMPARE(ciclo.process(QStringLiteral("0000010010000000305R1012%20520g")), CycleOutcome::Recorded);
    QCOMPARE(scalar(QStringLiteral(
                        "SELECT id_item_tabela_pcp FROM orvex_pcp.lote_entrada WHERE id_lote_entrada = 1001"))
                 .toInt(),
             201);
}

void TestStationCycle::producedQuantityConcludesTheItem_data() {
    // Item 211 (kg) holds lot entries 601, 602 and 606 of production: 60.03 kg, 3 boxes; the box
    // adds 20.07 kg.
    QTest::addColumn<double>("produzir");
    // With unit P the recorded kilograms are compared with the quantity to produce, with U the
    // number of boxes. After the box, item 211 stands at 80.10 kg and 4 boxes.
    QTest::addColumn<QString>("unidade");
    QTest::addColumn<QString>("preparo");
    QTest::addColumn<QString>("situacao");
    // 80.05 and 80.15 lie just below and just above the 80.10 kg reached, so leaving out the new
    // box or using its gross weight would show. In the box rows, exactly 4 is enough to conclude
    // the item.
    QTest::newRow("peso alcançado") << 80.05 << "P"
                                    << ""
                                    << "C";
    QTest::newRow("peso abaixo") << 80.15 << "P"
                                 << ""
                                 << "A";
    QTest::newRow("caixas alcançadas") << 4.0 << "U"
                                       << ""
                                       << "C";
    QTest::newRow("caixas abaixo") << 5.0 << "U"
                                   << ""
                                   << "A";
    // Takes entry 602 out of production, so the kilograms no longer reach 80.05. The next row
    // moves it to another item, and the count stops at 2 + 1 = 3 boxes, short of 4.
    QTest::newRow("entrada fora da produção não conta")
        << 80.05 << "P"
        << "UPDATE orvex_pcp.lote_entrada SET producao = 0 WHERE id_lote_entrada = 602"
        << "A";
    QTest::newRow("entrada de outro item não conta")
        << 4.0 << "U"
        << "UPDATE orvex_pcp.lote_entrada SET id_item_tabela_pcp = 251 WHERE id_lote_entrada = 602"
        << "A";
}

void TestStationCycle::producedQuantityConcludesTheItem() {
    QFETCH(double, produzir);
    QFETCH(QString, unidade);
    QFETCH(QString, preparo);
    QFETCH(QString, situacao);
    execute(QStringLiteral("UPDATE orvex_pcp.item_tabela_pcp SET quantidade_produzir = :q, "
                           "tipo_unidade_medida = :u WHERE id_item_tabela_pcp = 211"),
            {{"q", produzir}, {"u", unidade}});
    if (!preparo.isEmpty())
        execute(preparo);
    ProductionCycle ciclo(linhaTorfresma(), [](const TEtiqueta &) {});
    QCOMPARE(ciclo.process(QStringLiteral("0000010010000000304R1012%20520g")), CycleOutcome::Recorded);
    // Item and weight of the new entry are confirmed before the status is looked at. Otherwise an
    // A could also mean that the box had gone to another item, which would say nothing about the
    // sum.
    QCOMPARE(scalar(QStringLiteral("SELECT id_item_tabela_pcp FROM orvex_pcp.lote_entrada "
                                   "WHERE id_lote_entrada = 1000"))
                 .toInt(),
             211);
    QCOMPARE(scalar(QStringLiteral("SELECT peso FROM orvex_pcp.lote_entrada WHERE id_lote_entrada = 1000"))
                 .toDouble(),
             20.07);
    QCOMPARE(scalar(QStringLiteral(
                        "SELECT situacao FROM orvex_pcp.item_tabela_pcp WHERE id_item_tabela_pcp = 211"))
                 .toString(),
             situacao);
}

void TestStationCycle::failedLotEntryLeavesTheBoxToRecordAgain() {
    // The lot entry's insert fails after its id was drawn: the exception row must not point at a
    // lot entry that does not exist, or the box sent again would be refused as already produced.
    QSqlDatabase db = Database::forThread();
    const bool pg = m_db->engine() == Engine::Postgres;
    // The PostgreSQL function body holds semicolons of its own, so this script cannot go through
    // the plain split used for the data tables. SQLite wants the schema on the trigger's name and
    // a bare table name after ON, hence the different spelling.
    Database::runScript(
        db, pg ? QStringLiteral("CREATE FUNCTION recusa_lote() RETURNS trigger LANGUAGE plpgsql AS "
                                "$$BEGIN RAISE EXCEPTION 'lote recusado'; END$$;"
                                "CREATE TRIGGER recusa BEFORE INSERT ON orvex_pcp.lote_entrada "
                                "FOR EACH ROW EXECUTE FUNCTION recusa_lote();")
               : QStringLiteral("CREATE TRIGGER orvex_pcp.recusa BEFORE INSERT ON lote_entrada "
                                "BEGIN SELECT RAISE(ABORT, 'lote recusado'); END;"));
    QStringList respostas;
    ProductionCycle ciclo(linhaTorfresma(), [](const TEtiqueta &) {});
    ciclo.reply = [&](const QString &r) { respostas << r; };
    QCOMPARE(ciclo.process(QStringLiteral("0000010010000000304R1012%20520g")), CycleOutcome::Fault);
    QCOMPARE(novasLinhas().size(), 1);
    QVERIFY(novasLinhas()[0].mensagem.startsWith(QLatin1String("ERROR_9999")));
    QVERIFY(novasLinhas()[0].loteEntrada.isNull());

    // On PostgreSQL a trigger belongs to its table and is dropped with ON; on SQLite it is dropped
    // by its own qualified name. From here on inserts succeed again.
    Database::runScript(db, pg ? QStringLiteral("DROP TRIGGER recusa ON orvex_pcp.lote_entrada;")
                               : QStringLiteral("DROP TRIGGER orvex_pcp.recusa;"));
    // The same cycle object and the same reading are used on purpose: the failure may leave
    // nothing in memory or in the database that turns the box away with ERROR_0005.
    QCOMPARE(ciclo.process(QStringLiteral("0000010010000000304R1012%20520g")), CycleOutcome::Recorded);
    QCOMPARE(respostas.size(), 2);
    QVERIFY(respostas[0].startsWith(QLatin1String("500: ERROR_9999")));
    QCOMPARE(respostas[1], QStringLiteral("200: Transação OK"));
}

void TestStationCycle::errorRowBeforeAnyLineCarriesTheSelectedLine() {
    // Pre-label 99999 is unknown, so no line is ever read from a pre-label and the row falls back
    // on the selected one. Value 0, the choice of all lines, has to be written as it is. Both
    // passes share one database, so the last row belongs to the current pass.
    for (int selecionada : {0, 4}) {
        CycleSnapshot s = linhaTorfresma();
        s.selectedLineId = selecionada;
        ProductionCycle ciclo(s, [](const TEtiqueta &) {});
        QCOMPARE(ciclo.process(QStringLiteral("0000010010000099999R1012%20520g")), CycleOutcome::Refused);
        QCOMPARE(novasLinhas().constLast().linha, selecionada);
    }
}

void TestStationCycle::emptyReadingWritesNothing() {
    QStringList respostas;
    ProductionCycle ciclo(linhaTorfresma(), [](const TEtiqueta &) {});
    ciclo.reply = [&](const QString &r) { respostas << r; };
    // Nothing is an outcome of its own, apart from a refusal: an empty reading leaves no row and
    // sends no reply, so a line that has nothing to say does not fill the log.
    QCOMPARE(ciclo.process(QString()), CycleOutcome::Nothing);
    QVERIFY(novasLinhas().isEmpty());
    QVERIFY(respostas.isEmpty());
}

namespace {
CycleSnapshot linhaAplipack() {
    CycleSnapshot s = linhaTorfresma();
    s.supplier = Supplier::Aplipack;
    s.selectedLineId = 2;
    return s;
}

// Reads the first row of a query into a map. Column names are lowered so that a lookup does not
// depend on how the driver spells them. With no row the map is empty, and value() then yields a
// null variant.
QVariantMap linhaDe(const QString &sql) {
    DbQuery q;
    q.exec(sql);
    QVariantMap m;
    if (q.next())
        for (int i = 0; i < q.columnCount(); ++i)
            m.insert(q.columnName(i).toLower(), q.value(i));
    return m;
}
} // namespace

void TestStationCycle::aplipackMessagesInARow_data() {
    QTest::addColumn<QStringList>("mensagens");
    QTest::addColumn<QList<CycleOutcome>>("resultados");
    QTest::addColumn<QStringList>("linhas");
    using O = CycleOutcome;
    // An Aplipack message has the pre-label before the product and the weight in kilograms, unlike
    // the fixed layout: the label, then product and pieces, then 20.52. A resend is recognised by
    // the whole text being equal to the last box's message.
    const QString caixa = QStringLiteral("01AP00316 001001012 20.52");
    const QString outra = QStringLiteral("01AP00317 001001012 20.52");
    const QString desconhecida = QStringLiteral("01XX99999 001001012 20.52");
    const QString naoLido = QStringLiteral("01NO LEIDO");
    QTest::newRow("blanks say nothing")
        << QStringList{QStringLiteral("     ")} << QList<O>{O::Nothing} << QStringList{};
    // The second copy gives Nothing and adds no row, while the next box differs in its label
    // number and is recorded: three messages, two rows.
    QTest::newRow("a box sent again is a resend")
        << QStringList{caixa, caixa, outra} << QList<O>{O::Recorded, O::Nothing, O::Recorded}
        << QStringList{"Gerado Lot", "Gerado Lot"};
    QTest::newRow("a refused box sent again is a resend")
        << QStringList{desconhecida, desconhecida} << QList<O>{O::Refused, O::Nothing}
        << QStringList{"ERROR_0004"};
    QTest::newRow("blanks between do not end a resend")
        << QStringList{caixa, QStringLiteral("  "), caixa} << QList<O>{O::Recorded, O::Nothing, O::Nothing}
        << QStringList{"Gerado Lot"};
    // A reader that failed sends the same text for different boxes, so the resend rule must not
    // swallow it: three messages give three refusals and three rows.
    QTest::newRow("every NO LEIDO is a box of its own")
        << QStringList{naoLido, naoLido, naoLido} << QList<O>{O::Refused, O::Refused, O::Refused}
        << QStringList{"ERROR_0023", "ERROR_0023", "ERROR_0023"};
    // The failed reading in between ends the resend. The first box is then taken as a new reading
    // and is refused as already used, where directly after itself it would have been ignored.
    QTest::newRow("a box after NO LEIDO is read again")
        << QStringList{caixa, naoLido, caixa} << QList<O>{O::Recorded, O::Refused, O::Refused}
        << QStringList{"Gerado Lot", "ERROR_0023", "ERROR_0005"};
    QTest::newRow("a malformed message does not stop the next box")
        << QStringList{QStringLiteral("01AP00316 001001012   nan"), caixa}
        << QList<O>{O::BadInput, O::Recorded} << QStringList{"ERROR_9999", "Gerado Lot"};
}

void TestStationCycle::aplipackMessagesInARow() {
    QFETCH(QStringList, mensagens);
    QFETCH(QList<CycleOutcome>, resultados);
    QFETCH(QStringList, linhas);
    // One cycle for the whole list, because the memory of the last message lives in it. A new
    // cycle per message would never see a resend.
    ProductionCycle ciclo(linhaAplipack(), [](const TEtiqueta &) {});
    QList<CycleOutcome> obtidos;
    for (const QString &m : std::as_const(mensagens))
        obtidos << ciclo.processMessage(m);
    QCOMPARE(obtidos, resultados);
    QStringList codigos;
    for (const LogRow &r : novasLinhas())
        codigos << codigo(r.mensagem);
    QCOMPARE(codigos, linhas);
}

void TestStationCycle::boxContinuesTheProductsLot() {
    // Lot 700 of product 1002 holds pre-labels 311 and 312 (40.35 kg) of order 105, limit 500 kg.
    ProductionCycle ciclo(linhaAplipack(), [](const TEtiqueta &) {});
    QCOMPARE(ciclo.process(QStringLiteral("0000010020000000313R1012%20520g")), CycleOutcome::Recorded);
    const QVariantMap pre =
        linhaDe(QStringLiteral("SELECT id_lote_separacao, sequencia_etiqueta, amostra, peso_liquido, "
                               "ultima_etiqueta_lote, id_tabela_pcp "
                               "FROM orvex_pcp.pre_etiqueta WHERE id_pre_etiqueta = 313"));
    // The box joins lot 700 as the third after pre-labels 311 and 312. The weight becomes 40.35 +
    // 20.07 = 60.42 kg, far below 500, so the lot stays open and the box is not marked as its
    // last.
    QCOMPARE(pre.value("id_lote_separacao").toInt(), 700);
    QCOMPARE(pre.value("sequencia_etiqueta").toInt(), 3);
    QCOMPARE(pre.value("amostra").toString(), QStringLiteral("N"));
    QCOMPARE(pre.value("peso_liquido").toDouble(), 20.07);
    QCOMPARE(pre.value("ultima_etiqueta_lote").toInt(), 0);
    QCOMPARE(pre.value("id_tabela_pcp").toInt(), 105);
    const QVariantMap lote = linhaDe(QStringLiteral(
        "SELECT peso_produzido, situacao FROM orvex_pcp.lote_separacao WHERE id_lote_separacao = 700"));
    QCOMPARE(lote.value("peso_produzido").toDouble(), 60.42);
    QCOMPARE(lote.value("situacao").toString(), QStringLiteral("A"));
}

void TestStationCycle::fullLotOpensTheNextAndDrawsSamples() {
    DbQuery u;
    u.exec(QStringLiteral(
        "UPDATE orvex_pcp.lote_separacao SET peso_limite_lote = 60 WHERE id_lote_separacao = 700"));
    ProductionCycle ciclo(linhaAplipack(), [](const TEtiqueta &) {});
    // Replaces chance by the lower bound of the range on offer, which makes the drawn positions
    // predictable. It has to be set before the box that opens the lot, since the positions are
    // drawn at that moment.
    ciclo.randomDraw = [](int lo, int) { return lo; };
    // 40.35 + 20.07 reaches the limit of 60: a new lot, whose first box is a sample.
    QCOMPARE(ciclo.process(QStringLiteral("0000010020000000313R1012%20520g")), CycleOutcome::Refused);
    QCOMPARE(ciclo.vERRO(), errorText(ErrorCode::ERROR_0020));
    QCOMPARE(
        linhaDe(QStringLiteral("SELECT situacao FROM orvex_pcp.lote_separacao WHERE id_lote_separacao = 700"))
            .value("situacao")
            .toString(),
        QStringLiteral("F"));
    const QVariantMap novo = linhaDe(
        QStringLiteral("SELECT sequencia_lote, peso_limite_lote, peso_produzido, total_amostras, situacao "
                       "FROM orvex_pcp.lote_separacao WHERE id_lote_separacao = 1000"));
    QCOMPARE(novo.value("sequencia_lote").toInt(), 2);
    QCOMPARE(novo.value("peso_limite_lote").toDouble(), 500.0);
    QCOMPARE(novo.value("peso_produzido").toDouble(), 20.07);
    // The first box plus the two drawn ones: 1 + 2 = 3 samples.
    QCOMPARE(novo.value("total_amostras").toInt(), 3);
    // 500 kg of 20 kg boxes: 25 boxes, 2 draws, windows 12 wide after the first box.
    QCOMPARE(ciclo.drawnPositions(), (QList<int>{2, 4}));
    const QVariantMap pre = linhaDe(QStringLiteral("SELECT amostra, amostra_automatica, sequencia_etiqueta, "
                                                   "id_lote_separacao FROM orvex_pcp.pre_etiqueta "
                                                   "WHERE id_pre_etiqueta = 313"));
    QCOMPARE(pre.value("amostra").toString(), QStringLiteral("S"));
    QCOMPARE(pre.value("amostra_automatica").toInt(), 1);
    QCOMPARE(pre.value("sequencia_etiqueta").toInt(), 1);
    QCOMPARE(pre.value("id_lote_separacao").toInt(), 1000);
    // Read again before its sample is taken.
    QCOMPARE(ciclo.process(QStringLiteral("0000010020000000313R1012%20520g")), CycleOutcome::Refused);
    QCOMPARE(ciclo.vERRO(), errorText(ErrorCode::ERROR_0018));
    // Position 2 was drawn; position 3 was not.
    QCOMPARE(ciclo.process(QStringLiteral("0000010020000000314R1012%20520g")), CycleOutcome::Refused);
    QCOMPARE(ciclo.vERRO(), errorText(ErrorCode::ERROR_0020));
    QCOMPARE(ciclo.process(QStringLiteral("0000010020000000315R1012%20520g")), CycleOutcome::Recorded);
    QCOMPARE(linhaDe(QStringLiteral(
                         "SELECT sequencia_etiqueta FROM orvex_pcp.pre_etiqueta WHERE id_pre_etiqueta = 315"))
                 .value("sequencia_etiqueta")
                 .toInt(),
             3);
}

void TestStationCycle::itemConcludedMeanwhileIsRefused() {
    // Another station records the item's last box after this box's order was chosen. On PostgreSQL
    // a routine of the order-details read can play that station, committing on its own.
    if (m_db->engine() != Engine::Postgres)
        QSKIP("needs a routine that writes while the station reads");
    QSqlQuery u(Database::forThread());
    // The replacement still returns the shifted date, so the read that calls it gets its normal
    // result. On the side it concludes the items of product 1, which leaves the cycle holding an
    // order item that is no longer open. The status must therefore be checked again before the
    // entry is written.
    QVERIFY(u.exec(QStringLiteral(
        "CREATE OR REPLACE FUNCTION public.soma_dias(p_data timestamp, p_dias double precision) "
        "RETURNS timestamp(0) LANGUAGE plpgsql VOLATILE AS $$ BEGIN "
        "UPDATE orvex_pcp.item_tabela_pcp SET situacao = 'C' WHERE sequencial_produto = 1; "
        "RETURN (p_data + p_dias * interval '1 day')::timestamp(0); END $$")));

    QStringList respostas;
    ProductionCycle ciclo(linhaTorfresma(), [](const TEtiqueta &) {});
    ciclo.reply = [&](const QString &r) { respostas << r; };
    QCOMPARE(ciclo.process(QStringLiteral("0000010010000000304R1012%20520g")), CycleOutcome::Refused);
    const QList<LogRow> rows = novasLinhas();
    QCOMPARE(rows.size(), 1);
    QCOMPARE(codigo(rows[0].mensagem), QStringLiteral("ERROR_0016"));
    QCOMPARE(rows[0].preEtiqueta.toLongLong(), 304);
    QVERIFY(rows[0].loteEntrada.isNull());
    QCOMPARE(respostas.size(), 1);
    QVERIFY2(respostas[0].startsWith(QLatin1String("400: ERROR_0016")), qPrintable(respostas[0]));
    QCOMPARE(
        scalar(QStringLiteral("SELECT COUNT(*) FROM orvex_pcp.lote_entrada WHERE id_lote_entrada >= 1000"))
            .toInt(),
        0);
}

void TestStationCycle::orderBoundRefusesWithoutWriting() {
    DbQuery u;
    u.exec(QStringLiteral(
        "UPDATE orvex_pec.destino_abate SET controle_lote_por_op = 1 WHERE id_destino_abate = 2"));
    u.exec(QStringLiteral(
        "UPDATE orvex_pcp.item_tabela_pcp SET quantidade_produzir = 50 WHERE id_item_tabela_pcp = 251"));
    ProductionCycle ciclo(linhaAplipack(), [](const TEtiqueta &) {});
    // Item 251 may take 50 kg, and 40.35 + 20.07 = 60.42 kg would exceed it. The decision has to
    // fall before any write: the pre-label must still have no lot and lot 700 must still weigh
    // 40.35 kg.
    QCOMPARE(ciclo.process(QStringLiteral("0000010020000000313R1012%20520g")), CycleOutcome::Refused);
    QCOMPARE(ciclo.vERRO(), errorText(ErrorCode::ERROR_0021));
    QVERIFY(linhaDe(QStringLiteral(
                        "SELECT id_lote_separacao FROM orvex_pcp.pre_etiqueta WHERE id_pre_etiqueta = 313"))
                .value("id_lote_separacao")
                .isNull());
    QCOMPARE(linhaDe(QStringLiteral(
                         "SELECT peso_produzido FROM orvex_pcp.lote_separacao WHERE id_lote_separacao = 700"))
                 .value("peso_produzido")
                 .toDouble(),
             40.35);
}

void TestStationCycle::lotOpeningIsSerialised() {
    // Several threads, each on its own connection, open lots of two products of the same day at
    // once: each under its product's lock, the day's lot numbers never repeat.
    constexpr int kThreads = 6;
    constexpr int kLotes = 5;
    // A day ahead gives the test a set of lots of its own, so that the count below can be exactly
    // the number opened here.
    const QDate dia = QDate::currentDate().addDays(3);
    std::atomic<int> falhas{0};
    QList<QThread *> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The loop variable is captured by value, because it has moved on by the time the thread
        // runs; the counter is shared by reference and outlives the threads, which are waited for
        // below. create does not start a thread, so all six exist before the first one runs.
        threads << QThread::create([t, dia, &falhas] {
            try {
                for (int i = 0; i < kLotes; ++i) {
                    // t % 2 gives products 1 and 2, so three threads compete for each. The lock
                    // must come before the read of the open lot: two threads that both saw the
                    // same open lot would each open a successor and leave two open.
                    SeparationLotLock lock(dia, 1 + t % 2);
                    const QVariantMap atual = [&] {
                        DbQuery q;
                        q.prepare(QStringLiteral(
                            "SELECT id_lote_separacao FROM orvex_pcp.lote_separacao WHERE data_lote = "
                            ":dia AND sequencial_produto = :sp AND situacao = 'A'"));
                        q.bind(QStringLiteral("dia"), dia);
                        q.bind(QStringLiteral("sp"), 1 + t % 2);
                        q.exec();
                        QVariantMap m;
                        if (q.next())
                            m.insert(QStringLiteral("id"), q.value(0));
                        return m;
                    }();
                    // The last argument is the lot found open under the lock, or 0 when there is
                    // none, as toLongLong of a missing value gives 0. That lot has to be closed
                    // when the new one opens, which the last check of this test depends on.
                    openSeparationLot(1, dia, 1 + t % 2, 500, 20, 3,
                                      atual.value(QStringLiteral("id")).toLongLong());
                    lock.commit();
                }
            } catch (const std::exception &) {
                ++falhas;
            }
            // The connection belongs to this thread and has to be given up by it, before the
            // thread ends and also after a failure.
            Database::releaseForThread();
        });
    }
    for (QThread *t : threads)
        t->start();
    for (QThread *t : threads) {
        QVERIFY(t->wait(60000));
        delete t;
    }
    QCOMPARE(falhas.load(), 0);
    DbQuery q;
    q.prepare(
        QStringLiteral("SELECT COUNT(*) AS n, COUNT(DISTINCT sequencia_lote) AS d, MAX(sequencia_lote) AS mx "
                       "FROM orvex_pcp.lote_separacao WHERE data_lote = :dia"));
    q.bind(QStringLiteral("dia"), dia);
    q.exec();
    QVERIFY(q.next());
    // 6 threads with 5 lots each make 30. Count, distinct count and maximum all being 30 means
    // that the numbers run from 1 to 30 without repeats or gaps, across both products.
    QCOMPARE(q.value(QStringLiteral("n")).toInt(), kThreads * kLotes);
    QCOMPARE(q.value(QStringLiteral("d")).toInt(), kThreads * kLotes);
    QCOMPARE(q.value(QStringLiteral("mx")).toInt(), kThreads * kLotes);
    // Never two open lots of one product.
    q.prepare(QStringLiteral(
        "SELECT sequencial_produto, COUNT(*) AS n FROM orvex_pcp.lote_separacao WHERE data_lote = :dia "
        "AND situacao = 'A' GROUP BY sequencial_produto"));
    q.bind(QStringLiteral("dia"), dia);
    q.exec();
    int produtos = 0;
    while (q.next()) {
        ++produtos;
        QCOMPARE(q.value(QStringLiteral("n")).toInt(), 1);
    }
    // Both products must appear. Without this the loop above would also pass on an empty result.
    QCOMPARE(produtos, 2);
}

void TestStationCycle::errorLabelsFollowTheLine_data() {
    QTest::addColumn<int>("selecionada");
    QTest::addColumn<int>("imprime");
    QTest::addColumn<QVariant>("layout");
    QTest::addColumn<QStringList>("leituras");
    QTest::addColumn<QList<double>>("etiquetas"); // layouts of the error labels asked for, in order
    const QString desconhecida = QStringLiteral("0000010010000099999R1012%20520g"); // ERROR_0004
    const QString semPeso = QStringLiteral("0000010010000000304R1012%00000g");      // line 1, ERROR_0002
    using L = QList<double>;
    QTest::newRow("selected line asks, first box")
        << 1 << 1 << QVariant(3) << QStringList{desconhecida, desconhecida} << L{3, 3};
    QTest::newRow("selected line does not ask")
        << 3 << 0 << QVariant(3) << QStringList{desconhecida, semPeso, desconhecida} << L{3, 3};
    QTest::newRow("error layout of the selected line")
        << 4 << 1 << QVariant(7) << QStringList{desconhecida, semPeso} << L{7, 3};
    // The pseudo-line of all lines asks for error labels but names no layout for them.
    QTest::newRow("all lines") << 0 << 1 << QVariant() << QStringList{desconhecida, semPeso} << L{3};
}

void TestStationCycle::errorLabelsFollowTheLine() {
    QFETCH(int, selecionada);
    QFETCH(int, imprime);
    QFETCH(QVariant, layout);
    QFETCH(QStringList, leituras);
    QFETCH(QList<double>, etiquetas);
    CycleSnapshot s = linhaTorfresma();
    s.selectedLineId = selecionada;
    s.printErrorLabel = imprime;
    s.errorLabelLayout = layout;
    QList<double> pedidas;
    // The flag must be set because refused boxes ask for nothing but error labels. QVERIFY returns
    // from the callback only, before the layout is added, so the final list then comes out short
    // as well.
    ProductionCycle ciclo(s, [&](const TEtiqueta &e) {
        QVERIFY(e.usaSpoolImpressora);
        pedidas << e.idLayoutImpressao;
    });
    for (const QString &l : leituras)
        QCOMPARE(ciclo.process(l), CycleOutcome::Refused);
    QCOMPARE(pedidas, etiquetas);
}

void TestStationCycle::rowsCarryThePreLabelsLine_data() {
    QTest::addColumn<Supplier>("fornecedor");
    QTest::addColumn<QString>("mensagem");
    QTest::addColumn<QString>("erro");
    QTest::addColumn<int>("linha");
    // The window shows line 4; pre-label 341 belongs to line 5, which is not active.
    QTest::newRow("Torfresma, inactive line") << Supplier::Torfresma << "0000010010000000341R1012%20520g"
                                              << "ERROR_0014" << 5;
    QTest::newRow("Aplipack, inactive line") << Supplier::Aplipack << "01D500341 001001012 20.52"
                                             << "ERROR_0014" << 5;
    // The serial readings end at the percent sign and carry no weight. The two refusals expected
    // here are settled by the pre-label alone.
    QTest::newRow("serial reader, inactive line") << Supplier::Serial << "0000010010000000341R1012%"
                                                  << "ERROR_0014" << 5;
    QTest::newRow("serial reader, unknown pre-label") << Supplier::Serial << "0000010010000099999R1012%"
                                                      << "ERROR_0004" << 4;
    // Exception rows: the pre-label's line once it was read, else none.
    QTest::newRow("Aplipack, bad product after the pre-label")
        << Supplier::Aplipack << "01T100304 00X001012 20.52"
        << "ERROR_9999" << 1;
    QTest::newRow("Torfresma, bad product before the pre-label")
        << Supplier::Torfresma << "00000X0010000000304R1012%20520g"
        << "ERROR_9999" << 0;
}

void TestStationCycle::rowsCarryThePreLabelsLine() {
    QFETCH(Supplier, fornecedor);
    QFETCH(QString, mensagem);
    QFETCH(QString, erro);
    QFETCH(int, linha);
    CycleSnapshot s = linhaTorfresma();
    s.supplier = fornecedor;
    s.selectedLineId = 4;
    ProductionCycle ciclo(s, [](const TEtiqueta &) {});
    // Serial readings reach the cycle through a SerialLink, which takes a stop flag; it stays
    // false here, so the reading is not cut short.
    if (fornecedor == Supplier::Serial) {
        SerialLink serial{SerialStationSetup{}};
        const std::atomic<bool> parar{false};
        serial.process(ciclo, mensagem, parar);
    } else {
        ciclo.processMessage(mensagem);
    }
    const QList<LogRow> rows = novasLinhas();
    QCOMPARE(rows.size(), 1);
    QCOMPARE(codigo(rows[0].mensagem), erro);
    QCOMPARE(rows[0].linha, linha);
}

void TestStationCycle::boxNumberFollowsTheMask_data() {
    QTest::addColumn<QVariant>("mascara");
    QTest::addColumn<int>("imprimeEmpresa");
    QTest::addColumn<QString>("numero");
    // The box takes sequence value 1000; line 1's factory code is 001.
    QTest::newRow("default") << QVariant() << 1 << "00001000001";
    // Quoted text is copied as it stands: CX, then 00001000, then factory code 001. Without the
    // factory the last three digits fall away, as in the next row.
    QTest::newRow("quoted text") << QVariant("'CX'00000000") << 1 << "CX00001000001";
    QTest::newRow("double quotes, no factory") << QVariant("\"CX\"00000000") << 0 << "CX00001000";
    // The zero inside the quotes is text and no digit position. Seven positions remain, so 1000
    // becomes 0001000 and the number reads N0 followed by 0001000.
    QTest::newRow("zero inside quotes") << QVariant("'N0'0000000") << 0 << "N00001000";
    QTest::newRow("optional digits") << QVariant("#") << 1 << "1000001";
    // Zeros before the number are not printed, and the comma of the mask comes out as a point, the
    // thousands mark used here.
    QTest::newRow("thousands") << QVariant("#,##0") << 0 << "1.000";
    // Digits fill the mask from the right across the text between them: 1000 padded to six digits
    // is 001000, split into 001 and 000.
    QTest::newRow("text between digits") << QVariant("000-000") << 0 << "001-000";
}

void TestStationCycle::boxNumberFollowsTheMask() {
    QFETCH(QVariant, mascara);
    QFETCH(int, imprimeEmpresa);
    QFETCH(QString, numero);
    DbQuery u;
    u.prepare(QStringLiteral("UPDATE orvex_pcp.parametro_numero_etiqueta SET formato_numero_caixa = :m, "
                             "imprime_empresa = :i WHERE codigo_empresa = 1"));
    // An invalid variant carries no type, so the default row binds a null of type string instead
    // and the column becomes NULL. That is the case in which the built-in mask is used.
    u.bind(QStringLiteral("m"), mascara.isValid() ? mascara : QVariant(QMetaType::fromType<QString>()));
    u.bind(QStringLiteral("i"), imprimeEmpresa);
    u.exec();
    QString naEtiqueta;
    ProductionCycle ciclo(linhaTorfresma(), [&](const TEtiqueta &e) { naEtiqueta = e.numeroCaixa; });
    QCOMPARE(ciclo.process(QStringLiteral("0000010010000000304R1012%20520g")), CycleOutcome::Recorded);
    QCOMPARE(
        scalar(QStringLiteral("SELECT numero_caixa FROM orvex_pcp.lote_entrada WHERE id_lote_entrada = 1000"))
            .toString(),
        numero);
    // The printed number must equal the stored one, as the box is later identified by what is on
    // its label.
    QCOMPARE(naEtiqueta, numero);
}

void TestStationCycle::boxWithoutOrderDetailsIsRefused_data() {
    QTest::addColumn<QString>("preparo");
    QTest::newRow("order of another origin")
        << "UPDATE orvex_pcp.tabela_pcp SET origem = 'E' WHERE id_tabela_pcp = 101";
    QTest::newRow("line of an unknown process type")
        << "UPDATE orvex_pcp.linha_producao SET tipo_processo = 'X' WHERE id_linha_producao = 1";
}

void TestStationCycle::boxWithoutOrderDetailsIsRefused() {
    QFETCH(QString, preparo);
    DbQuery u;
    u.exec(preparo);
    QStringList respostas;
    // One cycle serves both boxes, to show that the refused one leaves nothing behind that
    // disturbs the next. The order search does find order 101 for box 304; it is the read of its
    // details that returns no row.
    ProductionCycle ciclo(linhaTorfresma(), [](const TEtiqueta &) {});
    ciclo.reply = [&](const QString &r) { respostas << r; };
    // Box 304 of product 1001 on line 1 finds order 101 but no details of it.
    QCOMPARE(ciclo.process(QStringLiteral("0000010010000000304R1012%20520g")), CycleOutcome::Refused);
    // The station goes on: the next box, of line 2, is recorded.
    QCOMPARE(ciclo.process(QStringLiteral("0000010020000000313R1012%20520g")), CycleOutcome::Recorded);
    const QList<LogRow> rows = novasLinhas();
    QCOMPARE(rows.size(), 2);
    QCOMPARE(codigo(rows[0].mensagem), QStringLiteral("ERROR_0006"));
    QCOMPARE(rows[0].preEtiqueta.toLongLong(), 304);
    QCOMPARE(rows[0].linha, 1);
    QVERIFY(rows[0].loteEntrada.isNull());
    QCOMPARE(rows[1].mensagem, QStringLiteral("Gerado Lote Entrada"));
    QCOMPARE(respostas.size(), 2);
    QVERIFY2(respostas[0].startsWith(QLatin1String("400: ERROR_0006")), qPrintable(respostas[0]));
    QCOMPARE(respostas[1], QStringLiteral("200: Transação OK"));
}

namespace {

// Product 1002 for destination 2 (UE) in lots of 200 kg, sampling the first box and two drawn
// boxes of each lot: order 105 on line 2 and a second order, 106, on line 1. Yesterday's lot 700
// is out of the way. A box of 20.52 kg leaves 20.07 kg net: nine boxes fill a lot.
const char *const kDuasOrdens =
    "UPDATE orvex_pcp.lote_separacao SET data_lote = soma_dias(data_lote, -1) WHERE id_lote_separacao = 700;"
    "UPDATE orvex_pec.destino_abate SET qtde_maxima_kg_lote = 200, tempo_parada_lote = 1, "
    "coleta_ultima_caixa_lote = 0, qtde_caixa_coleta_lote = 2 WHERE id_destino_abate = 2;"
    "UPDATE orvex_pcp.item_tabela_pcp SET quantidade_produzir = 100000 WHERE id_item_tabela_pcp = 251;"
    "INSERT INTO orvex_pcp.tabela_pcp (id_tabela_pcp, codigo_empresa, id_linha_producao, descricao, "
    "data_programacao, situacao, prioridade, operacao, origem, id_ordem_venda) VALUES "
    "(106, 1, 1, 'CONTRAFILÉ UE - LINHA 1', data_sem_hora(agora()), 'A', 1, 'P', 'P', 1);"
    "INSERT INTO orvex_pcp.item_tabela_pcp (id_item_tabela_pcp, id_tabela_pcp, sequencial_produto, situacao, "
    "prioridade_producao, id_processo, quantidade_produzir, tipo_unidade_medida, qtd_minima_pecas, "
    "qtd_maxima_pecas, limite_minimo_peso, limite_maximo_peso, id_ordem_venda) "
    "VALUES (261, 106, 2, 'A', 1, 1, 100000, 'P', 4, 20, 15, 25, 1)";
// Has to agree with qtde_maxima_kg_lote in the script above. The box weight is the net of the
// 20520g readings: 20.52 less 0.45. Nine boxes make 180.63 kg and a tenth would make 200.70.
constexpr double kLimiteLote = 200;
constexpr double kPesoCaixa = 20.07;
// 200 kg of 20 kg boxes: 10 boxes, 2 draws, windows 5 wide after the first box; the draw takes
// the middle of its window: 4, then 8.
const QList<int> kAmostras{1, 4, 8};

// A fixed draw in place of chance, so that the sampled positions are known beforehand. Integer
// division rounds down: for 2 and 7 it gives 2 + 5 / 2 = 4.
int sorteioMeio(int lo, int hi) {
    return lo + (hi - lo) / 2;
}

// Line messages of `n` free pre-labels of product 1002 on `linha`.
QStringList caixasDaLinha(int linha, int n, int pular = 0) {
    DbQuery q;
    q.prepare(
        QStringLiteral("SELECT id_pre_etiqueta FROM orvex_pcp.pre_etiqueta WHERE id_linha_producao = :l "
                       "AND sequencial_produto = 2 AND id_pre_etiqueta >= 100000 "
                       "ORDER BY id_pre_etiqueta"));
    q.bind(QStringLiteral("l"), linha);
    q.exec();
    QStringList m;
    // The index counts the rows read and not those kept, so `pular` moves past boxes already given
    // to another station: 15 after skipping 15 yields the 16th to the 30th pre-label. The list is
    // shorter than `n` when the rows run out.
    for (int i = 0; q.next() && m.size() < n; ++i)
        if (i >= pular)
            m << QStringLiteral("000001002%1R1012%20520g")
                     .arg(q.value(0).toLongLong(), 10, 10, QLatin1Char('0'));
    return m;
}

// One lot as seen through its pre-labels. `produzido` is the total stored on the lot and `soma` is
// added up from the boxes, so the two can be checked against each other. The set of orders exposes
// a lot that mixes them.
struct LoteVisto {
    qint64 id = 0;
    double limite = 0, produzido = 0, soma = 0;
    QList<int> posicoes{}, amostras{};
    QSet<qint64> ordens{};
};

// Today's lots of product 1002 with the pre-labels in them, in the order they were opened.
QList<LoteVisto> lotesDoDia() {
    DbQuery q;
    q.exec(QStringLiteral("SELECT s.id_lote_separacao, s.peso_limite_lote, s.peso_produzido, t.peso_liquido, "
                          "t.sequencia_etiqueta, "
                          "t.amostra, t.id_tabela_pcp FROM orvex_pcp.lote_separacao s "
                          "JOIN orvex_pcp.pre_etiqueta t ON t.id_lote_separacao = s.id_lote_separacao "
                          "WHERE s.sequencial_produto = 2 AND s.data_lote = data_sem_hora(agora()) "
                          "ORDER BY s.id_lote_separacao, t.sequencia_etiqueta"));
    QList<LoteVisto> lotes;
    while (q.next()) {
        const qint64 id = q.value(0).toLongLong();
        // Rows of one lot follow each other because of the sort, so comparing with the last lot is
        // enough to know when a new one begins. A lot without any pre-label does not come out of
        // the join.
        if (lotes.isEmpty() || lotes.constLast().id != id)
            lotes << LoteVisto{.id = id, .limite = q.value(1).toDouble(), .produzido = q.value(2).toDouble()};
        LoteVisto &l = lotes.last();
        l.soma += q.value(3).toDouble();
        l.posicoes << q.value(4).toInt();
        if (q.value(5).toString() == QLatin1String("S"))
            l.amostras << q.value(4).toInt();
        l.ordens.insert(q.value(6).toLongLong());
    }
    return lotes;
}

// Every lot within its limit, counting every box in it; positions 1 to n, each once; one order
// per lot, each order's lots full but its last. The lots of the orders in `exatas` sample the
// rule's boxes (the first and the drawn positions); the others' samples are among them and
// include the first box.
void verificarLotes(const QList<LoteVisto> &lotes, const QMap<qint64, int> &caixasPorOrdem,
                    const QSet<qint64> &exatas) {
    QMap<qint64, QList<int>> tamanhos;
    for (const LoteVisto &l : lotes) {
        QCOMPARE(l.limite, kLimiteLote);
        QVERIFY2(l.soma <= l.limite, qPrintable(QStringLiteral("lote %1: %2 kg").arg(l.id).arg(l.soma)));
        // The small tolerance allows for rounding in the repeated additions and is far below the
        // weight of a box.
        QVERIFY(std::fabs(l.produzido - l.soma) < 0.001);
        // The rows arrive sorted by position, so comparing with 1, 2, 3 up to the size finds both
        // gaps and doubles, as would arise if two stations gave out the same position.
        QList<int> esperadas;
        for (int p = 1; p <= l.posicoes.size(); ++p)
            esperadas << p;
        QCOMPARE(l.posicoes, esperadas);
        QCOMPARE(l.ordens.size(), 1);
        // Only sample positions the lot has reached can be expected. A full lot of 9 boxes has
        // samples at 1, 4 and 8, and one of 2 boxes only at 1.
        QList<int> regra;
        for (int p : kAmostras)
            if (p <= l.posicoes.size())
                regra << p;
        // With a single station on an order, the one that opened a lot also fills it and marks
        // each drawn position. Where two share an order, a box from the station that did not open
        // the lot may land on a drawn position without being marked, so only a subset can be
        // demanded.
        if (exatas.contains(*l.ordens.begin())) {
            QCOMPARE(l.amostras, regra);
        } else {
            QVERIFY(l.amostras.contains(1));
            for (int p : l.amostras)
                QVERIFY(regra.contains(p));
        }
        tamanhos[*l.ordens.begin()] << int(l.posicoes.size());
    }
    // 200 / 20.07 is about 9.97, rounded up to 10, less 1. Rounding up and subtracting, instead of
    // rounding down, also fits a weight that would meet the limit exactly, because a box that
    // reaches the limit already opens the next lot.
    const int porLote = int(std::ceil(kLimiteLote / kPesoCaixa)) - 1; // 9
    // Both key lists are sorted, so this finds an order without lots as well as a lot of an
    // unexpected order.
    QCOMPARE(tamanhos.keys(), caixasPorOrdem.keys());
    for (auto it = caixasPorOrdem.cbegin(); it != caixasPorOrdem.cend(); ++it) {
        QList<int> esperados;
        // Takes full lots off the total until the rest fits: 20 boxes give 9, 9, 2, while 30 give
        // 9, 9, 9, 3 and 25 give 9, 9, 7. The lots were collected in the order they were opened,
        // so a short lot anywhere but at the end fails.
        for (int resto = it.value(); resto > 0; resto -= porLote)
            esperados << std::min(resto, porLote);
        QCOMPARE(tamanhos.value(it.key()), esperados);
    }
}

} // namespace

void TestStationCycle::interleavedOrdersKeepTheirLots() {
    for (const QString &sql : QString::fromLatin1(kDuasOrdens).split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        DbQuery u;
        u.exec(sql);
    }
    const QStringList linha2 = caixasDaLinha(2, 20); // order 105
    const QStringList linha1 = caixasDaLinha(1, 20); // order 106
    QCOMPARE(linha2.size(), 20);
    QCOMPARE(linha1.size(), 20);
    // One station serving both orders, one box of each in turn.
    CycleSnapshot s = linhaTorfresma();
    s.selectedLineId = 0;
    ProductionCycle ciclo(s, [](const TEtiqueta &) {});
    ciclo.randomDraw = sorteioMeio;
    for (int i = 0; i < 20; ++i) {
        // Switching orders with every box is the hard case: each order has to find its own open
        // lot again instead of closing the other's or joining it.
        for (const QString &caixa : {linha2[i], linha1[i]}) {
            const CycleOutcome o = ciclo.process(caixa);
            // A sample is refused with ERROR_0020 but still has its place in the lot, so both
            // outcomes count as a box delivered. Any other refusal would leave the lots short.
            QVERIFY2(o == CycleOutcome::Recorded || ciclo.vERRO() == errorText(ErrorCode::ERROR_0020),
                     qPrintable(ciclo.vERRO()));
        }
    }
    verificarLotes(lotesDoDia(), {{105, 20}, {106, 20}}, {105, 106});
}

void TestStationCycle::stationProcessesShareTheLots() {
    // Three station processes on one PostgreSQL database: two on order 105 (line 2), one on order 106
    // (line 1), all at once. Only the station that opened a lot knows its drawn positions.
    if (m_db->engine() != Engine::Postgres)
        QSKIP("station processes share a database server");
    for (const QString &sql : QString::fromLatin1(kDuasOrdens).split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        DbQuery u;
        u.exec(sql);
    }
    const DatabaseUri uri = m_db->uri();
    const QString destino = QStringLiteral("postgresql://%1:%2@%3:%4/%5")
                                .arg(uri.user, uri.password, uri.host)
                                .arg(uri.port)
                                .arg(uri.database);
    const QList<QStringList> estacoes{caixasDaLinha(2, 15), caixasDaLinha(2, 15, 15), caixasDaLinha(1, 25)};
    // A QProcess can be neither copied nor moved, hence the pointers. If a check returns early,
    // destroying them also ends the stations still running.
    std::vector<std::unique_ptr<QProcess>> processos;
    for (const QStringList &caixas : estacoes) {
        QCOMPARE(caixas.size() >= 15, true);
        auto p = std::make_unique<QProcess>();
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // All stations are started in this loop and waited for in the next, so that they overlap.
        // Waiting here for one to finish would make them run in turn and test no sharing.
        p->start(QStringLiteral(LOT_STATION_PROGRAM), QStringList{destino} + caixas);
        QVERIFY(p->waitForStarted(20000));
        processos.push_back(std::move(p));
    }
    for (auto &p : processos) {
        QVERIFY(p->waitForFinished(120000));
        QCOMPARE(p->exitStatus(), QProcess::NormalExit);
        QCOMPARE(p->exitCode(), 0);
    }
    // Only order 106 is served by one station alone, so only its lots must have their samples at
    // exactly the drawn positions.
    verificarLotes(lotesDoDia(), {{105, 30}, {106, 25}}, {106});
}

// Supplies a main function with a QCoreApplication, so the tests run without a display. The moc
// file is included after it because the class with Q_OBJECT is defined in this source and has no
// header.
QTEST_GUILESS_MAIN(TestStationCycle)
#include "tst_station_cycle.moc"
