// A recorded box's label rebuilt from its lot entry is the label the station printed, byte for
// byte; printed again, it is the same label and the lot entry becomes a second copy.
#include "labels/GeraEtiquetaTesteira.h"
#include "station/BoxLabel.h"
#include "station/Cycle.h"
#include "station/TThreadLeitura.h"
#include "tests/labels/LabelTestSupport.h"
#include "tests/labels/LoopbackPrinter.h"
#include "tests/support/Loopback.h"
#include "tests/support/TestDatabase.h"

#include <QtTest>

using namespace std::chrono_literals;

namespace {

// Builds the line settings by hand. The caller passes the loopback printer's address, so a box run
// with this snapshot prints to the test's own socket.
CycleSnapshot torfresmaLine(const QString &printer) {
    CycleSnapshot s;
    s.supplier = Supplier::Torfresma;
    s.selectedLineId = 1;
    s.selectedLineCompany = 1;
    s.stationName = TestDatabase::station();
    s.idProcesso = 1;
    s.processWarehouse = 10;
    s.agruparProcesso = QStringLiteral("DES");
    s.hasSiblingProcess = 2;
    s.portaImpressora = printer;
    return s;
}

// Takes the highest id as the newest entry, which holds only while nothing else inserts lot
// entries between the recording and this query.
qint64 lastLotEntry() {
    return scalar(QStringLiteral("SELECT MAX(id_lote_entrada) FROM orvex_pcp.lote_entrada")).toLongLong();
}

} // namespace

// Each data row records against its own TestDatabase, then compares what the loopback printer
// received with what rebuildBoxLabel makes from the stored row.
class TestStationBoxLabel : public QObject {
    Q_OBJECT

    LabelFailureRecorder m_failures;
    std::unique_ptr<TestDatabase> m_db;

    // Runs one box through the cycle with the station's label generator printing to `printer`;
    // the id of its lot entry, 0 when it was not recorded.
    qint64 recordBox(LoopbackPrinter &printer, const QString &reading) {
        ProductionCycle cycle(torfresmaLine(printer.endereco()), labelGenerator());
        // Any outcome but Recorded gives 0, which the callers' check for an id of at least 1000
        // turns into a test failure.
        if (cycle.process(reading) != CycleOutcome::Recorded)
            return 0;
        return lastLotEntry();
    }

private slots:
    void initTestCase() { m_failures.install(); }
    void cleanupTestCase() { m_failures.remove(); }
    void init() {
        // Qt Test calls init before each data row, so settings changed or boxes recorded by one
        // row never reach the next.
        m_db = std::make_unique<TestDatabase>();
        m_failures.clear();
        execute(QStringLiteral("UPDATE orvex_pcp.parametro_balanca SET porta_impressora_1 = 'GENERIC'"));
    }
    void cleanup() {
        // Label runs must have ended before the database goes away. If the wait fails, QVERIFY
        // returns early and m_db stays until the next init replaces it.
        QVERIFY(TGeraEtiquetaTesteira::joinRuns(10s));
        m_db.reset();
    }

    void rebuiltLabelIsThePrintedOne_data() {
        QTest::addColumn<QString>("reading");
        QTest::addColumn<QString>("resolution");
        QTest::addColumn<int>("dpi");
        QTest::addColumn<double>("layout");
        // The resolution setting is stored as text and must come back as dots per inch: "1" gives
        // 203, "2" gives 300 and "3" gives 600.
        QTest::newRow("template, 203 dpi") << "0000010010000000304R1012%20520g"
                                           << "1" << 203 << 1.0;
        QTest::newRow("template, 300 dpi") << "0000010010000000304R1012%20520g"
                                           << "2" << 300 << 1.0;
        QTest::newRow("template, 600 dpi") << "0000010030000000308R1012%10820g"
                                           << "3" << 600 << 1.0;
        // Same resolution as the first row but layout 2, so the rebuild is also compared for the
        // other layout.
        QTest::newRow("field layout") << "0000010060000000310R1006%25600g"
                                      << "1" << 203 << 2.0;
    }
    void rebuiltLabelIsThePrintedOne() {
        QFETCH(QString, reading);
        QFETCH(QString, resolution);
        QFETCH(int, dpi);
        QFETCH(double, layout);
        // Must run before the box is recorded, so that the printed label and the rebuilt one are
        // both made under the same resolution.
        execute(QStringLiteral("UPDATE orvex_pcp.parametro_balanca SET resolucao_impressora_zebra = :r"),
                {{"r", resolution}});
        LoopbackPrinter printer;
        const qint64 id = recordBox(printer, reading);
        QVERIFY(id >= 1000);
        // Waits for the label to arrive, because constFirst below needs a non-empty list.
        QVERIFY(printer.aguardar(1));
        QVERIFY2(m_failures.texts().isEmpty(), qPrintable(m_failures.texts().join('\n')));

        const BoxLabel box = rebuildBoxLabel(id);
        QVERIFY2(box.ok(), qPrintable(box.error));
        QCOMPARE(box.etiqueta.idLayoutImpressao, layout);
        QCOMPARE(box.dpi, dpi);
        // Compares the whole ZPL with what came over the socket, so a single differing byte fails
        // the row.
        QCOMPARE(box.zpl, printer.recebidos().constFirst());
        QCOMPARE(box.etiqueta.numeroCaixa,
                 scalar(QStringLiteral(
                            "SELECT numero_caixa FROM orvex_pcp.lote_entrada WHERE id_lote_entrada = :id"),
                        {{"id", id}})
                     .toString());
        QVERIFY(!box.secondCopy);
    }

