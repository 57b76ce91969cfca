/*
 * Runs the shared database routines against a test database and checks what they return, what they
 * leave in the tables and which exception they raise. Each test function builds its own
 * TestDatabase, and its constructor must run before anything that queries, because the routines
 * and a plain DbQuery take no connection and find the current one themselves. Rows prepared by a
 * test through DbQuery are therefore visible to the routine under test, and the reverse. Slots
 * ending in _data only supply rows to the slot of the same name, which runs once per row with a
 * fresh TestDatabase.
 */
#include "module/AppError.h"
#include "module/Database.h"
#include "module/DbQuery.h"
#include "module/DbTransaction.h"
#include "module/U_Datamodule_Library.h"
#include "module/U_ORVEX.h"
#include "tests/support/TestDatabase.h"

#include <QtTest>

namespace {

// The column name is pasted into the SQL because a name cannot be bound as a value. COUNT of a
// column skips NULLs, so the result tells how many rows under the key filled that column, while
// "*" counts all of them: the four values stored under key 7 give 2 for numero and 1 for data.
int countClausula(const QString &column, int chave) {
    DbQuery q;
    q.prepare(
        QStringLiteral("SELECT COUNT(%1) AS n FROM orvex.clausula_in WHERE chave = :chave").arg(column));
    q.bind(QStringLiteral("chave"), chave);
    q.exec();
    q.next();
    return q.value(QStringLiteral("n")).toInt();
}

} // namespace

class TestCommonRoutines : public QObject {
    Q_OBJECT
private slots:
    void companyName();
    void lookupByKey();
    void lookupByNumericKey_data();
    void lookupByNumericKey();
    void lookupRefusesNamesThatAreNotIdentifiers_data();
    void lookupRefusesNamesThatAreNotIdentifiers();
    void configurationValue();
    void sequencesAdvanceAndUnknownOnesFail();
    void keyListsStoreEachTypeInItsColumn();
    void keyListsBelongToTheirConnection();
    void sessionParametersAreConsumed();
    void sessionUserCompanyAndClock();
    void layoutUseDateIsRecorded();
};

void TestCommonRoutines::companyName() {
    // Zero and negative codes never reach the database.
    QCOMPARE(NomeEmpresa(0), QStringLiteral("<Todas>"));
    QCOMPARE(NomeEmpresa(-1), QStringLiteral("<Todas>"));
    // Opened only now, so that the two calls above run without a connection of this test.
    TestDatabase db;
    QCOMPARE(NomeEmpresa(1), QStringLiteral("FRIGORÍFICO DEMONSTRAÇÃO LTDA"));
    // An unknown code gives an empty name, not an exception.
    QCOMPARE(NomeEmpresa(99), QString());
}

void TestCommonRoutines::lookupByKey() {
    TestDatabase db;
    // The arguments are table, wanted column, key column, extra condition and key value.
    // Upper-case names work as well as the lower-case ones below.
    QCOMPARE(BuscaValor(QStringLiteral("ORVEX_PCP.LINHA_PRODUCAO"), QStringLiteral("CODIGO_EMPRESA"),
                        QStringLiteral("ID_LINHA_PRODUCAO"), QString(), 4)
                 .toInt(),
             1);
    // The extra condition narrows the search together with the key. A lookup that matches nothing
    // gives an invalid QVariant, here and for the unknown id 999.
    QCOMPARE(BuscaValor(QStringLiteral("orvex_pcp.linha_producao"), QStringLiteral("descricao"),
                        QStringLiteral("id_linha_producao"), QStringLiteral("ativa = 1"), 5),
             QVariant());
    QCOMPARE(BuscaValor(QStringLiteral("orvex_pcp.linha_producao"), QStringLiteral("descricao"),
                        QStringLiteral("id_linha_producao"), QString(), 999),
             QVariant());
    // The key column may also be wrapped in upper(), so the name check has to let this form
    // through while it refuses free expressions.
    QCOMPARE(BuscaValor(QStringLiteral("orvex_pcp.parametro_balanca"), QStringLiteral("estacao"),
                        QStringLiteral("upper(estacao)"), QString(), TestDatabase::station())
                 .toString(),
             TestDatabase::station());
}

