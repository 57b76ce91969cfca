/*
 * Checks the error table against the step table, runs whole readings through ProductionCycle, and
 * calls the functions of SeparationLotStep directly with hand-built inputs. Each test with a _data
 * table gets its input and expected result from there. The test body prepares the database, builds
 * a LotBox, reads the lot with currentLot and compares what the step returns and, where it writes,
 * what the tables then hold. The tests share nothing but the TestDatabase member, which is
 * replaced around every row, so neither tests nor rows depend on the order they run in.
 */
#include "module/DbQuery.h"
#include "module/U_ORVEX.h"
#include "station/Cycle.h"
#include "station/CycleSteps.h"
#include "station/SeparationLot.h"
#include "tests/support/TestDatabase.h"

#include <QtTest>

// The separation-lot step part by part on the demo plant, without a cycle: lot 700 of product
// 1002 (sequencial 2) holds pre-labels 311 and 312 (40.35 kg) of order 105 on line 2, limit 500 kg;
// the order's destination 2 samples the first box and two random boxes of each lot.
namespace {

using namespace SeparationLotStep;

// Runs several statements from one string, cutting at every semicolon, so a text literal inside
// the SQL must not contain one. An empty string runs nothing, which is how rows without
// preparation pass through.
void run(const QString &statements) {
    for (const QString &s : statements.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        DbQuery q;
        q.exec(s);
    }
}

// Returns the first row with lower-case column names as keys, so lookups do not depend on the case
// the driver reports. Without a row the map stays empty and value() gives an invalid QVariant,
// which reads as 0 or an empty string in the comparisons.
QVariantMap rowOf(const QString &sql) {
    DbQuery q;
    q.exec(sql);
    QVariantMap row;
    if (q.next())
        for (int i = 0; i < q.columnCount(); ++i)
            row.insert(q.columnName(i).toLower(), q.value(i));
    return row;
}

// A box as the step receives it, dated with the server's day rather than the local clock. The
// product here is the sequencial 2, not the code 1002. Tare, pieces, line and company are fixed
// because the tests vary only pre-label, weight and order.
LotBox boxOf(qint64 preEtiqueta, double peso, qint64 ordem = 105) {
    LotBox b;
    b.day = DataHoraServidor().date();
    b.product = 2;
    b.order = ordem;
    b.preLabel = preEtiqueta;
    b.netWeight = peso;
    b.tare = 0.45;
    b.pieces = 12;
    b.line = 2;
    b.company = 1;
    return b;
}

// Destination 2 as the order's item reads it, with some columns changed.
QVariantMap destination(const QVariantMap &changes = {}) {
    // The changes are laid over the map in memory after it is read, so the database row keeps its
    // own values. A row that needs the table itself changed does it through its SQL preparation.
    QVariantMap d = destinationOf(105, 2);
    for (auto it = changes.cbegin(); it != changes.cend(); ++it)
        d.insert(it.key(), it.value());
    return d;
}

} // namespace

class TestStationCycleSteps : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls init and cleanup around every data row, not just every function, so lots
    // opened or closed by one row are gone for the next. The _data functions run before init, with
    // no database in place, which is why they only hold SQL text and column changes.
    void init() { m_db = std::make_unique<TestDatabase>(); }
    void cleanup() { m_db.reset(); }
    void everyCodeOfAStepNamesThatStep();
    void boxStopsAtItsFailingStep_data();
    void boxStopsAtItsFailingStep();
    void orderQuantity_data();
    void orderQuantity();
    void openOrContinue_data();
    void openOrContinue();
    void sampleRule_data();
    void sampleRule();
    void lastBoxOfLot_data();
    void lastBoxOfLot();
    void preLabelTakesItsPlace();

private:
    std::unique_ptr<TestDatabase> m_db;
};

