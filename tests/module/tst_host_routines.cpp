// The functions that exist under one name on both engines (PL/pgSQL and SQL on PostgreSQL, C++ on
// SQLite): the host's routines and the label date format. One table of fixtures and expected
// values, run on each engine.
#include "module/AppError.h"
#include "module/DbQuery.h"
#include "tests/support/TestDatabase.h"

#include <QtTest>
#include <ctime>

namespace {

using Params = QVariantMap;

QDateTime at(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second));
}

// Shifts (only the time of day counts) and orders of the shift cases; the clock reads about noon.
void addShiftFixtures() {
    const QList<std::tuple<int, int, int>> shifts = {
        {901, 6, 18}, {902, 13, 18}, {903, 22, 13}, {904, 22, 6}, {905, 11, 2}};
    for (const auto &[id, from, to] : shifts)
        execute(
            QStringLiteral("INSERT INTO orvex_pcp.turno (id_turno, codigo_empresa, descricao, hora_inicio, "
                           "hora_fim) VALUES (:id, 1, 'Turno', :inicio, :fim)"),
            {{"id", id}, {"inicio", at(2000, 1, 1, from)}, {"fim", at(2000, 1, 1, to)}});
    const QList<QPair<int, QVariant>> orders = {{910, QVariant()}, {911, 901}, {912, 902},
                                                {913, 903},        {914, 904}, {915, 905}};
    for (const auto &[id, shift] : orders)
        execute(
            QStringLiteral(
                "INSERT INTO orvex_pcp.tabela_pcp (id_tabela_pcp, codigo_empresa, id_linha_producao, "
                "descricao, situacao, id_turno) VALUES (:id, 1, 1, 'Ordem', 'A', CAST(:turno AS integer))"),
            {{"id", id}, {"turno", shift}});
}

// Orders with working-hours histories; the latest row (highest id) decides.
void addHistoryFixtures() {
    const QList<QPair<int, QString>> orders = {{920, "A"}, {921, "A"}, {922, "A"}, {923, "A"},
                                               {924, "A"}, {925, "A"}, {926, "F"}};
    for (const auto &[id, state] : orders)
        execute(QStringLiteral(
                    "INSERT INTO orvex_pcp.tabela_pcp (id_tabela_pcp, codigo_empresa, id_linha_producao, "
                    "descricao, situacao) VALUES (:id, 1, 1, 'Ordem', :situacao)"),
                {{"id", id}, {"situacao", state}});
    const QDateTime day = at(2024, 3, 5, 6);
    // id, order, state, closed
    const QList<std::tuple<int, int, QString, bool>> rows = {
        {9201, 921, "A", true},  {9202, 921, "P", false}, {9203, 922, "A", true}, {9204, 922, "A", false},
        {9205, 923, "S", false}, {9206, 924, "A", true},  {9207, 925, "F", true}, {9208, 926, "A", false}};
    for (const auto &[id, order, state, closed] : rows)
        execute(
            QStringLiteral("INSERT INTO orvex_pcp.historico_horas_tabela_pcp (id_historico_horas_tabela_pcp, "
                           "id_tabela_pcp, situacao, data_inicio, data_fim) VALUES (:id, :ordem, :situacao, "
                           ":inicio, :fim)"),
            {{"id", id},
             {"ordem", order},
             {"situacao", state},
             {"inicio", day.addSecs(id - 9200)},
             {"fim", closed ? QVariant(day.addSecs(3600)) : QVariant()}});
}

// A packaging of 0.5 kg with a 0.025 kg wrap per piece; product 9001 wraps each piece, 9002 not.
void addWeightFixtures() {
    execute(QStringLiteral(
        "INSERT INTO orvex_ven.embalagem (id_embalagem, descricao, peso, "
        "utiliza_embalagem_plastica, peso_embalagem_plastica) VALUES (901, 'Caixa', 0.5, 1, 0.025)"));
    for (const auto &[id, wrapped] : QList<QPair<int, int>>{{9001, 1}, {9002, 0}})
        execute(QStringLiteral(
                    "INSERT INTO orvex_ven.produto (sequencial_produto, codigo_produto, descricao, "
                    "sequencial_linha, id_embalagem, embalagem_individual) SELECT :id, :codigo, 'Produto', "
                    "MIN(sequencial_linha), 901, :individual FROM orvex_ven.linha"),
                {{"id", id}, {"codigo", QStringLiteral("P%1").arg(id)}, {"individual", wrapped}});
}

