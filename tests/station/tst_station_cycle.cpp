#include "module/AppError.h"
#include "module/DbQuery.h"
#include "station/Cycle.h"
#include "station/ErrorCodes.h"
#include "tests/support/TestDatabase.h"

#include "module/Database.h"
#include "station/SeparationLot.h"
#include <QThread>
#include <QtTest>

namespace {

// The demo plant's Torfresma line as the window would hand it over.
CycleSnapshot linhaTorfresma() {
    CycleSnapshot s;
    s.fornecedor = Fornecedor::Torfresma;
    s.idLinhaSelecionada = 1;
    s.codigoEmpresaSelecionada = 1;
    s.nomeEstacao = TestDatabase::station();
    s.idProcesso = 1;
    s.almoxarifadoProcesso = 10;
    s.agruparProcesso = QStringLiteral("DES");
    s.possuiProcessoIrmao = 2;
    s.portaImpressora = QStringLiteral("GENERIC");
    return s;
}

struct LogRow {
    QString mensagem;
    QVariant preEtiqueta;
    QVariant loteEntrada;
    int linha = 0;
};

// Rows the cycle wrote (the seed uses ids below 1000).
QList<LogRow> novasLinhas() {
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

QString codigo(const QString &mensagem) {
    return mensagem.left(10);
}

QVariant valor(const QString &sql) {
    DbQuery q;
    q.exec(sql);
    return q.next() ? q.value(0) : QVariant();
}

} // namespace

class TestStationCycle : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void everyBoxEndsInItsRows_data();
    void everyBoxEndsInItsRows();
    void recordedBoxCarriesItsValues();
    void standardWeightBoxIsRecordedAtTheStandard();
    void concludedItemSendsTheNextBoxElsewhere();
    void labelFailureLeavesSuccessFailureAndErrorRows();
    void errorRowBeforeAnyLineCarriesTheSelectedLine();
    void emptyReadingWritesNothing();
    void boxContinuesTheProductsLot();
    void fullLotOpensTheNextAndDrawsSamples();
    void orderBoundRefusesWithoutWriting();
    void lotOpeningIsSerialised();

private:
    std::unique_ptr<TestDatabase> m_db;
};

void TestStationCycle::init() {
    m_db = std::make_unique<TestDatabase>();
}

void TestStationCycle::cleanup() {
    m_db.reset();
}

