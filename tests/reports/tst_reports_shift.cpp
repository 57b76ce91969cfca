/*
 * Checks the shift report at three levels against the day of production that ShiftDay inserts: the
 * figures ShiftData loads, the PDF drawn from them, and the host program run as a separate
 * process. The figures are turned into short strings by the helpers, so one data row states a
 * whole chart and a mismatch shows all of it at once. PDFs are read back with pdftotext and
 * pdfinfo. Line number 0 stands for all lines together.
 */
#include "reports/ShiftReport.h"
#include "tests/support/Loopback.h"
#include "tests/support/ShiftDay.h"
#include "tests/support/TestDatabase.h"

#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Writes hour:boxes/errors, so "9:2/2" is two boxes and two errors in hour 9.
QString hoursOf(const ShiftData &data) {
    QStringList out;
    for (const ShiftHour &h : data.horas)
        out << QStringLiteral("%1:%2/%3").arg(h.hora).arg(h.caixas).arg(h.erros);
    return out.join(QLatin1Char(' '));
}

// Writes code:count:running percentage. With counts 2, 1, 1, 1 the percentages are 40.0, 60.0,
// 80.0 and 100.0.
QString paretoOf(const ShiftData &data) {
    QStringList out;
    for (const ShiftErrorCount &e : data.erros)
        out << QStringLiteral("%1:%2:%3")
                   .arg(e.codigo)
                   .arg(e.quantidade)
                   .arg(e.percentualAcumulado, 0, 'f', 1);
    return out.join(QLatin1Char(' '));
}

// code:boxes:standard kg:real kg:given away kg:mean kg, with the order after a slash.
QString giveAwayOf(const ShiftGiveAway &g) {
    // Order 0 means no single order, and the slash is left out, as in the rows per product. The
    // total has no product code either and so begins with the colon.
    return QStringLiteral("%1%2:%3:%4:%5:%6:%7")
        .arg(g.codigoProduto, g.ordem ? QStringLiteral("/%1").arg(g.ordem) : QString())
        .arg(g.caixas)
        .arg(g.pesoPadraoKg, 0, 'f', 3)
        .arg(g.pesoRealKg, 0, 'f', 3)
        .arg(g.doadoKg(), 0, 'f', 3)
        .arg(g.mediaPorCaixaKg(), 0, 'f', 4);
}

QString giveAwayOf(const QList<ShiftGiveAway> &rows) {
    QStringList out;
    for (const ShiftGiveAway &g : rows)
        out << giveAwayOf(g);
    return out.join(QLatin1Char(' '));
}

// code standard? limits, bin width, first edge, last edge, bins and the bins that hold boxes.
QString histogramOf(const ShiftWeightGroup &g) {
    // At least one bin is required, since the first and last are read below without a check.
    const QList<ShiftWeightBin> bins = g.bins();
    QStringList held;
    int boxes = 0;
    for (const ShiftWeightBin &b : bins)
        if (b.caixas > 0) {
            // Only bins with boxes are written, as start x count; the bin count in the text still
            // covers the empty ones.
            held << QStringLiteral("%1x%2").arg(b.inicio, 0, 'f', 3).arg(b.caixas);
            boxes += b.caixas;
        }
    // For limits 9.50 to 10.30 and a width of 0.050 this gives n16. The last word is "ok" when the
    // bins add up to the group's own box count and "lost" when a box fell into none of them.
    return QStringLiteral("%1%2 %3-%4 w%5 %6..%7 n%8 [%9] %10")
        .arg(g.codigoProduto, g.pesoPadrao ? QStringLiteral("P") : QString())
        .arg(g.pesoMinimo, 0, 'f', 2)
        .arg(g.pesoMaximo, 0, 'f', 2)
        .arg(g.binWidth(), 0, 'f', 3)
        .arg(bins.first().inicio, 0, 'f', 2)
        .arg(bins.last().fim, 0, 'f', 2)
        .arg(bins.size())
        .arg(held.join(QLatin1Char(' ')))
        .arg(boxes == g.caixas() ? QStringLiteral("ok") : QStringLiteral("lost"));
}

QString pdfText(const QString &pdf) {
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    // Empty on any failure of the tool, so the searches for expected values fail instead of
    // passing unnoticed.
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return QString();
    return QString::fromUtf8(p.readAllStandardOutput());
}

int pdfPages(const QString &pdf) {
    QProcess p;
    p.start(QStringLiteral("pdfinfo"), {pdf});
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return -1;
    const auto match =
        QRegularExpression(QStringLiteral("^Pages:\\s+(\\d+)"), QRegularExpression::MultilineOption)
            .match(QString::fromUtf8(p.readAllStandardOutput()));
    // Output without a page line counts as a failure too.
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

QStringList words(const QString &text) {
    // Splitting into whole words matters for the numbers: "0,170" must be found on its own and not
    // inside "30,170".
    return text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
}

} // namespace

