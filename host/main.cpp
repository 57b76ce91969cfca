// The host launcher: stands in for the ERP host. It opens the database connection, leaves the
// driver parameters for the module in the session table, loads the module by path and calls its
// three entry points in the order the host does.

#include "CommissioningReport.h"
#include "DatabasePassword.h"
#include "HttpEndpoints.h"
#include "LabelPng.h"
#include "ServiceManager.h"
#include "WindowPrinter.h"
#include "module/AppError.h"
#include "module/Database.h"
#include "module/DbDataset.h"
#include "module/DbQuery.h"
#include "module/Messages.h"
#include "module/SchemaInstaller.h"
#include "module/U_ORVEX.h"
#include "reports/Reports.h"
#include "reports/ShiftReport.h"
#include "station/StationController.h"
#include "station/StationQueries.h"
#include "station/StationState.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QLibrary>
#include <QSocketNotifier>
#include <QTextStream>
#include <QTimer>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using DBSyncFn = void (*)(void *, void *, void *);
using ExFn = void (*)(void *, bool);
using LibExitFn = void (*)();

// The one name for the connection: it opens it, marks it primary and is handed to the module's
// DBSync, which finds the connection by this text.
const char *const kConnection = "host";
// File scope because a signal handler receives nothing but the signal number. onSignal writes to
// end 1 and the notifier in main reads end 0; both stay -1 until socketpair succeeds.
int signalPipe[2] = {-1, -1};

// Runs in signal context, where Qt calls, locks and allocation are not allowed but write() is. It
// therefore passes on a single byte, and the real shutdown work happens later in the event loop.
void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const auto n = ::write(signalPipe[1], &byte, 1);
}

