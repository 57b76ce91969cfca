#pragma once

#include "tests/support/Accounting.h"
#include "tests/support/TestDatabase.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// A program of the tree or an outside one (node), run for a test; every line it prints on its
// standard output is kept, in order. Killed when it goes.
class Program {
public:
    Program(const QString &program, const QStringList &arguments,
            const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment());
    ~Program();
    Program(const Program &) = delete;
    Program &operator=(const Program &) = delete;

    // Reads what the program printed so far (serving the caller's events for `ms`).
    void poll(int ms = 20);
    const QStringList &lines() const { return m_lines; }
    // Waits until a line starting with `prefix` was printed at or after line `from`; its
    // position, or -1 when none came within `ms` or the program ended.
    int waitFor(const QString &prefix, int from = 0, int ms = 60000);
    qsizetype count(const QString &prefix) const;
    void type(const QByteArray &line);
    bool running() const { return m_process.state() != QProcess::NotRunning; }
    // Waits for the end; false when it did not end within `ms`.
    bool waitForEnd(int ms);
    QProcess &process() { return m_process; }

private:
    QProcess m_process;
    QStringList m_lines;
};

// One station process on a test database with its simulated devices, as a plant runs it:
// orvex-host on one line, a data folder of its own, the printer simulator keeping each label.
class StationRig {
public:
    enum class Kind { Torfresma, Aplipack, Serial, Asuan };

    explicit StationRig(Kind kind);
    ~StationRig();

    Kind kind() const { return m_kind; }
    int lineId() const;
    TestDatabase &database() { return *m_db; }
    QString dataFolder() const { return m_dir.filePath(QStringLiteral("data")); }
    QString labelFolder() const { return m_dir.filePath(QStringLiteral("labels")); }
    // Where the run's rows start (taken once the devices are set up).
    const Accounting::Scope &scope() const { return m_scope; }

    // Sets the devices up; false with `error` when one did not start.
    bool prepare(QString &error);

    // Starts the station; `crashAfter` arms a crash point ("C-commit"), empty for none. A serial
    // station after the first gets its reader and scale anew.
    void startStation(const QString &crashAfter = {});
    Program *station() { return m_station.get(); }
    // The station's command line and environment, for a test that starts it in a way of its own.
    QStringList stationArguments() const;
    QProcessEnvironment stationEnvironment(const QString &crashAfter = {}) const;
    // The station's last lines of output, for a failure's message.
    QString stationSaid(int last = 40);
    // Waits until the station died by SIGKILL (its crash point).
    bool waitForCrash(int ms = 60000);
    // SIGTERM, and waits for the clean end: false when it did not end with status 0.
    bool stopStation(int ms = 60000);

    // The line: a Torfresma line is started on demand with its boxes (it sends each once its
    // station answers the one before, and resends a box that got no answer); an Aplipack line, a
    // reader and the PLC take boxes one at a time.
    void startTorfresma(const QStringList &boxes);
    void sendBox(const QString &box);
    Program *line() { return m_line.get(); }
    Program *plc() { return m_line.get(); }

    // Rows of the run on the line, success and error alike.
    int rows() const;
    // Rows of the run for this pre-label.
    int rowsOf(qint64 preLabel) const;

private:
    bool writeSettings(const QByteArray &settings, QString &error);
    // A reader and a scale on new pseudo-terminals, named COM1 and COM2 in the settings.
    bool startSerialDevices(QString &error);

    Kind m_kind;
    std::unique_ptr<TestDatabase> m_db;
    QTemporaryDir m_dir;
    std::unique_ptr<Program> m_printer;
    std::unique_ptr<Program> m_line;
    std::unique_ptr<Program> m_scale;
    std::unique_ptr<Program> m_station;
    QString m_settings;
    quint16 m_linePort = 0;
    Accounting::Scope m_scope;
};

// node with the PLC's packages: the Asuan cases are skipped without them.
bool nodeAvailable();