class TestReportsShift : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void chartsOfTheDay_data();
    void chartsOfTheDay();
    void paretoKeepsTheFirstCodes();
    void pdfShowsTheDaysValues();
    void launcherWritesTheReport_data();
    void launcherWritesTheReport();

private:
    std::unique_ptr<TestDatabase> m_db;
    QTemporaryDir m_dir;
};

void TestReportsShift::init() {
    m_db = std::make_unique<TestDatabase>();
    // Takes no connection, so the database has to be open before this call.
    ShiftDay::insert();
}

void TestReportsShift::cleanup() {
    // Destroys the database before the next init builds another.
    m_db.reset();
}

void TestReportsShift::chartsOfTheDay_data() {
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("hours");
    QTest::addColumn<QString>("pareto");
    QTest::addColumn<QStringList>("histograms");
    QTest::addColumn<QString>("byOrder");
    QTest::addColumn<QString>("byProduct");
    QTest::addColumn<QString>("total");
    // The charts agree with each other: the hours hold 6 boxes and 5 errors, the histograms 3 + 3
    // boxes and the ranking 2 + 1 + 1 + 1 errors. Give-away is real less standard weight: 30.170 -
    // 30.000 = 0.170 kg, or 0.0567 for each of 3 boxes.
    QTest::newRow("line 1")
        << 1 << "2:1/0 5:0/1 8:2/0 9:2/2 10:1/2"
        << "ERROR_0005:2:40.0 ERROR_0008:1:60.0 ERROR_0021:1:80.0 ERROR_9992:1:100.0"
        << QStringList{"1001 15.00-25.00 w0.500 15.00..25.00 n20 [19.500x1 20.000x1 21.000x1] ok",
                       "1003P 9.50-10.30 w0.050 9.50..10.30 n16 [9.800x1 10.100x1 10.250x1] ok"}
        << "1003/100:2:20.000:19.920:-0.080:-0.0400 1003/102:1:10.000:10.250:0.250:0.2500"
        << "1003:3:30.000:30.170:0.170:0.0567"
        << ":3:30.000:30.170:0.170:0.0567";
    QTest::newRow("every line")
        << 0 << "2:1/0 5:0/1 8:3/0 9:2/2 10:1/2 11:0/2"
        << "ERROR_0005:3:42.9 ERROR_0008:1:57.1 ERROR_0021:1:71.4 ERROR_9992:1:85.7 ERROR_9999:1:100.0"
        << QStringList{"1001 15.00-25.00 w0.500 15.00..25.00 n20 [19.500x1 20.000x1 21.000x1] ok",
                       "1003P 9.50-10.30 w0.050 9.50..10.30 n16 [9.800x1 10.050x1 10.100x1 10.250x1] ok"}
        << "1003/100:2:20.000:19.920:-0.080:-0.0400 1003/102:2:20.000:20.300:0.300:0.1500"
        << "1003:4:40.000:40.220:0.220:0.0550"
        << ":4:40.000:40.220:0.220:0.0550";
}

void TestReportsShift::chartsOfTheDay() {
    QFETCH(int, line);
    QFETCH(QString, hours);
    QFETCH(QString, pareto);
    QFETCH(QStringList, histograms);
    QFETCH(QString, byOrder);
    QFETCH(QString, byProduct);
    QFETCH(QString, total);
    const ShiftData data = ShiftData::load(ShiftDay::Day, line);
    QCOMPARE(hoursOf(data), hours);
    QCOMPARE(paretoOf(data), pareto);
    QStringList groups;
    // The groups are compared in the order loaded, so their sequence is part of the expectation.
    for (const ShiftWeightGroup &g : data.pesos)
        groups << histogramOf(g);
    QCOMPARE(groups, histograms);
    QCOMPARE(giveAwayOf(data.doacao), byOrder);
    QCOMPARE(giveAwayOf(data.doacaoPorProduto()), byProduct);
    QCOMPARE(giveAwayOf(data.doacaoTotal()), total);
}

void TestReportsShift::paretoKeepsTheFirstCodes() {
    // Twenty more codes of one box each on line 3, after line 1's four and line 2's.
    for (int n = 0; n < 20; ++n)
        execute(
            QStringLiteral("INSERT INTO orvex_pcp.producao_automatica (id_producao_automatica,"
                           " id_linha_producao, data_producao, data_criacao, usuario_criacao, mensagem_erro)"
                           " VALUES (:id, 3, :dia, :dia, 'teste', :texto)"),
            {{QStringLiteral("id"), 70001 + n},
             {QStringLiteral("dia"), QDateTime(ShiftDay::Day, QTime(15, 0))},
             {QStringLiteral("texto"), QStringLiteral("ERROR_%1 vindo da linha").arg(1000 + n)}});
    const ShiftData data = ShiftData::load(ShiftDay::Day, 0);
    // Fifteen codes and one entry for the rest. Of 25 different codes ERROR_0005 leads with three;
    // the others have one each and follow by code, so 0008, 0021 and 1000 to 1011 fill the places
    // up to index 14.
    QCOMPARE(data.erros.size(), 16);
    QCOMPARE(data.erros[0].codigo, QStringLiteral("ERROR_0005"));
    QCOMPARE(data.erros[14].codigo, QStringLiteral("ERROR_1011"));
    QCOMPARE(data.erros[15].codigo, QStringLiteral("OUTROS"));
    // ERROR_1012 to ERROR_1019, ERROR_9992 and ERROR_9999.
    QCOMPARE(data.erros[15].quantidade, 10);
    // The day's 7 refused boxes and the 20 added above; grouping codes under OUTROS must not
    // change the total.
    QCOMPARE(data.recusadas(), 27);
    QCOMPARE(data.erros[15].percentualAcumulado, 100.0);
}

