/*
 * Drives the module's entry points the way a host would and checks what the operator, the window
 * and the database show afterwards. A test typically opens a temporary database, passes its
 * connection name to DBSync, and then opens the station window or inspects the data module.
 * Messages go to a recording sink instead of the screen, so a reported error or warning becomes
 * something to count and compare. Later tests skip DBSync and build a data module from a settings
 * file, which makes it open its own connection. The order matters: session rows go in before the
 * sync, and the sync comes before the window.
 */
#include "module/AppError.h"
#include "module/Database.h"
#include "module/DbQuery.h"
#include "module/ExceptionHandler.h"
#include "module/Messages.h"
#include "module/U_Datamodule_Library.h"
#include "plugin/EntryPoints.h"
#include "plugin/ModuleGlobals.h"
#include "station/window/U_ProducaoAutomatizada.h"
#include "tests/support/TestDatabase.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Names no connection, so a TestDatabase must already be alive to receive the row.
void addSessionRow(const QString &name, const QString &value, int order) {
    DbQuery q;
    q.prepare(QStringLiteral("INSERT INTO orvex.orvex_session (name, c_value, n_value) VALUES (:n, :c, :o)"));
    q.bind(QStringLiteral("n"), name);
    q.bind(QStringLiteral("c"), value);
    q.bind(QStringLiteral("o"), order);
    q.exec();
}

// Callers keep the returned bytes in a named variable, because DBSync receives a raw pointer into
// them that must stay valid for the whole call.
QByteArray connectionName(const TestDatabase &db) {
    return db.connectionName().toUtf8();
}

} // namespace

// Qt Test runs the private slots as tests and pairs a slot with its data by the _data suffix, so
// the two must be renamed together. init and cleanup run around every data row, not just once per
// slot.
class TestEntryPoints : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void languageComesFromTheSessionRows_data();
    void languageComesFromTheSessionRows();
    void secondSyncFindsNoParameters();
    void clockCheckBounds_data();
    void clockCheckBounds();
    void modalWindowRunsAndIsDestroyed();
    void serverClockFarOffWarnsInsteadOfOpening_data();
    void serverClockFarOffWarnsInsteadOfOpening();
    void sessionTimeZoneDoesNotMoveTheServerClock();
    void entryPointsKeepExceptionsInside();
    void errorsReachTheOperatorAsTheDatabaseComposesThem();
    void nonModalWindowsStayAndTheLatestIsRemembered();
    void ownConnectionSetsTheDefaultCompany_data();
    void ownConnectionSetsTheDefaultCompany();
    void failedSetUpOfTheOwnConnectionIsRetried();
    void translationFileActivatesTheLocalizer();

private:
    RecordingMessageSink m_messages;
};

void TestEntryPoints::init() {
    m_messages.clear();
    Messages::set(&m_messages);
}

void TestEntryPoints::cleanup() {
    // Runs while the recording sink is still installed, so the sink is detached only after the
    // module has shut down.
    LibExit();
    Messages::set(nullptr);
}

void TestEntryPoints::languageComesFromTheSessionRows_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("language");
    // A null string means no language row at all, while the next case stores a row whose value is
    // empty. Both must fall back to language 1.
    QTest::newRow("absent") << QString() << 1;
    QTest::newRow("empty") << QStringLiteral("") << 1;
    QTest::newRow("not a number") << QStringLiteral("abc") << 1;
    QTest::newRow("english") << QStringLiteral("3") << 3;
    QTest::newRow("spanish") << QStringLiteral("2") << 2;
}

void TestEntryPoints::languageComesFromTheSessionRows() {
    QFETCH(QString, value);
    QFETCH(int, language);
    TestDatabase db;
    addSessionRow(QStringLiteral("*BDE*USER NAME"), QStringLiteral("orvex"), 1);
    if (!value.isNull())
        addSessionRow(QStringLiteral("*BDE*LANGUAGE"), value, 2);
    QByteArray name = connectionName(db);
    DBSync(nullptr, name.data(), nullptr);
    TDataModule_Library *dm = Module::dataModule();
    QCOMPARE(dm->siLangDispatcher_Main.ActiveLanguage, language);
    QCOMPARE(dm->Database1.param(QStringLiteral("USER NAME")), QStringLiteral("orvex"));
    QCOMPARE(dm->Database1.handle(), db.connectionName());
}

