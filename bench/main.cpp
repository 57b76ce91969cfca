// Measures the station on one engine: time per box from the line's message to the reply, statements
// per box, processor time while idle on the line, memory after many boxes, and a raw replay of one
// box's statements (the floor for this design). See the Benchmark section of README.md.
#include "linesim/DemoBoxes.h"
#include "module/AppError.h"
#include "module/Database.h"
#include "module/DbQuery.h"
#include "module/SchemaInstaller.h"
#include "module/U_ORVEX.h"
#include "station/StationController.h"
#include "station/StationState.h"
#include "station/TThreadLeitura.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <numeric>

namespace {

using Clock = std::chrono::steady_clock;

constexpr qint64 kFirstPreLabel = 1000000;
constexpr int kIdleSeconds = 10;
constexpr int kDefaultLabelPauseMs = 800;

struct Statement {
    QString sql;
    QList<QPair<QString, QVariant>> bound;
};

// Statements run off the main thread (the reading thread and the label runs): counted always,
// recorded while `capturing` is set.
std::atomic<qint64> statementCount{0};
std::atomic<bool> capturing{false};
QMutex capturedMutex;
QList<Statement> captured;

void observe(const QSqlQuery &q) {
    if (QThread::currentThread() == QCoreApplication::instance()->thread())
        return;
    statementCount.fetch_add(1, std::memory_order_relaxed);
    if (!capturing.load())
        return;
    static const QRegularExpression placeholder(QStringLiteral("(?<![:\\w]):([A-Za-z_]\\w*)"));
    Statement s{q.lastQuery(), {}};
    for (auto it = placeholder.globalMatch(s.sql); it.hasNext();) {
        const QString name = QLatin1Char(':') + it.next().captured(1);
        if (std::none_of(s.bound.cbegin(), s.bound.cend(), [&](const auto &b) { return b.first == name; }))
            s.bound.append({name, q.boundValue(name)});
    }
    const QMutexLocker lock(&capturedMutex);
    captured.append(s);
}

double processorSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double residentMiB() {
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = f.readAll().split(' ');
    return fields.size() > 1
               ? double(fields[1].toLongLong()) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0)
               : 0;
}

quint16 freePort() {
    QTcpServer s;
    s.listen(QHostAddress::LocalHost);
    return s.serverPort();
}

void run(QSqlDatabase &db, const QString &sql, const QList<QPair<QString, QVariant>> &bound = {}) {
    DbQuery q(db);
    q.prepare(sql);
    for (const auto &[name, value] : bound)
        q.bind(name, value);
    q.exec();
}

// Pre-labels of line 1 with no box yet, one per box, for the demo's standing order's products.
void createPreLabels(QSqlDatabase &db, int count) {
    if (!db.transaction())
        throw DatabaseError(db.lastError().text());
    DbQuery q(db);
    q.prepare(QStringLiteral(
        "INSERT INTO orvex_pcp.pre_etiqueta (id_pre_etiqueta, id_linha_producao, sequencial_produto, "
        "data_emissao, data_criacao) VALUES (:id, 1, :sp, :dia, :dia)"));
    const QDateTime dia = QDate::currentDate().startOfDay();
    for (int i = 0; i < count; ++i) {
        q.bind(QStringLiteral("id"), kFirstPreLabel + i);
        q.bind(QStringLiteral("sp"), 1 + i % 3);
        q.bind(QStringLiteral("dia"), dia);
        q.exec();
    }
    if (!db.commit())
        throw DatabaseError(db.lastError().text());
}

QString boxMessage(int i) {
    static constexpr int product[] = {1001, 1002, 1003};
    static constexpr int grams[] = {20520, 20480, 10200};
    return linesim::DemoBoxes::torfresmaBox(product[i % 3], kFirstPreLabel + i, 12, grams[i % 3]);
}

// Sends one box and reads its reply line; the reply's text, empty when none came.
QString sendBox(QTcpSocket &line, const QString &message) {
    line.write(message.toLatin1() + "\r\n");
    line.flush();
    QByteArray reply;
    while (!reply.contains('\n')) {
        if (!line.waitForReadyRead(30000))
            return {};
        reply += line.readAll();
    }
    return QString::fromLatin1(reply).trimmed();
}

double percentile(QList<double> values, double p) {
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    return values.at(qMin(values.size() - 1, qsizetype(p * double(values.size()))));
}