// The step table and the error table tell the same story: a code a step may set names that step.
void TestStationCycleSteps::everyCodeOfAStepNamesThatStep() {
    // The steps of a box and the tails are joined in this order because the id list at the end is
    // compared in sequence: a step added, removed or moved in either list fails the test until
    // that list is updated.
    QList<BoxStep> steps = ProductionCycle::boxSteps();
    steps += ProductionCycle::tails();
    QStringList ids;
    for (const BoxStep &s : std::as_const(steps)) {
        ids << QString::fromLatin1(s.id);
        // The error's step text only has to contain the id, so one error can belong to several
        // steps.
        for (ErrorCode c : s.codes)
            QVERIFY2(QString::fromLatin1(errorInfo(c).step).contains(QString::fromLatin1(s.id)),
                     qPrintable(errorName(c) + QStringLiteral(" in ") + QString::fromLatin1(s.id)));
    }
    QCOMPARE(ids, (QStringList{"B5", "B6", "B7", "B8", "B9", "B10", "B11", "B12", "B13", "B14", "B15", "B16",
                               "B17", "B18", "B19", "C", "D", "E"}));
}

void TestStationCycleSteps::boxStopsAtItsFailingStep_data() {
    // Rows follow the order of the steps. The last row is the reading that goes through; the
    // others alter its product, pre-label, pieces or weight digits so that the step in the second
    // column is the one to refuse.
    QTest::addColumn<QString>("leitura");
    QTest::addColumn<QString>("passo");
    QTest::addColumn<int>("erro"); // 0: recorded
    QTest::newRow("product zero") << "0000000000000000304R1012%20520g"
                                  << "B5" << 1;
    QTest::newRow("pre-label zero") << "0000010010000000000R1012%20520g"
                                    << "B6" << 1;
    QTest::newRow("box already used") << "0000010010000000301R1012%20520g"
                                      << "B7" << 5;
    QTest::newRow("unknown pre-label") << "0000010010000099999R1012%20520g"
                                       << "B8" << 4;
    QTest::newRow("inactive line") << "0000010010000000341R1012%20520g"
                                   << "B8" << 14;
    QTest::newRow("weight zero") << "0000010010000000304R1012%00000g"
                                 << "B10" << 2;
    QTest::newRow("no order") << "0000090010000000304R1012%20520g"
                              << "B15" << 6;
    QTest::newRow("pieces below") << "0000010010000000304R1002%20520g"
                                  << "B16" << 11;
    QTest::newRow("weight above") << "0000010010000000304R1012%30000g"
                                  << "B17" << 9;
    QTest::newRow("recorded") << "0000010010000000304R1012%20520g"
                              << "" << 0;
}

void TestStationCycleSteps::boxStopsAtItsFailingStep() {
    QFETCH(QString, leitura);
    QFETCH(QString, passo);
    QFETCH(int, erro);
    // The cycle works from this snapshot of the station's state, so all it needs from the selected
    // line and process is set here. The callback that receives the label does nothing, as the test
    // looks only at the outcome, the failed step, the error and the log.
    CycleSnapshot snap;
    snap.supplier = Supplier::Torfresma;
    snap.selectedLineId = 1;
    snap.selectedLineCompany = 1;
    snap.stationName = TestDatabase::station();
    snap.idProcesso = 1;
    snap.processWarehouse = 10;
    ProductionCycle ciclo(snap, [](const TEtiqueta &) {});
    QStringList monitor;
    ciclo.monitor = [&](const QString &l) { monitor << l; };
    const CycleOutcome o = ciclo.process(leitura);
    QCOMPARE(o, erro == 0 ? CycleOutcome::Recorded : CycleOutcome::Refused);
    QCOMPARE(ciclo.failedStep(), passo);
    // No code in the error text counts as 0, which matches the value the table uses for a recorded
    // box.
    const std::optional<ErrorCode> code = errorCodeOf(ciclo.vERRO());
    QCOMPARE(code ? int(*code) : 0, erro);
    if (erro == 0)
        return;
    // The code is one the step says it may set, and the monitoring log names the step.
    const QList<BoxStep> &steps = ProductionCycle::boxSteps();
    // Only reached for refused boxes: a recorded one has an empty step name, which no entry would
    // match, so the check after the search would fail.
    const auto step = std::find_if(steps.cbegin(), steps.cend(),
                                   [&](const BoxStep &s) { return QString::fromLatin1(s.id) == passo; });
    QVERIFY(step != steps.cend());
    QVERIFY(step->codes.contains(*code));
    // Exactly one log line may carry this step and error together, so a refusal logged twice fails
    // as well as one not logged.
    QCOMPARE(
        monitor.filter(QStringLiteral("passo ") + passo + QStringLiteral(": ") + errorName(*code)).size(), 1);
}