// A fixed-offset zone (POSIX form, west positive) in which it is now about noon.
QByteArray noonZone() {
    const QTime utc = QDateTime::currentDateTimeUtc().time();
    const int west = utc.hour() * 60 + utc.minute() - 12 * 60;
    const int minutes = qAbs(west);
    return QStringLiteral("ORV%1%2:%3")
        .arg(west < 0 ? QLatin1Char('-') : QLatin1Char('+'))
        .arg(minutes / 60)
        .arg(minutes % 60, 2, 10, QLatin1Char('0'))
        .toLatin1();
}

} // namespace

class TestHostRoutines : public QObject {
    Q_OBJECT

    std::unique_ptr<TestDatabase> m_db;
    QByteArray m_savedZone;

private slots:
    void initTestCase();
    void cleanupTestCase();

    void routines_data();
    void routines();
    void companyIsKeptPerSession();
    void errorMessages_data();
    void errorMessages();
    void inconsistenciesAreRecordedAndCleared();
    void serialPortIsStored();
    void nlsParametersRun();

    void dateMasks_data();
    void dateMasks();
    void invalidDateMasks_data();
    void invalidDateMasks();
};

void TestHostRoutines::initTestCase() {
    // The shift routine reads the clock: run it at a known time of day on both engines.
    m_savedZone = qgetenv("TZ");
    const QByteArray zone = noonZone();
    qputenv("TZ", zone);
    tzset();
    m_db = std::make_unique<TestDatabase>();
    if (m_db->engine() == Engine::Postgres)
        execute(QStringLiteral("SELECT set_config('TimeZone', :zona, false)"),
                {{"zona", QString::fromLatin1(zone)}});
    const QTime now = scalar(QStringLiteral("SELECT agora()")).toDateTime().time();
    QVERIFY2(now >= QTime(11, 30) && now <= QTime(12, 30), qPrintable(now.toString()));
    addShiftFixtures();
    addHistoryFixtures();
    addWeightFixtures();
}