void TestCommonRoutines::lookupByNumericKey_data() {
    QTest::addColumn<QVariant>("key");
    QTest::addColumn<QVariant>("expected");
    // Large round doubles are the delicate keys: written with six significant digits, 1000000
    // becomes 1e+06, which no longer looks like the integer id.
    QTest::newRow("100000 as a double") << QVariant(100000.0) << QVariant(QStringLiteral("Linha 100000"));
    QTest::newRow("1000000 as a double") << QVariant(1000000.0) << QVariant(QStringLiteral("Linha 1000000"));
    QTest::newRow("integer") << QVariant(100000) << QVariant(QStringLiteral("Linha 100000"));
    QTest::newRow("64-bit integer") << QVariant(qlonglong(1000000))
                                    << QVariant(QStringLiteral("Linha 1000000"));
    QTest::newRow("text") << QVariant(QStringLiteral("1000000")) << QVariant(QStringLiteral("Linha 1000000"));
    QTest::newRow("no such id") << QVariant(100001.0) << QVariant();
    // Rounding 99999.5 would give 100000, an id that exists, so the empty result shows that the
    // key is compared unrounded.
    QTest::newRow("a fraction is no id") << QVariant(99999.5) << QVariant();
}

void TestCommonRoutines::lookupByNumericKey() {
    QFETCH(QVariant, key);
    QFETCH(QVariant, expected);
    TestDatabase db;
    // Both ids exist for every data row, including the rows that expect nothing, so a miss cannot
    // come from an empty table.
    for (const int id : {100000, 1000000}) {
        DbQuery q;
        q.prepare(QStringLiteral("INSERT INTO orvex_pcp.linha_producao (id_linha_producao, codigo_empresa, "
                                 "descricao) VALUES (:id, 1, :descricao)"));
        q.bind(QStringLiteral("id"), id);
        q.bind(QStringLiteral("descricao"), QStringLiteral("Linha %1").arg(id));
        q.exec();
    }
    QCOMPARE(BuscaValor(QStringLiteral("orvex_pcp.linha_producao"), QStringLiteral("descricao"),
                        QStringLiteral("id_linha_producao"), QStringLiteral("codigo_empresa = 1"), key),
             expected);
}

// One argument is bad in each row and the other two are valid, so the refusal can only be due to
// that one. Names cannot be bound as SQL parameters, which is why they need a check of their own.
void TestCommonRoutines::lookupRefusesNamesThatAreNotIdentifiers_data() {
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("column");
    QTest::addColumn<QString>("keyColumn");
    QTest::newRow("table with a statement") << "orvex_pcp.linha_producao; DELETE FROM x"
                                            << "descricao"
                                            << "id_linha_producao";
    QTest::newRow("column with a subquery") << "orvex_pcp.linha_producao"
                                            << "(SELECT 1)"
                                            << "id_linha_producao";
    QTest::newRow("key with a comment") << "orvex_pcp.linha_producao"
                                        << "descricao"
                                        << "id_linha_producao --";
    QTest::newRow("key with an expression") << "orvex_pcp.linha_producao"
                                            << "descricao"
                                            << "1 = 1 OR id";
}

void TestCommonRoutines::lookupRefusesNamesThatAreNotIdentifiers() {
    QFETCH(QString, table);
    QFETCH(QString, column);
    QFETCH(QString, keyColumn);
    TestDatabase db(TestDatabase::Content::Empty);
    QVERIFY_THROWS_EXCEPTION(AppError, BuscaValor(table, column, keyColumn, QString(), 1));
}

void TestCommonRoutines::configurationValue() {
    TestDatabase db;
    QCOMPARE(BuscaConfiguracao(QStringLiteral("utiliza_rendimento")).toInt(), 0);
    // A well-formed name that is no column gets as far as the database and fails there as
    // DatabaseError. The next line's text is no identifier and must raise AppError.
    QVERIFY_THROWS_EXCEPTION(DatabaseError, BuscaConfiguracao(QStringLiteral("coluna_que_nao_existe")));
    QVERIFY_THROWS_EXCEPTION(AppError, BuscaConfiguracao(QStringLiteral("1 FROM orvex_fis.empresa --")));
    DbQuery empty;
    empty.exec(QStringLiteral("DELETE FROM orvex.config_orvex"));
    // Without a configuration row the result is an invalid QVariant. It is compared whole because
    // toInt() would turn it into 0, the same as the stored value above.
    QCOMPARE(BuscaConfiguracao(QStringLiteral("utiliza_rendimento")), QVariant());
}

