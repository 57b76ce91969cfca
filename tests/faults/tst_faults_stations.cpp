// Eight station processes on one PostgreSQL database, each serving a simulated Torfresma line of
// its own with the same products on the same day, boxes as fast as the stations answer: every
// box accounted for, distinct box numbers, one open separation lot per product and day, and no
// deadlock or serialization failure anywhere.
#include "FaultAccounting.h"
#include "LoopbackPrinter.h"
#include "module/Database.h"
#include "module/DbQuery.h"
#include "tests/support/Loopback.h"
#include "tests/support/TestDatabase.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QtTest>
#include <memory>

namespace {

constexpr int kStations = 8;
constexpr int kBoxesPerLine = 30;
constexpr qint64 kStock = 110000; // line 1's stock of pre-labels in the demo plant

QList<QVariantList> linhas(const QString &sql) {
    DbQuery q;
    q.exec(sql);
    QList<QVariantList> out;
    while (q.next()) {
        QVariantList r;
        for (int i = 0; i < q.columnCount(); ++i)
            r << q.value(i);
        out << r;
    }
    return out;
}

// A process whose standard output and error are kept whole.
struct Running {
    QProcess process;
    QByteArray output;
    void start(const QString &program, const QStringList &arguments, const QProcessEnvironment &env) {
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&process, &QProcess::readyRead, [this] { output += process.readAll(); });
        process.start(program, arguments);
    }
    ~Running() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(10000);
        }
    }
};

// Line `id` as demo line 1 is, on its own port, with a station of its own that prints on
// `printer`.
void addLine(int id, quint16 port, const QString &station, const QString &printer) {
    const QVariantMap v{{QStringLiteral("id"), id},
                        {QStringLiteral("port"), port},
                        {QStringLiteral("station"), station},
                        {QStringLiteral("printer"), printer}};
    execute(QStringLiteral(
                "INSERT INTO orvex_pcp.linha_producao (id_linha_producao, codigo_empresa, descricao, ativa, "
                "codigo_almoxarifado_producao, fornecedor_esteira_automat, utiliza_esteira_automatizada, "
                "id_layout_pre_etq_produto, id_layout_pre_etq_quantidade, tipo_processo, codigo_fabrica, "
                "desativar_controle_pc_produz, permite_selecionar_op, lote_abate_etiqueta_op_destino, "
                "informar_qtde_pecas, possui_etapas_producao, localiza_op_said_prod_codbarra, "
                "identifica_produto_produzir, permite_alt_dt_impres_sd_prd, id_layout_etq_entrada_desossa, "
                "id_layout_pre_etq_erro, imprime_etiqueta_erro, timeout_pesagem, host_automatizacao, "
                "port_automatizacao) "
                "SELECT :id, codigo_empresa, 'LINHA ' || CAST(:id AS varchar(10)), ativa, "
                "codigo_almoxarifado_producao, fornecedor_esteira_automat, utiliza_esteira_automatizada, "
                "id_layout_pre_etq_produto, id_layout_pre_etq_quantidade, tipo_processo, "
                "CAST(100 + :id AS varchar(10)), desativar_controle_pc_produz, permite_selecionar_op, "
                "lote_abate_etiqueta_op_destino, informar_qtde_pecas, possui_etapas_producao, "
                "localiza_op_said_prod_codbarra, identifica_produto_produzir, permite_alt_dt_impres_sd_prd, "
                "id_layout_etq_entrada_desossa, id_layout_pre_etq_erro, imprime_etiqueta_erro, timeout_pesagem, "
                "host_automatizacao, :port FROM orvex_pcp.linha_producao WHERE id_linha_producao = 1"),
            v);
    execute(QStringLiteral("INSERT INTO orvex_pcp.usuario_linha_producao (usuario, id_linha_producao) "
                           "SELECT usuario, :id FROM orvex_pcp.usuario_linha_producao WHERE id_linha_producao = 1"),
            v);
    execute(QStringLiteral("INSERT INTO orvex_pcp.linha_producao_processo (id_linha_producao_processo, "
                           "id_linha_producao, id_processo, sequencia, agrupar, imprimir_etiqueta, "
                           "codigo_almoxarifado) SELECT 1000 * :id + id_linha_producao_processo, :id, id_processo, "
                           "sequencia, agrupar, imprimir_etiqueta, codigo_almoxarifado "
                           "FROM orvex_pcp.linha_producao_processo WHERE id_linha_producao = 1"),
            v);
    // The station's devices and printer, as the test station's.
    const qint64 row = scalar(QStringLiteral("SELECT MAX(id_parametro_balanca) FROM orvex_pcp.parametro_balanca"))
                           .toLongLong();
    // A copy of the row with every column, whatever the schema adds (a plain script: no parameters).
    QSqlDatabase conn = Database::forThread();
    Database::runScript(conn, QStringLiteral("CREATE TEMPORARY TABLE estacao_copia AS SELECT * FROM "
                                             "orvex_pcp.parametro_balanca WHERE estacao = '%1';"
                                             "UPDATE estacao_copia SET id_parametro_balanca = %2, estacao = '%3', "
                                             "porta_impressora_1 = '%4';"
                                             "INSERT INTO orvex_pcp.parametro_balanca SELECT * FROM estacao_copia;"
                                             "DROP TABLE estacao_copia;")
                                  .arg(TestDatabase::station())
                                  .arg(row + 1)
                                  .arg(station, printer));
}