void TestStationCycleSteps::orderQuantity_data() {
    QTest::addColumn<QString>("preparo");
    QTest::addColumn<QVariantMap>("destino");
    QTest::addColumn<double>("peso");
    QTest::addColumn<QString>("erro");
    const QVariantMap porOrdem{{"controle_lote_por_op", 1}};
    // With 40.35 kg in, a 20 kg box makes 60.35 kg, over the quantity of 50. It still passes
    // because controle_lote_por_op is not changed here; the row "order quantity passed" uses the
    // same numbers with it set to 1 and expects ERROR_0021.
    QTest::newRow("lot not bounded by the order")
        << QString() << QVariantMap{{"quantidade_produzir", 50}} << 20.0 << QString();
    QTest::newRow("order quantity left") << QString() << porOrdem << 20.0 << QString();
    QTest::newRow("order quantity passed")
        << QString() << QVariantMap{{"controle_lote_por_op", 1}, {"quantidade_produzir", 50}} << 20.0
        << errorText(ErrorCode::ERROR_0021);
    // 40.35 kg of the destination's 50 kg are in: 9.65 left, the box weighs more.
    QTest::newRow("destination's lot weight passed")
        << "UPDATE orvex_pec.destino_abate SET qtde_maxima_kg_lote = 50 WHERE id_destino_abate = 2"
        << porOrdem << 9.66 << errorText(ErrorCode::ERROR_0021);
    // 40.35 + 9.6 = 49.95 kg stays within the 50 kg, while the 9.66 kg of the row before makes
    // 50.01 kg.
    QTest::newRow("destination's lot weight left")
        << "UPDATE orvex_pec.destino_abate SET qtde_maxima_kg_lote = 50 WHERE id_destino_abate = 2"
        << porOrdem << 9.6 << QString();
    // Order 106 of the same product, line and destination started with pre-label 312 (20.23 kg).
    QTest::newRow("another order to finish first")
        << "INSERT INTO orvex_pcp.tabela_pcp (id_tabela_pcp, codigo_empresa, id_linha_producao, descricao, "
           "data_programacao, situacao, prioridade, operacao, origem, id_ordem_venda) VALUES "
           "(106, 1, 2, 'CONTRAFILÉ UE 2', data_sem_hora(agora()), 'A', 5, 'P', 'P', 1);"
           "INSERT INTO orvex_pcp.item_tabela_pcp (id_item_tabela_pcp, id_tabela_pcp, sequencial_produto, "
           "situacao, prioridade_producao, id_processo, quantidade_produzir, tipo_unidade_medida, "
           "qtd_minima_pecas, qtd_maxima_pecas, limite_minimo_peso, limite_maximo_peso, id_ordem_venda, "
           "fator_rastreabilidade_desossa) VALUES (261, 106, 2, 'A', 1, 1, 1000, 'P', 4, 20, 15, 25, 1, 1);"
           "UPDATE orvex_pcp.pre_etiqueta SET id_tabela_pcp = 106 WHERE id_pre_etiqueta = 312"
        << porOrdem << 20.0
        << QStringLiteral("ERROR_0022: Operação não permitida! A O.P ( 106 ), falta pesar 479,77 Kg, é "
                          "necessário concluir a mesma!");
}

// Compares the whole message, so figures and wording count, not just the code. In the row with
// order 106 the 479,77 kg still to weigh is 500 - 20.23, so it is counted against 500 kg and not
// against the 1000 kg inserted as that item's quantity_produzir.
void TestStationCycleSteps::orderQuantity() {
    QFETCH(QString, preparo);
    QFETCH(QVariantMap, destino);
    QFETCH(double, peso);
    QFETCH(QString, erro);
    run(preparo);
    const LotBox box = boxOf(313, peso);
    SeparationLotLock lock(box.day, box.product);
    const CurrentLot lot = currentLot(box);
    // The expected errors are worked out from the weights in lot 700, so the test first makes sure
    // that this is the lot that was found.
    QCOMPARE(lot.id, qint64(700));
    QCOMPARE(orderQuantityError(destination(destino), box, lot), erro);
}

