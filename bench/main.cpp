// Measures the station on one engine as a plant sees it: time per box from the line's message to the
// reply, statements and round trips per box, the station over a raw replay of its own statements and
// over pgbench's floor for them, several stations on one server, memory after many boxes and time per
// box over a large plant. See the Benchmark section of README.md.
#include "LatencyProxy.h"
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
#include <QSet>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <QUuid>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <limits>
#include <memory>
#include <numeric>

namespace {

using Clock = std::chrono::steady_clock;

// The main run takes its pre-labels from here upwards, and benchmark() hands out the ranges after
// it to the later phases.
constexpr qint64 kFirstPreLabel = 1000000;
constexpr qint64 kUnknownPreLabel = 8000000000; // no pre-label has these: the boxes are refused
// preload() adds 1, 2, ... to this, far above the pre-labels handed out from kFirstPreLabel. The
// value does not fit 32 bits, so ids stay qint64.
constexpr qint64 kPreloadId = 5000000000;       // rows of the preloaded history
constexpr int kIdleSeconds = 10;
// Subtracted per printed label when the shortest label run took at least this long, which shows
// that the pause was in effect.
constexpr int kDefaultLabelPauseMs = 800;
constexpr int kFirstBenchLine = 100; // the lines of --stations are 101, 102, ...
// sequentialScans() looks for these in PostgreSQL plans, which name a table without its schema
// unless EXPLAIN is verbose.
const char *const kStationTables[] = {"lote_entrada", "producao_automatica", "pre_etiqueta"};

// One execution of a statement: its text with named placeholders, and the values bound to them.
// The names in `bound` keep their leading colon, unlike those passed to run().
struct Statement {
    QString sql;
    QList<QPair<QString, QVariant>> bound;
};
using Box = QList<Statement>;

// Statements run off the main thread (the reading thread and the label runs): counted always,
// recorded into the box `capturingBox` while it is not negative.
std::atomic<qint64> statementCount{0};
// An index into `captured`, stored by the main thread around each box and read by the threads that
// run the statements.
std::atomic<int> capturingBox{-1};
QMutex capturedMutex;
// Guarded by capturedMutex. It gets its full size before the run, and observe() drops a statement
// whose index lies outside it.
QList<Box> captured;

// Matches `:name` but not the PostgreSQL cast in `x::date`: its first colon follows a word
// character and its second follows a colon. observe() and withLiterals() share this pattern, so
// they agree on what a placeholder is.
const QRegularExpression &placeholder() {
    static const QRegularExpression re(QStringLiteral("(?<![:\\w]):(\\w+)"));
    return re;
}

// The hook given to DbQuery::setObserver(). It returns at once on the main thread, so the
// benchmark's own queries there do not count as the station's.
void observe(const QSqlQuery &q) {
    if (QThread::currentThread() == QCoreApplication::instance()->thread())
        return;
    // Relaxed order is enough, as no other data is published through this counter.
    statementCount.fetch_add(1, std::memory_order_relaxed);
    const int box = capturingBox.load();
    if (box < 0)
        return;
    // The text and values are copied now, because the query may be rebound and run again for the
    // next box.
    Statement s{q.lastQuery(), {}};
    for (auto it = placeholder().globalMatch(s.sql); it.hasNext();) {
        const QString name = QLatin1Char(':') + it.next().captured(1);
        // A placeholder used twice, such as `:dia, :dia`, is stored once; withLiterals() still
        // fills in both places by name.
        if (std::none_of(s.bound.cbegin(), s.bound.cend(), [&](const auto &b) { return b.first == name; }))
            s.bound.append({name, q.boundValue(name)});
    }
    const QMutexLocker lock(&capturedMutex);
    // The lock covers just the append; the matching above works on data local to this call.
    if (box < captured.size())
        captured[box].append(s);
}

// The driver's own transaction statements are not the box's work: the replays add their own.
bool isTransactionControl(const QString &sql) {
    // ROLLBACK matches only when it stands alone, so `ROLLBACK TO SAVEPOINT x` is kept and
    // replayed along with the savepoint it belongs to.
    static const QRegularExpression control(QStringLiteral("^\\s*(BEGIN|COMMIT|END|ROLLBACK\\s*;?\\s*$)"),
                                            QRegularExpression::CaseInsensitiveOption);
    return control.match(sql).hasMatch();
}

// User and system time of the whole process, all threads together. Callers take the difference of
// two readings, so the time used before the first one drops out.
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
    // The second field counts resident pages: 25600 pages of 4096 bytes are 100 MiB. An unreadable
    // file gives 0.
    return fields.size() > 1
               ? double(fields[1].toLongLong()) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0)
               : 0;
}

// Fields of /proc/PID/stat after the command's name: state is [0], ppid [1], utime [11], stime [12],
// cutime [13], cstime [14].
QList<QByteArray> procStat(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray text = f.readAll();
    // The command's name may itself hold spaces or parentheses, so the split starts after the last
    // `)`. From `12 (a b) S 1 ...` the fields begin `S`, `1`.
    const qsizetype end = text.lastIndexOf(')');
    return end < 0 ? QList<QByteArray>{} : text.mid(end + 2).trimmed().split(' ');
}

// Processor time of the database server on this machine: the postmaster, the processes it has
// reaped (connections that ended) and those that run now.
double serverSeconds(qint64 postmaster) {
    // The main run leaves the postmaster at 0 on SQLite, so the server's share is then 0.
    if (postmaster <= 0)
        return 0;
    // /proc gives times in clock ticks: at 100 ticks a second, 250 ticks are 2.5 s.
    const double tick = double(sysconf(_SC_CLK_TCK));
    const QList<QByteArray> own = procStat(postmaster);
    if (own.size() < 15)
        return 0;
    // The last two fields are the time of children already reaped. A connection that ends between
    // two readings moves from the loop below into these, so its time is not lost from the
    // difference.
    double ticks = own[11].toDouble() + own[12].toDouble() + own[13].toDouble() + own[14].toDouble();
    const QByteArray parent = QByteArray::number(postmaster);
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number)
            continue;
        // A process may end between the listing and this read; its list is then empty and the size
        // test skips it.
        const QList<QByteArray> s = procStat(pid);
        if (s.size() >= 13 && s[1] == parent)
            ticks += s[11].toDouble() + s[12].toDouble();
    }
    return ticks / tick;
}

// Listening without a port number makes the system choose one. The server closes when it goes out
// of scope, which frees the port for the printer or the station to listen on.
quint16 freePort() {
    QTcpServer s;
    s.listen(QHostAddress::LocalHost);
    return s.serverPort();
}

// Rebuilds a URI from its parts for the `--database` argument of a worker, where main() parses it
// again.
QString uriText(const DatabaseUri &uri) {
    if (uri.engine == Engine::Sqlite)
        return QStringLiteral("sqlite:") + uri.folder +
               (uri.user.isEmpty() ? QString() : QStringLiteral("?user=") + uri.user);
    const QString user = uri.password.isEmpty() ? uri.user : uri.user + QLatin1Char(':') + uri.password;
    return QStringLiteral("postgresql://%1@%2:%3/%4").arg(user, uri.host).arg(uri.port).arg(uri.database);
}

// Prepares, binds and runs one statement, dropping any rows. The names in `bound` come without the
// colon.
void run(QSqlDatabase &db, const QString &sql, const QList<QPair<QString, QVariant>> &bound = {}) {
    DbQuery q(db);
    q.prepare(sql);
    for (const auto &[name, value] : bound)
        q.bind(name, value);
    q.exec();
}

// The first column of the first row. With no row it is an invalid QVariant, which toInt() and
// toLongLong() turn into 0.
QVariant scalar(QSqlDatabase &db, const QString &sql) {
    DbQuery q(db);
    q.exec(sql);
    return q.next() ? q.value(0) : QVariant();
}

// Pre-labels of `line` with no box yet, for the demo's standing order's products.
void createPreLabels(QSqlDatabase &db, int line, qint64 first, int count) {
    if (!db.transaction())
        throw DatabaseError(db.lastError().text());
    DbQuery q(db);
    q.prepare(QStringLiteral(
        "INSERT INTO orvex_pcp.pre_etiqueta (id_pre_etiqueta, id_linha_producao, sequencial_produto, "
        "data_emissao, data_criacao) VALUES (:id, :linha, :sp, :dia, :dia)"));
    const QDateTime dia = QDate::currentDate().startOfDay();
    for (int i = 0; i < count; ++i) {
        q.bind(QStringLiteral("id"), first + i);
        q.bind(QStringLiteral("linha"), line);
        // Cycles through 1, 2, 3: row 0 gets 1, row 4 gets 2.
        q.bind(QStringLiteral("sp"), 1 + i % 3);
        q.bind(QStringLiteral("dia"), dia);
        q.exec();
    }
    if (!db.commit())
        throw DatabaseError(db.lastError().text());
}

// The pre-label alone decides the message, so the same number gives the same box in any process.
// For 1000000 the remainder by 3 is 1, which picks product 1002 and 20480 from the two parallel
// arrays.
QString boxMessage(qint64 preLabel) {
    static constexpr int product[] = {1001, 1002, 1003};
    static constexpr int grams[] = {20520, 20480, 10200};
    const int k = int(preLabel % 3);
    return linesim::DemoBoxes::torfresmaBox(product[k], preLabel, 12, grams[k]);
}