// Line 1's orders for a destination that keeps separation lots of 200 kg, without samples: the
// stations' boxes fill each product's lot of the day together and open the next ones.
void separationLots() {
    execute(QStringLiteral(
        "INSERT INTO orvex_pec.destino_abate (id_destino_abate, descricao, sigla, mercado_interno, tipo_destino, "
        "modelo_rastreabilidade, utiliza_controle_peca, data_producao_data_abate, utiliza_separacao_lote, "
        "qtde_maxima_kg_lote, tempo_parada_lote, controle_lote_por_op, utiliza_coleta_lote, "
        "coleta_primeira_caixa_lote, coleta_ultima_caixa_lote, coleta_aleatoria_caixa_lote, "
        "qtde_caixa_coleta_lote, formatacao_lote, pallet_distinto, exige_etiqueta_interna, ativo) "
        "VALUES (4, 'LOTES DE SEPARAÇÃO', 'LS', 0, 'E', 'N', 0, 0, 1, 200, 1, 0, 0, 0, 0, 0, 0, NULL, 0, 0, 1)"));
    execute(QStringLiteral("INSERT INTO orvex_ven.ordem_venda (id_ordem_venda, codigo_empresa, id_destino_abate, "
                           "codigo_cliente, data_emissao, situacao) "
                           "SELECT 4, codigo_empresa, 4, codigo_cliente, data_emissao, situacao "
                           "FROM orvex_ven.ordem_venda WHERE id_ordem_venda = 1"));
    execute(QStringLiteral("UPDATE orvex_pcp.item_tabela_pcp SET id_ordem_venda = 4 WHERE id_tabela_pcp IN (100, 101)"));
    // The demo's open lot of product 1002 is another order's: the day's open lots are the stations'.
    execute(QStringLiteral("UPDATE orvex_pcp.lote_separacao SET situacao = 'F' WHERE id_lote_separacao = 700"));
}

} // namespace

class TestFaultsStations : public QObject {
    Q_OBJECT
private slots:
    void eightStationsOnOneDatabase();
};