void TestStationCycle::everyBoxEndsInItsRows_data() {
    QTest::addColumn<QString>("leitura");
    QTest::addColumn<int>("resultado");
    QTest::addColumn<QString>("mensagem"); // code the single row starts with
    QTest::addColumn<QVariant>("preEtiqueta");
    QTest::addColumn<QString>("resposta");
    QTest::addColumn<int>("etiquetas");   // the box's label or its error label
    QTest::addColumn<QString>("preparo"); // statements run first, ';' apart

    const auto rec = int(CycleOutcome::Recorded);
    const auto ref = int(CycleOutcome::Refused);
    const auto bad = int(CycleOutcome::BadInput);
    QTest::newRow("recorded") << "0000010010000000304R1012%20520g" << rec << "Gerado Lot" << QVariant(304)
                              << "200: Transação OK" << 1 << QString();
    QTest::newRow("0001 product zero") << "0000000000000000304R1012%20520g" << ref << "ERROR_0001"
                                       << QVariant(304) << "400: ERROR_0001" << 0 << QString();
    QTest::newRow("0001 pre-label zero") << "0000010010000000000R1012%20520g" << ref << "ERROR_0001"
                                         << QVariant(0) << "400: ERROR_0001" << 0 << QString();
    QTest::newRow("0002 weight zero") << "0000010010000000304R1012%00000g" << ref << "ERROR_0002"
                                      << QVariant(304) << "400: ERROR_0002" << 1 << QString();
    QTest::newRow("0002 weight text") << "0000010010000000304R1012%2O5Z0g" << ref << "ERROR_0002"
                                      << QVariant(304) << "400: ERROR_0002" << 1 << QString();
    QTest::newRow("0004 unknown pre-label") << "0000010010000099999R1012%20520g" << ref << "ERROR_0004"
                                            << QVariant() << "400: ERROR_0004" << 0 << QString();
    QTest::newRow("0005 box already used") << "0000010010000000301R1012%20520g" << ref << "ERROR_0005"
                                           << QVariant(301) << "400: ERROR_0005" << 0 << QString();
    QTest::newRow("0006 no order") << "0000090010000000304R1012%20520g" << ref << "ERROR_0006"
                                   << QVariant(304) << "400: ERROR_0006" << 1 << QString();
    QTest::newRow("0008 below minimum") << "0000010010000000304R1012%10000g" << ref << "ERROR_0008"
                                        << QVariant(304) << "400: ERROR_0008" << 1 << QString();
    QTest::newRow("0009 above maximum") << "0000010010000000304R1012%30000g" << ref << "ERROR_0009"
                                        << QVariant(304) << "400: ERROR_0009" << 1 << QString();
    QTest::newRow("0011 pieces below") << "0000010010000000304R1002%20520g" << ref << "ERROR_0011"
                                       << QVariant(304) << "400: ERROR_0011" << 1 << QString();
    QTest::newRow("0012 pieces above") << "0000010010000000304R1025%20520g" << ref << "ERROR_0012"
                                       << QVariant(304) << "400: ERROR_0012" << 1 << QString();
    QTest::newRow("0014 inactive line") << "0000010010000000341R1012%20520g" << ref << "ERROR_0014"
                                        << QVariant(341) << "400: ERROR_0014" << 0 << QString();
    QTest::newRow("0015 standard weight out") << "0000010030000000308R1012%12000g" << ref << "ERROR_0015"
                                              << QVariant(308) << "400: ERROR_0015" << 1 << QString();
    QTest::newRow("0018 sample not taken") << "0000010020000000311R1012%20520g" << ref << "ERROR_0018"
                                           << QVariant(311) << "400: ERROR_0018" << 1 << QString();
    QTest::newRow("9999 letters in product") << "00000X0010000000304R1012%20520g" << bad << "ERROR_9999"
                                             << QVariant() << "500: ERROR_9999" << 0 << QString();
    QTest::newRow("9999 letters in pieces") << "0000010010000000304R10X2%20520g" << bad << "ERROR_9999"
                                            << QVariant(304) << "500: ERROR_9999" << 0 << QString();
    QTest::newRow("0020 sample drawn")
        << "0000010020000000313R1012%20520g" << ref << "ERROR_0020" << QVariant(313) << "400: ERROR_0020" << 1
        << "UPDATE orvex_pcp.lote_separacao SET peso_limite_lote = 60 WHERE id_lote_separacao = 700";
    QTest::newRow("0021 order quantity reached")
        << "0000010020000000313R1012%20520g" << ref << "ERROR_0021" << QVariant(313) << "400: ERROR_0021" << 1
        << "UPDATE orvex_pec.destino_abate SET controle_lote_por_op = 1 WHERE id_destino_abate = 2;"
           "UPDATE orvex_pcp.item_tabela_pcp SET quantidade_produzir = 50 WHERE id_item_tabela_pcp = 251";
    // Failures the line reports in its own message.
    for (const auto &[texto, code] : {std::pair{"ERRO1", "ERROR_0024"}, std::pair{"ERRO2", "ERROR_0025"},
                                      std::pair{"ERRO3", "ERROR_0026"}, std::pair{"ERRO4", "ERROR_0027"}})
        QTest::addRow("%s line error", code)
            << QString::fromLatin1(texto) << ref << QString::fromLatin1(code) << QVariant()
            << QStringLiteral("400: ") + QLatin1String(code) << 0 << QString();
}