// Sends one box and reads its reply line; the reply's text, empty when none came.
QString sendBox(QTcpSocket &line, const QString &message) {
    // The line ending closes the message; flush() starts the write now, as no event loop runs
    // here.
    line.write(message.toLatin1() + "\r\n");
    line.flush();
    QByteArray reply;
    // A reply may come in several pieces, so they are gathered until a line end. The 60 s limit
    // applies to each wait, not to the whole reply.
    while (!reply.contains('\n')) {
        if (!line.waitForReadyRead(60000))
            return {};
        reply += line.readAll();
    }
    return QString::fromLatin1(reply).trimmed();
}

double mean(const QList<double> &values) {
    return values.isEmpty() ? 0 : std::accumulate(values.cbegin(), values.cend(), 0.0) / double(values.size());
}

// Takes the list by value because it sorts it, and the caller's order must stay. The index is cut
// to a whole number: of 200 values, 0.5 picks index 100. It is held to the last one, so p = 1
// stays in range.
double percentile(QList<double> values, double p) {
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    return values.at(qMin(values.size() - 1, qsizetype(p * double(values.size()))));
}

QString fixed(double value, int decimals = 2) {
    return QString::number(value, 'f', decimals);
}

// A zero or negative divisor, such as a time that was not measured, gives "n/a" instead of
// infinity.
QString ratio(double a, double b) {
    return b > 0 ? QString::number(a / b, 'f', 2) : QStringLiteral("n/a");
}

// A copy of the prepared database, taken before any box, for the replays: the boxes they replay
// have not happened there, so their inserts are valid. No connection may be open on `uri`.
DatabaseUri copyOf(const DatabaseUri &uri, const QString &folder, const QString &suffix) {
    // On SQLite the copy is a new folder with the same files; on PostgreSQL it is a new database
    // on the same server, created from the first as its template.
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
    copy.database = uri.database + suffix;
    const QString name = QStringLiteral("bench-maintenance");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        db.setHostName(uri.host);
        db.setPort(uri.port);
        // Connects to the `postgres` database, so that this session does not itself occupy the
        // source: CREATE DATABASE fails while other sessions are connected to its template.
        db.setDatabaseName(QStringLiteral("postgres"));
        db.setUserName(uri.user);
        db.setPassword(uri.password);
        if (!db.open())
            throw DatabaseError(db.lastError().text());
        QSqlQuery q(db);
        // Keeps the server from reporting a notice when there is no old copy for DROP DATABASE IF
        // EXISTS to drop.
        q.exec(QStringLiteral("SET client_min_messages = warning"));
        // Names of our own making: identifiers cannot be bound.
        if (!q.exec(QStringLiteral("DROP DATABASE IF EXISTS \"%1\"").arg(copy.database)) ||
            !q.exec(
                QStringLiteral("CREATE DATABASE \"%1\" TEMPLATE \"%2\"").arg(copy.database, uri.database)))
            throw DatabaseError(q.lastError().text());
        db.close();
    }
    // Qt wants the connection's handles and queries gone before its name is removed, hence the
    // inner block that ends just above.
    QSqlDatabase::removeDatabase(name);
    return copy;
}

