/*
 * Runs a real station process against simulated devices and lets a test crash, stop and restart
 * it. Program wraps one child process and gathers its output lines whenever it is polled;
 * StationRig owns one Program each for the station, printer, line and scale. prepare must succeed
 * first: it starts the devices, writes their addresses into the test database or the settings
 * file, and marks where the run's rows begin. startStation then launches the station on that
 * setup, boxes go in through startTorfresma or sendBox, and rows and rowsOf count what was logged
 * since the mark.
 */
#include "StationRig.h"

#include "module/DatabaseUri.h"
#include "module/DbQuery.h"
#include "tests/support/Loopback.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTest>

#include <csignal>

namespace {

void run(const QString &sql, const QVariantMap &values = {}) {
    execute(sql, values);
}

// The port of "listening: 127.0.0.1:N" or "READY N".
quint16 portSaid(const QString &line) {
    // Anchored at both ends, so a line with anything after the number gives port 0. The lines come
    // from Program::poll, which has already trimmed their line ends.
    static const QRegularExpression form(QStringLiteral(R"(^(?:listening: 127\.0\.0\.1:|READY )(\d+)$)"));
    const QRegularExpressionMatch m = form.match(line);
    return m.hasMatch() ? quint16(m.captured(1).toUInt()) : 0;
}

} // namespace

// ------------------------------------------------------------------------------- Program

Program::Program(const QString &program, const QStringList &arguments,
                 const QProcessEnvironment &environment) {
    // Environment and channel mode take effect only when set before start. Standard error goes
    // straight to the test's own, so the kept lines hold standard output alone. A program that
    // cannot be started stays in NotRunning, which waitFor answers with -1.
    m_process.setProcessEnvironment(environment);
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(program, arguments);
    m_process.waitForStarted(30000);
}

Program::~Program() {
    if (m_process.state() == QProcess::NotRunning)
        return;
    // Killed outright, with no chance to clean up, then waited for so that the process is gone
    // before its QProcess is destroyed.
    m_process.kill();
    m_process.waitForFinished(30000);
}

void Program::poll(int ms) {
    // The test's own events are served first, then the child's pipe is waited on, so one call can
    // take about twice `ms`. A test that plays a device in this thread depends on this to keep
    // answering while it waits for the station.
    QCoreApplication::processEvents(QEventLoop::AllEvents, ms);
    if (m_process.state() != QProcess::NotRunning)
        m_process.waitForReadyRead(ms);
    // Only whole lines are taken; half a line stays in the process's buffer until the rest of it
    // arrives.
    while (m_process.canReadLine())
        m_lines << QString::fromUtf8(m_process.readLine()).trimmed();
}

int Program::waitFor(const QString &prefix, int from, int ms) {
    const QDeadlineTimer deadline(ms);
    for (;;) {
        // The state is read before polling, so a program found ended still gets one more poll and
        // search. A line printed just before its exit is therefore found instead of being lost to
        // -1.
        const bool ended = m_process.state() == QProcess::NotRunning;
        poll(ended ? 0 : 20);
        // The search covers kept lines too, so a line printed before the call is found at once. To
        // wait for the next one of the same kind, pass the last position plus one as `from`.
        for (int i = from; i < m_lines.size(); ++i)
            if (m_lines.at(i).startsWith(prefix))
                return i;
        if (ended || deadline.hasExpired())
            return -1;
    }
}

qsizetype Program::count(const QString &prefix) const {
    // Counts the lines read so far without polling; output still in the pipe is not included until
    // the next poll or wait.
    return std::count_if(m_lines.begin(), m_lines.end(),
                         [&](const QString &l) { return l.startsWith(prefix); });
}

void Program::type(const QByteArray &line) {
    m_process.write(line + '\n');
    m_process.waitForBytesWritten(10000);
}

bool Program::waitForEnd(int ms) {
    const QDeadlineTimer deadline(ms);
    // Polling in place of a plain wait keeps the caller's events served and the output collected
    // while the program shuts down.
    while (m_process.state() != QProcess::NotRunning) {
        if (deadline.hasExpired())
            return false;
        poll(50);
    }
    // The last lines may have come together with the end, so they are collected once more after
    // it.
    poll(0);
    return true;
}

// ------------------------------------------------------------------------------- StationRig

bool nodeAvailable() {
    // Both are needed: node on the search path, and the node-opcua package in the folder fixed at
    // build time.
    return !QStandardPaths::findExecutable(QStringLiteral("node")).isEmpty() &&
           QDir(QStringLiteral(ORVEX_NODE_DIR "/node_modules/node-opcua")).exists();
}