void TestHostRoutines::cleanupTestCase() {
    m_db.reset();
    if (m_savedZone.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", m_savedZone);
    tzset();
}

void TestHostRoutines::routines_data() {
    QTest::addColumn<QString>("call");
    QTest::addColumn<Params>("params");
    QTest::addColumn<QVariant>("expected");
    const QString turno = QStringLiteral("SELECT pkg_linha_producao_visualiza_op_turno(:op, 1, 'I')");
    QTest::newRow("order without a shift") << turno << Params{{"op", 910}} << QVariant(1);
    QTest::newRow("inside its shift") << turno << Params{{"op", 911}} << QVariant(1);
    QTest::newRow("before its shift") << turno << Params{{"op", 912}} << QVariant(0);
    QTest::newRow("across midnight, before its end") << turno << Params{{"op", 913}} << QVariant(1);
    QTest::newRow("across midnight, outside") << turno << Params{{"op", 914}} << QVariant(0);
    QTest::newRow("across midnight, after its start") << turno << Params{{"op", 915}} << QVariant(1);
    QTest::newRow("unknown order, shift") << turno << Params{{"op", 999}} << QVariant();

    const QString situacao = QStringLiteral("SELECT pkg_historico_horas_tabela_pcp_situacao_tabela_pcp(:op)");
    QTest::newRow("no history") << situacao << Params{{"op", 920}}
                                << QVariant(QStringLiteral("Não Iniciada"));
    QTest::newRow("paused") << situacao << Params{{"op", 921}} << QVariant(QStringLiteral("Parada"));
    QTest::newRow("started today") << situacao << Params{{"op", 922}} << QVariant(QStringLiteral("Iniciada"));
    QTest::newRow("carried on") << situacao << Params{{"op", 923}} << QVariant(QStringLiteral("Iniciada"));
    QTest::newRow("closed row") << situacao << Params{{"op", 924}} << QVariant(QStringLiteral("Finalizada"));
    QTest::newRow("finished") << situacao << Params{{"op", 925}} << QVariant(QStringLiteral("Finalizada"));
    QTest::newRow("order closed") << situacao << Params{{"op", 926}} << QVariant(QStringLiteral("Concluída"));
    QTest::newRow("unknown order, state") << situacao << Params{{"op", 999}} << QVariant();

    const QString historico = QStringLiteral("SELECT pkg_historico_horas_tabela_pcp_situacao_historico(:op)");
    QTest::newRow("history of none") << historico << Params{{"op", 920}} << QVariant();
    QTest::newRow("history paused") << historico << Params{{"op", 921}} << QVariant(QStringLiteral("P"));
    QTest::newRow("history latest open") << historico << Params{{"op", 922}} << QVariant(QStringLiteral("A"));
    QTest::newRow("history carried on") << historico << Params{{"op", 923}} << QVariant(QStringLiteral("S"));
    QTest::newRow("history finished") << historico << Params{{"op", 925}} << QVariant(QStringLiteral("F"));

    const QString bruto = QStringLiteral("SELECT peso_bruto_produto(:p, :l, :pc, :v, :t)");
    QTest::newRow("empty tare: the packaging")
        << bruto << Params{{"p", 9001}, {"l", 0}, {"pc", 4}, {"v", 1}, {"t", 0}} << QVariant(0.6);
    QTest::newRow("null tare: the packaging")
        << bruto << Params{{"p", 9001}, {"l", 0}, {"pc", 4}, {"v", 1}, {"t", QVariant()}} << QVariant(0.6);
    QTest::newRow("order tare and net")
        << bruto << Params{{"p", 9001}, {"l", 10}, {"pc", 4}, {"v", 1}, {"t", 0.8}} << QVariant(10.9);
    QTest::newRow("pieces not wrapped")
        << bruto << Params{{"p", 9002}, {"l", 0}, {"pc", 4}, {"v", 1}, {"t", 0}} << QVariant(0.5);
    QTest::newRow("two packages") << bruto
                                  << Params{{"p", 9002}, {"l", 12.5}, {"pc", 0}, {"v", 2}, {"t", 0.7}}
                                  << QVariant(13.9);
    QTest::newRow("unknown product") << bruto << Params{{"p", 99999}, {"l", 3}, {"pc", 3}, {"v", 1}, {"t", 0}}
                                     << QVariant(3.0);

    const QString lote = QStringLiteral("SELECT pkg_lote_separacao_etiqueta_lote(:d, :p, :l, :f)");
    const QDateTime dia = at(2024, 3, 5, 14, 7, 9);
    QTest::newRow("lot, no mask") << lote << Params{{"d", dia}, {"p", "PIC01"}, {"l", 7}, {"f", ""}}
                                  << QVariant(QStringLiteral("050324-PIC01-007"));
    QTest::newRow("lot, blank mask") << lote << Params{{"d", dia}, {"p", "PIC01"}, {"l", 7}, {"f", "  "}}
                                     << QVariant(QStringLiteral("050324-PIC01-007"));
    QTest::newRow("lot, long number")
        << lote << Params{{"d", dia}, {"p", "PIC01"}, {"l", 1234}, {"f", "AAAA/MM/DD LOTE"}}
        << QVariant(QStringLiteral("2024/03/05 1234"));
    QTest::newRow("lot, none") << lote
                               << Params{{"d", dia}, {"p", "PIC01"}, {"l", QVariant()}, {"f", "PRODUTO-LOTE"}}
                               << QVariant(QStringLiteral("PIC01-"));
    QTest::newRow("lot, code holding a mask letter pair")
        << lote << Params{{"d", dia}, {"p", "ADD"}, {"l", 7}, {"f", "PRODUTO-DD"}}
        << QVariant(QStringLiteral("ADD-05"));
}

void TestHostRoutines::routines() {
    QFETCH(QString, call);
    QFETCH(Params, params);
    QFETCH(QVariant, expected);
    const QVariant result = scalar(call, params);
    QCOMPARE(result.isValid(), expected.isValid());
    if (expected.typeId() == QMetaType::Double)
        QCOMPARE(qRound64(result.toDouble() * 1000), qRound64(expected.toDouble() * 1000));
    else if (expected.isValid())
        QCOMPARE(result.toString(), expected.toString());
}

void TestHostRoutines::companyIsKeptPerSession() {
    QCOMPARE(scalar(QStringLiteral("SELECT pkg_orvex_get_empresa()")).toInt(), 1);
    execute(QStringLiteral("SELECT pkg_orvex_set_empresa(:e)"), {{"e", 3}});
    QCOMPARE(scalar(QStringLiteral("SELECT pkg_orvex_get_empresa()")).toInt(), 3);
    for (const QVariant &refused : {QVariant(2.5), QVariant()})
        QVERIFY_THROWS_EXCEPTION(
            DatabaseError,
            execute(QStringLiteral("SELECT pkg_orvex_set_empresa(CAST(:e AS double precision))"),
                    {{"e", refused}}));
    QCOMPARE(scalar(QStringLiteral("SELECT pkg_orvex_get_empresa()")).toInt(), 3);
    // Another connection (another station) has its own company.
    QSqlDatabase other = m_db->openAnother(QStringLiteral("outra-estacao"));
    {
        DbQuery q(other);
        q.exec(QStringLiteral("SELECT pkg_orvex_get_empresa() AS e"));
        q.next();
        QCOMPARE(q.value(0).toInt(), 1);
    }
    other.close();
    other = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("outra-estacao"));
    execute(QStringLiteral("SELECT pkg_orvex_set_empresa(1)"));
}

