#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

// The whole chain as the host runs it: launcher, module library, entry points, window.
class TestHostLauncher : public QObject {
    Q_OBJECT
private slots:
    void headlessRunPrintsWhatTheWindowShows();
    void unreachableDatabaseEndsWithAClearMessage();
    void databaseWithoutTheStationTablesIsRefused();
    void reportsAreWrittenToPdfWithoutAWindow_data();
    void reportsAreWrittenToPdfWithoutAWindow();
    void startedLineStopsCleanlyOnSigterm();

private:
    static QProcess *run(const QStringList &arguments);
};

QProcess *TestHostLauncher::run(const QStringList &arguments) {
    auto *process = new QProcess;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    process->setProcessEnvironment(env);
    process->start(QStringLiteral(ORVEX_HOST_BINARY), arguments);
    process->waitForFinished(120000);
    return process;
}

void TestHostLauncher::headlessRunPrintsWhatTheWindowShows() {
    QTemporaryDir folder;
    std::unique_ptr<QProcess> host(run(
        {QStringLiteral("--database"), QStringLiteral("sqlite:") + folder.path(), QStringLiteral("--demo"),
         QStringLiteral("--station"), QStringLiteral("EMBALAGEM_01"), QStringLiteral("--once")}));
    const QString out = QString::fromUtf8(host->readAllStandardOutput());
    QVERIFY2(host->exitCode() == 0, qPrintable(QString::fromUtf8(host->readAllStandardError())));
    QVERIFY2(out.contains(QStringLiteral("Linha de Produção: [LINHA 1 - TORFRESMA] LINHA 2 - APLIPACK")),
             qPrintable(out));
    QVERIFY(out.contains(QStringLiteral("Estação de Trabalho: EMBALAGEM_01")));
    QVERIFY(out.contains(QStringLiteral("Data de Produção: ") +
                         QDate::currentDate().toString(QStringLiteral("dd/MM/yyyy"))));
    QVERIFY(out.contains(QStringLiteral("AMARELO ")));
    QVERIFY(out.contains(QStringLiteral("VERMELHO ")));
    QVERIFY(out.contains(QStringLiteral("Gerado Lote Entrada")));
}

void TestHostLauncher::unreachableDatabaseEndsWithAClearMessage() {
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();
    std::unique_ptr<QProcess> host(
        run({QStringLiteral("--database"),
             QStringLiteral("postgresql://ana:segredo@127.0.0.1:%1/planta").arg(port)}));
    QCOMPARE(host->exitStatus(), QProcess::NormalExit);
    QCOMPARE(host->exitCode(), 2);
    const QString err = QString::fromUtf8(host->readAllStandardError());
    QVERIFY2(err.contains(QStringLiteral("Não foi possível conectar ao banco de dados")), qPrintable(err));
    QVERIFY(!err.contains(QStringLiteral("segredo")));
}

void TestHostLauncher::databaseWithoutTheStationTablesIsRefused() {
    QTemporaryDir folder;
    std::unique_ptr<QProcess> host(run(
        {QStringLiteral("--database"), QStringLiteral("sqlite:") + folder.path(), QStringLiteral("--once")}));
    QCOMPARE(host->exitCode(), 2);
    QVERIFY(QString::fromUtf8(host->readAllStandardError()).contains(QStringLiteral("--demo")));
}

void TestHostLauncher::reportsAreWrittenToPdfWithoutAWindow_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("title");
    QTest::newRow("error table") << QStringList{"--report", "error-table"} << 0
                                 << "Tabela de Erros do PLC / ERP";
    QTest::newRow("no accounting error")
        << QStringList{"--report", "inconsistencies", "--error-text", "ERROR: outro"} << 2 << QString();
    QTest::newRow("accounting error without rows")
        << QStringList{"--report", "inconsistencies", "--error-text", "CTB_ONLINE: falha"} << 1 << QString();
    QTest::newRow("unknown report") << QStringList{"--report", "vendas"} << 2 << QString();
}

void TestHostLauncher::reportsAreWrittenToPdfWithoutAWindow() {
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, title);
    QTemporaryDir folder;
    const QString pdf = folder.filePath(QStringLiteral("lista.pdf"));
    std::unique_ptr<QProcess> host(
        run(QStringList{QStringLiteral("--database"),
                        QStringLiteral("sqlite:") + folder.filePath(QStringLiteral("db")),
                        QStringLiteral("--demo"), QStringLiteral("--pdf"), pdf} +
            arguments));
    QCOMPARE(host->exitStatus(), QProcess::NormalExit);
    QCOMPARE(host->exitCode(), status);
    QCOMPARE(QFile::exists(pdf), !title.isEmpty());
    if (title.isEmpty())
        return;
    QProcess text;
    text.start(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    QVERIFY(text.waitForFinished(60000));
    QVERIFY(QString::fromUtf8(text.readAllStandardOutput()).contains(title));
}

void TestHostLauncher::startedLineStopsCleanlyOnSigterm() {
    QTemporaryDir folder;
    QProcess host;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    host.setProcessEnvironment(env);
    // The Aplipack line: the station is the client, so no fixed port is taken on this machine.
    host.start(QStringLiteral(ORVEX_HOST_BINARY),
               {QStringLiteral("--database"), QStringLiteral("sqlite:") + folder.path(),
                QStringLiteral("--demo"), QStringLiteral("--station"), QStringLiteral("EMBALAGEM_01"),
                QStringLiteral("--line"), QStringLiteral("2"), QStringLiteral("--start")});
    QVERIFY(host.waitForStarted(30000));
    QString out;
    while (!out.contains(QStringLiteral("[LINHA 2 - APLIPACK]")) && host.waitForReadyRead(60000))
        out += QString::fromUtf8(host.readAllStandardOutput());
    QVERIFY2(out.contains(QStringLiteral("[LINHA 2 - APLIPACK]")), qPrintable(out));
    host.terminate(); // SIGTERM
    QVERIFY(host.waitForFinished(60000));
    QCOMPARE(host.exitStatus(), QProcess::NormalExit);
    QCOMPARE(host.exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestHostLauncher)
#include "tst_host_launcher.moc"