// A variable that is set but empty counts as absent. This reads the environment alone, so main can
// call it before QApplication exists.
bool hasDisplay() {
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

// The presence of one table, linha_producao, stands for the whole schema. Both queries name their
// single column existe, so the same test reads either answer.
bool schemaInstalled(QSqlDatabase &db) {
    DbQuery q(db);
    if (Database::engine(db) == Engine::Postgres)
        q.exec(QStringLiteral("SELECT to_regclass('orvex_pcp.linha_producao') IS NOT NULL AS existe"));
    else
        q.exec(QStringLiteral(
            "SELECT COUNT(*) AS existe FROM orvex_pcp.sqlite_master WHERE name = 'linha_producao'"));
    // PostgreSQL answers with a boolean, which converts to 0 or 1; to_regclass gives NULL for a
    // missing table instead of raising an error. SQLite answers with a count. No row at all also
    // means not installed.
    return q.next() && q.value(QStringLiteral("existe")).toInt() > 0;
}

// The driver parameters the module takes over in DBSync. The password stays out: the module works
// inside this connection and never needs it.
void writeSessionParameters(QSqlDatabase &db, const DatabaseUri &uri, int language) {
    // The URI goes in redacted, so the password does not reach the session table. The list order
    // matters, because it becomes n_value below.
    const QList<QPair<QString, QString>> params = {
        {QStringLiteral("DATABASE URI"), uri.redacted()},
        {QStringLiteral("USER NAME"), uri.user},
        {QStringLiteral("DEFAULT COMPANY"), QStringLiteral("1")},
        {QStringLiteral("LANGUAGE"), QString::number(language)},
    };
    // Incremented before use, so numbering starts at 1: DATABASE URI is stored with n_value 1 and
    // LANGUAGE with 4.
    int order = 0;
    for (const auto &[name, value] : params) {
        DbQuery q(db);
        q.prepare(QStringLiteral(
            "INSERT INTO orvex.orvex_session (name, c_value, n_value) VALUES (:name, :valor, :ordem)"));
        // The prefix is part of the stored name, for example *BDE*USER NAME; a reader has to look
        // the row up with it.
        q.bind(QStringLiteral("name"), QStringLiteral("*BDE*") + name);
        q.bind(QStringLiteral("valor"), value);
        q.bind(QStringLiteral("ordem"), ++order);
        q.exec();
    }
}

// Needs the QApplication to exist, since applicationDirPath() depends on it; main calls it while
// declaring the --module option, after constructing the application.
QString defaultModulePath() {
    const QDir here(QCoreApplication::applicationDirPath());
    // Installed beside the launcher, or where this build put it.
    for (const QString &candidate :
         {here.filePath(QStringLiteral("libproducaoautomatizada.so")), QStringLiteral(ORVEX_BUILT_MODULE)})
        if (QFile::exists(candidate))
            return QDir::cleanPath(candidate);
    // Neither candidate exists: the bare file name leaves the search to the system's library
    // loader, and a failure is reported when main loads the module.
    return QStringLiteral("libproducaoautomatizada.so");
}

// A report with the company's logo in its header, written to a PDF file; the exit status.
template <class WithLogo> int writeWithLogo(WithLogo &report, const QString &pdf, QTextStream &err) {
    // Only an AppError is absorbed here, so a missing logo does not cost the user the report. Any
    // other exception still reaches the caller.
    try {
        report.logo = LogotipoEmpresa();
    } catch (const AppError &) {
        // The report prints without the logo.
    }
    if (!report.writePdf(pdf)) {
        err << "Não foi possível gravar " << pdf << "\n";
        return 1;
    }
    return 0;
}

// The shift report of a production day and a line (empty: every line). An empty day is a
// report that says so.
int writeShiftReport(const QString &date, const QString &line, const QString &pdf, QTextStream &err) {
    // An empty text, a different format or an impossible day such as 2024-02-30 gives an invalid
    // date, so a forgotten --date ends here too.
    const QDate day = QDate::fromString(date, QStringLiteral("yyyy-MM-dd"));
    if (!day.isValid()) {
        err << "Informe a data de produção com --date AAAA-MM-DD.\n";
        return 2;
    }
    // Stays 0 when no line was given, and that 0 is what asks ShiftData::load for every line.
    qint64 lineId = 0;
    QString description;
    // A blank line skips the lookup altogether; a line that was given but is not found is an
    // error, so a typing mistake does not silently widen the report to all lines.
    if (!line.trimmed().isEmpty() && !findProductionLine(line, &lineId, &description)) {
        err << "Linha de produção desconhecida: " << line << "\n";
        return 2;
    }
    ShiftReport report;
    report.data = ShiftData::load(day, lineId);
    return writeWithLogo(report, pdf, err);
}

// Writes a printable list to a PDF file without a window. Returns the exit status.
int writeReport(const QString &which, const QString &pdf, const QString &errorText, QTextStream &err) {
    if (which == QLatin1String("error-table")) {
        ErrorListReport report;
        DbDataset listError;
        StationQueries::openListError(listError);
        report.rows = ErrorListReport::rowsOf(listError);
        return writeWithLogo(report, pdf, err);
    }
    // main sends shift to writeShiftReport before calling this function, which is why the message
    // offers it although it is not handled here.
    if (which != QLatin1String("inconsistencies")) {
        err << "Relatório desconhecido: " << which << " (error-table, inconsistencies ou shift).\n";
        return 2;
    }
    // Status 2 means the request itself was wrong, here a text that is not an accounting error;
    // status 1 means the request was valid but no file came out of it.
    switch (writeInconsistencyList(errorText, pdf)) {
    case InconsistencyListOutcome::Written:
        return 0;
    case InconsistencyListOutcome::NotAccountingError:
        err << "O texto do erro não é de contabilização (CTB_ONLINE): nada a listar.\n";
        return 2;
    case InconsistencyListOutcome::NothingToList:
        err << "Nenhuma inconsistência contábil registrada nesta sessão.\n";
        return 1;
    case InconsistencyListOutcome::FileNotWritten:
        err << "Não foi possível gravar " << pdf << "\n";
        return 1;
    }
    // Each outcome above returns, so this is reached only by a value outside the listed ones,
    // which counts as a failure.
    return 1;
}

} // namespace