    void noLabelWithoutALotEntry_data() {
        QTest::addColumn<qint64>("id");
        QTest::addColumn<QString>("setup");
        QTest::newRow("unknown id") << qint64(987654) << "";
        QTest::newRow("error row") << qint64(0) << "";
        QTest::newRow("negative") << qint64(-5) << "";
        // Entry 601 is already in the test database; the setup cancels it first, so the refusal
        // comes from estorno and not from a missing row.
        QTest::newRow("cancelled")
            << qint64(601) << "UPDATE orvex_pcp.lote_entrada SET estorno = 1 WHERE id_lote_entrada = 601";
        // Clears the layout in both tables, leaving neither the material nor the item table to
        // supply one.
        QTest::newRow("no layout") << qint64(601)
                                   << "UPDATE orvex_mat.material SET id_layout_exp = NULL;"
                                      "UPDATE orvex_pcp.item_tabela_pcp SET id_layout_exp = NULL";
    }
    void noLabelWithoutALotEntry() {
        QFETCH(qint64, id);
        QFETCH(QString, setup);
        // Runs the statements one by one; an empty setup gives no pass at all. The split is on
        // every semicolon, so a statement must not contain one in its text.
        for (const QString &s : setup.split(';', Qt::SkipEmptyParts))
            execute(s);
        const BoxLabel box = rebuildBoxLabel(id);
        QVERIFY(!box.ok());
        QVERIFY(box.zpl.isEmpty());
    }

    void errorRowHasNoLotEntry() {
        QVERIFY(lotEntryOfLogRow(987654) == 0);
        const qint64 row =
            scalar(QStringLiteral("SELECT MIN(id_producao_automatica) FROM orvex_pcp.producao_automatica "
                                  "WHERE id_lote_entrada IS NULL"))
                .toLongLong();
        // MIN over no rows is NULL, which converts to 0, so this proves that a log row without a
        // lot entry was found.
        QVERIFY(row > 0);
        QCOMPARE(lotEntryOfLogRow(row), qint64(0));
        const qint64 recorded =
            scalar(QStringLiteral("SELECT MIN(id_producao_automatica) FROM "
                                  "orvex_pcp.producao_automatica WHERE id_lote_entrada IS NOT NULL"))
                .toLongLong();
        QCOMPARE(lotEntryOfLogRow(recorded),
                 scalar(QStringLiteral("SELECT id_lote_entrada FROM orvex_pcp.producao_automatica "
                                       "WHERE id_producao_automatica = :id"),
                        {{"id", recorded}})
                     .toLongLong());
    }

    void reprintMarksTheSecondCopy_data() {
        QTest::addColumn<bool>("printerUp");
        QTest::newRow("printed") << true;
        QTest::newRow("printer down") << false;
    }
    void reprintMarksTheSecondCopy() {
        QFETCH(bool, printerUp);
        LoopbackPrinter printer;
        const qint64 id = recordBox(printer, QStringLiteral("0000010010000000304R1012%20520g"));
        QVERIFY(id >= 1000);
        QVERIFY(printer.aguardar(1));
        const BoxLabel box = rebuildBoxLabel(id);
        QVERIFY2(box.ok(), qPrintable(box.error));

        QStringList monitor;
        // The printer-down case aims the reprint at a free port on this machine instead of the
        // loopback printer, which stays up and can show that nothing more reached it.
        const QString port =
            printerUp ? printer.endereco() : QStringLiteral("tcp://127.0.0.1:%1").arg(freePort());
        const Reprint r = reprintBoxLabel(box, port, 30s, [&](const QString &line) { monitor << line; });
        QCOMPARE(r.printed, printerUp);
        // The error text must be empty exactly when the label was printed.
        QCOMPARE(r.error.isEmpty(), printerUp);
        QCOMPARE(monitor.size(), 1);
        // The second-copy mark follows the print result: 1 after a successful reprint, still 0
        // after a failed one.
        QCOMPARE(scalar(QStringLiteral(
                            "SELECT segunda_via FROM orvex_pcp.lote_entrada WHERE id_lote_entrada = :id"),
                        {{"id", id}})
                     .toInt(),
                 printerUp ? 1 : 0);
        if (printerUp) {
            QVERIFY(printer.aguardar(2));
            QCOMPARE(printer.recebidos().value(1), printer.recebidos().value(0));
            // Rebuilds from the database, since box was filled before the reprint and still holds
            // the old mark.
            QVERIFY(rebuildBoxLabel(id).secondCopy);
        } else {
            // Only the label from the original recording has arrived.
            QCOMPARE(printer.recebidos().size(), 1);
        }
    }
};

QTEST_MAIN(TestStationBoxLabel)
#include "tst_station_boxlabel.moc"