// Runs the captured statements of one box `times` times, each round in a transaction rolled back
// so that its inserts stay valid; returns milliseconds per round.
double replay(const DatabaseUri &uri, const QList<Statement> &statements, int times) {
    double ms = 0;
    {
        QSqlDatabase db = Database::open(uri, QStringLiteral("bench-replay"));
        QList<Statement> work;
        static const QRegularExpression control(QStringLiteral("^\\s*(BEGIN|COMMIT|ROLLBACK)\\b"),
                                                QRegularExpression::CaseInsensitiveOption);
        for (const Statement &s : statements)
            if (!control.match(s.sql).hasMatch())
                work.append(s);
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < times; ++i) {
            db.transaction();
            for (const Statement &s : std::as_const(work)) {
                QSqlQuery q(db);
                q.setForwardOnly(true);
                q.prepare(s.sql);
                for (const auto &[name, value] : s.bound)
                    q.bindValue(name, value);
                if (!q.exec())
                    throw DatabaseError(q.lastError().text() + QStringLiteral(" in ") + s.sql);
                while (q.next()) {
                }
            }
            db.rollback();
        }
        ms = double(t.nsecsElapsed()) / 1e6 / times;
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bench-replay"));
    return ms;
}

struct Figures {
    int boxes = 0;
    int accepted = 0;
    QString firstRefusal;
    QList<double> boxMs;
    double labelRunMinMs = 1e9;
    double labelRunsMs = 0; // all label runs together
    qint64 statements = 0;
    qsizetype capturedStatements = 0;
    double idleCpu = 0;
    double rssEarly = 0, rssLate = 0;
    int earlyAt = 0;
    double replayMs = 0;
    int labels = 0;
};

int labelsPrinted(const QString &log) {
    QFile f(log);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    return int(f.readAll().count("\nlabel: "));
}

// A copy of the prepared database, taken before any box, for the replay: the box it replays has
// not happened there, so its inserts are valid. No connection may be open on `uri`.
DatabaseUri copyOf(const DatabaseUri &uri, const QString &folder) {
    DatabaseUri copy = uri;
    if (uri.engine == Engine::Sqlite) {
        copy.folder = folder;
        QDir().mkpath(folder);
        const QDir source(uri.folder);
        for (const QString &file : source.entryList(QDir::Files))
            if (!QFile::copy(source.filePath(file), QDir(folder).filePath(file)))
                throw AppError(QStringLiteral("cannot copy %1").arg(file));
        return copy;
    }
    copy.database = uri.database + QStringLiteral("_replay");
    const QString name = QStringLiteral("bench-maintenance");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        db.setHostName(uri.host);
        db.setPort(uri.port);
        db.setDatabaseName(QStringLiteral("postgres"));
        db.setUserName(uri.user);
        db.setPassword(uri.password);
        if (!db.open())
            throw DatabaseError(db.lastError().text());
        QSqlQuery q(db);
        q.exec(QStringLiteral("SET client_min_messages = warning"));
        // Names of our own making: identifiers cannot be bound.
        if (!q.exec(QStringLiteral("DROP DATABASE IF EXISTS \"%1\"").arg(copy.database)) ||
            !q.exec(
                QStringLiteral("CREATE DATABASE \"%1\" TEMPLATE \"%2\"").arg(copy.database, uri.database)))
            throw DatabaseError(q.lastError().text());
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return copy;
}

