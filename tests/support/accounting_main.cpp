// The fault tests' accounting as a command, for a run outside the tests (scripts/crash-loop.sh):
//   orvex-accounting --database URI --line N use-ports PRINTER_PORT
//       points the plant's printers at 127.0.0.1:PRINTER_PORT and the line at a free port of
//       127.0.0.1, and prints "line port N" (for a copy of a plant that a run may change)
//   orvex-accounting --database URI --line N start
//       prints where the run's rows start: "scope LOG_ID LOT_ID"
//   orvex-accounting --database URI --line N --scope LOG_ID LOT_ID --labels DIR --boxes FILE report
//       FILE is the line simulator's standard output; prints the counts and each violation, and
//       ends with status 1 when there is one.
#include "Accounting.h"
#include "TestDatabase.h"

#include "module/AppError.h"
#include "module/Database.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QTcpServer>
#include <QTextStream>

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral("Accounts for the boxes a line handed a station over."));
    p.addHelpOption();
    p.addOptions({
        {QStringLiteral("database"), QStringLiteral("The plant's database URI."), QStringLiteral("uri")},
        {QStringLiteral("line"), QStringLiteral("The production line id."), QStringLiteral("n")},
        {QStringLiteral("scope"), QStringLiteral("Where the run started, as `start` printed it."),
         QStringLiteral("log-id lot-id")},
        {QStringLiteral("labels"), QStringLiteral("The printer simulator's folder."), QStringLiteral("dir")},
        {QStringLiteral("boxes"), QStringLiteral("The line simulator's output."), QStringLiteral("file")},
    });
    p.addPositionalArgument(QStringLiteral("command"), QStringLiteral("use-ports, start or report"));
    p.process(app);
    QTextStream out(stdout);
    QTextStream err(stderr);
    const QStringList command = p.positionalArguments();
    bool lineOk = false;
    const int line = p.value(QStringLiteral("line")).toInt(&lineOk);
    if (command.isEmpty() || !p.isSet(QStringLiteral("database")) || !lineOk) {
        err << p.helpText();
        return 2;
    }
    try {
        Database::open(DatabaseUri::parse(p.value(QStringLiteral("database"))), QStringLiteral("accounting"));
        Database::setPrimary(QStringLiteral("accounting"));
        if (command.first() == QLatin1String("use-ports") && p.positionalArguments().size() == 2) {
            QTcpServer probe;
            probe.listen(QHostAddress::LocalHost, 0);
            const quint16 linePort = probe.serverPort();
            probe.close();
            execute(QStringLiteral("UPDATE orvex_pcp.parametro_balanca SET porta_impressora_1 = :p"),
                    {{QStringLiteral("p"),
                      QStringLiteral("tcp://127.0.0.1:%1").arg(p.positionalArguments().at(1))}});
            execute(QStringLiteral("UPDATE orvex_pcp.linha_producao SET port_automatizacao = :p, "
                                   "host_automatizacao = '127.0.0.1' WHERE id_linha_producao = :l"),
                    {{QStringLiteral("p"), linePort}, {QStringLiteral("l"), line}});
            out << "line port " << linePort << '\n';
            return 0;
        }
        if (command.first() == QLatin1String("start")) {
            const Accounting::Scope s = Accounting::startOf(line, QString());
            out << "scope " << s.afterLogId << ' ' << s.afterLotId << '\n';
            return 0;
        }
        if (command.first() != QLatin1String("report")) {
            err << "unknown command: " << command.first() << '\n';
            return 2;
        }
        const QStringList scope =
            p.value(QStringLiteral("scope")).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        QFile boxesFile(p.value(QStringLiteral("boxes")));
        if (scope.size() != 2 || !boxesFile.open(QIODevice::ReadOnly | QIODevice::Text)) {
            err << "give --scope \"LOG_ID LOT_ID\" and a readable --boxes file\n";
            return 2;
        }
        Accounting::Scope s;
        s.line = line;
        s.afterLogId = scope.at(0).toLongLong();
        s.afterLotId = scope.at(1).toLongLong();
        s.labelFolder = p.value(QStringLiteral("labels"));
        const QStringList lines = QString::fromUtf8(boxesFile.readAll()).split(QLatin1Char('\n'));
        // A generated mix: boxes the demo refuses (failure cases, pre-labels an earlier run used)
        // and boxes it records, each ending once either way.
        const QList<Accounting::Box> boxes =
            Accounting::boxesFromSimulator(lines, Accounting::Outcome::Either);
        Accounting::Totals t;
        const QStringList wrong = Accounting::violations(boxes, s, &t);
        out << "boxes handed over: " << t.boxes << " (" << t.handedOver - t.boxes << " of them again)\n"
            << "success rows: " << t.successRows << '\n'
            << "error rows: " << t.errorRows << '\n'
            << "lot entries: " << t.lotEntries << '\n'
            << "labels: " << t.labels << " (" << t.errorLabels << " of them for error rows)\n"
            << "violations: " << wrong.size() << '\n';
        for (const QString &w : wrong)
            out << "  " << w << '\n';
        return wrong.isEmpty() ? 0 : 1;
    } catch (const AppError &e) {
        err << e.message() << '\n';
        return 2;
    }
}