// Runs each captured box once, in the order they came, each in its own transaction ending in a
// COMMIT as the station's; returns milliseconds per box.
double replay(const DatabaseUri &uri, const QList<Box> &boxes) {
    double ms = 0;
    {
        QSqlDatabase db = Database::open(uri, QStringLiteral("bench-replay"));
        QElapsedTimer t;
        // Started once the connection is open, so that the time to connect is not part of the
        // figure.
        t.start();
        for (const Box &box : boxes) {
            if (!db.transaction())
                throw DatabaseError(db.lastError().text());
            for (const Statement &s : box) {
                // The recorded BEGIN and COMMIT would clash with the transaction opened here.
                // Savepoint statements are not filtered and run inside it.
                if (isTransactionControl(s.sql))
                    continue;
                // Uses QSqlQuery directly, one object per statement, so the time includes
                // preparing the statement as well as running it.
                QSqlQuery q(db);
                q.setForwardOnly(true);
                q.prepare(s.sql);
                for (const auto &[name, value] : s.bound)
                    q.bindValue(name, value);
                if (!q.exec())
                    throw DatabaseError(q.lastError().text() + QStringLiteral(" in ") + s.sql);
                // Reads the rows to the end: SQLite computes them while they are fetched, so
                // stopping after exec() would leave part of the work out of the time.
                while (q.next()) {
                }
            }
            if (!db.commit())
                throw DatabaseError(db.lastError().text());
        }
        // With no boxes the divisor is 1, which avoids dividing by zero.
        ms = double(t.nsecsElapsed()) / 1e6 / double(qMax(1, int(boxes.size())));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bench-replay"));
    return ms;
}

// The statement with its bound values written in as the driver quotes them.
QString withLiterals(const QSqlDriver *driver, const Statement &s) {
    // Copies the text between placeholders as it stands and puts a literal for each one; `at` is
    // the end of the last one handled. `a = :x AND b = :y` with x = 5 and y null becomes `a = 5
    // AND b = NULL`.
    QString out;
    qsizetype at = 0;
    for (auto it = placeholder().globalMatch(s.sql); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        out += s.sql.mid(at, m.capturedStart() - at);
        const QString name = QLatin1Char(':') + m.captured(1);
        QVariant value;
        for (const auto &b : s.bound)
            if (b.first == name)
                value = b.second;
        // The field carries the value's type, by which the driver decides on quotes and on the
        // form of dates.
        QSqlField field(QString(), value.metaType());
        if (value.isValid() && !value.isNull())
            field.setValue(value);
        // A null value and a name that was not bound both end up as NULL.
        out += value.isValid() && !value.isNull() ? driver->formatValue(field) : QStringLiteral("NULL");
        at = m.capturedEnd();
    }
    // Adds the text after the last placeholder, or the whole statement when it has none.
    return out + s.sql.mid(at);
}

// The figures count only while `error` is empty; on a failure they stay 0 and `error` says why.
struct PgbenchResult {
    double boxesPerSecond = 0;
    double msPerBox = 0;
    QString error;
};

// pgbench over the captured boxes: each run of a script is one box. The box runs in a transaction
// rolled back, so that its inserts stay valid on the next run, then one row is inserted and
// committed so that each box pays a durable commit as the station's does.
PgbenchResult pgbench(const QString &program, const DatabaseUri &uri, const QStringList &scripts, int clients,
                      int seconds) {
    // `-n` skips the vacuum of pgbench's standard tables, which this run does not use. Threads are
    // capped at the machine's cores: 8 clients on 4 cores run on 4 threads.
    QStringList args{QStringLiteral("-n"),
                     QStringLiteral("-M"),
                     QStringLiteral("prepared"),
                     QStringLiteral("-c"),
                     QString::number(clients),
                     QStringLiteral("-j"),
                     QString::number(qMin(clients, QThread::idealThreadCount())),
                     QStringLiteral("-T"),
                     QString::number(seconds),
                     QStringLiteral("-h"),
                     uri.host,
                     QStringLiteral("-p"),
                     QString::number(uri.port),
                     QStringLiteral("-U"),
                     uri.user};
    // With several `-f` files pgbench picks one at random for each transaction, so the recorded
    // boxes are mixed.
    for (const QString &s : scripts)
        args << QStringLiteral("-f") << s;
    args << uri.database;
    QProcess p;
    // libpq reads both PGPASSWORD and PGOPTIONS from the environment, so these settings reach each
    // connection pgbench opens.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!uri.password.isEmpty())
        env.insert(QStringLiteral("PGPASSWORD"), uri.password);
    // The session the station's connections set up when they open.
    env.insert(QStringLiteral("PGOPTIONS"),
               QStringLiteral("-c orvex.sessao=%1 -c lock_timeout=3s -c application_name=producao_automatizada")
                   .arg(QUuid::createUuid().toString(QUuid::WithoutBraces)));
    p.setProcessEnvironment(env);
    p.start(program, args);
    PgbenchResult r;
    // Allows 120 s beyond the run's length: a 10 s run is stopped after 130 s. The second wait
    // lets the killed process end before its QProcess is destroyed.
    if (!p.waitForFinished(1000 * (seconds + 120))) {
        p.kill();
        p.waitForFinished();
        r.error = QStringLiteral("pgbench did not finish");
        return r;
    }
    const QString text = QString::fromLocal8Bit(p.readAllStandardOutput());
    // The figures come from pgbench's printed summary, so a change in its wording would make this
    // fail with whatever stands on the error output.
    const QRegularExpressionMatch tps = QRegularExpression(QStringLiteral("tps = ([0-9.]+)")).match(text);
    const QRegularExpressionMatch latency =
        QRegularExpression(QStringLiteral("latency average = ([0-9.]+) ms")).match(text);
    if (p.exitCode() != 0 || !tps.hasMatch()) {
        // Keeps the first three lines of the error output, enough for the one-line report.
        r.error = QString::fromLocal8Bit(p.readAllStandardError()).trimmed().section(QLatin1Char('\n'), 0, 2);
        return r;
    }
    r.boxesPerSecond = tps.captured(1).toDouble();
    // Without a latency line the time is derived from the rate: 250 boxes/s give 4 ms. That holds
    // for one client; with more of them the boxes overlap.
    r.msPerBox = latency.hasMatch() ? latency.captured(1).toDouble() : 1000.0 / r.boxesPerSecond;
    return r;
}

// Writes up to 16 captured boxes as pgbench scripts into `folder`; their file names.
QStringList writePgbenchScripts(const QSqlDriver *driver, const QList<Box> &boxes, const QString &folder) {
    QStringList files;
    // With the default of 50 recorded boxes, the first 16 become scripts.
    for (qsizetype i = 0; i < boxes.size() && i < 16; ++i) {
        const QString name = QDir(folder).filePath(QStringLiteral("box%1.sql").arg(i));
        QFile f(name);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw AppError(QStringLiteral("cannot write %1").arg(name));
        QTextStream s(&f);
        s << "BEGIN;\n";
        // The recorded transaction statements are left out because the script has a BEGIN and
        // ROLLBACK of its own.
        for (const Statement &st : boxes[i])
            if (!isTransactionControl(st.sql))
                s << withLiterals(driver, st).trimmed() << ";\n";
        // The insert stands after the ROLLBACK and so commits by itself. Its table was created
        // before the floor database was copied, so it exists there.
        s << "ROLLBACK;\nINSERT INTO bench_commit (box) VALUES (" << i << ");\n";
        files << name;
    }
    return files;
}

// One station on one line: its state, controller, label printer (the simulator, a process of its
// own as a network printer is) and the line's socket.
class Station {
public:
    // The order matters: the database opens first, the simulator starts, the ports are written to
    // the tables, the state loads its line and parameters, and then the controller starts and the
    // socket connects to it. An error on the way throws, and the destructor does not run for a
    // station half built.
    Station(const DatabaseUri &uri, const QString &linesim, int lineId, const QString &connection)
        : m_connection(connection) {
        QSqlDatabase db = Database::open(uri, connection);
        Database::setPrimary(connection);
        const quint16 printerPort = freePort();
        // The simulator's output goes to a file, in which labelsPrinted() counts the labels
        // afterwards.
        m_printer.setStandardOutputFile(m_work.filePath(QStringLiteral("printer.log")));
        m_printer.start(linesim,
                        {QStringLiteral("printer"), QStringLiteral("--port"), QString::number(printerPort)});
        if (!m_printer.waitForStarted(10000))
            throw AppError(QStringLiteral("cannot start %1").arg(linesim));
        // waitForStarted() tells that the process runs, not that it listens yet; the pause gives
        // it time to open its port.
        QThread::msleep(300);
        // Points this station's printer at the simulator. This and the next update come before
        // openLines() and openParameters(), so that the state is loaded with the new ports in
        // place.
        run(db,
            QStringLiteral(
                "UPDATE orvex_pcp.parametro_balanca SET porta_impressora_1 = :p WHERE estacao = :e"),
            {{QStringLiteral("p"), QStringLiteral("tcp://127.0.0.1:%1").arg(printerPort)},
             {QStringLiteral("e"), NomeEstacao()}});
        // A port of its own for each station lets several of them run on one machine at once.
        run(db,
            QStringLiteral("UPDATE orvex_pcp.linha_producao SET port_automatizacao = :p "
                           "WHERE id_linha_producao = :l"),
            {{QStringLiteral("p"), freePort()}, {QStringLiteral("l"), lineId}});
        m_state.setStationName(NomeEstacao());
        m_state.setProductionDate(QDate::currentDate());
        m_state.openLines();
        // selectLine() takes a row number, not a line's id, so the row with this id is looked up
        // first.
        for (int r = 0; r < m_state.Q_Empresa.rowCount(); ++r)
            if (m_state.Q_Empresa.value(r, QStringLiteral("id_linha_producao")).toInt() == lineId)
                m_state.selectLine(r);
        m_state.openParameters();
        m_controller = std::make_unique<StationController>(&m_state);
        const ProductionCycle::LabelPrinter generator = labelGenerator();
        // Wraps the real generator to time it. The lambda keeps its own copy of the generator and
        // uses `this`, so the station must outlive the controller's use of it; the destructor
        // stops the controller first.
        m_controller->setLabelPrinter([this, generator](const TEtiqueta &etq) {
            const Clock::time_point t0 = Clock::now();
            generator(etq);
            const qint64 us =
                std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count();
            m_labelRunsUs.fetch_add(us);
            // A load and a store without an exchange are enough for a minimum with a single
            // writer.
            if (us < m_shortestLabelRunUs.load())
                m_shortestLabelRunUs.store(us); // the reading thread is the only writer
        });
        QString erro;
        if (!m_controller->start(&erro))
            throw AppError(QStringLiteral("the station did not start: %1").arg(erro));
        // The port is asked from the controller after start(), once it is listening.
        m_line.connectToHost(QHostAddress::LocalHost, m_controller->linePort());
        if (!m_line.waitForConnected(10000))
            throw AppError(QStringLiteral("cannot connect to the station's line port"));
        // Runs the events that the start and the connection queued for this thread.
        QCoreApplication::processEvents();
    }

    // Takes things down in the reverse of their use: the controller stops before its line closes
    // and is destroyed while the state, the printer and the database are still there. `false`
    // fetches the connection without opening it again.
    ~Station() {
        m_controller->stop();
        m_line.close();
        m_controller.reset();
        m_printer.terminate();
        m_printer.waitForFinished(5000);
        QSqlDatabase::database(m_connection, false).close();
    }

    // Sends one box; its time in ms, and its reply in `reply`.
    double send(qint64 preLabel, QString *reply) {
        // The clock covers building the message, writing it and waiting for the reply. Handling
        // the queued signals comes after the reading and is not timed.
        const Clock::time_point t0 = Clock::now();
        *reply = sendBox(m_line, boxMessage(preLabel));
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        // A missing reply ends the run: going on could take a late reply for the next box's.
        if (reply->isEmpty())
            throw AppError(QStringLiteral("no reply to the box of pre-label %1").arg(preLabel));
        // The user-interface thread takes the station's queued signals as a window would.
        QCoreApplication::processEvents();
        return ms;
    }

    double labelRunsMs() const { return double(m_labelRunsUs.load()) / 1000.0; }
    // Starts from the largest qint64, so it is a real time only once a label run has happened.
    double shortestLabelRunMs() const { return double(m_shortestLabelRunUs.load()) / 1000.0; }
    int labelsPrinted() {
        QFile f(m_work.filePath(QStringLiteral("printer.log")));
        // The line break in the pattern ties it to the start of a line, so the same text inside a
        // line is not counted.
        return f.open(QIODevice::ReadOnly) ? int(f.readAll().count("\nlabel: ")) : 0;
    }

private:
    QString m_connection;
    // Members are destroyed in reverse order, so the folder goes after the printer process that
    // writes its log there.
    QTemporaryDir m_work;
    QProcess m_printer;
    // Declared before the controller, which holds a pointer to it, and so destroyed after it.
    StationState m_state;
    std::unique_ptr<StationController> m_controller;
    QTcpSocket m_line;
    // Both are written on the reading thread and read on the main one, hence atomic.
    std::atomic<qint64> m_shortestLabelRunUs{std::numeric_limits<qint64>::max()};
    std::atomic<qint64> m_labelRunsUs{0};
};

// --worker: one station on its line sends `count` boxes from pre-label `first` and prints one line
// per box ("box MS REPLY") and its processor time ("cpu SECONDS") for the process that started it.
// With `proxy` the station reaches the server through the latency relay, held 1 ms each way on every
// other box, so that the boxes at 0 and at 2 ms round trip share the machine's load ("box MS REPLY
// 0|1"); it then prints the chunks the station sent and the relay's real holds per class
// ("proxy CHUNKS HELD_US_0 HELD_0 HELD_US_1 HELD_1").
int worker(const DatabaseUri &uri, const QString &linesim, int lineId, qint64 first, int count, bool proxy,
           QTextStream &out) {
    // Declared outside the block because it is printed after the station and the relay have been
    // destroyed.
    double cpu = 0;
    {
        // Declared before the station so that it is destroyed after it: the station's connections
        // run through the relay until they close.
        std::unique_ptr<LatencyProxy> relay;
        DatabaseUri via = uri;
        if (proxy) {
            // The relay parses its target with inet_pton, which takes a numeric address and not a
            // host name, so "localhost" is translated here.
            relay = std::make_unique<LatencyProxy>(
                uri.host == QLatin1String("localhost") ? std::string("127.0.0.1") : uri.host.toStdString(),
                quint16(uri.port));
            if (!relay->start())
                throw AppError(QStringLiteral("the latency proxy cannot listen"));
            via.port = relay->port();
        }
        // Index 0 stands for the boxes without delay, index 1 for those held 1 ms each way.
        uint64_t chunks = 0, heldUs[2] = {0, 0}, held[2] = {0, 0};
        // The relay's delay is still 0 here, so the station starts up without being held.
        Station station(via, linesim, lineId, QStringLiteral("bench"));
        out << "ready\n";
        // The benchmark waits for this word; left in the buffer, it would keep both processes
        // waiting.
        out.flush();
        // All stations of a run start sending together, when the benchmark says so.
        QFile in;
        if (!in.open(stdin, QIODevice::ReadOnly) || !in.readLine().startsWith("go"))
            throw AppError(QStringLiteral("no go from the benchmark"));
        // Set after the start, so the statements of opening the station are not counted.
        DbQuery::setObserver(observe);
        // With `proxy` the relay's thread belongs to this process, so its work is part of this
        // figure too.
        const double cpu0 = processorSeconds();
        // Printed at the end: the benchmark reads the workers' output once they are done.
        QStringList lines;
        for (int i = 0; i < count; ++i) {
            QString reply;
            // Even boxes go undelayed and odd ones delayed, so an even `count` splits into equal
            // halves.
            const int delayed = i % 2;
            if (!relay) {
                const double ms = station.send(first + i, &reply);
                // The first three characters of the reply are its code; runWorkers() counts "200"
                // as accepted.
                lines << QStringLiteral("box %1 %2").arg(fixed(ms, 3), reply.left(3));
                continue;
            }
            // Set between boxes. 1000 us each way make the 2 ms round trip, and the relay applies
            // it to the chunks it reads from now on.
            relay->setOneWayDelayMicroseconds(delayed ? 1000 : 0);
            // The relay's counters run on over the whole run, so each box's share is the
            // difference between readings before and after it.
            const uint64_t c0 = relay->clientChunks(), h0 = relay->heldMicroseconds(), n0 = relay->heldChunks();
            const double ms = station.send(first + i, &reply);
            chunks += relay->clientChunks() - c0;
            // The hold is what the relay measured, not what was set, and goes to the class of the
            // box just sent.
            heldUs[delayed] += relay->heldMicroseconds() - h0;
            held[delayed] += relay->heldChunks() - n0;
            lines << QStringLiteral("box %1 %2 %3").arg(fixed(ms, 3), reply.left(3)).arg(delayed);
        }
        // The order of the fields is the one runWorkers() reads by position: chunks, then time and
        // number of holds at 0, then the same two at 2 ms.
        if (relay)
            lines << QStringLiteral("proxy %1 %2 %3 %4 %5").arg(chunks).arg(heldUs[0]).arg(held[0]).arg(heldUs[1]).arg(held[1]);
        // Read before the block ends, so that shutting the station down is not charged to the
        // boxes.
        cpu = processorSeconds() - cpu0;
        DbQuery::setObserver(nullptr);
        for (const QString &l : std::as_const(lines))
            out << l << "\n";
    }
    out << "statements " << statementCount.load() << "\n";
    out << "cpu " << fixed(cpu, 4) << "\n";
    out.flush();
    return 0;
}

// What one worker printed, parsed. Without the relay the times are all in `boxMs`, and the other
// relay figures stay 0.
struct WorkerRun {
    QList<double> boxMs;
    QList<double> delayedMs; // through the relay: the boxes at 2 ms round trip (boxMs: at 0)
    double chunksPerBox = 0;
    double holdMs[2] = {0, 0}; // a round trip's real hold at 0 and at 2 ms
    int accepted = 0;
    int refused = 0;
    qint64 statements = 0;
    double cpuSeconds = 0;
};

// Starts workers (one per entry of `lines`) at once, each sending `count` boxes from its first
// pre-label, and collects what they print. `wallSeconds` gets the time from all ready to all done.
QList<WorkerRun> runWorkers(const QString &self, const DatabaseUri &uri, const QString &linesim,
                            const QList<int> &lines, const QList<qint64> &firsts, int count,
                            const QStringList &stationNames, double *wallSeconds = nullptr,
                            const std::function<void()> &allReady = {}, bool proxy = false) {
    std::vector<std::unique_ptr<QProcess>> processes;
    for (qsizetype k = 0; k < lines.size(); ++k) {
        auto p = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The worker's main() keeps a ClientName that is already set, so each worker runs under
        // the name given here.
        env.insert(QStringLiteral("ClientName"), stationNames[k]);
        p->setProcessEnvironment(env);
        // A worker's error messages go straight to the benchmark's error output, while its
        // standard output stays apart to be parsed.
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // These options are read by main() in the worker. `--boxes` carries the number of boxes
        // there, as in a run started by hand.
        QStringList args{QStringLiteral("--worker"), QStringLiteral("--database"), uriText(uri),
                         QStringLiteral("--linesim"), linesim, QStringLiteral("--line"),
                         QString::number(lines[k]), QStringLiteral("--first"), QString::number(firsts[k]),
                         QStringLiteral("--boxes"), QString::number(count)};
        if (proxy)
            args << QStringLiteral("--proxy");
        p->start(self, args);
        processes.push_back(std::move(p));
    }
    // Each says ready once its station started, then waits for the go: start-up is not timed.
    for (auto &p : processes) {
        // readLine() may return part of a line, so the pieces are joined until the word and its
        // line end are there. The limit of 120 s applies to each wait.
        QByteArray line;
        while (!line.contains("ready\n")) {
            if (!p->waitForReadyRead(120000))
                throw AppError(QStringLiteral("a worker did not start"));
            line += p->readLine();
        }
    }
    // Called between the last "ready" and the first "go", so a reading taken in it leaves out the
    // work of starting up.
    if (allReady)
        allReady();
    QElapsedTimer wall;
    wall.start();
    // write() puts the text into a buffer first, and without an event loop the waits in the next
    // loop push it out. Two loops keep one worker's wait from delaying the write to the others.
    for (auto &p : processes)
        p->write("go\n");
    for (auto &p : processes)
        p->waitForBytesWritten(10000);
    QList<WorkerRun> runs;
    // Waiting for them in turn still ends with the slowest one, so the wall time covers the whole
    // group.
    for (auto &p : processes) {
        if (!p->waitForFinished(3600 * 1000))
            throw AppError(QStringLiteral("a worker did not finish"));
        WorkerRun r;
        for (const QByteArray &l : p->readAllStandardOutput().split('\n')) {
            // Lines are told apart by their first word and number of fields; whatever else a
            // worker prints is passed over.
            const QList<QByteArray> f = l.split(' ');
            // A fourth field of "1" marks a delayed box. A line without a fourth field, from a run
            // without the relay, goes to `boxMs`.
            if (f.size() >= 3 && f[0] == "box") {
                (f.size() > 3 && f[3] == "1" ? r.delayedMs : r.boxMs).append(f[1].toDouble());
                (f[2] == "200" ? r.accepted : r.refused)++;
            } else if (f.size() == 6 && f[0] == "proxy") {
                r.chunksPerBox = f[1].toDouble() / count;
                // The time stands at fields 2 and 4, the number of holds at 3 and 5. The mean hold
                // of a chunk is doubled for a round trip: 110000 us over 100 chunks are 1.1 ms
                // each way, so 2.2 ms. qMax avoids dividing by zero when nothing was held.
                for (int k = 0; k < 2; ++k)
                    r.holdMs[k] = 2.0 * f[2 + 2 * k].toDouble() / 1000.0 / qMax(1.0, f[3 + 2 * k].toDouble());
            } else if (f.size() == 2 && f[0] == "cpu") {
                r.cpuSeconds = f[1].toDouble();
            } else if (f.size() == 2 && f[0] == "statements") {
                r.statements = f[1].toLongLong();
            }
        }
        // The times of both classes must add up to the boxes asked for, which also catches a
        // worker that stopped early with exit code 0.
        if (p->exitCode() != 0 || r.boxMs.size() + r.delayedMs.size() != count)
            throw AppError(QStringLiteral("a worker failed after %1 boxes").arg(r.boxMs.size()));
        runs.append(r);
    }
    if (wallSeconds)
        *wallSeconds = double(wall.nsecsElapsed()) / 1e9;
    return runs;
}

// Copies rows of `table` chosen by `where`, changed by `set`, into the same table.
void copyRows(QSqlDatabase &db, const QString &table, const QString &where, const QString &set) {
    // Going through a temporary table copies the columns without naming them, so `set` has to
    // change just the keys that must differ. The table is dropped at the end because the next call
    // creates it again under the same name.
    Database::runScript(db, QStringLiteral("CREATE TEMP TABLE bench_copy AS SELECT * FROM %1 WHERE %2;"
                                           "UPDATE bench_copy SET %3;"
                                           "INSERT INTO %1 SELECT * FROM bench_copy;"
                                           "DROP TABLE bench_copy;")
                                .arg(table, where, set));
}

// Line `id`, a copy of line 1 with its orders, processes and users; and the station `name`, a copy
// of the benchmark's station with its own printer.
void createLine(QSqlDatabase &db, int id, int k, const QString &name) {
    const QString l = QString::number(id);
    const QString base = QString::number(1000 * id);
    // The line is copied first and then what refers to it; likewise tabela_pcp comes before its
    // items and the orders, so that the rows they point to exist.
    copyRows(db, QStringLiteral("orvex_pcp.linha_producao"), QStringLiteral("id_linha_producao = 1"),
             QStringLiteral("id_linha_producao = %1, descricao = 'LINHA BENCH %1'").arg(l));
    copyRows(db, QStringLiteral("orvex_pcp.usuario_linha_producao"), QStringLiteral("id_linha_producao = 1"),
             QStringLiteral("id_linha_producao = %1").arg(l));
    copyRows(db, QStringLiteral("orvex_pcp.linha_producao_processo"),
             QStringLiteral("id_linha_producao = 1"),
             QStringLiteral("id_linha_producao_processo = id_linha_producao_processo + %1, id_linha_producao = %2")
                 .arg(base, l));
    copyRows(db, QStringLiteral("orvex_pcp.tabela_pcp"), QStringLiteral("id_linha_producao = 1"),
             QStringLiteral("id_tabela_pcp = id_tabela_pcp + %1, id_linha_producao = %2").arg(base, l));
    // id_tabela_pcp moves by the same offset as in the copy above, which keeps each item with its
    // own copied parent. The items' own ids move by 100000 times the line's id.
    copyRows(db, QStringLiteral("orvex_pcp.item_tabela_pcp"),
             QStringLiteral("id_tabela_pcp IN (SELECT id_tabela_pcp FROM orvex_pcp.tabela_pcp "
                            "WHERE id_linha_producao = 1)"),
             QStringLiteral("id_item_tabela_pcp = id_item_tabela_pcp + %1, id_tabela_pcp = id_tabela_pcp + %2")
                 .arg(QString::number(100000 * id), base));
    copyRows(db, QStringLiteral("orvex_pcp.ordem_producao"), QStringLiteral("id_linha_producao = 1"),
             QStringLiteral("id_ordem_producao = id_ordem_producao + %1, id_tabela_pcp = id_tabela_pcp + %1, "
                            "id_linha_producao = %2")
                 .arg(base, l));
    // The station that runs the benchmark is the source; the copies carry another name, so later
    // calls do not pick them up.
    const QString station = QStringLiteral("'%1'").arg(NomeEstacao());
    copyRows(db, QStringLiteral("orvex_pcp.parametro_balanca"), QStringLiteral("estacao = %1").arg(station),
             QStringLiteral("id_parametro_balanca = id_parametro_balanca + %1, estacao = '%2'")
                 .arg(QString::number(1000 * k), name));
    // Both ids move by 1000 * k, like the parent's above, so station 2's items refer to the
    // parameters copied with +2000.
    copyRows(db, QStringLiteral("orvex_pcp.parametro_balanca_item"),
             QStringLiteral("id_parametro_balanca IN (SELECT id_parametro_balanca FROM "
                            "orvex_pcp.parametro_balanca WHERE estacao = %1)")
                 .arg(station),
             QStringLiteral("id_parametro_balanca_item = id_parametro_balanca_item + %1, "
                            "id_parametro_balanca = id_parametro_balanca + %1")
                 .arg(1000 * k));
}

// Fills the plant's history (past days): `rows` lot entries, production-log rows and pre-labels.
void preload(QSqlDatabase &db, qint64 rows) {
    // The engines differ in how they add days and count up. Both variants below offer a source
    // with a column `n`, so the three inserts share one text.
    const bool pg = Database::engine(db) == Engine::Postgres;
    // The integer division puts 2000 rows on each day: row 4500 falls two days after the first, on
    // 2020-01-03.
    const QString day = pg ? QStringLiteral("(DATE '2020-01-01' + CAST(n / 2000 AS integer))")
                           : QStringLiteral("datetime('2020-01-01', '+' || (n / 2000) || ' days')");
    const QString series = pg ? QStringLiteral("generate_series(1, %1) AS s(n)").arg(rows)
                              : QStringLiteral("s");
    // SQLite counts from 1 to `rows` with a recursive query named `s`; on PostgreSQL
    // generate_series does it and this prefix is empty.
    const QString with =
        pg ? QString() : QStringLiteral("WITH RECURSIVE s(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM s WHERE n < %1) ")
                             .arg(rows);
    // The same id serves in all three tables, so a log row can refer to its pre-label and its lot
    // by its own number.
    const QString id = QStringLiteral("(%1 + n)").arg(kPreloadId);
    if (!db.transaction())
        throw DatabaseError(db.lastError().text());
    run(db, with + QStringLiteral("INSERT INTO orvex_pcp.pre_etiqueta (id_pre_etiqueta, id_linha_producao, "
                                  "sequencial_produto, data_emissao, data_criacao, peso_liquido, pecas) "
                                  "SELECT %1, 1, 1 + n % 3, %2, %2, 20.5, 12 FROM %3")
                    .arg(id, day, series));
    run(db, with + QStringLiteral("INSERT INTO orvex_pcp.lote_entrada (id_lote_entrada, numero_caixa, "
                                  "data_producao, sequencial_produto, peso, quantidade, usuario_criacao, "
                                  "id_linha_producao, nome_terminal, data_criacao) "
                                  "SELECT %1, 'H' || n, %2, 1 + n % 3, 20.5, 12, 'orvex', 1, 'HISTORICO', %2 "
                                  "FROM %3")
                    .arg(id, day, series));
    // Inserted last, since it refers to the rows of the two inserts above.
    run(db, with + QStringLiteral("INSERT INTO orvex_pcp.producao_automatica (id_producao_automatica, "
                                  "id_linha_producao, id_pre_etiqueta, id_lote_entrada, data_producao, "
                                  "data_criacao, usuario_criacao, string_plc, mensagem_erro) "
                                  "SELECT %1, 1, %1, %1, %2, %2, 'orvex', 'H', '' FROM %3")
                    .arg(id, day, series));
    if (!db.commit())
        throw DatabaseError(db.lastError().text());
    // Refreshes the planner's statistics after the bulk insert; with the old ones it could still
    // choose plans that suit small tables.
    Database::runScript(db, pg ? QStringLiteral("ANALYZE orvex_pcp.pre_etiqueta; ANALYZE orvex_pcp.lote_entrada; "
                                                "ANALYZE orvex_pcp.producao_automatica;")
                               : QStringLiteral("ANALYZE;"));
}

// The captured statements whose plan reads a whole table of lots, log or pre-labels; `explained`
// gets how many distinct statements had a plan.
QStringList sequentialScans(QSqlDatabase &db, const QList<Box> &boxes, int *explained) {
    QStringList found;
    // Explains each statement text once, with the values of the first box that used it.
    QSet<QString> seen;
    for (const Box &box : boxes)
        for (const Statement &s : box) {
            if (isTransactionControl(s.sql) || seen.contains(s.sql))
                continue;
            seen.insert(s.sql);
            QSqlQuery q(db);
            // EXPLAIN plans the statement without running it, so the recorded inserts change
            // nothing here. The values are written in because the placeholders are not bound.
            if (!q.exec(QStringLiteral("EXPLAIN ") + withLiterals(db.driver(), s)))
                continue; // not a statement that has a plan
            ++*explained;
            QString plan;
            while (q.next())
                plan += q.value(0).toString() + QLatin1Char('\n');
            // The word boundary keeps a longer table name with the same beginning from matching,
            // as `_` counts as part of a word. A plan that scans two of the tables gives two
            // entries.
            for (const char *table : kStationTables)
                if (plan.contains(QRegularExpression(QStringLiteral("Seq Scan on %1\\b").arg(QLatin1String(table)))))
                    found << QStringLiteral("%1 in: %2").arg(QLatin1String(table), s.sql.simplified().left(160));
        }
    return found;
}

// Settings filled in by main(), which sets the numbers from the command line's own defaults. An
// empty `pgbenchProgram` or `stations`, or a 0 in `proxyBoxes` or `preloadRows`, leaves that phase
// out.
struct Options {
    DatabaseUri uri;
    QString linesim;
    QString self;
    QString pgbenchProgram;
    int boxes = 10000;
    int replayBoxes = 50;
    int pgbenchSeconds = 10;
    int proxyBoxes = 100;
    QList<int> stations;
    int stationBoxes = 200;
    qint64 preloadRows = 0;
    int preloadBoxes = 300;
};

// Runs the phases in a fixed order, since each builds on what the earlier ones left: setup,
// copies, main run, replay, pgbench floor, relay, several stations, preload. The preload comes
// last because it makes the tables large for whatever follows.
int benchmark(const Options &o, QTextStream &out) {
    const DatabaseUri &uri = o.uri;
    const bool pg = uri.engine == Engine::Postgres;
    const int boxes = o.boxes;
    auto line = [&out](const QString &text) {
        out << text << "\n";
        // Flushed line by line so that progress shows at once when the output goes to a file or a
        // pipe.
        out.flush();
    };
    if (uri.engine == Engine::Sqlite)
        QDir().mkpath(uri.folder);
    line(QStringLiteral("preparing the demo plant and %1 pre-labels on %2").arg(boxes).arg(uri.redacted()));
    QTemporaryDir work;
    // Pre-labels: the main run's from kFirstPreLabel; each later phase takes the next range.
    qint64 nextPreLabel = kFirstPreLabel + boxes;
    // No range is handed out twice, so no phase sends a box that an earlier one has recorded. With
    // 10000 boxes and the defaults, the relay run starts at 1010000, the baseline at 1010200 and
    // the run after the preload at 1010500.
    auto take = [&nextPreLabel](int count) {
        const qint64 first = nextPreLabel;
        nextPreLabel += count;
        return first;
    };
    // Twice the number, because the relay run sends that many boxes at each of its two delays.
    const qint64 proxyFirst = take(2 * o.proxyBoxes);
    const qint64 baselineFirst = take(o.preloadBoxes);
    const qint64 preloadFirst = take(o.preloadBoxes);
    QStringList settings;
    {
        // The block closes this connection before copyOf(), which needs the database without
        // connections.
        QSqlDatabase setup = Database::open(uri, QStringLiteral("bench-setup"));
        SchemaInstaller::installSchema(setup);
        SchemaInstaller::installDemo(setup, NomeEstacao(), uri.user);
        // The demo's standing order is fulfilled after about 20,000 boxes; a long run must not
        // turn into a run of refusals.
        run(setup, QStringLiteral("UPDATE orvex_pcp.item_tabela_pcp SET quantidade_produzir = 1000000000 "
                                  "WHERE id_tabela_pcp = 100"));
        // The pre-labels are made before the copies are taken, so the recorded statements find
        // them there too.
        createPreLabels(setup, 1, kFirstPreLabel, boxes);
        createPreLabels(setup, 1, proxyFirst, 2 * o.proxyBoxes);
        createPreLabels(setup, 1, baselineFirst, o.preloadBoxes);
        createPreLabels(setup, 1, preloadFirst, o.preloadBoxes);
        if (pg) {
            // Made in the main database and carried into the floor copy by the template; the
            // pgbench scripts insert into it.
            Database::runScript(setup, QStringLiteral("CREATE TABLE bench_commit (box integer NOT NULL, "
                                                      "at timestamp NOT NULL DEFAULT clock_timestamp())"));
            // Both settings decide what a commit costs, so they are printed beside the figures.
            for (const char *name : {"fsync", "synchronous_commit"})
                settings << QStringLiteral("%1=%2").arg(QLatin1String(name),
                                                        scalar(setup, QStringLiteral("SELECT current_setting('%1')").arg(QLatin1String(name)))
                                                            .toString());
        }
        setup.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bench-setup"));
    const DatabaseUri replayUri = copyOf(uri, work.filePath(QStringLiteral("replay")), QStringLiteral("_replay"));
    // A copy apart from the replay's: the replay commits its boxes, and the same inserts run again
    // by pgbench would meet them.
    const DatabaseUri floorUri =
        pg && !o.pgbenchProgram.isEmpty() ? copyOf(uri, QString(), QStringLiteral("_floor")) : DatabaseUri();

    qint64 postmaster = 0;
    QList<double> boxMs;
    int accepted = 0;
    QString firstRefusal;
    double idleCpu = 0, labelRunsMs = 0, shortestLabelRunMs = 0, stationCpu = 0, serverCpu = 0;
    int labels = 0;
    qint64 statements = 0;
    // Memory and time per box at each tenfold of boxes from 1,000, and at the end.
    struct Mark {
        int at;
        double rss;
        double msPerBox; // mean over the boxes since the previous mark
    };
    QList<Mark> marks;
    // By default boxes 10 to 59 are recorded. A short run shifts this: of 20 boxes, 10 to 19; of a
    // single box, that one.
    const int captureFrom = qMin(10, boxes - 1);
    const int captureCount = qMax(1, qMin(o.replayBoxes, boxes - captureFrom));
    {
        const QMutexLocker lock(&capturedMutex);
        // One empty entry per box to record, ready before the observer can write to them.
        captured = QList<Box>(captureCount);
    }
    {
        // The station lives only in this block, so the replay after it does not share the machine
        // with a running one.
        Station station(uri, o.linesim, 1, QStringLiteral("bench"));
        if (pg) {
            QSqlDatabase db = QSqlDatabase::database(QStringLiteral("bench"));
            // The parent of this connection's server process is the postmaster, whose pid
            // serverSeconds() needs. If /proc has no such process, value(1) is empty and the pid
            // becomes 0.
            postmaster =
                procStat(scalar(db, QStringLiteral("SELECT pg_backend_pid()")).toLongLong()).value(1).toLongLong();
        }
        // Idle on its line: connected, no box.
        QThread::msleep(500);
        // Taken after the half second above, so that work left over from the start does not count
        // as idle time.
        const double cpu0 = processorSeconds();
        QThread::sleep(kIdleSeconds);
        idleCpu = processorSeconds() - cpu0;

        // Set after the idle measurement; what the station asks the database while idle is not in
        // the statements per box.
        DbQuery::setObserver(observe);
        const qint64 statementsBefore = statementCount.load();
        const double stationCpu0 = processorSeconds();
        const double serverCpu0 = serverSeconds(postmaster);
        int markFrom = 0;
        // For 25000 boxes the marks fall at 1000, 10000 and 25000; for 500 at 50 and 500. Below 10
        // boxes there is one, at the end.
        int nextMark = boxes >= 10 ? qMin(1000, boxes / 10) : boxes;
        for (int i = 0; i < boxes; ++i) {
            // Maps the box to its place in the record: by default box 10 goes to 0 and box 59 to
            // 49, and the others store -1, which records nothing.
            capturingBox.store(i >= captureFrom && i < captureFrom + captureCount ? i - captureFrom : -1);
            QString reply;
            boxMs.append(station.send(kFirstPreLabel + i, &reply));
            if (reply.startsWith(QLatin1String("200")))
                ++accepted;
            else if (firstRefusal.isEmpty())
                firstRefusal = reply;
            if (i + 1 == nextMark) {
                // mid() leaves out the boxes before the last mark, so a slowdown late in the run
                // is not hidden by the earlier ones.
                marks.append({i + 1, residentMiB(), mean(boxMs.mid(markFrom))});
                line(QStringLiteral("  %1 boxes").arg(i + 1));
                markFrom = i + 1;
                nextMark = nextMark * 10 > boxes ? boxes : nextMark * 10;
            }
        }
        // Ends the recording before the closing figures are read, so that nothing more is added to
        // the last box.
        capturingBox.store(-1);
        stationCpu = processorSeconds() - stationCpu0;
        serverCpu = serverSeconds(postmaster) - serverCpu0;
        statements = statementCount.load() - statementsBefore;
        DbQuery::setObserver(nullptr);
        // These belong to the station and its temporary folder, so they are read before the block
        // ends.
        labelRunsMs = station.labelRunsMs();
        shortestLabelRunMs = station.shortestLabelRunMs();
        labels = station.labelsPrinted();
    }
    QList<Box> boxesCaptured;
    {
        const QMutexLocker lock(&capturedMutex);
        boxesCaptured = captured;
    }
    const double replayMs = replay(replayUri, boxesCaptured);

    const double perBox = mean(boxMs);
    // Not each box need print a label, so the pause is charged by the labels printed and not by
    // the boxes.
    const double perBoxLabels = double(labels) / boxes;
    // If even the shortest label run took the whole pause, the pause was in effect; main() sets it
    // to 0 unless the environment says otherwise.
    const bool pause = shortestLabelRunMs >= kDefaultLabelPauseMs;
    // With a mean of 830 ms and one label a box, 30 ms are left once the pause is taken out.
    const double net = pause ? perBox - kDefaultLabelPauseMs * perBoxLabels : perBox;
    // The mean label run per box, without the pause by the same reckoning, so that it can be taken
    // from `net` below.
    const double labelRun = labelRunsMs / boxes - (pause ? kDefaultLabelPauseMs * perBoxLabels : 0.0);
    const qsizetype capturedStatements =
        std::accumulate(boxesCaptured.cbegin(), boxesCaptured.cend(), qsizetype(0),
                        [](qsizetype n, const Box &b) { return n + b.size(); });

    line(QString());
    line(QStringLiteral("engine: %1%2")
             .arg(pg ? QStringLiteral("PostgreSQL") : QStringLiteral("SQLite"),
                  settings.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(settings.join(QStringLiteral(", ")))));
    line(QStringLiteral("boxes: %1, replied 200: %2, labels printed: %3").arg(boxes).arg(accepted).arg(labels));
    if (!firstRefusal.isEmpty())
        line(QStringLiteral("first other reply: %1").arg(firstRefusal));
    line(QStringLiteral("time per box, line message to reply: mean %1 ms, median %2 ms, p95 %3 ms")
             .arg(fixed(perBox), fixed(percentile(boxMs, 0.5)), fixed(percentile(boxMs, 0.95))));
    if (pause)
        line(QStringLiteral("  the label pause is in effect (%1 ms per printed label); without it: %2 ms")
                 .arg(kDefaultLabelPauseMs)
                 .arg(fixed(net)));
    line(QStringLiteral("  of which the label run (printing to the printer): %1 ms").arg(fixed(labelRun)));
    line(QStringLiteral("statements per box: %1 (the recorded boxes: %2 a box)")
             .arg(fixed(double(statements) / boxes, 1), fixed(double(capturedStatements) / double(captureCount), 1)));
    line(QStringLiteral("raw replay of %1 recorded boxes, each committed: %2 ms per box")
             .arg(captureCount)
             .arg(fixed(replayMs)));
    // The replay prints nothing, so the second ratio leaves the label run out to compare database
    // work with database work.
    line(QStringLiteral("station / raw replay, label run included: %1 (without the label run: %2)")
             .arg(ratio(net, replayMs), ratio(net - labelRun, replayMs)));
    // Seconds over the run turned into ms per box: 25 s over 10000 boxes are 2.5 ms.
    line(QStringLiteral("processor time per box: station %1 ms%2")
             .arg(fixed(stationCpu * 1000 / boxes),
                  pg ? QStringLiteral(", server %1 ms").arg(fixed(serverCpu * 1000 / boxes)) : QString()));
    line(QStringLiteral("processor time idle on the line for %1 s: %2 ms").arg(kIdleSeconds).arg(fixed(idleCpu * 1000, 1)));
    for (const Mark &m : marks)
        line(QStringLiteral("after %1 boxes: memory (RSS) %2 MiB, time per box %3 ms (boxes since the last figure)")
                 .arg(m.at)
                 .arg(fixed(m.rss, 1), fixed(m.msPerBox)));
    // Compares the last two marks, so the memory taken while the station warmed up is not reported
    // as growth.
    if (marks.size() > 1)
        line(QStringLiteral("memory growth from %1 to %2 boxes: %3 MiB")
                 .arg(marks[marks.size() - 2].at)
                 .arg(marks.last().at)
                 .arg(fixed(marks.last().rss - marks[marks.size() - 2].rss, 1)));

    // Stays 0 unless the run with 8 clients succeeds; the comparison with 8 stations below is then
    // left out.
    double floor8 = 0;
    if (pg && !o.pgbenchProgram.isEmpty()) {
        QSqlDatabase db = Database::open(floorUri, QStringLiteral("bench-floor"));
        // The connection is needed just for its driver, which quotes the literals in the scripts.
        const QStringList scripts = writePgbenchScripts(db.driver(), boxesCaptured, work.path());
        db.close();
        // Lets go of the handle, as the variable itself lives on to the end of the outer block and
        // Qt wants no handle left when the name is removed.
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("bench-floor"));
        line(QStringLiteral("pgbench floor: %1 recorded boxes as scripts, -M prepared, %2 s a run; each box in a "
                            "transaction rolled back, then a one-row insert committed (a durable commit a box)")
                 .arg(scripts.size())
                 .arg(o.pgbenchSeconds));
        {
            // What one durable commit costs on this machine, for the figures below.
            const QString commitOnly = work.filePath(QStringLiteral("commit.sql"));
            QFile f(commitOnly);
            // The -1 sets these rows apart from those of the recorded boxes, which are numbered
            // from 0.
            if (f.open(QIODevice::WriteOnly))
                f.write("INSERT INTO bench_commit (box) VALUES (-1);\n");
            f.close();
            // This run is kept to 3 s at most, even when the others are longer.
            const PgbenchResult r = pgbench(o.pgbenchProgram, floorUri, {commitOnly}, 1, qMin(3, o.pgbenchSeconds));
            line(r.error.isEmpty() ? QStringLiteral("a durable commit alone (pgbench, 1 client): %1 ms").arg(fixed(r.msPerBox, 3))
                                   : QStringLiteral("a durable commit alone: pgbench failed: %1").arg(r.error));
        }
        for (int clients : {1, 8}) {
            const PgbenchResult r = pgbench(o.pgbenchProgram, floorUri, scripts, clients, o.pgbenchSeconds);
            // A failed run is reported and passed over, so the phases after it still give their
            // figures.
            if (!r.error.isEmpty()) {
                line(QStringLiteral("pgbench floor, %1 clients: failed: %2").arg(clients).arg(r.error));
                continue;
            }
            line(QStringLiteral("pgbench floor, %1 client%2: %3 boxes/s, %4 ms a box")
                     .arg(clients)
                     .arg(clients == 1 ? QString() : QStringLiteral("s"))
                     .arg(fixed(r.boxesPerSecond, 1), fixed(r.msPerBox)));
            if (clients == 1)
                line(QStringLiteral("station / pgbench floor (1 client), label run included: %1").arg(ratio(net, r.msPerBox)));
            else
                floor8 = r.boxesPerSecond;
        }
    }

    if (pg && o.proxyBoxes > 0) {
        // A worker station whose connections go through a relay that holds each chunk 1 ms each way
        // on every other box: the boxes at 0 and at 2 ms round trip run under the same load.
        const QString station = NomeEstacao();
        // The times of this run split into two classes, and their difference shows how often a box
        // waits for the server.
        const WorkerRun ok =
            runWorkers(o.self, uri, o.linesim, {1}, {proxyFirst}, 2 * o.proxyBoxes, {station}, nullptr, {}, true)
                .first();
        // Sends the same number of boxes with pre-labels that do not exist, so each takes the
        // refusing path. Nothing had to be created for them.
        const WorkerRun bad = runWorkers(o.self, uri, o.linesim, {1}, {kUnknownPreLabel}, 2 * o.proxyBoxes,
                                         {station}, nullptr, {}, true)
                                  .first();
        // Speaks up only when a box took the wrong path, since the means below would then mix the
        // two paths.
        if (ok.accepted != 2 * o.proxyBoxes || bad.refused != 2 * o.proxyBoxes)
            line(QStringLiteral("latency proxy: %1 of %2 boxes accepted, %3 of %2 unknown refused")
                     .arg(ok.accepted)
                     .arg(2 * o.proxyBoxes)
                     .arg(bad.refused));
        // Index 0 is the mean at no delay, index 1 the mean at 2 ms, in this list and the next.
        const QList<double> success{mean(ok.boxMs), mean(ok.delayedMs)};
        const QList<double> failure{mean(bad.boxMs), mean(bad.delayedMs)};
        const QList<double> statementsPerBox{double(ok.statements) / (2 * o.proxyBoxes),
                                             double(bad.statements) / (2 * o.proxyBoxes)};
        const QList<double> requestsPerBox{ok.chunksPerBox, bad.chunksPerBox};
        const QList<double> holdMs{ok.holdMs[0], ok.holdMs[1]};
        // The lambda's end drops the connection's handle, so the name can be removed right after
        // it.
        const int errorRows =
            [&] {
                QSqlDatabase db = Database::open(uri, QStringLiteral("bench-check"));
                const int n = scalar(db, QStringLiteral("SELECT count(*) FROM orvex_pcp.producao_automatica "
                                                        "WHERE id_pre_etiqueta IS NULL AND mensagem_erro LIKE 'ERROR_0004%'"))
                                  .toInt();
                db.close();
                return n;
            }();
        QSqlDatabase::removeDatabase(QStringLiteral("bench-check"));
        line(QStringLiteral("latency proxy (%1 boxes at each delay, alternating): success path %2 ms a box at 0 ms "
                            "round trip, %3 ms at 2 ms")
                 .arg(o.proxyBoxes)
                 .arg(fixed(success[0]), fixed(success[1])));
        // The holds at 0 are not quite zero either, so the delay really added is the difference of
        // the two.
        const double addedMs = holdMs[1] - holdMs[0];
        line(QStringLiteral("latency proxy: a round trip held %1 ms at 2 ms (%2 ms at 0): the machine's wake-up "
                            "latency adds to the set delay")
                 .arg(fixed(holdMs[1], 3), fixed(holdMs[0], 3)));
        // A box that takes 10 ms without and 30 ms with the 2 ms delay makes 20 / 2 = 10 round
        // trips. If the relay really added 2.2 ms, the second figure is 9.1.
        line(QStringLiteral("round trips per box, success path (label run included): %1 (by the hold measured: "
                            "%2; statements per box: %3, requests the station sent per box: %4)")
                 .arg(fixed((success[1] - success[0]) / 2.0, 1),
                      fixed(addedMs > 0 ? (success[1] - success[0]) / addedMs : 0.0, 1),
                      fixed(statementsPerBox[0], 1), fixed(requestsPerBox[0], 1)));
        line(QStringLiteral("latency proxy: error path (unknown pre-label, %1 error rows in the log) %2 ms a box at 0 ms, %3 ms at 2 ms")
                 .arg(errorRows)
                 .arg(fixed(failure[0]), fixed(failure[1])));
        // The same sum for the refused boxes, with the statements and requests of the second run.
        line(QStringLiteral("round trips per box, error path: %1 (by the hold measured: %2; statements per box: "
                            "%3, requests the station sent per box: %4)")
                 .arg(fixed((failure[1] - failure[0]) / 2.0, 1),
                      fixed(addedMs > 0 ? (failure[1] - failure[0]) / addedMs : 0.0, 1),
                      fixed(statementsPerBox[1], 1), fixed(requestsPerBox[1], 1)));
    }

    if (pg && !o.stations.isEmpty()) {
        const int most = *std::max_element(o.stations.cbegin(), o.stations.cend());
        QStringList names;
        QList<int> lines;
        {
            QSqlDatabase db = Database::open(uri, QStringLiteral("bench-lines"));
            for (int k = 1; k <= most; ++k) {
                names << QStringLiteral("%1_%2").arg(NomeEstacao()).arg(k);
                lines << kFirstBenchLine + k;
                createLine(db, lines.last(), k, names.last());
            }
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("bench-lines"));
        // Each count runs as a fresh group of workers, one process per station, on new pre-labels.
        for (int n : o.stations) {
            QList<qint64> firsts;
            {
                QSqlDatabase db = Database::open(uri, QStringLiteral("bench-lines"));
                for (int k = 0; k < n; ++k) {
                    // Station k takes its range from the shared counter, so the stations of a run
                    // and those of the runs before it do not overlap.
                    firsts << take(o.stationBoxes);
                    createPreLabels(db, lines[k], firsts.last(), o.stationBoxes);
                }
                db.close();
            }
            QSqlDatabase::removeDatabase(QStringLiteral("bench-lines"));
            double wall = 0, server0 = 0;
            // The callback reads the server's time once all workers are ready, so their start-up
            // is left out of the server's share.
            const QList<WorkerRun> runs =
                runWorkers(o.self, uri, o.linesim, lines.mid(0, n), firsts, o.stationBoxes, names.mid(0, n), &wall,
                           [&] { server0 = serverSeconds(postmaster); });
            // The workers have ended by now; the time of their connections is still found, because
            // the postmaster has added it to its own once it reaped them.
            const double server = serverSeconds(postmaster) - server0;
            QList<double> all;
            double cpu = 0;
            int ok = 0;
            for (const WorkerRun &r : runs) {
                // No relay is used here, so the times are all in `boxMs`. The percentiles are
                // taken over the boxes of all stations together.
                all += r.boxMs;
                cpu += r.cpuSeconds;
                ok += r.accepted;
            }
            const double total = double(all.size());
            line(QStringLiteral("%1 station%2 x %3 boxes: %4 boxes/s in total, per box p50 %5 ms, p99 %6 ms, "
                                "processor time per box: stations %7 ms, server %8 ms, replied 200: %9")
                     .arg(n)
                     .arg(n == 1 ? QString() : QStringLiteral("s"))
                     .arg(o.stationBoxes)
                     .arg(fixed(total / wall, 1), fixed(percentile(all, 0.5)), fixed(percentile(all, 0.99)),
                          fixed(cpu * 1000 / total), fixed(server * 1000 / total))
                     .arg(ok));
            // The two are comparable only at the same number of clients, hence just for 8.
            if (n == 8 && floor8 > 0)
                line(QStringLiteral("8 stations' boxes/s / pgbench 8 clients' boxes/s: %1").arg(ratio(total / wall, floor8)));
        }
        QSqlDatabase db = Database::open(uri, QStringLiteral("bench-check"));
        // Each of the three checks counts the values that occur more than once, so 0 means the
        // stations did not give out the same number twice. They look at the whole tables, with the
        // earlier phases' boxes included.
        const int boxRepeats = scalar(db, QStringLiteral("SELECT count(*) FROM (SELECT numero_caixa FROM "
                                                         "orvex_pcp.lote_entrada WHERE numero_caixa IS NOT NULL "
                                                         "GROUP BY numero_caixa HAVING count(*) > 1) r"))
                                   .toInt();
        // Only rows with a lot count, so a box that was refused and sent again is no repeat.
        const int preRepeats = scalar(db, QStringLiteral("SELECT count(*) FROM (SELECT id_pre_etiqueta FROM "
                                                         "orvex_pcp.producao_automatica WHERE id_lote_entrada IS NOT "
                                                         "NULL GROUP BY id_pre_etiqueta HAVING count(*) > 1) r"))
                                   .toInt();
        // A lot number is unique only together with company, date and product, so the four columns
        // are grouped as one key.
        const int lotRepeats = scalar(db, QStringLiteral("SELECT count(*) FROM (SELECT codigo_empresa, data_lote, "
                                                         "sequencial_produto, sequencia_lote FROM "
                                                         "orvex_pcp.lote_separacao GROUP BY 1, 2, 3, 4 HAVING "
                                                         "count(*) > 1) r"))
                                   .toInt();
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("bench-check"));
        line(QStringLiteral("repeats after the stations: box numbers %1, pre-labels recorded twice %2, lot numbers %3")
                 .arg(boxRepeats)
                 .arg(preRepeats)
                 .arg(lotRepeats));
    }

    // This phase runs on SQLite as well, unlike the relay and station phases before it.
    if (o.preloadRows > 0) {
        const QString station = NomeEstacao();
        // "Empty" means without the preloaded history: the boxes of the phases before are already
        // in the tables.
        const WorkerRun empty =
            runWorkers(o.self, uri, o.linesim, {1}, {baselineFirst}, o.preloadBoxes, {station}).first();
        QElapsedTimer t;
        t.start();
        QStringList scans;
        int explained = 0;
        {
            QSqlDatabase db = Database::open(uri, QStringLiteral("bench-preload"));
            preload(db, o.preloadRows);
            // Explained after the preload, because on small tables the planner may well choose a
            // full scan even where an index exists.
            if (pg)
                scans = sequentialScans(db, boxesCaptured, &explained);
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("bench-preload"));
        line(QStringLiteral("preloaded %1 rows each into lot entries, production log and pre-labels in %2 s")
                 .arg(o.preloadRows)
                 .arg(fixed(double(t.elapsed()) / 1000.0, 1)));
        // Same line, station and number of boxes as the baseline, with new pre-labels, so the size
        // of the tables is what differs.
        const WorkerRun full =
            runWorkers(o.self, uri, o.linesim, {1}, {preloadFirst}, o.preloadBoxes, {station})
                .first();
        line(QStringLiteral("time per box at %1 rows / at an empty plant (%2 boxes each): %3 / %4 ms = %5")
                 .arg(o.preloadRows)
                 .arg(o.preloadBoxes)
                 .arg(fixed(mean(full.boxMs)), fixed(mean(empty.boxMs)), ratio(mean(full.boxMs), mean(empty.boxMs))));
        if (pg) {
            line(QStringLiteral("sequential scans of lot entries, production log or pre-labels in the plans of the "
                                "%1 distinct recorded statements (EXPLAIN at %2 rows): %3")
                     .arg(explained)
                     .arg(o.preloadRows)
                     .arg(scans.size()));
            for (const QString &s : scans)
                line(QStringLiteral("  seq scan: %1").arg(s));
        }
    }
    // The exit code depends on the main run alone: 0 when each of its boxes got a 200. The later
    // phases change it only by throwing.
    return accepted == boxes ? 0 : 1;
}

} // namespace

