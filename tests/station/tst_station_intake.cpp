// Every box ends once: the box's writes commit together, the intake journal keeps what the line
// handed over, boxes left unended are finished at start, a resend of a recorded box is answered
// without a second row, and labels the printer owes print once it takes them.
#include "labels/LabelFailure.h"
#include "module/Database.h"
#include "module/DbQuery.h"
#include "module/ModuleSettings.h"
#include "station/ErrorCodes.h"
#include "station/IntakeJournal.h"
#include "station/LineLink.h"
#include "station/TThreadLeitura.h"
#include "tests/support/TestDatabase.h"

#include <QSignalSpy>
#include <QTcpSocket>
#include <QtTest>
#include <atomic>

namespace {

const QByteArray kBox304 = "0000010010000000304R1012%20520g";
const QByteArray kBox305 = "0000010010000000305R1012%20520g";
const QByteArray kMissing = "0000010010000099998R1012%20520g";

CycleSnapshot torfresma() {
    CycleSnapshot s;
    s.supplier = Supplier::Torfresma;
    s.selectedLineId = 1;
    s.selectedLineCompany = 1;
    s.stationName = TestDatabase::station();
    s.idProcesso = 1;
    s.processWarehouse = 10;
    s.portaImpressora = QStringLiteral("GENERIC");
    return s;
}

int count(const QString &sql) {
    return scalar(sql).toInt();
}

// The rows the station wrote for a pre-label: success rows, error rows and lot entries.
struct BoxRows {
    int success = 0;
    int errors = 0;
    int lots = 0;
};

BoxRows rowsOf(int preLabel) {
    const QVariantMap p{{QStringLiteral("pre"), preLabel}};
    BoxRows r;
    r.success =
        scalar(QStringLiteral("SELECT COUNT(*) FROM orvex_pcp.producao_automatica WHERE id_pre_etiqueta = "
                              ":pre AND id_lote_entrada IS NOT NULL AND id_producao_automatica >= 1000"),
               p)
            .toInt();
    r.errors =
        scalar(QStringLiteral("SELECT COUNT(*) FROM orvex_pcp.producao_automatica WHERE id_pre_etiqueta = "
                              ":pre AND id_lote_entrada IS NULL AND id_producao_automatica >= 1000"),
               p)
            .toInt();
    r.lots = scalar(QStringLiteral(
                        "SELECT COUNT(*) FROM orvex_pcp.lote_entrada le JOIN orvex_pcp.producao_automatica "
                        "pa ON pa.id_lote_entrada = le.id_lote_entrada WHERE pa.id_pre_etiqueta = :pre"),
                    p)
                 .toInt();
    return r;
}

// Reads one reply line (bounded, so a silent station fails the test).
QString reply(QTcpSocket &s) {
    QByteArray buffer;
    while (!buffer.contains("\r\n") && s.waitForReadyRead(20000))
        buffer += s.readAll();
    const int end = buffer.indexOf("\r\n");
    return end < 0 ? QString() : decodeCp1252(buffer.left(end));
}

QString send(QTcpSocket &s, const QByteArray &box) {
    s.write(box + "\r\n");
    s.flush();
    return reply(s);
}

QString journalPath() {
    return IntakeJournal::pathFor(ModuleSettings::dataFolder(), TestDatabase::station(), 1);
}

// A label printer whose printer can be switched off: it then reports the label not printed.
struct Printer {
    std::atomic<bool> off{false};
    std::atomic<int> printed{0};
    ProductionCycle::LabelPrinter function() {
        return [this](const TEtiqueta &e) {
            // Error labels are not what is counted here.
            if (e.usaSpoolImpressora)
                return;
            if (off.load())
                throw LabelNotPrinted("printer off");
            ++printed;
        };
    }
};

// The station's reading thread on a Torfresma line of its own, and the line's connection.
struct Station {
    TThreadLeitura thread;
    QTcpSocket line;
    explicit Station(ProductionCycle::LabelPrinter printer)
        : thread(torfresma(), {LineEndpoint{QStringLiteral("127.0.0.1"), 0}}, std::move(printer)) {}
    bool start() {
        QString error;
        if (!thread.VerificarPerifericos(&error))
            return false;
        thread.start();
        line.connectToHost(QHostAddress::LocalHost, thread.linePort());
        return line.waitForConnected(10000);
    }
    ~Station() {
        thread.DesconectarThread();
        thread.wait(20000);
    }
};

} // namespace