void TestHostRoutines::errorMessages_data() {
    QTest::addColumn<QVariant>("raw");
    QTest::addColumn<QString>("message");
    const QString generic = QStringLiteral("Ocorreu um erro inesperado. Consulte as informações técnicas.");
    QTest::newRow("database code and second line")
        << QVariant(QStringLiteral("ORA-20001: Saldo insuficiente\nORA-06512: linha 2"))
        << QStringLiteral("Saldo insuficiente");
    QTest::newRow("several codes") << QVariant(QStringLiteral("ERRO_12: ERROR:  Lote fechado"))
                                   << QStringLiteral("Lote fechado");
    QTest::newRow("carriage return") << QVariant(QStringLiteral("FATAL: sem conexão\rdetalhe"))
                                     << QStringLiteral("sem conexão");
    QTest::newRow("no code") << QVariant(QStringLiteral("  Produto sem embalagem \t"))
                             << QStringLiteral("Produto sem embalagem");
    QTest::newRow("only codes") << QVariant(QStringLiteral("ERROR: ")) << generic;
    QTest::newRow("blank first line") << QVariant(QStringLiteral(" \nsegunda")) << generic;
    QTest::newRow("empty") << QVariant(QString()) << generic;
    QTest::newRow("null") << QVariant() << generic;
}

void TestHostRoutines::errorMessages() {
    QFETCH(QVariant, raw);
    QFETCH(QString, message);
    QCOMPARE(
        scalar(QStringLiteral("SELECT pkg_erro_mensagem_erro(CAST(:t AS text))"), {{"t", raw}}).toString(),
        message);
}