void TestCommonRoutines::sequencesAdvanceAndUnknownOnesFail() {
    TestDatabase db;
    // Blanks around the name and its case do not matter: both calls must draw from the same
    // sequence, or the second number would not be the first plus one.
    const double first = ProximoSequencial(QStringLiteral("  orvex_pcp.sq_producao_automatica "));
    const double second = ProximoSequencial(QStringLiteral("ORVEX_PCP.SQ_PRODUCAO_AUTOMATICA"));
    QVERIFY(first >= 1000);
    QCOMPARE(second, first + 1);
    // Caught by hand, since the exception macro cannot check the message, which must show the name
    // without its surrounding blanks.
    try {
        ProximoSequencial(QStringLiteral("  orvex_pcp.sq_nao_existe  "));
        QFAIL("unknown sequence accepted");
    } catch (const AppError &e) {
        QCOMPARE(e.message(), QStringLiteral("Sequence orvex_pcp.sq_nao_existe não existe!"));
    }
    QVERIFY_THROWS_EXCEPTION(AppError, ProximoSequencial(QStringLiteral("x'); DROP TABLE y; --")));
}

void TestCommonRoutines::keyListsStoreEachTypeInItsColumn() {
    TestDatabase db;
    // An integer and a double share the numero column, while the date and the text each go to
    // their own. The row under key 8 is there to prove later that deleting key 7 leaves other keys
    // alone.
    InsereClausulaIn(7, 42);
    InsereClausulaIn(7, 2.5);
    InsereClausulaIn(7, QDate(2026, 12, 15));
    InsereClausulaIn(7, QStringLiteral("ABC"));
    InsereClausulaIn(8, 1);
    QCOMPARE(countClausula(QStringLiteral("numero"), 7), 2);
    QCOMPARE(countClausula(QStringLiteral("data"), 7), 1);
    QCOMPARE(countClausula(QStringLiteral("caracter"), 7), 1);
    DbQuery date;
    date.exec(QStringLiteral("SELECT data FROM orvex.clausula_in WHERE chave = 7 AND data IS NOT NULL"));
    QVERIFY(date.next());
    // Going through toDateTime() accepts the column whether the driver returns a date or a
    // timestamp.
    QCOMPARE(date.value(QStringLiteral("data")).toDateTime().date(), QDate(2026, 12, 15));

    // A bool is refused although it would convert to a number, and so are a QVariant without a
    // value and a list. The count after the loop checks that no refused value left a row behind.
    for (const QVariant &refused : {QVariant(true), QVariant(), QVariant(QStringList{QStringLiteral("a")})}) {
        try {
            InsereClausulaIn(9, refused);
            QFAIL("value accepted");
        } catch (const AppError &e) {
            QCOMPARE(e.message(), QStringLiteral("Tipo de dado inválido!"));
        }
    }
    QCOMPARE(countClausula(QStringLiteral("*"), 9), 0);

    ApagaClausulaIn(7);
    QCOMPARE(countClausula(QStringLiteral("*"), 7), 0);
    QCOMPARE(countClausula(QStringLiteral("*"), 8), 1);
}

void TestCommonRoutines::keyListsBelongToTheirConnection() {
    TestDatabase db;
    InsereClausulaIn(5, 10);
    QSqlDatabase other = db.openAnother(QStringLiteral("other-station"));
    {
        // The inner block destroys both queries before the connection is closed and removed, as Qt
        // requires.
        DbQuery q(other);
        q.exec(QStringLiteral("SELECT COUNT(*) AS n FROM orvex.clausula_in WHERE chave = 5"));
        q.next();
        QCOMPARE(q.value(QStringLiteral("n")).toInt(), 0);
        DbQuery del(other);
        // The other connection deletes the same key, yet the final count must still find the row
        // on the first connection.
        del.exec(QStringLiteral("DELETE FROM orvex.clausula_in WHERE chave = 5"));
    }
    other.close();
    // Drops the last handle to the connection; removeDatabase() warns that it is still in use
    // while one exists.
    other = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("other-station"));
    QCOMPARE(countClausula(QStringLiteral("*"), 5), 1);
}