class TestStationIntake : public QObject {
    Q_OBJECT
private slots:
    void init() { m_db = std::make_unique<TestDatabase>(); }
    void cleanup() { m_db.reset(); }
    void everyBoxEndsInTheJournalAndTheKeyTable();
    void aFailedBoxLeavesNothingOfItsWrites();
    void unendedBoxesAreFinishedAtStart();
    void aResendOfARecordedBoxGetsItsLabelAndNoSecondRow();
    void owedLabelsPrintOnceThePrinterIsBack();
    void anUnwritableJournalAcknowledgesNoBox();

private:
    std::unique_ptr<TestDatabase> m_db;
};

void TestStationIntake::everyBoxEndsInTheJournalAndTheKeyTable() {
    Printer printer;
    {
        Station station(printer.function());
        QVERIFY(station.start());
        QCOMPARE(send(station.line, kBox304), QStringLiteral("200: Transação OK"));
        QVERIFY(send(station.line, kMissing).startsWith(QStringLiteral("400: ERROR_0004")));
    }
    QCOMPARE(printer.printed.load(), 1);
    // One key row per box, in the box's transaction, naming its row (and lot entry when recorded).
    QCOMPARE(count(QStringLiteral(
                 "SELECT COUNT(*) FROM orvex_pcp.station_intake si JOIN orvex_pcp.producao_automatica pa "
                 "ON pa.id_producao_automatica = si.id_producao_automatica WHERE si.outcome = 'R' "
                 "AND si.id_lote_entrada = pa.id_lote_entrada AND pa.id_pre_etiqueta = 304")),
             1);
    QCOMPARE(count(QStringLiteral(
                 "SELECT COUNT(*) FROM orvex_pcp.station_intake si JOIN orvex_pcp.producao_automatica pa "
                 "ON pa.id_producao_automatica = si.id_producao_automatica WHERE si.outcome = 'F' "
                 "AND si.id_lote_entrada IS NULL AND pa.mensagem_erro LIKE 'ERROR_0004%'")),
             1);
    IntakeJournal journal;
    QString error;
    QVERIFY2(journal.open(journalPath(), &error), qPrintable(error));
    QCOMPARE(journal.unfinished().size(), 0);
    const QList<IntakeJournal::Entry> entries = journal.latest(10);
    QCOMPARE(entries.size(), 2);
    QCOMPARE(entries.at(0).state, IntakeJournal::State::Refused);
    QCOMPARE(entries.at(1).state, IntakeJournal::State::Recorded);
    QCOMPARE(entries.at(1).preLabel, 304);
    QVERIFY(entries.at(1).labelPrinted);
    QVERIFY(entries.at(0).answered && entries.at(1).answered);
}