int benchmark(const DatabaseUri &uri, int boxes, const QString &linesim, QTextStream &out) {
    if (uri.engine == Engine::Sqlite)
        QDir().mkpath(uri.folder);
    out << "preparing the demo plant and " << boxes << " pre-labels on " << uri.redacted() << "\n";
    out.flush();
    QTemporaryDir work;
    {
        QSqlDatabase setup = Database::open(uri, QStringLiteral("bench-setup"));
        SchemaInstaller::installSchema(setup);
        SchemaInstaller::installDemo(setup, NomeEstacao(), uri.user);
        createPreLabels(setup, boxes);
        setup.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bench-setup"));
    const DatabaseUri replayUri = copyOf(uri, work.filePath(QStringLiteral("replay")));
    QSqlDatabase db = Database::open(uri, QStringLiteral("bench"));
    Database::setPrimary(QStringLiteral("bench"));

    // The label printer: a separate process on loopback, as a network printer is.
    const quint16 printerPort = freePort();
    QProcess printer;
    printer.setStandardOutputFile(work.filePath(QStringLiteral("printer.log")));
    printer.start(linesim,
                  {QStringLiteral("printer"), QStringLiteral("--port"), QString::number(printerPort)});
    if (!printer.waitForStarted(10000))
        throw AppError(QStringLiteral("cannot start %1").arg(linesim));
    QThread::msleep(300);
    run(db,
        QStringLiteral("UPDATE orvex_pcp.parametro_balanca SET porta_impressora_1 = :p WHERE estacao = :e"),
        {{QStringLiteral("p"), QStringLiteral("tcp://127.0.0.1:%1").arg(printerPort)},
         {QStringLiteral("e"), NomeEstacao()}});
    run(db,
        QStringLiteral(
            "UPDATE orvex_pcp.linha_producao SET port_automatizacao = :p WHERE id_linha_producao = 1"),
        {{QStringLiteral("p"), freePort()}});

    StationState state;
    state.setStationName(NomeEstacao());
    state.setProductionDate(QDate::currentDate());
    state.openLines();
    for (int r = 0; r < state.Q_Empresa.rowCount(); ++r)
        if (state.Q_Empresa.value(r, QStringLiteral("id_linha_producao")).toInt() == 1)
            state.selectLine(r);
    state.openParameters();

    Figures f;
    f.boxes = boxes;
    StationController controller(&state);
    const ProductionCycle::LabelPrinter generator = labelGenerator();
    // The shortest label run tells whether the generator still waits after each printed label.
    std::atomic<qint64> shortestLabelRunUs{std::numeric_limits<qint64>::max()};
    std::atomic<qint64> labelRunsUs{0};
    controller.setLabelPrinter([&shortestLabelRunUs, &labelRunsUs, generator](const TEtiqueta &etq) {
        const Clock::time_point t0 = Clock::now();
        generator(etq);
        const qint64 us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count();
        labelRunsUs.fetch_add(us);
        if (us < shortestLabelRunUs.load())
            shortestLabelRunUs.store(us); // the reading thread is the only writer
    });
    QString erro;
    if (!controller.start(&erro))
        throw AppError(QStringLiteral("the station did not start: %1").arg(erro));

    QTcpSocket line;
    line.connectToHost(QHostAddress::LocalHost, controller.linePort());
    if (!line.waitForConnected(10000))
        throw AppError(QStringLiteral("cannot connect to the station's line port"));

    // Idle on its line: connected, no box.
    QCoreApplication::processEvents();
    QThread::msleep(500);
    const double cpu0 = processorSeconds();
    QThread::sleep(kIdleSeconds);
    f.idleCpu = processorSeconds() - cpu0;

    f.earlyAt = std::max(1, boxes / 10);
    const int captureAt = std::min(boxes - 1, 10);
    DbQuery::setObserver(observe);
    const qint64 statementsBefore = statementCount.load();
    for (int i = 0; i < boxes; ++i) {
        capturing.store(i == captureAt);
        const Clock::time_point t0 = Clock::now();
        const QString reply = sendBox(line, boxMessage(i));
        f.boxMs.append(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        if (reply.isEmpty())
            throw AppError(QStringLiteral("no reply to box %1").arg(i + 1));
        if (reply.startsWith(QLatin1String("200")))
            ++f.accepted;
        else if (f.firstRefusal.isEmpty())
            f.firstRefusal = reply;
        // The user-interface thread takes the station's queued signals as a window would.
        QCoreApplication::processEvents();
        if (i + 1 == f.earlyAt)
            f.rssEarly = residentMiB();
        if ((i + 1) % 1000 == 0) {
            out << "  " << (i + 1) << " boxes\n";
            out.flush();
        }
    }
    capturing.store(false);
    f.labelRunMinMs = double(shortestLabelRunUs.load()) / 1000.0;
    f.labelRunsMs = double(labelRunsUs.load()) / 1000.0;
    f.statements = statementCount.load() - statementsBefore;
    f.rssLate = residentMiB();
    controller.stop();
    DbQuery::setObserver(nullptr);
    line.close();
    printer.terminate();
    printer.waitForFinished(5000);
    f.labels = labelsPrinted(work.filePath(QStringLiteral("printer.log")));
    {
        const QMutexLocker lock(&capturedMutex);
        f.capturedStatements = captured.size();
        f.replayMs = replay(replayUri, captured, boxes);
    }

    const double mean = std::accumulate(f.boxMs.cbegin(), f.boxMs.cend(), 0.0) / f.boxMs.size();
    const double perBoxLabels = double(f.labels) / boxes;
    const bool pause = f.labelRunMinMs >= kDefaultLabelPauseMs;
    const double net = pause ? mean - kDefaultLabelPauseMs * perBoxLabels : mean;
    out << "\nengine: " << (uri.engine == Engine::Sqlite ? "SQLite" : "PostgreSQL") << "\n";
    out << "boxes: " << boxes << ", replied 200: " << f.accepted << ", labels printed: " << f.labels << "\n";
    if (!f.firstRefusal.isEmpty())
        out << "first other reply: " << f.firstRefusal << "\n";
    out << QStringLiteral("time per box, line message to reply: mean %1 ms, median %2 ms, p95 %3 ms\n")
               .arg(mean, 0, 'f', 2)
               .arg(percentile(f.boxMs, 0.5), 0, 'f', 2)
               .arg(percentile(f.boxMs, 0.95), 0, 'f', 2);
    if (pause)
        out << QStringLiteral("  the label pause is in effect (%1 ms per printed label); without it: %2 ms\n")
                   .arg(kDefaultLabelPauseMs)
                   .arg(net, 0, 'f', 2);
    const double labelRun = f.labelRunsMs / boxes - (pause ? kDefaultLabelPauseMs * perBoxLabels : 0.0);
    out << QStringLiteral("  of which the label run (printing to the printer): %1 ms\n")
               .arg(labelRun, 0, 'f', 2);
    out << QStringLiteral("statements per box: %1 (the recorded box: %2)\n")
               .arg(double(f.statements) / boxes, 0, 'f', 1)
               .arg(f.capturedStatements);
    out << QStringLiteral("raw replay of that box's statements: %1 ms per box; station / replay: %2, "
                          "without the label run: %3\n")
               .arg(f.replayMs, 0, 'f', 2)
               .arg(f.replayMs > 0 ? net / f.replayMs : 0.0, 0, 'f', 1)
               .arg(f.replayMs > 0 ? (net - labelRun) / f.replayMs : 0.0, 0, 'f', 1);
    out << QStringLiteral("processor time idle on the line for %1 s: %2 ms\n")
               .arg(kIdleSeconds)
               .arg(f.idleCpu * 1000, 0, 'f', 1);
    out << QStringLiteral("memory (RSS): after %1 boxes %2 MiB, after %3 boxes %4 MiB (%5%6 MiB)\n")
               .arg(f.earlyAt)
               .arg(f.rssEarly, 0, 'f', 1)
               .arg(boxes)
               .arg(f.rssLate, 0, 'f', 1)
               .arg(f.rssLate >= f.rssEarly ? QStringLiteral("+") : QString())
               .arg(f.rssLate - f.rssEarly, 0, 'f', 1);
    out.flush();
    return f.accepted == boxes ? 0 : 1;
}

} // namespace

int main(int argc, char *argv[]) {
    // The benchmark times the station's work, not the generator's wait after each printed label.
    if (qEnvironmentVariableIsEmpty("ORVEX_LABEL_PAUSE_MS"))
        qputenv("ORVEX_LABEL_PAUSE_MS", "0");
    if (qEnvironmentVariableIsEmpty("ClientName"))
        qputenv("ClientName", "ESTACAO_BENCH");
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Benchmark of the station on one database engine."));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("database"),
                      QStringLiteral("An empty database: sqlite:/folder or postgresql://user@host:port/db."),
                      QStringLiteral("uri")});
    parser.addOption({QStringLiteral("boxes"), QStringLiteral("Boxes to send (default 10000)."),
                      QStringLiteral("n"), QStringLiteral("10000")});
    parser.addOption({QStringLiteral("linesim"), QStringLiteral("The line simulator (the label printer)."),
                      QStringLiteral("file"), QStringLiteral(ORVEX_LINESIM)});
    parser.process(app);
    QTextStream out(stdout);
    QTextStream err(stderr);
    bool ok = false;
    const int boxes = parser.value(QStringLiteral("boxes")).toInt(&ok);
    if (!ok || boxes < 1 || parser.value(QStringLiteral("database")).isEmpty()) {
        err << "uso: orvex-bench --database URI [--boxes N]\n";
        return 2;
    }
    try {
        return benchmark(DatabaseUri::parse(parser.value(QStringLiteral("database"))), boxes,
                         parser.value(QStringLiteral("linesim")), out);
    } catch (const AppError &e) {
        err << "orvex-bench: " << e.message() << "\n";
        return 1;
    }
}