void TestCommonRoutines::sessionParametersAreConsumed() {
    TestDatabase db;
    // LANGUAGE is inserted first but has the higher n_value, so the expected text proves the
    // sorting by that column. OUTRO lacks the *BDE* prefix and must be neither returned nor
    // deleted.
    const QList<std::tuple<QString, QString, int>> rows = {
        {QStringLiteral("*BDE*LANGUAGE"), QStringLiteral("3"), 2},
        {QStringLiteral("*BDE*USER NAME"), QStringLiteral("ana"), 1},
        {QStringLiteral("OUTRO"), QStringLiteral("x"), 0},
    };
    for (const auto &[name, value, order] : rows) {
        DbQuery q;
        q.prepare(
            QStringLiteral("INSERT INTO orvex.orvex_session (name, c_value, n_value) VALUES (:n, :c, :o)"));
        q.bind(QStringLiteral("n"), name);
        q.bind(QStringLiteral("c"), value);
        q.bind(QStringLiteral("o"), order);
        q.exec();
    }
    QCOMPARE(ParametrosSessaoBDE(), QStringLiteral("USER NAME=ana\nLANGUAGE=3\n"));
    // The first call deleted the rows it returned, so a second one finds nothing.
    QCOMPARE(ParametrosSessaoBDE(), QString());
    DbQuery left;
    left.exec(QStringLiteral("SELECT COUNT(*) AS n FROM orvex.orvex_session"));
    left.next();
    QCOMPARE(left.value(QStringLiteral("n")).toInt(), 1);
}

void TestCommonRoutines::sessionUserCompanyAndClock() {
    TestDatabase db;
    QCOMPARE(UsuarioBanco(), db.uri().user);
    QCOMPARE(EmpresaAtual(), QVariant(1));
    TDataModule_Library dm(QStringLiteral("/nonexistent/estacao.ini"));
    dm.SetEmpresa(2);
    // The company set through the object is what the free function now reports.
    QCOMPARE(EmpresaAtual(), QVariant(2));
    // The two minutes allow for clocks that differ a little and for the time the query takes.
    QVERIFY(qAbs(DataHoraServidor().secsTo(QDateTime::currentDateTime())) < 120);
}

void TestCommonRoutines::layoutUseDateIsRecorded() {
    TestDatabase db;
    DbQuery reset;
    // Cleared first, so that a date already in the row cannot pass for the new stamp.
    reset.exec(
        QStringLiteral("UPDATE orvex_ven.layout_exp SET data_utilizacao = NULL WHERE id_layout_exp = 1"));
    SetarDataUtilizacaoLayout(QStringLiteral("Data_Base"), 1);
    DbQuery q;
    q.exec(QStringLiteral("SELECT data_utilizacao FROM orvex_ven.layout_exp WHERE id_layout_exp = 1"));
    QVERIFY(q.next());
    QVERIFY(
        qAbs(q.value(QStringLiteral("data_utilizacao")).toDateTime().secsTo(QDateTime::currentDateTime())) <
        120);
    // The rest reads a PostgreSQL setting, so other engines stop here.
    if (db.uri().engine != Engine::Postgres)
        return;
    // Inside a transaction (a box's) the stamp leaves the transaction's commit durable.
    DbTransaction box;
    SetarDataUtilizacaoLayout(QStringLiteral("Data_Base"), 1);
    DbQuery setting;
    // Read before the commit on purpose: a value changed with SET LOCAL would revert when the
    // transaction ends, and the check would then see nothing.
    setting.exec(QStringLiteral("SELECT current_setting('synchronous_commit') AS s"));
    QVERIFY(setting.next());
    QCOMPARE(setting.value(QStringLiteral("s")).toString(), QStringLiteral("on"));
    box.commit();
}

QTEST_GUILESS_MAIN(TestCommonRoutines)
#include "tst_common_routines.moc"
