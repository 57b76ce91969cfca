/*
 * Parses the database address, adds the password, runs the commissioning checks and prints their
 * results with a closing count. Address and password errors go to err, the results to out.
 */
#include "CommissioningReport.h"

#include "DatabasePassword.h"

#include "module/AppError.h"
#include "module/DatabaseUri.h"
#include "station/Commissioning.h"

int runCommissioningCheck(const QString &uriText, const QString &passwordFile, const QString &line,
                          const QString &station, QTextStream &out, QTextStream &err) {
    CommissioningRequest request;
    try {
        // Both steps share one handler, so a failure in either returns 2 before any check runs.
        request.database = DatabaseUri::parse(uriText);
        DatabasePassword::apply(request.database, passwordFile);
    } catch (const AppError &e) {
        err << e.message() << "\n";
        return 2;
    }
    request.line = line;
    request.station = station;
    out << "Verificação da estação " << station << (line.isEmpty() ? QString() : " na linha " + line)
        << "\n";
    // Shows the heading before the checks start, since run() returns only when it has all the
    // results.
    out.flush();
    const QList<CommissioningCheck> checks = Commissioning::run(request);
    int failed = 0;
    for (const CommissioningCheck &check : checks) {
        out << Commissioning::lineOf(check) << "\n";
        out.flush();
        if (!check.ok)
            ++failed;
    }
    if (failed == 0)
        out << checks.size() << " verificações, todas OK.\n";
    else
        out << checks.size() << " verificações, " << failed << " com falha.\n";
    return Commissioning::allOk(checks) ? 0 : 1;
}
