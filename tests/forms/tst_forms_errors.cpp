/*
 * Drives the error dialog and the windows it opens against a test database, without a modal loop
 * stopping the run. A runner installed before each test takes the place of modal execution: it
 * notes the window and hands it to a hook, which inspects or clicks it while it is still alive.
 * Messages go to a recording sink, so a test can tell text shown in a window from text reported
 * outside one. Errors carrying the CTB_ONLINE marker take a separate path, which lists pending
 * accounting rows and then clears them, and several tests follow that path through empty, failing,
 * foreign-session and windowless cases.
 */
#include "forms/ModalRun.h"
#include "forms/U_Preview.h"
#include "forms/U_ProcessarContabilizacaoInconsistencia.h"
#include "module/AppError.h"
#include "module/DbQuery.h"
#include "module/ExceptionHandler.h"
#include "module/Messages.h"
#include "plugin/U_Erro.h"
#include "station/ErrorCodes.h"
#include "station/window/U_ProducaoAutomatizada.h"
#include "tests/support/TestDatabase.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTableView>
#include <QtTest>

namespace {

// The session column is filled by orvex_sessao() on the connection that runs the insert, so the
// connection passed here decides which session owns the row.
void addPending(const QString &especie, const QString &descricao, const QDateTime &data,
                const QSqlDatabase &db = QSqlDatabase()) {
    // A default-constructed QSqlDatabase is invalid, which is how leaving out the argument selects
    // the default connection.
    DbQuery q = db.isValid() ? DbQuery(db) : DbQuery();
    q.prepare(QStringLiteral(
        "INSERT INTO orvex_fis.inconsistencia_pendente (sessao, codigo_empresa, data, chave, especie, "
        "documento,"
        " descricao_erro) VALUES (orvex_sessao(), 1, :data, :chave, :especie, :documento, :descricao)"));
    q.bind(QStringLiteral("data"), data);
    q.bind(QStringLiteral("chave"), QStringLiteral("NF-") + especie);
    q.bind(QStringLiteral("especie"), especie);
    q.bind(QStringLiteral("documento"), QStringLiteral("000123"));
    q.bind(QStringLiteral("descricao"), descricao);
    q.exec();
}

// Counts what the default connection sees. The table name is spliced into the SQL because an
// identifier cannot be bound, so pass fixed names.
int count(const QString &table) {
    DbQuery q;
    q.exec(QStringLiteral("SELECT COUNT(*) AS n FROM %1").arg(table));
    q.next();
    return q.value(QStringLiteral("n")).toInt();
}

} // namespace

class TestErrors : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void translateShowsTheComposedMessage_data();
    void translateShowsTheComposedMessage();
    void clipboardHoldsOnlyTheLastError();
    void everyHandlerEndsInTranslate();
    void aFailingTranslationShowsTheRawText();
    void accountingErrorWithoutRowsShowsNothing();
    void accountingErrorListsTheRowsAndClears();
    void accountingCleanUpRunsWhenTheListFails();
    void accountingListIsOfItsOwnSession();
    void printingTheListWithoutAPrinterSaysSo();
    void errorTableButtonPreviewsTheList();
    void withoutAScreenTheMessageIsRecorded();

private:
    std::unique_ptr<TestDatabase> m_db;
    RecordingMessageSink m_messages;
    // Addresses of the windows run so far, not owned. A window may be gone once its run ends, so
    // compare these pointers but do not dereference them.
    QList<QWidget *> m_shown;
    // Called inside the runner, while the window exists. An exception thrown here travels on into
    // the code that ran the window.
    std::function<void(QWidget *)> m_whileShown;
};

// Qt Test calls this before each test function and again for each data row, so no rows, windows or
// hook carry over.
void TestErrors::init() {
    Messages::set(&m_messages);
    m_db = std::make_unique<TestDatabase>();
    m_shown.clear();
    m_whileShown = nullptr;
    ModalRun::setRunner([this](QWidget *w) {
        // Noted before the hook runs, so a window still counts as shown when the hook throws.
        m_shown.append(w);
        if (m_whileShown)
            m_whileShown(w);
    });
}

// Runs after failed tests too. The runner captures this object and an installed handler may refer
// to a dialog local to the test, so both are removed. The sink is detached after the database is
// released, so a message raised during that teardown is still recorded.
void TestErrors::cleanup() {
    ModalRun::setRunner(nullptr);
    ExceptionHandler::remove();
    m_db.reset();
    Messages::set(nullptr);
    m_messages.clear();
}