void TestHostRoutines::inconsistenciesAreRecordedAndCleared() {
    const QString insert = QStringLiteral(
        "INSERT INTO orvex_fis.inconsistencia_pendente (sessao, codigo_empresa, data, chave, descricao_erro) "
        "VALUES (%1, 1, :data, :chave, :descricao)");
    const QDateTime dia = at(2024, 3, 5, 10);
    execute(insert.arg(QStringLiteral("orvex_sessao()")),
            {{"data", dia}, {"chave", "NF 1"}, {"descricao", "Conta sem contrapartida"}});
    execute(insert.arg(QStringLiteral("orvex_sessao()")),
            {{"data", dia}, {"chave", "NF 2"}, {"descricao", "Centro de custo inativo"}});
    execute(insert.arg(QStringLiteral("'outra-sessao'")),
            {{"data", dia}, {"chave", "NF 3"}, {"descricao", "De outra estação"}});
    execute(QStringLiteral("DELETE FROM orvex_fis.inconsistencia_contabilizacao"));

    execute(QStringLiteral("SELECT pkg_inconsistencia_contabil_grava_inconsistencia()"));
    DbQuery recorded;
    recorded.exec(
        QStringLiteral("SELECT chave, descricao_erro, codigo_empresa, data FROM "
                       "orvex_fis.inconsistencia_contabilizacao ORDER BY id_inconsistencia_contabilizacao"));
    QStringList rows;
    while (recorded.next())
        rows << QStringLiteral("%1|%2|%3|%4")
                    .arg(recorded.value(0).toString(), recorded.value(1).toString(),
                         recorded.value(2).toString(), recorded.value(3).toDateTime().toString(Qt::ISODate));
    QCOMPARE(rows, QStringList({QStringLiteral("NF 1|Conta sem contrapartida|1|2024-03-05T10:00:00"),
                                QStringLiteral("NF 2|Centro de custo inativo|1|2024-03-05T10:00:00")}));

    execute(QStringLiteral("SELECT pkg_inconsistencia_contabil_zera_inconsistencia()"));
    QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM orvex_fis.inconsistencia_pendente WHERE sessao = "
                                   "orvex_sessao()"))
                 .toInt(),
             0);
    QCOMPARE(scalar(QStringLiteral("SELECT chave FROM orvex_fis.inconsistencia_pendente")).toString(),
             QStringLiteral("NF 3"));
}

void TestHostRoutines::serialPortIsStored() {
    const QVariant item = scalar(QStringLiteral("SELECT MIN(id_parametro_balanca_item) FROM "
                                                "orvex_pcp.parametro_balanca_item"));
    execute(QStringLiteral("SELECT pkg_parametro_balanca_item_setar_porta_serial_balanca(:id, :porta)"),
            {{"id", item}, {"porta", " COM7 "}});
    QCOMPARE(scalar(QStringLiteral("SELECT porta FROM orvex_pcp.parametro_balanca_item WHERE "
                                   "id_parametro_balanca_item = :id"),
                    {{"id", item}})
                 .toString(),
             QStringLiteral("COM7"));
    // An unknown item changes nothing and is no error.
    execute(QStringLiteral("SELECT pkg_parametro_balanca_item_setar_porta_serial_balanca(:id, 'COM9')"),
            {{"id", 987654}});
    QCOMPARE(
        scalar(QStringLiteral("SELECT COUNT(*) FROM orvex_pcp.parametro_balanca_item WHERE porta = 'COM9'"))
            .toInt(),
        0);
}

void TestHostRoutines::nlsParametersRun() {
    execute(QStringLiteral("SELECT set_nls_parameters()"));
    // Day before month where a date is given as text.
    if (m_db->engine() == Engine::Postgres)
        QCOMPARE(scalar(QStringLiteral("SELECT CAST('05/03/2024' AS date)")).toDateTime().date(),
                 QDate(2024, 3, 5));
}