void TestStationCycleSteps::openOrContinue_data() {
    QTest::addColumn<QString>("preparo");
    QTest::addColumn<double>("peso");
    QTest::addColumn<int>("horas"); // after the lot's latest box
    QTest::addColumn<qint64>("lote");
    QTest::addColumn<int>("posicao");
    QTest::addColumn<double>("antes"); // weight produced before the box
    QTest::addColumn<QString>("situacao700");
    QTest::addColumn<bool>("cheio");
    QTest::addColumn<QList<int>>("sorteadas");
    const QString limite60 =
        "UPDATE orvex_pcp.lote_separacao SET peso_limite_lote = 60 WHERE id_lote_separacao = 700";
    QTest::newRow("continues") << QString() << 20.07 << 0 << qint64(700) << 3 << 40.35 << "A" << false
                               << QList<int>{};
    // 40.35 + 19 stays under 60, but one more box of the mean would not.
    QTest::newRow("continues as its last box")
        << limite60 << 19.0 << 0 << qint64(700) << 3 << 40.35 << "F" << true << QList<int>{};
    // 500 kg of 20 kg boxes: 25 boxes, 2 draws in windows 12 wide after the first box.
    QTest::newRow("full: opens the next")
        << limite60 << 20.07 << 0 << qint64(1000) << 1 << 20.07 << "F" << false << QList<int>{2, 4};
    // Weight is no reason to close here, since 60.42 kg is far below 500; the three hours alone do
    // it. In both rows that open a lot, the expected weight before the box is the box's own 20.07
    // kg, not 0.
    QTest::newRow("paused too long: opens the next")
        << QString() << 20.07 << 3 << qint64(1000) << 1 << 20.07 << "F" << false << QList<int>{2, 4};
}

void TestStationCycleSteps::openOrContinue() {
    QFETCH(QString, preparo);
    QFETCH(double, peso);
    QFETCH(int, horas);
    QFETCH(qint64, lote);
    QFETCH(int, posicao);
    QFETCH(double, antes);
    QFETCH(QString, situacao700);
    QFETCH(bool, cheio);
    QFETCH(QList<int>, sorteadas);
    run(preparo);
    const LotBox box = boxOf(313, peso);
    SeparationLotLock lock(box.day, box.product);
    const CurrentLot lot = currentLot(box);
    SampleDraws draws;
    // The extra minute keeps the moment after the lot's own time even with 0 hours; 3 hours gives
    // 10860 seconds.
    const QDateTime agora = lot.figures.created.addSecs(qint64(horas) * 3600 + 60);
    // The picker always returns the low end of the range it is offered, which makes the random
    // draws repeatable and lets the table list exact positions.
    const LotPlace place = SeparationLotStep::openOrContinue(destination(), box, lot, agora, draws,
                                                             [](int lo, int) { return lo; });
    // Committed before the checks, which read the lot rows back with queries of their own.
    lock.commit();
    QCOMPARE(place.lot, lote);
    QCOMPARE(place.position, posicao);
    QCOMPARE(place.weightBefore, antes);
    QCOMPARE(draws.lotFull, cheio);
    QCOMPARE(draws.last, sorteadas);
    // Position 2 is in the list only when a new lot was opened, so this also shows that continuing
    // a lot draws nothing for it.
    QCOMPARE(draws.drawn(lote, 2), sorteadas.contains(2));
    QCOMPARE(rowOf("SELECT situacao FROM orvex_pcp.lote_separacao WHERE id_lote_separacao = 700")
                 .value("situacao")
                 .toString(),
             situacao700);
    if (lote == 700) {
        QCOMPARE(rowOf("SELECT peso_produzido FROM orvex_pcp.lote_separacao WHERE id_lote_separacao = 700")
                     .value("peso_produzido")
                     .toDouble(),
                 antes + peso);
    } else {
        // The new lot is the second in sequence and starts with this box's weight already
        // produced. Its limit is 500 even when lot 700 was cut to 60, so it is not copied from the
        // lot before. The three samples are the first box plus the two random ones.
        const QVariantMap novo =
            rowOf("SELECT sequencia_lote, peso_limite_lote, peso_produzido, total_amostras "
                  "FROM orvex_pcp.lote_separacao WHERE id_lote_separacao = 1000");
        QCOMPARE(novo.value("sequencia_lote").toInt(), 2);
        QCOMPARE(novo.value("peso_limite_lote").toDouble(), 500.0);
        QCOMPARE(novo.value("peso_produzido").toDouble(), peso);
        QCOMPARE(place.samplesAsked, 3.0);
        QCOMPARE(novo.value("total_amostras").toInt(), 3);
    }
}