void TestEntryPoints::secondSyncFindsNoParameters() {
    TestDatabase db;
    addSessionRow(QStringLiteral("*BDE*LANGUAGE"), QStringLiteral("3"), 1);
    QByteArray name = connectionName(db);
    DBSync(nullptr, name.data(), nullptr);
    QCOMPARE(Module::dataModule()->Database1.Params.size(), 1);
    // The first sync consumed the session row, so this one must leave the parameters empty rather
    // than keep the old LANGUAGE entry.
    DBSync(nullptr, name.data(), nullptr);
    QVERIFY(Module::dataModule()->Database1.Params.isEmpty());
    DbQuery q;
    q.exec(QStringLiteral("SELECT COUNT(*) AS n FROM orvex.orvex_session"));
    q.next();
    QCOMPARE(q.value(QStringLiteral("n")).toInt(), 0);
}

void TestEntryPoints::clockCheckBounds_data() {
    QTest::addColumn<int>("serverAheadSeconds");
    QTest::addColumn<bool>("agree");
    QTest::newRow("same") << 0 << true;
    // The limit is inclusive on both sides: 10800 seconds still agree, 10801 do not.
    QTest::newRow("exactly 3 h ahead") << 3 * 3600 << true;
    QTest::newRow("exactly 3 h behind") << -3 * 3600 << true;
    QTest::newRow("one second more ahead") << 3 * 3600 + 1 << false;
    QTest::newRow("one second more behind") << -3 * 3600 - 1 << false;
    QTest::newRow("a day off") << 86400 << false;
}

void TestEntryPoints::clockCheckBounds() {
    QFETCH(int, serverAheadSeconds);
    QFETCH(bool, agree);
    // A fixed local time keeps the result independent of when the test runs. With 86400 seconds
    // added the time of day is again 12:00, so that row fails if only the times, and not the
    // dates, are compared.
    const QDateTime local(QDate(2026, 12, 15), QTime(12, 0));
    QCOMPARE(Module::clocksAgree(local.addSecs(serverAheadSeconds), local), agree);
}

void TestEntryPoints::modalWindowRunsAndIsDestroyed() {
    TestDatabase db;
    QByteArray name = connectionName(db);
    DBSync(nullptr, name.data(), nullptr);
    QPointer<TF_ProducaoAutomatizada> seen;
    // Queued before the modal call because that call returns only once the window closes; the
    // lambda runs inside the window's event loop and ends it.
    QTimer::singleShot(0, [&] {
        seen = Module::stationWindow();
        QVERIFY(seen && seen->isVisible());
        seen->close();
    });
    Ex_F_ProducaoAutomatizada(nullptr, true);
    QVERIFY(m_messages.texts().isEmpty());
    // The pointer clears itself when the window is deleted, so this proves destruction by the time
    // the call returns, not mere hiding.
    QVERIFY(seen.isNull());
}

void TestEntryPoints::serverClockFarOffWarnsInsteadOfOpening_data() {
    QTest::addColumn<bool>("modal");
    QTest::newRow("modal") << true;
    QTest::newRow("non-modal") << false;
}

void TestEntryPoints::serverClockFarOffWarnsInsteadOfOpening() {
    QFETCH(bool, modal);
    if (TestDatabase::engineUnderTest() != Engine::Postgres)
        QSKIP("an embedded database shares the station's clock");
    TestDatabase db;
    QSqlDatabase handle = db.db();
    // Makes the server clock report one day ahead: 86400 seconds, well past the 10800 allowed.
    Database::runScript(
        handle, QStringLiteral(
                    "CREATE OR REPLACE FUNCTION public.segundos_agora() RETURNS bigint LANGUAGE sql "
                    "AS $$ SELECT CAST(floor(extract(epoch FROM clock_timestamp())) AS bigint) + 86400 $$;"));
    QByteArray name = connectionName(db);
    DBSync(nullptr, name.data(), nullptr);
    Ex_F_ProducaoAutomatizada(nullptr, modal);
    QPointer<TF_ProducaoAutomatizada> window = Module::stationWindow();
    if (modal) {
        // The warning instead of the window, and no window left behind.
        QCOMPARE(m_messages.messages().size(), 1);
        QCOMPARE(m_messages.messages().first().kind, MessageKind::Warning);
        QVERIFY(window.isNull());
    } else {
        // The host asked for a window it manages itself: it opens without the check.
        QVERIFY(m_messages.messages().isEmpty());
        QVERIFY(window && window->isVisible());
        window->close();
        // Closing a non-modal window does not delete it at once, so the event loop has to turn
        // before the pointer clears.
        QTRY_VERIFY(window.isNull());
    }
}