void TestHostRoutines::dateMasks_data() {
    QTest::addColumn<QDateTime>("when");
    QTest::addColumn<QString>("mask");
    QTest::addColumn<QString>("text");
    const QDateTime tuesday = at(2024, 3, 5, 14, 7, 9);
    const QDateTime saturday = at(2026, 2, 7, 0, 0, 5);
    const QDateTime sunday = at(2005, 1, 2, 9, 30);
    QTest::newRow("empty mask") << tuesday << ""
                                << "05/03/2024";
    QTest::newRow("RR") << tuesday << "DD/MM/RR"
                        << "05/03/24";
    QTest::newRow("RRRR") << tuesday << "DD/MM/RRRR"
                          << "05/03/2024";
    QTest::newRow("FM stays on") << tuesday << "FMDD/MM/YYYY"
                                 << "5/3/2024";
    QTest::newRow("FM toggles") << tuesday << "FMDD/FMMM/YYYY"
                                << "5/03/2024";
    QTest::newRow("lower case") << tuesday << "dd.mm.yyyy hh24:mi:ss"
                                << "05.03.2024 14:07:09";
    QTest::newRow("DY") << tuesday << "DY Dy dy"
                        << "TER Ter ter";
    QTest::newRow("DAY padded") << tuesday << "DAY|"
                                << "TERÇA-FEIRA  |";
    QTest::newRow("DAY in fill mode") << tuesday << "FMDay, DD"
                                      << "Terça-feira, 5";
    QTest::newRow("D DDD WW W IW Q") << tuesday << "D DDD WW W IW Q"
                                     << "3 065 10 1 10 1";
    QTest::newRow("MONTH padded") << tuesday << "MONTH|"
                                  << "MARÇO    |";
    QTest::newRow("Month padded") << tuesday << "DD \"de\" Month \"de\" YYYY"
                                  << "05 de Março     de 2024";
    QTest::newRow("Month in fill mode") << tuesday << "FMDD \"de\" Month \"de\" YYYY"
                                        << "5 de Março de 2024";
    QTest::newRow("MON") << tuesday << "DD-MON-RR mon"
                         << "05-MAR-24 mar";
    QTest::newRow("YYY Y") << tuesday << "YYY Y"
                           << "024 4";
    QTest::newRow("twelve-hour clock") << tuesday << "HH:MI:SS AM"
                                       << "02:07:09 PM";
    QTest::newRow("seconds of the day") << tuesday << "SSSSS"
                                        << "50829";
    QTest::newRow("midnight hour") << saturday << "HH12 am|FMHH24FM:MI|SSSSS"
                                   << "12 am|0:00|00005";
    QTest::newRow("saturday") << saturday << "DAY|DY|D"
                              << "SÁBADO       |SÁB|7";
    QTest::newRow("sunday, ISO week of the year before") << sunday << "D DY IW WW W"
                                                         << "1 DOM 53 01 1";
    QTest::newRow("year digits in fill mode") << sunday << "FMYY FMYYY Y"
                                              << "5 005 5";
    QTest::newRow("quoted letters") << sunday << "\"Lote\" YYYYMMDD"
                                    << "Lote 20050102";
    QTest::newRow("punctuation") << sunday << "DD;MM,YYYY_HH24"
                                 << "02;01,2005_09";
}

void TestHostRoutines::dateMasks() {
    QFETCH(QDateTime, when);
    QFETCH(QString, mask);
    QFETCH(QString, text);
    QCOMPARE(scalar(QStringLiteral("SELECT formatar_data(:v, :m)"), {{"v", when}, {"m", mask}}).toString(),
             text);
}

void TestHostRoutines::invalidDateMasks_data() {
    QTest::addColumn<QString>("mask");
    QTest::newRow("Portuguese year") << "DD/MM/AAAA";
    QTest::newRow("unknown letters") << "HH:MI:XX";
    QTest::newRow("digit") << "DD.MM.YYYY 1";
    QTest::newRow("unclosed quote") << "DD \"de MM";
    QTest::newRow("not ASCII") << "DDº";
    QTest::newRow("three S") << "SSS";
}

void TestHostRoutines::invalidDateMasks() {
    QFETCH(QString, mask);
    try {
        scalar(QStringLiteral("SELECT formatar_data(:v, :m)"), {{"v", at(2024, 3, 5)}, {"m", mask}});
        QFAIL("mask accepted");
    } catch (const DatabaseError &e) {
        QVERIFY2(e.message().contains(QStringLiteral("Formato de data inválido: ") + mask),
                 qPrintable(e.message()));
    }
}

QTEST_GUILESS_MAIN(TestHostRoutines)
#include "tst_host_routines.moc"