int main(int argc, char *argv[]) {
    // The benchmark times the station's work, not the generator's wait after each printed label.
    if (qEnvironmentVariableIsEmpty("ORVEX_LABEL_PAUSE_MS"))
        qputenv("ORVEX_LABEL_PAUSE_MS", "0");
    // Set in the environment before anything asks for the station's name. runWorkers() replaces it
    // for each worker it starts.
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
    parser.addOption({QStringLiteral("replay-boxes"), QStringLiteral("Boxes recorded for the replays (50)."),
                      QStringLiteral("n"), QStringLiteral("50")});
    // Has no default, so without it the floor is skipped.
    parser.addOption({QStringLiteral("pgbench"), QStringLiteral("pgbench, for the floor (PostgreSQL)."),
                      QStringLiteral("file")});
    parser.addOption({QStringLiteral("pgbench-seconds"), QStringLiteral("Length of each pgbench run (10)."),
                      QStringLiteral("s"), QStringLiteral("10")});
    parser.addOption({QStringLiteral("proxy-boxes"),
                      QStringLiteral("Boxes a run through the latency proxy, 0 for none (100; PostgreSQL)."),
                      QStringLiteral("n"), QStringLiteral("100")});
    parser.addOption({QStringLiteral("stations"),
                      QStringLiteral("Station counts to run on one server, e.g. 1,2,4,8 (PostgreSQL)."),
                      QStringLiteral("list")});
    parser.addOption({QStringLiteral("station-boxes"), QStringLiteral("Boxes each station sends (200)."),
                      QStringLiteral("n"), QStringLiteral("200")});
    parser.addOption({QStringLiteral("preload"),
                      QStringLiteral("Rows of history to put in the plant's tables before a last run (0: none)."),
                      QStringLiteral("rows"), QStringLiteral("0")});
    parser.addOption({QStringLiteral("preload-boxes"), QStringLiteral("Boxes of each run around the preload (300)."),
                      QStringLiteral("n"), QStringLiteral("300")});
    // One station of --stations, the proxy or the preload runs, started by the benchmark itself.
    parser.addOption({QStringLiteral("worker"), QStringLiteral("Internal: one station on --line.")});
    parser.addOption({QStringLiteral("line"), QStringLiteral("Internal."), QStringLiteral("id")});
    parser.addOption({QStringLiteral("proxy"), QStringLiteral("Internal.")});
    parser.addOption({QStringLiteral("relay-delay-us"), QStringLiteral("Internal."), QStringLiteral("us")});
    parser.addOption({QStringLiteral("first"), QStringLiteral("Internal."), QStringLiteral("pre-label")});
    parser.process(app);
    QTextStream out(stdout);
    QTextStream err(stderr);
    // Gives -1 for text that is not a number, for a negative one, and for 0 unless `zero` allows
    // it, so one range check below covers each case.
    auto positive = [&parser](const char *name, bool zero = false) {
        bool ok = false;
        const qint64 v = parser.value(QLatin1String(name)).toLongLong(&ok);
        return ok && (v > 0 || (zero && v == 0)) ? v : -1;
    };
    Options o;
    o.boxes = int(positive("boxes"));
    o.replayBoxes = int(positive("replay-boxes"));
    o.pgbenchSeconds = int(positive("pgbench-seconds"));
    o.proxyBoxes = int(positive("proxy-boxes", true));
    o.stationBoxes = int(positive("station-boxes"));
    o.preloadRows = positive("preload", true);
    o.preloadBoxes = int(positive("preload-boxes"));
    bool listOk = true;
    for (const QString &n : parser.value(QStringLiteral("stations")).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        // toInt() gives 0 for text that is not a number, which the range test then refuses. Empty
        // parts, as in `1,,2`, are skipped.
        const int v = n.toInt();
        listOk = listOk && v >= 1 && v <= 64;
        o.stations << v;
    }
    if (o.boxes < 1 || o.replayBoxes < 1 || o.pgbenchSeconds < 1 || o.proxyBoxes < 0 || o.stationBoxes < 1 ||
        o.preloadRows < 0 || o.preloadBoxes < 1 || !listOk || parser.value(QStringLiteral("database")).isEmpty()) {
        // Wrong usage ends with 2, apart from the 1 of a failed run. A worker passes the same
        // check, its missing options filled by the defaults.
        err << "uso: orvex-bench --database URI [--boxes N] [--pgbench FILE] [--proxy-boxes N] "
               "[--stations 1,2,4,8] [--preload ROWS]\n";
        return 2;
    }
    o.linesim = parser.value(QStringLiteral("linesim"));
    // The benchmark starts this same program again for its workers.
    o.self = QCoreApplication::applicationFilePath();
    o.pgbenchProgram = parser.value(QStringLiteral("pgbench"));
    try {
        o.uri = DatabaseUri::parse(parser.value(QStringLiteral("database")));
        // Tested before `--worker`, so with both options the relay runs alone.
        if (parser.isSet(QStringLiteral("relay-delay-us"))) {
            // Only the relay, until stopped: to look at the proxy on its own.
            LatencyProxy proxy(o.uri.host.toStdString(), quint16(o.uri.port));
            proxy.setOneWayDelayMicroseconds(parser.value(QStringLiteral("relay-delay-us")).toLongLong());
            if (!proxy.start())
                return 1;
            // The port is chosen by the system, so it is printed for whoever wants to connect; the
            // flush matters because the program then sleeps for an hour.
            out << proxy.port() << "\n";
            out.flush();
            QThread::sleep(3600);
            return 0;
        }
        // In a worker, standard output is what the benchmark parses, so nothing else is written to
        // it before this call.
        if (parser.isSet(QStringLiteral("worker")))
            return worker(o.uri, o.linesim, parser.value(QStringLiteral("line")).toInt(),
                          parser.value(QStringLiteral("first")).toLongLong(), o.boxes,
                          parser.isSet(QStringLiteral("proxy")), out);
        return benchmark(o, out);
    } catch (const AppError &e) {
        err << "orvex-bench: " << e.message() << "\n";
        return 1;
    }
}