void TestStationCycle::everyBoxEndsInItsRows() {
    QFETCH(QString, leitura);
    QFETCH(int, resultado);
    QFETCH(QString, mensagem);
    QFETCH(QVariant, preEtiqueta);
    QFETCH(QString, resposta);
    QFETCH(int, etiquetas);
    QFETCH(QString, preparo);
    for (const QString &sql : preparo.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        DbQuery u;
        u.exec(sql);
    }

    QStringList respostas;
    int pedidas = 0;
    ProductionCycle ciclo(linhaTorfresma(), [&](const TEtiqueta &) { ++pedidas; });
    ciclo.reply = [&](const QString &r) { respostas << r; };

    // Line messages go through the acquisition step; the others are reading strings already.
    const int obtido = int(leitura.startsWith(QLatin1String("ERRO")) ? ciclo.processarMensagem(leitura)
                                                                     : ciclo.processar(leitura));
    const QList<LogRow> rows = novasLinhas();
    QVERIFY2(obtido == resultado, qPrintable(rows.isEmpty() ? QString() : rows[0].mensagem));
    QCOMPARE(rows.size(), 1);
    QCOMPARE(codigo(rows[0].mensagem), mensagem);
    QCOMPARE(rows[0].preEtiqueta.isNull(), preEtiqueta.isNull());
    if (!preEtiqueta.isNull())
        QCOMPARE(rows[0].preEtiqueta.toLongLong(), preEtiqueta.toLongLong());
    QCOMPARE(rows[0].loteEntrada.isNull(), resultado != int(CycleOutcome::Recorded));
    QCOMPARE(respostas.size(), 1);
    QVERIFY2(respostas[0].startsWith(resposta), qPrintable(respostas[0]));
    // Error labels follow the line of the pre-label, known only once it was read.
    QCOMPARE(pedidas, etiquetas);
    // The candidate list of the order search never outlives the cycle.
    QCOMPARE(valor(QStringLiteral("SELECT COUNT(*) FROM orvex.clausula_in WHERE chave = 9")).toInt(), 0);
}

void TestStationCycle::recordedBoxCarriesItsValues() {
    TEtiqueta impressa;
    ProductionCycle ciclo(linhaTorfresma(), [&](const TEtiqueta &e) { impressa = e; });
    QCOMPARE(ciclo.processar(QStringLiteral("0000010010000000304R1012%20520g")), CycleOutcome::Recorded);

    DbQuery q;
    q.exec(QStringLiteral("SELECT * FROM orvex_pcp.lote_entrada WHERE id_lote_entrada >= 1000"));
    QVERIFY(q.next());
    QCOMPARE(q.value(QStringLiteral("id_lote_entrada")).toLongLong(), 1000);
    QCOMPARE(q.value(QStringLiteral("numero_caixa")).toString(), QStringLiteral("00001000001"));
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
    const QDate hoje = valor(QStringLiteral("SELECT agora()")).toDateTime().date();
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
    QCOMPARE(ciclo.processar(QStringLiteral("0000010030000000308R1012%10820g")), CycleOutcome::Recorded);
    QCOMPARE(ciclo.p_tara, 0.52);
    QCOMPARE(valor(QStringLiteral("SELECT peso FROM orvex_pcp.lote_entrada WHERE id_lote_entrada = 1000"))
                 .toDouble(),
             10.0);
    QCOMPARE(valor(QStringLiteral(
                       "SELECT peso_padrao_real FROM orvex_pcp.lote_entrada WHERE id_lote_entrada = 1000"))
                 .toDouble(),
             10.3);
}