int main(int argc, char *argv[]) {
    // Decided by hand from the environment and argv because the platform must be chosen before
    // QApplication is constructed, while the option parser runs after it.
    bool headless = !hasDisplay();
    for (int i = 1; i < argc; ++i)
        if (qstrcmp(argv[i], "--headless") == 0 || qstrcmp(argv[i], "--report") == 0 ||
            qstrcmp(argv[i], "--check") == 0 || qstrcmp(argv[i], "--render-label") == 0)
            headless = true;
    // Qt picks its platform plugin while QApplication is being constructed. With offscreen the
    // widgets and their event loop work without a display, so the same window code serves a
    // headless station.
    if (headless)
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("producaoautomatizada"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Estação de produção automatizada (lançador)"));
    parser.addHelpOption();
    parser.addOption(
        {QStringLiteral("database"),
         QStringLiteral("Banco de dados: sqlite:/pasta ou postgresql://usuario@servidor:porta/banco."),
         QStringLiteral("uri")});
    parser.addOption({QStringLiteral("database-password-file"),
                      QStringLiteral("Arquivo (modo 600) com a senha do banco; como serviço, a credencial "
                                     "database-password."),
                      QStringLiteral("arquivo")});
    parser.addOption({QStringLiteral("station"),
                      QStringLiteral("Nome da estação (em vez do nome do computador)."),
                      QStringLiteral("nome")});
    parser.addOption(
        {QStringLiteral("demo"), QStringLiteral("Cria a planta de demonstração num banco vazio.")});
    parser.addOption(
        {QStringLiteral("headless"), QStringLiteral("Sem janela: imprime o que a estação mostra.")});
    parser.addOption({QStringLiteral("once"), QStringLiteral("Sem janela: imprime uma vez e encerra.")});
    parser.addOption({QStringLiteral("language"),
                      QStringLiteral("Idioma: 1 português, 2 espanhol, 3 inglês."), QStringLiteral("n"),
                      QStringLiteral("1")});
    parser.addOption({QStringLiteral("line"),
                      QStringLiteral("Linha de produção: id_linha_producao ou descrição."),
                      QStringLiteral("linha")});
    parser.addOption(
        {QStringLiteral("start"), QStringLiteral("Inicia o processo assim que a janela abre (como F10).")});
    parser.addOption({QStringLiteral("module"), QStringLiteral("Caminho da biblioteca do módulo."),
                      QStringLiteral("arquivo"), defaultModulePath()});
    parser.addOption(
        {QStringLiteral("report"),
         QStringLiteral("Sem janela: grava o relatório (error-table, inconsistencies ou shift) em PDF."),
         QStringLiteral("relatorio")});
    parser.addOption({QStringLiteral("date"),
                      QStringLiteral("Data de produção do relatório de turno (AAAA-MM-DD)."),
                      QStringLiteral("data")});
    parser.addOption(
        {QStringLiteral("pdf"), QStringLiteral("Arquivo PDF do relatório."), QStringLiteral("arquivo")});
    parser.addOption(
        {QStringLiteral("error-text"),
         QStringLiteral("Texto de um erro de contabilização (CTB_ONLINE). O lançador é uma sessão "
                        "nova: lista e limpa só as inconsistências pendentes da sua própria "
                        "conexão; as de uma estação ficam com a estação."),
         QStringLiteral("texto")});
    parser.addOption(
        {QStringLiteral("check"),
         QStringLiteral("Verifica o que a estação precisa (banco, equipamento da linha, "
                        "impressoras, layouts) sem registrar nada; com --line, só essa linha.")});
    parser.addOption(
        {QStringLiteral("http"),
         QStringLiteral("Serve /health e /metrics em ENDEREÇO:PORTA (:PORTA ou PORTA: só nesta máquina)."),
         QStringLiteral("endereço")});
    parser.addOption(
        {QStringLiteral("render-label"),
         QStringLiteral("Sem janela: desenha em PNG a etiqueta de uma caixa (id do lote de entrada, "
                        "como a estação a imprimiu) ou de um arquivo ZPL."),
         QStringLiteral("caixa-ou-arquivo")});
    parser.addOption({QStringLiteral("png"),
                      QStringLiteral("Arquivo PNG da etiqueta (ARQUIVO-2.png ... para as seguintes)."),
                      QStringLiteral("arquivo")});
    parser.addOption({QStringLiteral("dpi"),
                      QStringLiteral("Resolução do desenho: 203, 300 ou 600 (padrão: a da impressora da "
                                     "estação que imprimiu a caixa; 203 para um arquivo)."),
                      QStringLiteral("n"), QStringLiteral("0")});
    // Ends the process itself on --help or on an unknown option, so nothing below runs in those
    // cases.
    parser.process(app);
    // A systemd service's notifications and journal entries; nothing elsewhere.
    ServiceManager service(parser.isSet(QStringLiteral("start")));

    QTextStream out(stdout);
    QTextStream err(stderr);
    // Placed before the first NomeEstacao() call and before the module is loaded, so that the
    // whole process sees the same station name.
    if (parser.isSet(QStringLiteral("station")))
        qputenv("ClientName", parser.value(QStringLiteral("station")).toUtf8());
    const QString labelToRender = parser.value(QStringLiteral("render-label"));
    bool dpiRead = false;
    const int labelDpi = parser.value(QStringLiteral("dpi")).toInt(&dpiRead);
    // The option's default, 0, parses as a number, so this refuses only a value the user typed
    // that is not an integer, such as abc.
    if (parser.isSet(QStringLiteral("render-label")) && !dpiRead) {
        err << "Resolução inválida: " << parser.value(QStringLiteral("dpi")) << "\n";
        return 2;
    }
    // A file needs no database.
    if (parser.isSet(QStringLiteral("render-label")) && isZplFile(labelToRender))
        return renderLabelPng(labelToRender, parser.value(QStringLiteral("png")), labelDpi, err);
    // The command line wins over the environment; an empty --database value counts as not given
    // and falls back to ORVEX_DATABASE.
    QString uriText = parser.value(QStringLiteral("database"));
    if (uriText.isEmpty())
        uriText = qEnvironmentVariable("ORVEX_DATABASE");
    if (uriText.isEmpty()) {
        err << "Informe o banco de dados com --database ou ORVEX_DATABASE.\n";
        return 2;
    }

    // Returns before the block below, which can create tables and writes session rows; moving the
    // check after it would make a read-only verification change the database.
    if (parser.isSet(QStringLiteral("check")))
        return runCommissioningCheck(uriText, parser.value(QStringLiteral("database-password-file")),
                                     parser.value(QStringLiteral("line")), NomeEstacao(), out, err);

    // With a screen the module shows its messages in windows; without one they are printed.
    RecordingMessageSink recorder;
    // The sink is registered by address, so the recorder is a local of main and not of this
    // branch: it has to outlive the module calls further down.
    if (headless)
        Messages::set(&recorder);

    // An AppError anywhere in the database preparation ends the launcher with status 2, before the
    // module is loaded.
    try {
        DatabaseUri uri = DatabaseUri::parse(uriText);
        DatabasePassword::apply(uri, parser.value(QStringLiteral("database-password-file")));
        // The folder is created only for --demo. Without it, a mistyped path does not leave a new
        // directory behind. It must exist before the open, since SQLite does not create folders.
        if (parser.isSet(QStringLiteral("demo")) && uri.engine == Engine::Sqlite)
            QDir().mkpath(uri.folder);
        QSqlDatabase db = Database::open(uri, QLatin1String(kConnection));
        // Comes before the report and line lookups, which are called without a connection
        // argument.
        Database::setPrimary(QLatin1String(kConnection));
        if (!schemaInstalled(db)) {
            if (!parser.isSet(QStringLiteral("demo"))) {
                err << "O banco " << uri.redacted()
                    << " não tem as tabelas da estação (use --demo para criar a "
                    << "planta de demonstração).\n";
                return 2;
            }
            err << "Criando a planta de demonstração em " << uri.redacted() << " para a estação "
                << NomeEstacao() << "...\n";
            // The tables first, then the demonstration rows that go into them.
            SchemaInstaller::installSchema(db);
            SchemaInstaller::installDemo(db, NomeEstacao(), UsuarioBanco());
        } else {
            // An existing schema still gets the module's own tables, on each start, so this call
            // must tolerate tables that are already there. --demo then adapts the plant to this
            // station instead of creating it.
            SchemaInstaller::installModuleTables(db);
            if (parser.isSet(QStringLiteral("demo")))
                SchemaInstaller::adaptDemo(db, NomeEstacao(), UsuarioBanco());
        }
        // Only a box id gets this far, because a ZPL file was already drawn above without a
        // database.
        if (parser.isSet(QStringLiteral("render-label")))
            return renderLabelPng(labelToRender, parser.value(QStringLiteral("png")), labelDpi, err);
        // Reports end here, before the session parameters are written and without loading the
        // module.
        if (parser.isSet(QStringLiteral("report"))) {
            if (parser.value(QStringLiteral("pdf")).isEmpty()) {
                err << "Informe o arquivo com --pdf.\n";
                return 2;
            }
            if (parser.value(QStringLiteral("report")) == QLatin1String("shift"))
                return writeShiftReport(parser.value(QStringLiteral("date")),
                                        parser.value(QStringLiteral("line")),
                                        parser.value(QStringLiteral("pdf")), err);
            return writeReport(parser.value(QStringLiteral("report")), parser.value(QStringLiteral("pdf")),
                               parser.value(QStringLiteral("error-text")), err);
        }
        // Has to precede dbSync(), which takes these rows over. A language that is not a number is
        // stored as 0.
        writeSessionParameters(db, uri, parser.value(QStringLiteral("language")).toInt());
    } catch (const AppError &e) {
        err << e.message() << "\n";
        return 2;
    }

    // Status 3 is kept for the module itself: a library that does not load, or one that lacks an
    // entry point.
    QLibrary module(parser.value(QStringLiteral("module")));
    if (!module.load()) {
        err << "Não foi possível carregar o módulo: " << module.errorString() << "\n";
        return 3;
    }
    // The names are looked up as plain, unmangled symbols. Nothing checks the casts, so the
    // function types at the top must match the module's signatures exactly.
    auto dbSync = reinterpret_cast<DBSyncFn>(module.resolve("DBSync"));
    auto exStation = reinterpret_cast<ExFn>(module.resolve("Ex_F_ProducaoAutomatizada"));
    auto libExit = reinterpret_cast<LibExitFn>(module.resolve("LibExit"));
    // All three are required before the first is called, so a session is not begun with a module
    // that cannot end it.
    if (!dbSync || !exStation || !libExit) {
        err << "O módulo não exporta DBSync, Ex_F_ProducaoAutomatizada e LibExit.\n";
        return 3;
    }

    // A stop request closes the window, so that the module ends as it does for the operator.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) == 0) {
        // Installed only once the socket pair exists, so onSignal has a valid descriptor to write
        // to. If the pair could not be made, the signals keep their default action and end the
        // process.
        std::signal(SIGINT, onSignal);
        std::signal(SIGTERM, onSignal);
        auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &app, [&service] {
            // Told first, because stopping the run below waits for its thread and the service
            // manager should know about the shutdown meanwhile.
            service.stopping();
            char byte;
            // Takes one byte per activation. The notifier fires only when there is something to
            // read, so this does not block, and a second signal leaves its own byte for another
            // activation.
            [[maybe_unused]] const auto n = ::read(signalPipe[0], &byte, 1);
            // The run is stopped (thread joined, line disconnected) before the window closes.
            for (QWidget *w : QApplication::topLevelWidgets())
                if (auto *controller = w->findChild<StationController *>()) {
                    controller->stop();
                    w->close();
                }
        });
    }

    // Followed from before the start below.
    QTimer::singleShot(0, &app, [&service] {
        // Top-level widgets can include others than the station's window, hence the test for
        // visibility and for a StationController. Once a controller is attached, attach() ignores
        // further calls.
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->findChild<StationController *>())
                service.attach(w);
    });

    // The line and the start the service manager asked for, once the window is up.
    const QString linhaPedida = parser.value(QStringLiteral("line"));
    const bool iniciar = parser.isSet(QStringLiteral("start"));
    if (!linhaPedida.isEmpty() || iniciar) {
        // Queued with a zero timer because the window comes up only inside exStation(). The two
        // settings are copied; err is a reference to a local of main, which outlives the event
        // loop.
        QTimer::singleShot(0, &app, [linhaPedida, iniciar, &err] {
            for (QWidget *w : QApplication::topLevelWidgets()) {
                auto *controller = w->findChild<StationController *>();
                if (!controller || !w->isVisible())
                    continue;
                // The line is chosen before the start, and an unknown line skips the start, so the
                // station does not run on a line nobody asked for. With --start alone, the line
                // already selected is used.
                if (!linhaPedida.isEmpty() && !controller->selectLine(linhaPedida)) {
                    err << "Linha não encontrada: " << linhaPedida << "\n";
                    // The stream is buffered and the event loop may run for days, so without the
                    // flush the message could stay unseen.
                    err.flush();
                    continue;
                }
                if (iniciar)
                    controller->startIfReady();
            }
        });
    }

    // Declared outside the timer's lambda so that the printer survives it and can go on printing
    // the rows that appear later.
    std::unique_ptr<WindowPrinter> printer;
    if (headless) {
        const bool once = parser.isSet(QStringLiteral("once"));
        QTimer::singleShot(0, &app, [&printer, &out, once] {
            for (QWidget *w : QApplication::topLevelWidgets()) {
                if (!w->findChild<StationState *>() || !w->isVisible())
                    continue;
                printer = std::make_unique<WindowPrinter>(w, out);
                printer->printAll();
                // Closing the window lets exStation() return, so --once goes through the same
                // module ending as a normal exit.
                if (once)
                    w->close();
            }
        });
    }

    // Held in main's scope so that the server keeps answering while the station runs.
    std::shared_ptr<HttpEndpoints::Server> http;
    if (parser.isSet(QStringLiteral("http"))) {
        QString url, error;
        http = HttpEndpoints::start(parser.value(QStringLiteral("http")), iniciar, &url, &error);
        // A null server means that it could not start, with the reason in error. The launcher
        // gives up before calling the module, instead of running a station without the endpoints
        // that were asked for.
        if (!http) {
            err << error << "\n";
            return 2;
        }
        err << "Saúde e métricas: " << url << " e /metrics\n";
        err.flush();
    }

    int status = 0;
    try {
        // The entry point takes a non-const pointer, so it gets the buffer of this local array and
        // not the constant itself.
        QByteArray connection(kConnection);
        dbSync(nullptr, connection.data(), nullptr);
        exStation(nullptr, true);
        // The printer follows the window's StationState and writes to out, so it goes before
        // libExit() ends the module.
        printer.reset();
        libExit();
    } catch (const AppError &e) {
        err << e.message() << "\n";
        status = 1;
    }
    // An error caught here wins. Otherwise the service's status counts: if a run started with
    // --start fails under a service manager, the window closes normally and status is 0, but
    // exitStatus() gives 1 and the process reports failure.
    return status != 0 ? status : service.exitStatus();
}