StationRig::StationRig(Kind kind) : m_kind(kind), m_db(std::make_unique<TestDatabase>()) {}

StationRig::~StationRig() {
    // A failed case tells what the station and its line said last.
    if (QTest::currentTestFailed()) {
        // This relies on the rig being destroyed while its test function is still current, and it
        // comes before any reset because it reads from the programs and the database.
        if (m_station)
            qWarning().noquote() << "station said:\n" << stationSaid(60);
        qWarning().noquote() << "rows of the run:\n" << Accounting::rowsText(m_scope);
        if (m_line) {
            m_line->poll(0);
            qWarning().noquote() << "line said:\n"
                                 << m_line->lines()
                                        .mid(qMax(qsizetype(0), m_line->lines().size() - 30))
                                        .join(QLatin1Char('\n'));
        }
    }
    // The station first, so that it does not meet its devices going.
    m_station.reset();
    // Every process is gone before the members are destroyed, so the temporary folder and the
    // database outlast their users.
    m_line.reset();
    m_scale.reset();
    m_printer.reset();
}

int StationRig::lineId() const {
    switch (m_kind) {
    case Kind::Torfresma:
        return 1;
    case Kind::Aplipack:
        return 2;
    case Kind::Asuan:
        return 3;
    case Kind::Serial:
        break;
    }
    return 4;
}

bool StationRig::prepare(QString &error) {
    QDir().mkpath(dataFolder());
    QDir().mkpath(labelFolder());
    // Error labels go to the print queue, which the rig does not have.
    run(QStringLiteral("UPDATE orvex_pcp.linha_producao SET imprime_etiqueta_erro = 0"));

    // Port 0 lets the system pick a free port, which the simulator then announces. Waiting for
    // that line gives the port and also shows that the printer is listening before the station is
    // told of it.
    m_printer = std::make_unique<Program>(QStringLiteral(LINESIM_PROGRAM),
                                          QStringList{QStringLiteral("printer"), QStringLiteral("--port"),
                                                      QStringLiteral("0"), QStringLiteral("--folder"),
                                                      labelFolder()});
    const int said = m_printer->waitFor(QStringLiteral("listening: "), 0, 30000);
    if (said < 0) {
        error = QStringLiteral("the printer simulator did not start");
        return false;
    }
    run(QStringLiteral("UPDATE orvex_pcp.parametro_balanca SET porta_impressora_1 = :p WHERE estacao = :e"),
        {{QStringLiteral("p"),
          QStringLiteral("tcp://127.0.0.1:%1").arg(portSaid(m_printer->lines().at(said)))},
         {QStringLiteral("e"), TestDatabase::station()}});

    // A settings file of the run, never the user's.
    m_settings = m_dir.filePath(QStringLiteral("station.ini"));
    switch (m_kind) {
    case Kind::Torfresma:
        // Here the station listens and the line connects, so the port has to be chosen beforehand.
        // It is kept for startTorfresma, which starts the simulator later with its boxes.
        m_linePort = freePort();
        run(QStringLiteral("UPDATE orvex_pcp.linha_producao SET port_automatizacao = :p "
                           "WHERE id_linha_producao = 1"),
            {{QStringLiteral("p"), m_linePort}});
        break;
    case Kind::Aplipack: {
        // The roles are reversed: this line listens and the station connects to it, so the line
        // must run first and its announced port goes into the database. Its standard input stays
        // open for sendBox.
        m_line = std::make_unique<Program>(QStringLiteral(LINESIM_PROGRAM),
                                           QStringList{QStringLiteral("aplipack"), QStringLiteral("--port"),
                                                       QStringLiteral("0"), QStringLiteral("--stdin"),
                                                       QStringLiteral("--resend-last"),
                                                       QStringLiteral("--interval"), QStringLiteral("1")});
        const int at = m_line->waitFor(QStringLiteral("listening: "), 0, 30000);
        if (at < 0) {
            error = QStringLiteral("the Aplipack line did not start");
            return false;
        }
        run(QStringLiteral("UPDATE orvex_pcp.linha_producao SET port_automatizacao = :p "
                           "WHERE id_linha_producao = 2"),
            {{QStringLiteral("p"), portSaid(m_line->lines().at(at))}});
        break;
    }
    case Kind::Serial:
        if (!startSerialDevices(error))
            return false;
        break;
    case Kind::Asuan: {
        // The server is given its port on the command line, so READY is only waited for and not
        // parsed. The station finds it through its own parameter row, not the line's.
        const quint16 port = freePort();
        m_line = std::make_unique<Program>(QStringLiteral("node"),
                                           QStringList{QStringLiteral(ORVEX_NODE_DIR "/asuan-plc.mjs"),
                                                       QStringLiteral("--port"), QString::number(port),
                                                       QStringLiteral("--pki"),
                                                       m_dir.filePath(QStringLiteral("pki"))});
        if (m_line->waitFor(QStringLiteral("READY "), 0, 120000) < 0) {
            error = QStringLiteral("the PLC's server did not start");
            return false;
        }
        run(QStringLiteral("UPDATE orvex_pcp.parametro_balanca SET plc_tag_server = :s WHERE estacao = :e"),
            {{QStringLiteral("s"), QStringLiteral("opc.tcp://127.0.0.1:%1").arg(port)},
             {QStringLiteral("e"), TestDatabase::station()}});
        break;
    }
    }
    // The serial case has already written its device names; writing the empty settings here would
    // wipe them out.
    if (m_kind != Kind::Serial && !writeSettings({}, error))
        return false;
    // Taken last, once everything is set up, so that rows and rowsOf leave out whatever the log
    // held before the run.
    m_scope = Accounting::startOf(lineId(), labelFolder());
    return true;
}

