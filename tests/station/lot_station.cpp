// One station of the separation-lot test in a process of its own: runs the cycle over the line
// messages it is given, one after the other, on the database of the URI.
//   orvex-test-lot-station URI MESSAGE...
// Exit code 0 when every box was recorded or drawn as a sample.
#include "module/Database.h"
#include "module/DatabaseUri.h"
#include "station/Cycle.h"
#include "station/ErrorCodes.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "uso: orvex-test-lot-station URI MENSAGEM...\n");
        return 2;
    }
    try {
        Database::open(DatabaseUri::parse(args.at(1)), QStringLiteral("estacao"));
        Database::setPrimary(QStringLiteral("estacao"));
        CycleSnapshot s;
        s.supplier = Supplier::Torfresma;
        s.selectedLineCompany = 1;
        s.stationName = QStringLiteral("ESTACAO_TESTE");
        s.idProcesso = 1;
        s.processWarehouse = 10;
        ProductionCycle ciclo(s, [](const TEtiqueta &) {});
        // The middle of each window, as the test expects it.
        ciclo.randomDraw = [](int lo, int hi) { return lo + (hi - lo) / 2; };
        int recusadas = 0;
        for (qsizetype i = 2; i < args.size(); ++i) {
            const CycleOutcome o = ciclo.process(args.at(i));
            if (o != CycleOutcome::Recorded && ciclo.vERRO() != errorText(ErrorCode::ERROR_0020)) {
                std::fprintf(stderr, "%s: %s\n", qPrintable(args.at(i)), qPrintable(ciclo.vERRO()));
                ++recusadas;
            }
        }
        return recusadas == 0 ? 0 : 1;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }
}