void TestFaultsStations::eightStationsOnOneDatabase() {
    if (TestDatabase::engineUnderTest() != Engine::Postgres)
        QSKIP("stations share a plant on PostgreSQL");
    TestDatabase db;
    LoopbackPrinter printer;
    QList<quint16> ports;
    // Each station serves a line of its own; the boxes are line 1's pre-labels (a box belongs to
    // its pre-label's line), each line sending its own range of them, so that every station feeds
    // the same orders and separation lots.
    for (int k = 0; k < kStations; ++k) {
        ports << freePort();
        addLine(11 + k, ports.constLast(), QStringLiteral("ESTACAO_F%1").arg(k + 1), printer.endereco());
    }
    separationLots();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.insert(QStringLiteral("ORVEX_LABEL_PAUSE_MS"), QStringLiteral("0"));
    QTemporaryDir data; // the stations' own files (their intake journals)
    env.insert(QStringLiteral("ORVEX_DATA_FOLDER"), data.path());
    std::vector<std::unique_ptr<Running>> stations, lines;
    for (int k = 0; k < kStations; ++k) {
        stations.push_back(std::make_unique<Running>());
        stations.back()->start(QStringLiteral(ORVEX_HOST_BINARY),
                               {QStringLiteral("--database"), uriText(db.uri()), QStringLiteral("--station"),
                                QStringLiteral("ESTACAO_F%1").arg(k + 1), QStringLiteral("--line"),
                                QString::number(11 + k), QStringLiteral("--start"), QStringLiteral("--headless")},
                               env);
    }
    for (int k = 0; k < kStations; ++k) {
        lines.push_back(std::make_unique<Running>());
        lines.back()->start(QStringLiteral(LINESIM_PROGRAM),
                            {QStringLiteral("torfresma"), QStringLiteral("--connect"),
                             QStringLiteral("127.0.0.1:%1").arg(ports[k]), QStringLiteral("--generate"),
                             QString::number(kBoxesPerLine), QStringLiteral("--first"),
                             QString::number(kStock + 100 * k), QStringLiteral("--seed"),
                             QString::number(k + 1), QStringLiteral("--interval"), QStringLiteral("2"),
                             QStringLiteral("--reply-timeout"), QStringLiteral("60000"), QStringLiteral("--exit")},
                            env);
    }
    // Every line has had every box answered.
    for (auto &l : lines)
        QTRY_VERIFY_WITH_TIMEOUT(l->process.state() == QProcess::NotRunning, 150000);
    QStringList sent;
    int recorded = 0;
    for (int k = 0; k < kStations; ++k) {
        Running &l = *lines[k];
        QCOMPARE(l.process.exitCode(), 0);
        const QStringList said = QString::fromUtf8(l.output).split(QLatin1Char('\n'));
        const QStringList boxes = said.filter(QRegularExpression(QStringLiteral("^sent: ")));
        QCOMPARE(boxes.size(), kBoxesPerLine);
        for (const QString &b : boxes)
            sent << b.mid(6).trimmed();
        // Every box of the stock is one the station records.
        // Recorded, or refused for what the box is (a generated weight may miss a standard
        // weight's window); never an exception.
        const QStringList faulted = said.filter(QRegularExpression(QStringLiteral("^reply: (?!200: |400: )")));
        QVERIFY2(faulted.isEmpty(), qPrintable(faulted.join(QLatin1Char('\n'))));
        QCOMPARE(said.filter(QRegularExpression(QStringLiteral("^reply: "))).size(), kBoxesPerLine);
        recorded += int(said.filter(QRegularExpression(QStringLiteral("^reply: 200: Transação OK"))).size());
        QCOMPARE(said.filter(QRegularExpression(QStringLiteral("^no reply"))).size(), 0);
    }
    for (auto &s : stations) {
        s->process.terminate();
        QVERIFY(s->process.waitForFinished(30000));
    }

    QCOMPARE(linhas(QStringLiteral("SELECT numero_caixa FROM orvex_pcp.lote_entrada WHERE id_lote_entrada >= 1000 "
                                   "GROUP BY numero_caixa HAVING COUNT(*) > 1")),
             QList<QVariantList>{});
    QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM orvex_pcp.lote_entrada WHERE id_lote_entrada >= 1000"))
                 .toInt(),
             recorded);
    QVERIFY(recorded >= kStations * kBoxesPerLine * 9 / 10);
    QCOMPARE(linhas(QStringLiteral("SELECT sequencial_produto, data_lote FROM orvex_pcp.lote_separacao "
                                   "WHERE situacao = 'A' GROUP BY sequencial_produto, data_lote "
                                   "HAVING COUNT(*) > 1")),
             QList<QVariantList>{});
    // The stations filled lots together and opened the next ones, each numbered once in the day.
    QVERIFY(scalar(QStringLiteral("SELECT COUNT(*) FROM orvex_pcp.lote_separacao WHERE id_lote_separacao <> 700"))
                .toInt() >= kStations);
    QCOMPARE(linhas(QStringLiteral("SELECT data_lote, sequencia_lote FROM orvex_pcp.lote_separacao "
                                   "GROUP BY data_lote, sequencia_lote HAVING COUNT(*) > 1")),
             QList<QVariantList>{});
    const QRegularExpression conflict(QStringLiteral("deadlock|serializ|could not obtain lock"),
                                      QRegularExpression::CaseInsensitiveOption);
    for (int k = 0; k < kStations; ++k)
        QVERIFY2(!conflict.match(QString::fromUtf8(stations[k]->output)).hasMatch(),
                 qPrintable(QString::fromUtf8(stations[k]->output).right(2000)));
    QCOMPARE(linhas(QStringLiteral("SELECT mensagem_erro FROM orvex_pcp.producao_automatica "
                                   "WHERE id_producao_automatica >= 1000 AND (mensagem_erro ILIKE '%deadlock%' "
                                   "OR mensagem_erro ILIKE '%serializ%')")),
             QList<QVariantList>{});

    // The labels the printer kept, by the box numbers they carry.
    QVERIFY(printer.aguardar(recorded, 60000));
    const QStringList printed = faults::boxNumbersIn(printer.recebidos());
    const QStringList problems = faults::accountingFaults(sent, printed);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
}

QTEST_GUILESS_MAIN(TestFaultsStations)
#include "tst_faults_stations.moc"