bool StationRig::writeSettings(const QByteArray &settings, QString &error) {
    QFile f(m_settings);
    // Opening for writing empties the file, so a restart replaces the old device names. Empty
    // settings still create the file, as 0 bytes written equals a size of 0.
    if (!f.open(QIODevice::WriteOnly) || f.write(settings) != settings.size()) {
        error = f.errorString();
        return false;
    }
    return true;
}

bool StationRig::startSerialDevices(QString &error) {
    m_line = std::make_unique<Program>(QStringLiteral(LINESIM_PROGRAM),
                                       QStringList{QStringLiteral("reader"), QStringLiteral("--stdin")});
    m_scale = std::make_unique<Program>(QStringLiteral(LINESIM_PROGRAM),
                                        QStringList{QStringLiteral("scale"), QStringLiteral("--weight"),
                                                    QStringLiteral("24.000"), QStringLiteral("--interval"),
                                                    QStringLiteral("50")});
    // Both simulators are already starting by now, so the two waits overlap in practice and do not
    // add up.
    const int reader = m_line->waitFor(QStringLiteral("device: "), 0, 30000);
    const int scale = m_scale->waitFor(QStringLiteral("device: "), 0, 30000);
    if (reader < 0 || scale < 0) {
        error = QStringLiteral("the reader or the scale did not start");
        return false;
    }
    // "device: " is 8 characters long, so mid(8) leaves just the path: "device: /dev/pts/5"
    // becomes COM1=/dev/pts/5. The reader must stay COM1 and the scale COM2.
    return writeSettings("[ports]\nCOM1=" + m_line->lines().at(reader).mid(8).toUtf8() +
                             "\nCOM2=" + m_scale->lines().at(scale).mid(8).toUtf8() + '\n',
                         error);
}

QProcessEnvironment StationRig::stationEnvironment(const QString &crashAfter) const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Without a display to reach, the station cannot open a window on the desktop of whoever runs
    // the tests.
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.insert(QStringLiteral("ORVEX_DATA_FOLDER"), dataFolder());
    env.insert(QStringLiteral("ORVEX_LABEL_PAUSE_MS"), QStringLiteral("0"));
    env.insert(QStringLiteral("ORVEX_SETTINGS_FILE"), m_settings);
    env.insert(QStringLiteral("ORVEX_WTCLIENT_LIBRARY"), QStringLiteral(WTCLIENT_LIBRARY));
    env.insert(QStringLiteral("WTCLIENT_TIMEOUT_MS"), QStringLiteral("2000"));
    // Removed first, so that a crash point left in the caller's shell cannot arm a station meant
    // to run through.
    env.remove(QStringLiteral("ORVEX_CRASH_AFTER"));
    if (!crashAfter.isEmpty())
        env.insert(QStringLiteral("ORVEX_CRASH_AFTER"), crashAfter);
    return env;
}