void TestStationCycle::concludedItemSendsTheNextBoxElsewhere() {
    // 60.03 kg already recorded on item 211; the next box of 20.07 kg reaches 80.
    DbQuery u;
    u.exec(QStringLiteral(
        "UPDATE orvex_pcp.item_tabela_pcp SET quantidade_produzir = 80 WHERE id_item_tabela_pcp = 211"));
    ProductionCycle ciclo(linhaTorfresma(), [](const TEtiqueta &) {});
    QCOMPARE(ciclo.processar(QStringLiteral("0000010010000000304R1012%20520g")), CycleOutcome::Recorded);
    QCOMPARE(
        valor(QStringLiteral("SELECT situacao FROM orvex_pcp.item_tabela_pcp WHERE id_item_tabela_pcp = 211"))
            .toString(),
        QStringLiteral("C"));
    QCOMPARE(ciclo.processar(QStringLiteral("0000010010000000305R1012%20520g")), CycleOutcome::Recorded);
    QCOMPARE(valor(QStringLiteral(
                       "SELECT id_item_tabela_pcp FROM orvex_pcp.lote_entrada WHERE id_lote_entrada = 1001"))
                 .toInt(),
             201);
}

void TestStationCycle::labelFailureLeavesSuccessFailureAndErrorRows() {
    QStringList respostas;
    int pedidos = 0;
    ProductionCycle ciclo(linhaTorfresma(), [&](const TEtiqueta &) {
        ++pedidos;
        throw AppError(QStringLiteral("gerador indisponível"));
    });
    ciclo.reply = [&](const QString &r) { respostas << r; };
    QCOMPARE(ciclo.processar(QStringLiteral("0000010010000000304R1012%20520g")), CycleOutcome::Recorded);
    const QList<LogRow> rows = novasLinhas();
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows[0].mensagem, QStringLiteral("Gerado Lote Entrada"));
    QCOMPARE(rows[1].mensagem, ERROR_9992);
    QCOMPARE(rows[1].loteEntrada.toLongLong(), 1000);
    QCOMPARE(rows[2].mensagem, ERROR_9992);
    QCOMPARE(rows[2].loteEntrada.toLongLong(), 1000);
    QCOMPARE(pedidos, 2); // the box's label, then the error label
    QCOMPARE(respostas,
             (QStringList{QStringLiteral("200: Transação OK"), QStringLiteral("400: ") + ERROR_9992}));
}

void TestStationCycle::errorRowBeforeAnyLineCarriesTheSelectedLine() {
    for (int selecionada : {0, 4}) {
        CycleSnapshot s = linhaTorfresma();
        s.idLinhaSelecionada = selecionada;
        ProductionCycle ciclo(s, [](const TEtiqueta &) {});
        QCOMPARE(ciclo.processar(QStringLiteral("0000010010000099999R1012%20520g")), CycleOutcome::Refused);
        QCOMPARE(novasLinhas().constLast().linha, selecionada);
    }
}

void TestStationCycle::emptyReadingWritesNothing() {
    QStringList respostas;
    ProductionCycle ciclo(linhaTorfresma(), [](const TEtiqueta &) {});
    ciclo.reply = [&](const QString &r) { respostas << r; };
    QCOMPARE(ciclo.processar(QString()), CycleOutcome::Nothing);
    QVERIFY(novasLinhas().isEmpty());
    QVERIFY(respostas.isEmpty());
}