void TestReportsShift::pdfShowsTheDaysValues() {
    ShiftReport report;
    report.data = ShiftData::load(ShiftDay::Day, 1);
    const QString pdf = m_dir.filePath(QStringLiteral("turno.pdf"));
    QVERIFY(report.writePdf(pdf));
    QVERIFY(report.pagesPrinted() >= 1);
    // The count kept while printing has to match the pages in the file.
    QCOMPARE(pdfPages(pdf), report.pagesPrinted());
    // The page shows hours as "08h", error codes without their ERROR_ prefix and decimals with a
    // comma, so the values below are written that way.
    const QStringList found = words(pdfText(pdf));
    // The hours, the codes, the limits and the give-away of line 1.
    for (const QString &value :
         QStringList{"02h", "05h", "08h", "09h", "10h", "0005", "0008", "0021", "9992", "15,000", "25,000",
                     "9,500", "10,300", "30,170", "0,170", "-0,080", "0,250"})
        QVERIFY2(found.contains(value), qPrintable(value));
    // Line 2's hour and code are not among them.
    QVERIFY(!found.contains(QStringLiteral("11h")));
    QVERIFY(!found.contains(QStringLiteral("9999")));
}

void TestReportsShift::launcherWritesTheReport_data() {
    QTest::addColumn<QString>("date");
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("shown");
    QTest::newRow("line by description")
        << "2026-11-10"
        << "linha 2 - aplipack" << 0 << QStringList{"08h", "11h", "0005", "9999", "10,050"};
    // An empty text here means that the --line option is left out altogether.
    QTest::newRow("every line") << "2026-11-10"
                                << "" << 0 << QStringList{"02h", "11h", "9992", "40,220"};
    // A day without production is no error: the program still succeeds and writes a page with the
    // date.
    QTest::newRow("empty day") << "2026-11-20"
                               << "1" << 0 << QStringList{"20/11/2026"};
    // A line that does not exist ends with status 2 and no PDF.
    QTest::newRow("unknown line") << "2026-11-10"
                                  << "99" << 2 << QStringList{};
    // The date is expected as year-month-day, so this form is refused in the same way.
    QTest::newRow("no date") << "10/11/2026"
                             << "1" << 2 << QStringList{};
}

void TestReportsShift::launcherWritesTheReport() {
    QFETCH(QString, date);
    QFETCH(QString, line);
    QFETCH(int, status);
    QFETCH(QStringList, shown);
    const QString pdf = m_dir.filePath(QStringLiteral("launcher.pdf"));
    // The data rows share this path, so a PDF from an earlier row must not be taken for the result
    // of this one.
    QFile::remove(pdf);
    QStringList args{QStringLiteral("--database"), uriText(m_db->uri()),
                     QStringLiteral("--report"),   QStringLiteral("shift"),
                     QStringLiteral("--date"),     date,
                     QStringLiteral("--pdf"),      pdf};
    if (!line.isEmpty())
        args << QStringLiteral("--line") << line;
    QProcess host;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Without either display variable the program has to produce the PDF with no display server to
    // connect to.
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    host.setProcessEnvironment(env);
    host.start(QStringLiteral(ORVEX_HOST_BINARY), args);
    // Also false when the program could not be started at all.
    QVERIFY(host.waitForFinished(120000));
    // Checked before the exit code, which has no meaning after a crash.
    QCOMPARE(host.exitStatus(), QProcess::NormalExit);
    QCOMPARE(host.exitCode(), status);
    QCOMPARE(QFile::exists(pdf), status == 0);
    // A refused call leaves no file to read.
    if (status != 0)
        return;
    const QStringList found = words(pdfText(pdf));
    for (const QString &value : shown)
        QVERIFY2(found.contains(value), qPrintable(value));
    // The empty day must give a single page without any hour that other days show.
    if (date == QLatin1String("2026-11-20")) {
        QCOMPARE(pdfPages(pdf), 1);
        QVERIFY(!found.contains(QStringLiteral("08h")));
    }
}

// One test draws the PDF inside this process, and its fonts need a GUI application object.
QTEST_MAIN(TestReportsShift)
#include "tst_reports_shift.moc"