void TestEntryPoints::sessionTimeZoneDoesNotMoveTheServerClock() {
    if (TestDatabase::engineUnderTest() != Engine::Postgres)
        QSKIP("an embedded database has no session time zone");
    TestDatabase db;
    QSqlDatabase handle = db.db();
    // This zone is UTC+14. A station on UTC at 12:00 would see 02:00 of the next day if the
    // server's local time were compared, 14 hours apart and beyond the limit. The setting belongs
    // to the session, so it is made on the same connection that DBSync receives.
    Database::runScript(handle, QStringLiteral("SET TIME ZONE 'Pacific/Kiritimati';"));
    QByteArray name = connectionName(db);
    DBSync(nullptr, name.data(), nullptr);
    QTimer::singleShot(0, [] {
        if (TF_ProducaoAutomatizada *w = Module::stationWindow())
            w->close();
    });
    Ex_F_ProducaoAutomatizada(nullptr, true);
    QVERIFY2(m_messages.texts().isEmpty(), qPrintable(m_messages.texts().join(QLatin1Char('\n'))));
}

void TestEntryPoints::entryPointsKeepExceptionsInside() {
    // A null handle and a database that is gone are reported, never thrown at the host.
    DBSync(nullptr, nullptr, nullptr);
    QCOMPARE(m_messages.messages().size(), 1);
    QCOMPARE(m_messages.messages().first().kind, MessageKind::Error);
    {
        // The scope destroys the database after the sync, leaving the module with the name of a
        // connection that is gone.
        TestDatabase db;
        QByteArray name = connectionName(db);
        DBSync(nullptr, name.data(), nullptr);
    }
    // Drops the earlier messages so that the count below covers the window call alone.
    m_messages.clear();
    Ex_F_ProducaoAutomatizada(nullptr, true);
    QCOMPARE(m_messages.messages().size(), 1);
    QVERIFY(Module::stationWindow() == nullptr);
}

void TestEntryPoints::errorsReachTheOperatorAsTheDatabaseComposesThem() {
    TestDatabase db;
    QByteArray name = connectionName(db);
    DBSync(nullptr, name.data(), nullptr);
    // The operator sees neither the ORA-20001 prefix nor anything after the line break, so only
    // the middle part of this text remains.
    guarded([] { throw AppError(QStringLiteral("ORA-20001: Caixa já utilizada\nno bloco 3")); });
    QCOMPARE(m_messages.texts(), QStringList{QStringLiteral("Caixa já utilizada")});
    QCOMPARE(m_messages.messages().first().kind, MessageKind::Error);
}

void TestEntryPoints::nonModalWindowsStayAndTheLatestIsRemembered() {
    TestDatabase db;
    QByteArray name = connectionName(db);
    DBSync(nullptr, name.data(), nullptr);
    Ex_F_ProducaoAutomatizada(nullptr, false);
    // Captured before the second call, since stationWindow then returns the newer window and the
    // first could no longer be reached through it.
    QPointer<TF_ProducaoAutomatizada> first = Module::stationWindow();
    Ex_F_ProducaoAutomatizada(nullptr, false);
    QPointer<TF_ProducaoAutomatizada> second = Module::stationWindow();
    QVERIFY(first && second && first != second);
    QVERIFY(first->isVisible() && second->isVisible());
    first->close();
    second->close();
    QTRY_VERIFY(first.isNull() && second.isNull());
}

void TestEntryPoints::ownConnectionSetsTheDefaultCompany_data() {
    QTest::addColumn<QString>("defaultCompany");
    QTest::addColumn<int>("company");
    QTest::newRow("missing") << QString() << 1;
    QTest::newRow("not a number") << QStringLiteral("x") << 1;
    QTest::newRow("two") << QStringLiteral("2") << 2;
}