void StationRig::startStation(const QString &crashAfter) {
    if (m_station && m_kind == Kind::Serial) {
        // A device a killed station had opened exclusively stays so on a pseudo-terminal while
        // the simulator holds its other end (a real port is free once its last user is gone):
        // the station comes back to devices plugged in anew, and the box is scanned again.
        m_station.reset();
        QString error;
        if (!startSerialDevices(error))
            qWarning("%s", qPrintable(error));
    }
    // The old station has to be gone before the new one is made: assigning alone would start the
    // new process first and kill the old one after, leaving two stations on one database and line
    // for a moment.
    m_station.reset();
    m_station = std::make_unique<Program>(QStringLiteral(ORVEX_HOST_BINARY), stationArguments(),
                                          stationEnvironment(crashAfter));
}

QStringList StationRig::stationArguments() const {
    return {QStringLiteral("--database"), uriText(m_db->uri()), QStringLiteral("--station"),
            TestDatabase::station(),      QStringLiteral("--line"), QString::number(lineId()),
            QStringLiteral("--start"),    QStringLiteral("--headless")};
}

QString StationRig::stationSaid(int last) {
    if (!m_station)
        return {};
    m_station->poll(0);
    const QStringList &l = m_station->lines();
    // With 12 lines and `last` 40 the start would be -28, so it is held at 0 and all 12 are
    // returned.
    return l.mid(qMax(qsizetype(0), l.size() - last)).join(QLatin1Char('\n'));
}

bool StationRig::waitForCrash(int ms) {
    if (!m_station || !m_station->waitForEnd(ms))
        return false;
    QProcess &p = m_station->process();
    // After a crash on Unix, exitCode holds the signal number. Checking it for SIGKILL keeps a
    // segmentation fault, also a CrashExit, from passing as the planned crash.
    return p.exitStatus() == QProcess::CrashExit && p.exitCode() == SIGKILL;
}

bool StationRig::stopStation(int ms) {
    if (!m_station)
        return false;
    // The ended Program is kept, so its output can still be read until the next startStation.
    m_station->process().terminate();
    if (!m_station->waitForEnd(ms))
        return false;
    QProcess &p = m_station->process();
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

void StationRig::startTorfresma(const QStringList &boxes) {
    QStringList arguments{QStringLiteral("torfresma"),
                          QStringLiteral("--connect"),
                          QStringLiteral("127.0.0.1:%1").arg(m_linePort),
                          QStringLiteral("--resend"),
                          QStringLiteral("--interval"),
                          QStringLiteral("1"),
                          QStringLiteral("--reply-timeout"),
                          QStringLiteral("60000"),
                          QStringLiteral("--exit")};
    // Each box becomes its own pair of arguments: boxes A and B end the command with --text A
    // --text B. No shell is involved, so spaces inside a box string arrive unchanged.
    for (const QString &b : boxes)
        arguments << QStringLiteral("--text") << b;
    m_line = std::make_unique<Program>(QStringLiteral(LINESIM_PROGRAM), arguments);
}

void StationRig::sendBox(const QString &box) {
    // The PLC's script takes commands, so the box follows the word "box"; the Aplipack line and
    // the reader take the bare text. The line must already be running, which prepare sees to for
    // these kinds.
    if (m_kind == Kind::Asuan)
        m_line->type("box " + box.toLatin1());
    else
        m_line->type(box.toLatin1());
}

int StationRig::rows() const {
    DbQuery q;
    q.prepare(QStringLiteral("SELECT COUNT(*) FROM orvex_pcp.producao_automatica "
                             "WHERE id_producao_automatica > :after AND id_linha_producao IN (:line, 0)"));
    q.bind(QStringLiteral("after"), m_scope.afterLogId);
    q.bind(QStringLiteral("line"), lineId());
    q.exec();
    // COUNT gives a row even when nothing matches, so 0 means no box was logged, while -1 means
    // the query itself gave no result.
    return q.next() ? q.value(0).toInt() : -1;
}

int StationRig::rowsOf(qint64 preLabel) const {
    DbQuery q;
    // There is no line filter here: a row for this pre-label counts whatever line it was logged
    // under, as long as it is newer than the start of the run.
    q.prepare(QStringLiteral("SELECT COUNT(*) FROM orvex_pcp.producao_automatica "
                             "WHERE id_producao_automatica > :after AND id_pre_etiqueta = :pre"));
    q.bind(QStringLiteral("after"), m_scope.afterLogId);
    q.bind(QStringLiteral("pre"), preLabel);
    q.exec();
    return q.next() ? q.value(0).toInt() : -1;
}