void TestStationCycleSteps::sampleRule_data() {
    QTest::addColumn<QVariantMap>("destino");
    QTest::addColumn<int>("posicao");
    QTest::addColumn<double>("antes");
    QTest::addColumn<bool>("cheio");
    QTest::addColumn<bool>("sorteada");
    QTest::addColumn<int>("erro"); // 0: none
    const QVariantMap semAleatoria{{"coleta_aleatoria_caixa_lote", 0}};
    // The position is marked as drawn and is the first, yet nothing is sampled: with
    // utiliza_coleta_lote at 0 the other rules do not count.
    QTest::newRow("no sampling") << QVariantMap{{"utiliza_coleta_lote", 0}} << 1 << 40.35 << false << true
                                 << 0;
    QTest::newRow("first box") << QVariantMap{} << 1 << 0.0 << false << false << 20;
    QTest::newRow("first box not sampled")
        << QVariantMap{{"coleta_primeira_caixa_lote", 0}} << 1 << 40.35 << false << false << 0;
    QTest::newRow("last box") << QVariantMap{{"coleta_ultima_caixa_lote", 1}} << 3 << 40.35 << true << false
                              << 20;
    // A full lot alone is not enough; the last box is sampled only with coleta_ultima_caixa_lote
    // set, as in the row before.
    QTest::newRow("last box not sampled") << QVariantMap{} << 3 << 40.35 << true << false << 0;
    // The order's quantity (1000 kg) reached with one more box of the mean (about 20.18 kg).
    QTest::newRow("order's quantity reached") << QVariantMap{} << 3 << 979.9 << false << false << 20;
    // The mean is 40.35 / 2 = 20.175 kg, so 979.7 gives 999.875 and stays below 1000, while 979.9
    // gives 1000.075 and reaches it.
    QTest::newRow("order's quantity not reached") << QVariantMap{} << 3 << 979.7 << false << false << 0;
    QTest::newRow("random position drawn") << QVariantMap{} << 3 << 40.35 << false << true << 20;
    // A drawn position with random sampling turned off ends in code 18 without a sample, not in
    // the plain 0 of a box that no rule concerns.
    QTest::newRow("no rule takes it") << semAleatoria << 3 << 40.35 << false << true << 18;
}

void TestStationCycleSteps::sampleRule() {
    QFETCH(QVariantMap, destino);
    QFETCH(int, posicao);
    QFETCH(double, antes);
    QFETCH(bool, cheio);
    QFETCH(bool, sorteada);
    QFETCH(int, erro);
    const LotBox box = boxOf(313, 20.07);
    const CurrentLot lot = currentLot(box);
    // Place and draws are filled by hand instead of by openOrContinue, so each row can set
    // position, weight and draw independently, including combinations a real lot would reach only
    // after many boxes.
    LotPlace place;
    place.lot = lot.id;
    place.position = posicao;
    place.weightBefore = antes;
    SampleDraws draws;
    draws.lotFull = cheio;
    if (sorteada)
        draws.byLot.insert(lot.id, {posicao});
    const QDateTime agora = DataHoraServidor();
    const SampleChoice s =
        SeparationLotStep::sampleRule(destination(destino), lot, place, preLabelRow(box), draws, agora);
    QCOMPARE(s.error ? int(*s.error) : 0, erro);
    // Code 20 accompanies a box taken as a sample, so it is the one error value here that goes
    // with sample set. Any other result must leave the automatic mark at 0 and the separation time
    // empty; for a sample, that time is exactly the moment passed in.
    QCOMPARE(s.sample, erro == 20);
    QCOMPARE(s.automatic.toInt(), erro == 20 ? 1 : 0);
    QCOMPARE(s.separatedAt.toDateTime(), erro == 20 ? agora : QDateTime());
}