void TestErrors::translateShowsTheComposedMessage_data() {
    QTest::addColumn<QString>("raw");
    QTest::addColumn<QString>("shown");
    // Two prefixes are removed in turn, ORA-20001 and then ERRO_12, and the second line is
    // dropped.
    QTest::newRow("error codes stripped") << "ORA-20001: ERRO_12: Saldo insuficiente no estoque\nlinha 2"
                                          << "Saldo insuficiente no estoque";
    QTest::newRow("driver prefix") << "ERROR:  valor nulo na coluna"
                                   << "valor nulo na coluna";
    // Once the prefix is gone the text is empty, so a general sentence is shown instead of a blank
    // box.
    QTest::newRow("nothing left") << "ERROR: "
                                  << "Ocorreu um erro inesperado. Consulte as informações técnicas.";
}

void TestErrors::translateShowsTheComposedMessage() {
    QFETCH(QString, raw);
    QFETCH(QString, shown);
    TF_Erro dialog;
    dialog.Translate(nullptr, raw);
    QCOMPARE(m_shown.size(), 1);
    QVERIFY(m_shown.first() == &dialog);
    QCOMPARE(dialog.Memo1->toPlainText(), shown);
    // The technical text stays exactly as raised, with the prefixes and later lines that the
    // display leaves out.
    QCOMPARE(dialog.sMensagemTecnica, raw);
}

// One dialog is reused for two errors, so the copied text shows whether the second replaces the
// first or is added to it.
void TestErrors::clipboardHoldsOnlyTheLastError() {
    TF_Erro dialog;
    dialog.Translate(nullptr, QStringLiteral("ERROR: primeiro"));
    dialog.Translate(nullptr, QStringLiteral("ORA-00001: segundo\ndetalhe"));
    QCOMPARE(m_shown.size(), 2);
    dialog.Copiarinformaestcnicas1Click();
    QCOMPARE(QGuiApplication::clipboard()->text(),
             QStringLiteral("****** Mensagem Exibida ******\nsegundo\n\n****** Mensagem Técnica ******\n"
                            "ORA-00001: segundo\ndetalhe\n"));
}

void TestErrors::everyHandlerEndsInTranslate() {
    TF_Erro dialog;
    // The handler holds a reference to the local dialog, so nothing may be reported through it
    // after the test returns and before cleanup removes it.
    ExceptionHandler::install([&dialog](const QString &m) { dialog.Translate(nullptr, m); });
    guarded([] { throw DatabaseError(QStringLiteral("ERROR: tabela bloqueada")); });
    QCOMPARE(m_shown.size(), 1);
    QVERIFY(m_shown.first() == &dialog);
    QCOMPARE(dialog.Memo1->toPlainText(), QStringLiteral("tabela bloqueada"));
    // An empty sink shows that the handler took the error and the fallback message was not used.
    QVERIFY(m_messages.texts().isEmpty());
}

// When the handler itself throws, guarded() reports the first error with its prefix intact; the
// second, "conexão perdida", is not reported.
void TestErrors::aFailingTranslationShowsTheRawText() {
    ExceptionHandler::install(
        [](const QString &) { throw DatabaseError(QStringLiteral("conexão perdida")); });
    guarded([] { throw AppError(QStringLiteral("ERROR: original")); });
    QCOMPARE(m_messages.texts(), QStringList{QStringLiteral("ERROR: original")});
}

void TestErrors::accountingErrorWithoutRowsShowsNothing() {
    TF_Erro dialog;
    dialog.Translate(nullptr, QStringLiteral("ORA-20100: CTB_ONLINE falha na contabilização"));
    QVERIFY(m_shown.isEmpty());
    QCOMPARE(count(QStringLiteral("orvex_fis.inconsistencia_contabilizacao")), 0);
    // The technical text stays empty, so this path returns without recording the error in the
    // dialog.
    QCOMPARE(dialog.sMensagemTecnica, QString());
}