void TestStationIntake::aFailedBoxLeavesNothingOfItsWrites() {
    // The database refuses the box's success row: everything the box wrote before it goes too.
    QSqlDatabase db = m_db->db();
    Database::runScript(
        db,
        m_db->engine() == Engine::Postgres
            ? QStringLiteral(
                  "CREATE FUNCTION orvex_pcp.refuse_success() RETURNS trigger LANGUAGE plpgsql AS $$ "
                  "BEGIN IF NEW.mensagem_erro = 'Gerado Lote Entrada' THEN RAISE EXCEPTION 'refused'; "
                  "END IF; RETURN NEW; END $$; CREATE TRIGGER refuse_success BEFORE INSERT ON "
                  "orvex_pcp.producao_automatica FOR EACH ROW EXECUTE FUNCTION orvex_pcp.refuse_success()")
            : QStringLiteral("CREATE TRIGGER orvex_pcp.refuse_success BEFORE INSERT ON producao_automatica "
                             "WHEN NEW.mensagem_erro = 'Gerado Lote Entrada' "
                             "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    const QString state =
        QStringLiteral("SELECT (SELECT COUNT(*) FROM orvex_pcp.lote_entrada) || '/' || "
                       "(SELECT COALESCE(SUM(peso_produzido), 0) FROM orvex_pcp.lote_separacao) || '/' || "
                       "(SELECT COUNT(*) FROM orvex_pcp.lote_separacao) || '/' || "
                       "(SELECT COUNT(*) FROM orvex_pcp.item_tabela_pcp WHERE situacao = 'C') || '/' || "
                       "(SELECT COALESCE(CAST(sequencia_etiqueta AS varchar(20)), '-') || "
                       "COALESCE(CAST(id_lote_separacao AS "
                       "varchar(20)), '-') FROM orvex_pcp.pre_etiqueta WHERE id_pre_etiqueta = 304)");
    const QString before = scalar(state).toString();
    Printer printer;
    {
        Station station(printer.function());
        QVERIFY(station.start());
        QVERIFY(send(station.line, kBox304).startsWith(QStringLiteral("500: ERROR_9999")));
        QTRY_VERIFY_WITH_TIMEOUT(station.thread.isFinished(), 20000); // an internal fault ends the run
    }
    QCOMPARE(scalar(state).toString(), before);
    const BoxRows r = rowsOf(304);
    QCOMPARE(r.success, 0);
    QCOMPARE(r.lots, 0);
    QCOMPARE(r.errors, 1); // its exception row, with its key
    QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM orvex_pcp.station_intake WHERE outcome = 'E'")), 1);
    QCOMPARE(printer.printed.load(), 0);

    // Once the database takes it, the line's resend is recorded, once.
    Database::runScript(db,
                        m_db->engine() == Engine::Postgres
                            ? QStringLiteral("DROP TRIGGER refuse_success ON orvex_pcp.producao_automatica")
                            : QStringLiteral("DROP TRIGGER orvex_pcp.refuse_success"));
    Station again(printer.function());
    QVERIFY(again.start());
    QCOMPARE(send(again.line, kBox304), QStringLiteral("200: Transação OK"));
    QCOMPARE(rowsOf(304).success, 1);
    QCOMPARE(rowsOf(304).lots, 1);
}

void TestStationIntake::unendedBoxesAreFinishedAtStart() {
    // Boxes the journal kept but whose transactions never committed (the station died first).
    {
        IntakeJournal journal;
        QString error;
        QVERIFY2(journal.open(journalPath(), &error), qPrintable(error));
        QVERIFY(journal.append(QString::fromLatin1(kBox304), &error));
        QVERIFY(journal.append(QString::fromLatin1(kMissing), &error));
    }
    Printer printer;
    {
        Station station(printer.function());
        QSignalSpy status(&station.thread, &TThreadLeitura::statusChanged);
        QVERIFY(station.start());
        QTRY_VERIFY_WITH_TIMEOUT(std::any_of(status.cbegin(), status.cend(),
                                             [](const QList<QVariant> &a) {
                                                 return a.at(0).toString() ==
                                                        QStringLiteral("Caixas concluídas ao iniciar: 2");
                                             }),
                                 20000);
        // The line, which never got its answers, sends both again: answered, nothing twice.
        QCOMPARE(send(station.line, kBox304), QStringLiteral("200: Transação OK"));
        QVERIFY(send(station.line, kMissing).startsWith(QStringLiteral("400: ERROR_0004")));
    }
    const BoxRows r = rowsOf(304);
    QCOMPARE(r.success, 1);
    QCOMPARE(r.lots, 1);
    QCOMPARE(r.errors, 0);
    QCOMPARE(printer.printed.load(), 1);
    // The resends wrote nothing: one key row per box.
    QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM orvex_pcp.station_intake")), 2);
}

void TestStationIntake::aResendOfARecordedBoxGetsItsLabelAndNoSecondRow() {
    // A box recorded while the printer was off, the station stopped before the line heard back.
    Printer printer;
    printer.off = true;
    {
        IntakeJournal journal;
        QString error;
        QVERIFY2(journal.open(journalPath(), &error), qPrintable(error));
        const auto entry = journal.append(QString::fromLatin1(kBox305), &error);
        QVERIFY(entry);
        ProductionCycle cycle(torfresma(), printer.function());
        cycle.setIntake(
            BoxIntake{&journal, entry->id, entry->receivedAt, entry->message, TestDatabase::station(), 1});
        QCOMPARE(cycle.processMessage(entry->message), CycleOutcome::Recorded);
        const auto kept = journal.entry(entry->id);
        QVERIFY(kept && kept->state == IntakeJournal::State::Recorded && !kept->labelPrinted &&
                !kept->answered);
    }
    QCOMPARE(printer.printed.load(), 0);
    printer.off = false;
    Station station(printer.function());
    QVERIFY(station.start());
    // Printed as the station starts; the resend gets its "200" and no second label or row.
    QTRY_COMPARE_WITH_TIMEOUT(printer.printed.load(), 1, 20000);
    QCOMPARE(send(station.line, kBox305), QStringLiteral("200: Transação OK"));
    // Answered once: the same box presented again after that is a box already produced.
    QVERIFY(send(station.line, kBox305).startsWith(QStringLiteral("400: ERROR_0005")));
    const BoxRows r = rowsOf(305);
    QCOMPARE(r.success, 1);
    QCOMPARE(r.lots, 1);
    QCOMPARE(r.errors, 1);
    QCOMPARE(printer.printed.load(), 1);
}

void TestStationIntake::owedLabelsPrintOnceThePrinterIsBack() {
    Printer printer;
    printer.off = true;
    Station station(printer.function());
    QVERIFY(station.start());
    QCOMPARE(send(station.line, kBox304), QStringLiteral("200: Transação OK"));
    QCOMPARE(send(station.line, kBox305), QStringLiteral("200: Transação OK"));
    QCOMPARE(rowsOf(304).success + rowsOf(305).success, 2);
    QCOMPARE(printer.printed.load(), 0);
    printer.off = false;
    // Tried again while the line is idle: each owed label once.
    QTRY_COMPARE_WITH_TIMEOUT(printer.printed.load(), 2, 30000);
    QTest::qWait(200);
    QCOMPARE(printer.printed.load(), 2);
    QCOMPARE(rowsOf(304).errors + rowsOf(305).errors, 0); // a printer fault is no error row
}

void TestStationIntake::anUnwritableJournalAcknowledgesNoBox() {
    // A data folder that cannot exist: below a regular file.
    QTemporaryDir dir;
    QFile blocker(dir.filePath(QStringLiteral("file")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QByteArray good = qgetenv("ORVEX_DATA_FOLDER");
    qputenv("ORVEX_DATA_FOLDER", dir.filePath(QStringLiteral("file/data")).toLocal8Bit());
    Printer printer;
    Station station(printer.function());
    QSignalSpy status(&station.thread, &TThreadLeitura::statusChanged);
    QVERIFY(station.start());
    QVERIFY(send(station.line, kBox304).startsWith(QStringLiteral("500: ERROR_9999")));
    QCOMPARE(rowsOf(304).success + rowsOf(304).errors, 0); // the line keeps the box
    QVERIFY(std::any_of(status.cbegin(), status.cend(), [](const QList<QVariant> &a) {
        return a.at(0).toString().contains(QStringLiteral("Diário de entrada indisponível"));
    }));
    // The folder can be written again: the line's resend is recorded, once.
    qputenv("ORVEX_DATA_FOLDER", good);
    QCOMPARE(send(station.line, kBox304), QStringLiteral("200: Transação OK"));
    QCOMPARE(rowsOf(304).success, 1);
    QCOMPARE(printer.printed.load(), 1);
}

QTEST_GUILESS_MAIN(TestStationIntake)
#include "tst_station_intake.moc"