void TestStationCycleSteps::lastBoxOfLot_data() {
    QTest::addColumn<double>("totalAmostras");
    QTest::addColumn<double>("antes");
    QTest::addColumn<double>("limite");
    QTest::addColumn<bool>("ultima");
    // Lot 700 has one sample (311) of the 3 it asks for; its mean is 20.18 kg.
    QTest::newRow("room left") << 3.0 << 40.35 << 500.0 << false;
    // One sample asked and one already taken, so nothing is left to collect and the lot may end.
    QTest::newRow("samples all taken") << 1.0 << 40.35 << 500.0 << true;
    // The mean decides: 979.9 + 20.175 passes 1000, whereas adding the box's own 20.07 would stop
    // at 999.97.
    QTest::newRow("order's quantity reached") << 3.0 << 979.9 << 500.0 << true;
    QTest::newRow("lot's limit passed") << 3.0 << 40.35 << 20.0 << true;
    // The result changes between limits of 20.0 and 20.07, around the box's own 20.07 kg. The
    // 40.35 kg before it is past both limits and does not end the lot, and neither does a limit
    // equal to the box.
    QTest::newRow("lot's limit reached exactly") << 3.0 << 40.35 << 20.07 << false;
}

void TestStationCycleSteps::lastBoxOfLot() {
    QFETCH(double, totalAmostras);
    QFETCH(double, antes);
    QFETCH(double, limite);
    QFETCH(bool, ultima);
    const LotBox box = boxOf(313, 20.07);
    const CurrentLot lot = currentLot(box);
    // The "samples all taken" row relies on this one sample; with another count in the demo data
    // its expected value would no longer follow.
    QCOMPARE(lot.samplesTaken, 1.0);
    LotPlace place;
    place.lot = lot.id;
    place.samplesAsked = totalAmostras;
    place.weightBefore = antes;
    place.weightLimit = limite;
    QCOMPARE(SeparationLotStep::lastBoxOfLot(destination(), box, lot, place, preLabelRow(box)), ultima);
}

void TestStationCycleSteps::preLabelTakesItsPlace() {
    // Place and sample are given ready-made, so this covers only how they are written to the
    // pre-label, not how they are chosen. The true passed to updatePreLabel is what ends up in
    // ultima_etiqueta_lote.
    const LotBox box = boxOf(313, 20.07, 105);
    LotPlace place;
    place.lot = 700;
    place.position = 3;
    SampleChoice sample;
    sample.sample = true;
    sample.automatic = 1;
    const QDateTime agora = DataHoraServidor();
    sample.separatedAt = agora;
    sample.separatedBy = QStringLiteral("orvex");
    updatePreLabel(box, place, sample, true, agora);
    const QVariantMap pre =
        rowOf("SELECT peso_liquido, tara, pecas, id_lote_separacao, sequencia_etiqueta, amostra, "
              "amostra_automatica, user_separacao_amostra, ultima_etiqueta_lote, id_tabela_pcp "
              "FROM orvex_pcp.pre_etiqueta WHERE id_pre_etiqueta = 313");
    QCOMPARE(pre.value("peso_liquido").toDouble(), 20.07);
    QCOMPARE(pre.value("tara").toDouble(), 0.45);
    QCOMPARE(pre.value("pecas").toInt(), 12);
    QCOMPARE(pre.value("id_lote_separacao").toInt(), 700);
    QCOMPARE(pre.value("sequencia_etiqueta").toInt(), 3);
    QCOMPARE(pre.value("amostra").toString(), QStringLiteral("S"));
    QCOMPARE(pre.value("amostra_automatica").toInt(), 1);
    QCOMPARE(pre.value("user_separacao_amostra").toString(), QStringLiteral("orvex"));
    QCOMPARE(pre.value("ultima_etiqueta_lote").toInt(), 1);
    QCOMPARE(pre.value("id_tabela_pcp").toInt(), 105);
    // The lot view now finds it in its lot.
    const LotFigures own = preLabelRow(box);
    // Reading the pre-label back through the step's own function shows that the written lot and
    // position are the ones the later rules will see, beyond the raw columns checked above.
    QCOMPARE(own.boxes, 1);
    QCOMPARE(own.lastPosition, 3);
    QCOMPARE(own.first.value("id_lote_separacao").toInt(), 700);
    QCOMPARE(own.first.value("id_pre_etiqueta").toInt(), 313);
}

// Runs on QCoreApplication, so no display is needed. The moc include has to stay after the class
// because its Q_OBJECT is declared in this .cpp and not in a header.
QTEST_GUILESS_MAIN(TestStationCycleSteps)
#include "tst_station_cyclesteps.moc"