void TestErrors::accountingErrorListsTheRowsAndClears() {
    // 303 characters: the grid's cut at 250 loses the closing FIM, while the dataset must still
    // hold it.
    const QString longo = QString(300, QLatin1Char('x')) + QStringLiteral("FIM");
    addPending(QStringLiteral("NFE"), QStringLiteral("Conta contábil não informada"),
               QDateTime(QDate(2026, 12, 14), QTime(10, 0)));
    // Inserted second but dated a day earlier, so the expected order cannot come from insertion
    // order.
    addPending(QStringLiteral("CTE"), longo, QDateTime(QDate(2026, 12, 13), QTime(9, 0)));
    QStringList grid;
    QString footer;
    QString periodo;
    int rows = 0;
    // Everything needed later is copied out here, while the list is open. A failed QVERIFY leaves
    // just this lambda, so the test body goes on after it.
    m_whileShown = [&](QWidget *w) {
        auto *lista = qobject_cast<TF_ProcessarContabilizacaoInconsistencia *>(w);
        QVERIFY(lista);
        rows = lista->cxGrid1->model()->rowCount();
        for (int r = 0; r < rows; ++r)
            grid << lista->cxGrid1->model()->index(r, 3).data().toString() + QLatin1Char('|') +
                        lista->cxGrid1->model()->index(r, 5).data().toString();
        footer = lista->Rodape->text();
        periodo = lista->sPeriodoContabil;
        QCOMPARE(lista->Q_Inconsistencia.value(0, QStringLiteral("DESCRICAO_ERRO")).toString(), longo);
        QCOMPARE(lista->sEmpresaContabil, QStringLiteral("FRIGORÍFICO DEMONSTRAÇÃO LTDA"));
    };
    TF_Erro dialog;
    dialog.Translate(nullptr, QStringLiteral("CTB_ONLINE: lançamento rejeitado"));
    QCOMPARE(m_shown.size(), 1);
    QCOMPARE(rows, 2);
    // Ordered by date: the older CTE first, its description cut to 250 characters in the grid.
    QCOMPARE(grid, QStringList({QStringLiteral("CTE|") + longo.left(250),
                                QStringLiteral("NFE|Conta contábil não informada")}));
    QCOMPARE(footer, QStringLiteral("Total:2"));
    // Both ends must match even though the rows fall on 13 and 14 December.
    const QStringList ends = periodo.split(QStringLiteral(" a "));
    QCOMPARE(ends.size(), 2);
    QCOMPARE(ends[0], ends[1]);
    QCOMPARE(count(QStringLiteral("orvex_fis.inconsistencia_contabilizacao")), 0);
    QCOMPARE(count(QStringLiteral("orvex_fis.inconsistencia_pendente")), 0);
}

void TestErrors::accountingCleanUpRunsWhenTheListFails() {
    addPending(QStringLiteral("NFE"), QStringLiteral("Centro de custo inválido"),
               QDateTime::currentDateTime());
    // Throws from inside the list's run, so the tables can end up empty only if the clean-up also
    // happens while the exception unwinds.
    m_whileShown = [](QWidget *) { throw AppError(QStringLiteral("falha na lista")); };
    TF_Erro dialog;
    // The marker is recognised in the middle of a text, and the exception still reaches the caller
    // after the clean-up.
    QVERIFY_THROWS_EXCEPTION(AppError, dialog.Translate(nullptr, QStringLiteral("x CTB_ONLINE y")));
    QCOMPARE(m_shown.size(), 1);
    QCOMPARE(count(QStringLiteral("orvex_fis.inconsistencia_contabilizacao")), 0);
    QCOMPARE(count(QStringLiteral("orvex_fis.inconsistencia_pendente")), 0);
}

void TestErrors::accountingListIsOfItsOwnSession() {
    // Another station recorded its list (its window is open) and has one more pending.
    QSqlDatabase station = m_db->openAnother(QStringLiteral("outra-estacao"));
    addPending(QStringLiteral("NFE"), QStringLiteral("da outra estação"), QDateTime::currentDateTime(),
               station);
    // Records the other session's pending row without removing it: NFE is later found both in the
    // recorded table and among the pending rows.
    DbQuery(station).exec(QStringLiteral("SELECT pkg_inconsistencia_contabil_grava_inconsistencia()"));
    addPending(QStringLiteral("CTE"), QStringLiteral("da outra estação, pendente"),
               QDateTime::currentDateTime(), station);
    addPending(QStringLiteral("NFS"), QStringLiteral("desta estação"), QDateTime::currentDateTime());
    QStringList listed;
    m_whileShown = [&listed](QWidget *w) {
        auto *lista = qobject_cast<TF_ProcessarContabilizacaoInconsistencia *>(w);
        QVERIFY(lista);
        for (int r = 0; r < lista->cxGrid1->model()->rowCount(); ++r)
            listed << lista->cxGrid1->model()->index(r, 3).data().toString();
    };
    TF_Erro dialog;
    dialog.Translate(nullptr, QStringLiteral("CTB_ONLINE: lançamento rejeitado"));
    QCOMPARE(listed, QStringList{QStringLiteral("NFS")});
    // Read through the other connection, since each session sees its own rows. Its recorded NFE
    // must survive the clean-up done for this one.
    DbQuery recorded(station);
    recorded.exec(QStringLiteral("SELECT especie FROM orvex_fis.inconsistencia_contabilizacao"));
    QVERIFY(recorded.next());
    QCOMPARE(recorded.value(0).toString(), QStringLiteral("NFE"));
    QVERIFY(!recorded.next());
    DbQuery pending(station);
    pending.exec(QStringLiteral("SELECT especie FROM orvex_fis.inconsistencia_pendente ORDER BY especie"));
    QStringList left;
    while (pending.next())
        left << pending.value(0).toString();
    QCOMPARE(left, QStringList({"CTE", "NFE"}));
    station.close();
}