namespace {
CycleSnapshot linhaAplipack() {
    CycleSnapshot s = linhaTorfresma();
    s.fornecedor = Fornecedor::Aplipack;
    s.idLinhaSelecionada = 2;
    return s;
}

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

void TestStationCycle::boxContinuesTheProductsLot() {
    // Lot 700 of product 1002 holds pre-labels 311 and 312 (40.35 kg) of order 105, limit 500 kg.
    ProductionCycle ciclo(linhaAplipack(), [](const TEtiqueta &) {});
    QCOMPARE(ciclo.processar(QStringLiteral("0000010020000000313R1012%20520g")), CycleOutcome::Recorded);
    const QVariantMap pre =
        linhaDe(QStringLiteral("SELECT id_lote_separacao, sequencia_etiqueta, amostra, peso_liquido, "
                               "ultima_etiqueta_lote, id_tabela_pcp "
                               "FROM orvex_pcp.pre_etiqueta WHERE id_pre_etiqueta = 313"));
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
    ciclo.sorteio = [](int lo, int) { return lo; };
    // 40.35 + 20.07 reaches the limit of 60: a new lot, whose first box is a sample.
    QCOMPARE(ciclo.processar(QStringLiteral("0000010020000000313R1012%20520g")), CycleOutcome::Refused);
    QCOMPARE(ciclo.vERRO, ERROR_0020);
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
    QCOMPARE(novo.value("total_amostras").toInt(), 3);
    // 500 kg of 20 kg boxes: 25 boxes, 2 draws, windows 12 wide after the first box.
    QCOMPARE(ciclo.posicoesSorteadas(), (QList<int>{2, 4}));
    const QVariantMap pre = linhaDe(QStringLiteral("SELECT amostra, amostra_automatica, sequencia_etiqueta, "
                                                   "id_lote_separacao FROM orvex_pcp.pre_etiqueta "
                                                   "WHERE id_pre_etiqueta = 313"));
    QCOMPARE(pre.value("amostra").toString(), QStringLiteral("S"));
    QCOMPARE(pre.value("amostra_automatica").toInt(), 1);
    QCOMPARE(pre.value("sequencia_etiqueta").toInt(), 1);
    QCOMPARE(pre.value("id_lote_separacao").toInt(), 1000);
    // Read again before its sample is taken.
    QCOMPARE(ciclo.processar(QStringLiteral("0000010020000000313R1012%20520g")), CycleOutcome::Refused);
    QCOMPARE(ciclo.vERRO, ERROR_0018);
    // Position 2 was drawn; position 3 was not.
    QCOMPARE(ciclo.processar(QStringLiteral("0000010020000000314R1012%20520g")), CycleOutcome::Refused);
    QCOMPARE(ciclo.vERRO, ERROR_0020);
    QCOMPARE(ciclo.processar(QStringLiteral("0000010020000000315R1012%20520g")), CycleOutcome::Recorded);
    QCOMPARE(linhaDe(QStringLiteral(
                         "SELECT sequencia_etiqueta FROM orvex_pcp.pre_etiqueta WHERE id_pre_etiqueta = 315"))
                 .value("sequencia_etiqueta")
                 .toInt(),
             3);
}

void TestStationCycle::orderBoundRefusesWithoutWriting() {
    DbQuery u;
    u.exec(QStringLiteral(
        "UPDATE orvex_pec.destino_abate SET controle_lote_por_op = 1 WHERE id_destino_abate = 2"));
    u.exec(QStringLiteral(
        "UPDATE orvex_pcp.item_tabela_pcp SET quantidade_produzir = 50 WHERE id_item_tabela_pcp = 251"));
    ProductionCycle ciclo(linhaAplipack(), [](const TEtiqueta &) {});
    QCOMPARE(ciclo.processar(QStringLiteral("0000010020000000313R1012%20520g")), CycleOutcome::Refused);
    QCOMPARE(ciclo.vERRO, ERROR_0021);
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
    // Several threads, each on its own connection, open lots of the same day at once.
    constexpr int kThreads = 6;
    constexpr int kLotes = 5;
    const QDate dia = QDate::currentDate().addDays(3);
    std::atomic<int> falhas{0};
    QList<QThread *> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads << QThread::create([t, dia, &falhas] {
            try {
                for (int i = 0; i < kLotes; ++i) {
                    SeparationLotLock lock(dia);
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
                    abrirLoteSeparacao(1, dia, 1 + t % 2, 500, 20, 3,
                                       atual.value(QStringLiteral("id")).toLongLong());
                    lock.commit();
                }
            } catch (const std::exception &) {
                ++falhas;
            }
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
    QCOMPARE(produtos, 2);
}

QTEST_GUILESS_MAIN(TestStationCycle)
#include "tst_station_cycle.moc"