void TestEntryPoints::ownConnectionSetsTheDefaultCompany() {
    QFETCH(QString, defaultCompany);
    QFETCH(int, company);
    TestDatabase db;
    const DatabaseUri uri = db.uri();
    // With no primary connection the data module must connect from its settings. The database
    // object stays alive, as it owns what is being connected to.
    Database::setPrimary(QString());
    QTemporaryDir dir;
    const QString settings = dir.filePath(QStringLiteral("estacao.ini"));
    {
        // QSettings writes its file when destroyed, so this scope must end before the data module
        // reads it.
        QSettings ini(settings, QSettings::IniFormat);
        QString uriText = uri.engine == Engine::Sqlite
                              ? QStringLiteral("sqlite:%1?user=%2").arg(uri.folder, uri.user)
                              : QStringLiteral("postgresql://%1@%2:%3/%4")
                                    .arg(uri.user, uri.host)
                                    .arg(uri.port)
                                    .arg(uri.database);
        ini.setValue(QStringLiteral("database/uri"), uriText);
        if (!defaultCompany.isNull())
            ini.setValue(QStringLiteral("database/default_company"), defaultCompany);
    }
    {
        TDataModule_Library dm(settings);
        // The missing case also strips the entry from the parameters, whatever the constructor put
        // there. It must happen before the first query, which is what opens the connection.
        if (defaultCompany.isNull())
            dm.Database1.Params.removeIf(
                [](const QString &l) { return l.startsWith(QLatin1String("DEFAULT COMPANY")); });
        DbQuery q; // no primary: the data module connects by itself
        q.exec(QStringLiteral("SELECT pkg_orvex_get_empresa() AS e"));
        q.next();
        QCOMPARE(q.value(QStringLiteral("e")).toInt(), company);
    }
    Database::setPrimary(db.connectionName());
}

void TestEntryPoints::failedSetUpOfTheOwnConnectionIsRetried() {
    TestDatabase db;
    const DatabaseUri uri = db.uri();
    Database::setPrimary(QString());
    QTemporaryDir dir;
    const QString settings = dir.filePath(QStringLiteral("estacao.ini"));
    {
        QSettings ini(settings, QSettings::IniFormat);
        ini.setValue(QStringLiteral("database/uri"),
                     uri.engine == Engine::Sqlite
                         ? QStringLiteral("sqlite:%1?user=%2").arg(uri.folder, uri.user)
                         : QStringLiteral("postgresql://%1@%2:%3/%4")
                               .arg(uri.user, uri.host)
                               .arg(uri.port)
                               .arg(uri.database));
        // A company code that the company routine refuses.
        ini.setValue(QStringLiteral("database/default_company"), QStringLiteral("1.5"));
    }
    {
        TDataModule_Library dm(settings);
        // The statement itself is valid; the exception comes from connecting, where company 1.5 is
        // refused. Constructing the data module does not throw, because it connects only on first
        // use.
        QVERIFY_THROWS_EXCEPTION(DatabaseError, DbQuery().exec(QStringLiteral("SELECT 1 AS um")));
        // A failed set-up must leave neither a primary name nor a registered connection, or the
        // next query would use a half-prepared one instead of trying again.
        QVERIFY(Database::primaryName().isEmpty());
        QVERIFY(!QSqlDatabase::contains(QStringLiteral("Data_Base")));

        // Replaces the whole list, so the current URI is carried over along with the corrected
        // company.
        dm.Database1.replaceParams(QStringLiteral("DATABASE URI=%1\nDEFAULT COMPANY=2\n")
                                       .arg(dm.Database1.param(QStringLiteral("DATABASE URI"))));
        DbQuery q;
        q.exec(QStringLiteral("SELECT pkg_orvex_get_empresa() AS e"));
        q.next();
        QCOMPARE(q.value(QStringLiteral("e")).toInt(), 2);
    }
    // Hands the primary role back to the test database before it is torn down.
    Database::setPrimary(db.connectionName());
}

void TestEntryPoints::translationFileActivatesTheLocalizer() {
    const QString path =
        QDir(TDataModule_Library::hostFolder()).filePath(QStringLiteral("traducaodevexpress.ini"));
    // A file left by an earlier run would activate the localizer in the first half of the test.
    QFile::remove(path);
    {
        TDataModule_Library dm(QStringLiteral("/nonexistent/estacao.ini"));
        QVERIFY(!dm.cxLocalizer.Active);
    }
    {
        QSettings ini(path, QSettings::IniFormat);
        ini.setValue(QStringLiteral("Language1/Filter"), QStringLiteral("Filtro"));
    }
    TDataModule_Library dm(QStringLiteral("/nonexistent/estacao.ini"));
    // Removed before the checks because a failing check returns at once and would leave the file
    // in the host folder. The translation must therefore already be in memory.
    QFile::remove(path);
    QVERIFY(dm.cxLocalizer.Active);
    QCOMPARE(dm.cxLocalizer.Language, 1);
    QCOMPARE(dm.cxLocalizer.translate(QStringLiteral("Filter")), QStringLiteral("Filtro"));
}

QTEST_MAIN(TestEntryPoints)
#include "tst_entry_points.moc"