void TestErrors::printingTheListWithoutAPrinterSaysSo() {
    addPending(QStringLiteral("NFE"), QStringLiteral("Histórico ausente"), QDateTime::currentDateTime());
    m_whileShown = [](QWidget *w) {
        auto *lista = qobject_cast<TF_ProcessarContabilizacaoInconsistencia *>(w);
        QVERIFY(lista);
        // Clicked while the list is open; the failure must arrive as a message, not as a second
        // window.
        lista->B_Imprime->click();
    };
    TF_Erro dialog;
    dialog.Translate(nullptr, QStringLiteral("CTB_ONLINE"));
    QCOMPARE(m_shown.size(), 1);
    const QList<Message> messages = m_messages.messages();
    QCOMPARE(messages.size(), 1);
    QCOMPARE(int(messages.first().kind), int(MessageKind::Error));
    QCOMPARE(messages.first().title, QStringLiteral("Inconsistências Contábeis"));
    QVERIFY(!messages.first().text.isEmpty());
}

void TestErrors::errorTableButtonPreviewsTheList() {
    TF_ProducaoAutomatizada station;
    station.show();
    QVERIFY(station.btnTabelaErros->isEnabled());
    QObject *owner = nullptr;
    m_whileShown = [&owner](QWidget *w) {
        auto *preview = qobject_cast<TF_Preview *>(w);
        QVERIFY(preview);
        // The parent is copied out now because the preview is deleted when its run ends.
        owner = preview->parent();
    };
    station.btnTabelaErros->click();
    QCOMPARE(m_shown.size(), 1);
    QVERIFY(owner == &station);
    QCOMPARE(station.ppRListError.rows.size(), errorListEntries().size());
    QCOMPARE(station.ppRListError.rows.first().codigo, QStringLiteral("ERROR_0001"));
    // Released when its run ended.
    QVERIFY(station.findChildren<TF_Preview *>().isEmpty());
    QVERIFY(m_messages.texts().isEmpty());
}

// With windows off, a plain error goes to the sink as its cleaned text and an accounting error as
// the list's total. The pending row outlasts the first call, which is why the second reports 1,
// and the recorded rows are cleared as usual.
void TestErrors::withoutAScreenTheMessageIsRecorded() {
    addPending(QStringLiteral("NFE"), QStringLiteral("Histórico ausente"), QDateTime::currentDateTime());
    TF_Erro dialog;
    dialog.ShowWindows = false;
    dialog.Translate(nullptr, QStringLiteral("ERROR: sem tela"));
    dialog.Translate(nullptr, QStringLiteral("CTB_ONLINE"));
    QVERIFY(m_shown.isEmpty());
    QCOMPARE(m_messages.texts(), QStringList({QStringLiteral("sem tela"), QStringLiteral("Total:1")}));
    QCOMPARE(count(QStringLiteral("orvex_fis.inconsistencia_contabilizacao")), 0);
}

int main(int argc, char *argv[]) {
    // No print server: the machine under test has no printer, whatever the one running it has.
    qputenv("CUPS_SERVER", "/nonexistent/orvex-tests/cups.sock");
    // Built after the environment is set, so that no printer lookup can happen before it. The full
    // QApplication is needed for the widgets and the clipboard.
    QApplication app(argc, argv);
    TestErrors test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_forms_errors.moc"
