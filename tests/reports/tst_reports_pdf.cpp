/*
 * Writes the error table and the accounting inconsistency list as PDF files, then reads them back
 * with the external tools pdftotext and pdfinfo to check what really reached the paper. Most tests
 * fill a report's rows themselves and look for the text, its order and its page; the last one
 * starts from pending rows of two database sessions and also checks which rows are left
 * afterwards. Every test gets a fresh database, while the output directory is shared by all of
 * them.
 */
#include "module/DbDataset.h"
#include "module/DbQuery.h"
#include "reports/Reports.h"
#include "station/ErrorCodes.h"
#include "station/StationQueries.h"
#include "tests/support/TestDatabase.h"

#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <numeric>

namespace {

// The PDF's text as pdftotext reads it: "-layout" keeps the page's lines, "-raw" the drawing order.
QString pdfText(const QString &pdf, const QString &mode = QStringLiteral("-raw")) {
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {mode, pdf, QStringLiteral("-")});
    // A tool that cannot start, runs over 60 seconds or exits with an error gives an empty text. A
    // check that something is absent therefore means something only beside a check that something
    // is present.
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return QString();
    // Ligatures (the "fi" of a font) become their letters.
    return QString::fromUtf8(p.readAllStandardOutput()).normalized(QString::NormalizationForm_KC);
}

QString squeezed(QString text) {
    // Line ends and page breaks count as blanks too, so a phrase that wraps is found with single
    // spaces between its words.
    return text.replace(QRegularExpression(QStringLiteral("\\s+")), QStringLiteral(" "));
}

// Without any blank: a text wrapped over lines (also after a hyphen) still reads in order.
QString compact(QString text) {
    // Both sides of a comparison must go through this, since the searched text loses its blanks as
    // well.
    return text.remove(QRegularExpression(QStringLiteral("\\s+")));
}

// The line numbers of the lines that hold the text as a word of its own.
QList<int> linesWith(const QStringList &lines, const QString &text) {
    // The text is escaped because it is searched literally, and it must stand between blanks or
    // line ends: "0005" is found in "x 0005 y" but not in "10005".
    const QRegularExpression word(QStringLiteral("(^|\\s)") + QRegularExpression::escape(text) +
                                  QStringLiteral("(\\s|$)"));
    QList<int> found;
    for (int i = 0; i < lines.size(); ++i)
        if (word.match(lines[i]).hasMatch())
            found << i;
    return found;
}

// How many pages the PDF has, as pdfinfo reads it.
int pdfPages(const QString &pdf) {
    QProcess p;
    p.start(QStringLiteral("pdfinfo"), {pdf});
    // The -1 can never equal a real page count, so a failed tool shows up as a failed comparison.
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return -1;
    // Multiline mode lets ^ match at the start of each output line, as "Pages:" is not on the
    // first one. "Pages:   4" gives 4.
    const QRegularExpression pages(QStringLiteral("^Pages:\\s+(\\d+)"), QRegularExpression::MultilineOption);
    const auto match = pages.match(QString::fromUtf8(p.readAllStandardOutput()));
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

// Every word of the PDF with its page's height and its bottom edge, as pdftotext -bbox places them.
struct PlacedWord {
    // Counted from 1 in the order of the page tags.
    int page;
    qreal pageHeight;
    // Measured downwards from the top of the page, so a word is on the paper while this is at most
    // pageHeight.
    qreal yMax;
    QString text;
};
// Scans the output line by line: a page tag sets the current page and height, and the words after
// it take these until the next page tag. A failed tool gives an empty list.
QList<PlacedWord> placedWords(const QString &pdf) {
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), pdf, QStringLiteral("-")});
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return {};
    QList<PlacedWord> words;
    int page = 0;
    qreal height = 0;
    const QRegularExpression pageTag(QStringLiteral("<page width=\"[0-9.]+\" height=\"([0-9.]+)\""));
    // The word is kept as it stands in the markup: entities such as &amp; are not decoded and
    // ligatures are not split, unlike in pdfText.
    const QRegularExpression wordTag(QStringLiteral("<word [^>]*yMax=\"([0-9.]+)\">([^<]*)</word>"));
    for (const QString &line : QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        if (const auto m = pageTag.match(line); m.hasMatch()) {
            ++page;
            height = m.captured(1).toDouble();
        } else if (const auto w = wordTag.match(line); w.hasMatch()) {
            words.append({page, height, w.captured(1).toDouble(), w.captured(2)});
        }
    }
    return words;
}

// An inconsistency that an accounting run of the connection's session left pending.
void addPending(const QSqlDatabase &db, const QString &chave) {
    DbQuery q(db);
    // orvex_sessao() is evaluated on the connection passed in, so the choice of connection decides
    // which session owns the row.
    q.prepare(
        QStringLiteral("INSERT INTO orvex_fis.inconsistencia_pendente (sessao, codigo_empresa, data, chave,"
                       " especie, documento, descricao_erro) VALUES (orvex_sessao(), 1, :data, :chave,"
                       " 'NFE', '000123', 'Conta contábil não informada')"));
    q.bind(QStringLiteral("data"), QDateTime(QDate(2026, 12, 14), QTime(10, 0)));
    q.bind(QStringLiteral("chave"), chave);
    q.exec();
}

// Gives the first column of each row as text; the order is that of the query's own ORDER BY.
QStringList column(const QSqlDatabase &db, const QString &sql) {
    DbQuery q(db);
    q.exec(sql);
    QStringList out;
    while (q.next())
        out << q.value(0).toString();
    return out;
}

} // namespace

// Qt Test calls init and cleanup around each test function and around each row of a data-driven
// one, so no database rows carry over from one to the next.
class TestReportsPdf : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void errorTableHasEveryCodeAndSample();
    void inconsistencyListHasTheWholeDescription();
    void descriptionLongerThanAPageGoesOnToTheNextPages();
    void inconsistencyListIsOfItsOwnSession_data();
    void inconsistencyListIsOfItsOwnSession();

private:
    std::unique_ptr<TestDatabase> m_db;
    // Lives as long as the test object, so a file written by one data row is still there for the
    // next.
    QTemporaryDir m_dir;
};

void TestReportsPdf::init() {
    m_db = std::make_unique<TestDatabase>();
}

void TestReportsPdf::cleanup() {
    // Released here and not left to the next init, where the new database would be built before
    // the assignment destroyed the old one.
    m_db.reset();
}

void TestReportsPdf::errorTableHasEveryCodeAndSample() {
    DbDataset listError;
    StationQueries::openListError(listError);
    ErrorListReport report;
    report.rows = ErrorListReport::rowsOf(listError);
    // A fixed time, so that the printed issue date can be compared exactly.
    report.emissao = QDateTime(QDate(2026, 12, 15), QTime(8, 30, 0));
    const QString pdf = m_dir.filePath(QStringLiteral("tabela.pdf"));
    QVERIFY(report.writePdf(pdf));
    // The page is read twice: the layout reading keeps table rows on their lines, for the check
    // that samples sit beside their codes, and the raw reading gives running text for titles and
    // descriptions.
    const QString text = pdfText(pdf, QStringLiteral("-layout"));
    QVERIFY(!text.isEmpty());
    const QString flat = squeezed(pdfText(pdf));
    QVERIFY(flat.contains(QStringLiteral("Tabela de Erros do PLC / ERP")));
    QVERIFY(flat.contains(QStringLiteral("Código DataMatrix")));
    QVERIFY(flat.contains(QStringLiteral("Descrição do Erro")));
    QVERIFY(flat.contains(QStringLiteral("Emissão: 15/12/2026 08:30:00")));
    QCOMPARE(report.rows.size(), errorListEntries().size());
    // Keeps the loop below from passing on a list that is nearly empty.
    QVERIFY(report.rows.size() >= 30);
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const ErrorListRow &row : std::as_const(report.rows)) {
        const QList<int> codeLines = linesWith(lines, row.codigo);
        QVERIFY2(!codeLines.isEmpty(), qPrintable(row.codigo));
        // Descriptions wrap inside their column, so they are compared without blanks.
        QVERIFY2(compact(flat).contains(compact(row.descricao)), qPrintable(row.descricao));
        // Each sample sits beside its own code: within the row's lines.
        for (const QString &sample : {row.label1, row.label2}) {
            // A row may have one sample or none; an empty one has nothing to look for.
            if (sample.isEmpty())
                continue;
            const QList<int> sampleLines = linesWith(lines, sample);
            QVERIFY2(!sampleLines.isEmpty(), qPrintable(sample));
            bool near = false;
            for (int s : sampleLines)
                for (int c : codeLines)
                    near = near || std::abs(s - c) <= 2;
            QVERIFY2(near, qPrintable(row.codigo + QStringLiteral(": ") + sample));
        }
    }
    // Codes that the list leaves out.
    QVERIFY(!flat.contains(QStringLiteral("Aplipack")));
    QVERIFY(!flat.contains(QStringLiteral("Torfresma")));
}

void TestReportsPdf::inconsistencyListHasTheWholeDescription() {
    InconsistencyReport report;
    // The marker stands at the very end, so finding it shows that the tail of the description was
    // not cut off.
    const QString longo = QStringLiteral("Lançamento sem conta contábil parametrizada ") +
                          QStringLiteral("para o documento de saída ").repeated(12) +
                          QStringLiteral("FIM-DO-TEXTO");
    report.rows = {{1, QDateTime(QDate(2026, 12, 14), QTime(10, 0)), QStringLiteral("CH-77"),
                    QStringLiteral("NFE"), QStringLiteral("000123"), longo}};
    report.empresa = QStringLiteral("FRIGORÍFICO DEMONSTRAÇÃO LTDA");
    report.periodo = QStringLiteral("15/12/2026 a 15/12/2026");
    const QString pdf = m_dir.filePath(QStringLiteral("inconsistencias.pdf"));
    QVERIFY(report.writePdf(pdf));
    const QString flat = squeezed(pdfText(pdf));
    // Compared without blanks, because a narrow column may break a value such as CH-77 after its
    // hyphen.
    for (const QString &expected :
         {QStringLiteral("Relação Inconsistências Contabilização"),
          QStringLiteral("Empresa: FRIGORÍFICO DEMONSTRAÇÃO LTDA"),
          QStringLiteral("Período: 15/12/2026 a 15/12/2026"), QStringLiteral("CH-77"),
          QStringLiteral("000123"), QStringLiteral("14/12/2026"), QStringLiteral("FIM-DO-TEXTO"),
          QStringLiteral("Pag.: 1")})
        QVERIFY2(compact(flat).contains(compact(expected)),
                 qPrintable(expected + QStringLiteral(" in: ") + flat));
    // Guards the test data itself: 44 characters, 12 times 26, and 12 for the marker make 368.
    QVERIFY(longo.size() > 250);
}

void TestReportsPdf::descriptionLongerThanAPageGoesOnToTheNextPages() {
    // About three pages of description, then a short row after it.
    QString longo = QStringLiteral("INICIO-DO-TEXTO");
    // Each repetition carries its own number, so a part that is lost, repeated or moved at a page
    // break can be told from the rest.
    for (int n = 1; n <= 700; ++n)
        longo += QStringLiteral(" palavra%1 do histórico").arg(n);
    longo += QStringLiteral(" FIM-DO-TEXTO");
    InconsistencyReport report;
    report.rows = {{1, QDateTime(QDate(2026, 12, 13), QTime(9, 0)), QStringLiteral("CH-10"),
                    QStringLiteral("CTE"), QStringLiteral("000010"),
                    QStringLiteral("Centro de custo inválido")},
                   {1, QDateTime(QDate(2026, 12, 14), QTime(10, 0)), QStringLiteral("CH-77"),
                    QStringLiteral("NFE"), QStringLiteral("000123"), longo},
                   {1, QDateTime(QDate(2026, 12, 15), QTime(11, 0)), QStringLiteral("CH-99"),
                    QStringLiteral("NFE"), QStringLiteral("000999"), QStringLiteral("Histórico ausente")}};
    report.empresa = QStringLiteral("FRIGORÍFICO DEMONSTRAÇÃO LTDA");
    report.periodo = QStringLiteral("15/12/2026 a 15/12/2026");
    const QString pdf = m_dir.filePath(QStringLiteral("longa.pdf"));
    QVERIFY(report.writePdf(pdf));
    QVERIFY2(report.pagesPrinted() >= 3, qPrintable(QString::number(report.pagesPrinted())));
    // The report's own page count must agree with what the finished file holds.
    QCOMPARE(pdfPages(pdf), report.pagesPrinted());

    const QList<PlacedWord> words = placedWords(pdf);
    QVERIFY(!words.isEmpty());
    QString read;
    QList<int> numbers;
    QList<int> pagesWithDescription;
    for (const PlacedWord &w : words) {
        // Nothing runs off the paper: every word sits above the page's foot.
        QVERIFY2(w.yMax > 0 && w.yMax <= w.pageHeight, qPrintable(w.text));
        // The blank after each word lets the searches below tell "palavra1 " from "palavra10 ".
        read += w.text + QLatin1Char(' ');
        if (w.text.startsWith(QLatin1String("palavra"))) {
            // Skips the seven letters of "palavra": "palavra42" gives 42.
            numbers << w.text.mid(7).toInt();
            if (!pagesWithDescription.contains(w.page))
                pagesWithDescription << w.page;
        }
    }
    // The whole description, in order, and the rows around it.
    QList<int> expected(700);
    // Fills in 1 to 700. Comparing whole lists catches a gap, a repeat and a swap alike.
    std::iota(expected.begin(), expected.end(), 1);
    QCOMPARE(numbers, expected);
    QVERIFY(read.indexOf(QLatin1String("INICIO-DO-TEXTO")) < read.indexOf(QLatin1String("palavra1 ")));
    QVERIFY(read.indexOf(QLatin1String("palavra700 ")) < read.indexOf(QLatin1String("FIM-DO-TEXTO")));
    // The short rows before and after the long one must keep their places, so the text that runs
    // over pages neither overtakes nor swallows its neighbours.
    QVERIFY(read.indexOf(QLatin1String("CH-10")) < read.indexOf(QLatin1String("INICIO-DO-TEXTO")));
    QVERIFY(read.indexOf(QLatin1String("FIM-DO-TEXTO")) < read.indexOf(QLatin1String("CH-99")));
    QVERIFY(pagesWithDescription.size() >= 3);
    // Every page has its title and its page number.
    const QString flat = squeezed(pdfText(pdf));
    for (int page = 1; page <= report.pagesPrinted(); ++page)
        QVERIFY2(flat.contains(QStringLiteral("Pag.: %1").arg(page)), qPrintable(QString::number(page)));
    // The title is counted over the whole text, so it must come up exactly as many times as there
    // are pages.
    QCOMPARE(flat.count(QStringLiteral("Relação Inconsistências Contabilização")), report.pagesPrinted());
}

void TestReportsPdf::inconsistencyListIsOfItsOwnSession_data() {
    QTest::addColumn<QString>("errorText");
    QTest::addColumn<QStringList>("own");
    QTest::addColumn<int>("outcome");
    // The first two error texts contain CTB_ONLINE and differ in whether the session has rows to
    // list. The third lacks it, so nothing may be written although a row is pending.
    QTest::newRow("own rows listed") << "ORA-20100: CTB_ONLINE lançamento rejeitado"
                                     << QStringList{"NF-PROPRIA-1", "NF-PROPRIA-2"}
                                     << int(InconsistencyListOutcome::Written);
    QTest::newRow("nothing of its own")
        << "CTB_ONLINE" << QStringList{} << int(InconsistencyListOutcome::NothingToList);
    QTest::newRow("not an accounting error")
        << "ERROR: outro" << QStringList{"NF-PROPRIA-1"} << int(InconsistencyListOutcome::NotAccountingError);
}

void TestReportsPdf::inconsistencyListIsOfItsOwnSession() {
    QFETCH(QString, errorText);
    QFETCH(QStringList, own);
    QFETCH(int, outcome);
    // Another station recorded its list (its window is open) and has one more pending.
    QSqlDatabase station =
        m_db->openAnother(QStringLiteral("outra-estacao-") + QString::fromUtf8(QTest::currentDataTag()));
    addPending(station, QStringLiteral("NF-OUTRA-1"));
    // Runs between the two inserts, so the other session has NF-OUTRA-1 recorded and NF-OUTRA-2
    // only pending. The list under test then meets foreign rows in both tables.
    DbQuery(station).exec(QStringLiteral("SELECT pkg_inconsistencia_contabil_grava_inconsistencia()"));
    addPending(station, QStringLiteral("NF-OUTRA-2"));
    for (const QString &chave : own)
        addPending(m_db->db(), chave);
    const QString recorded = QStringLiteral("SELECT chave FROM orvex_fis.inconsistencia_contabilizacao"
                                            " ORDER BY id_inconsistencia_contabilizacao");
    const QString pending = QStringLiteral("SELECT chave FROM orvex_fis.inconsistencia_pendente"
                                           " ORDER BY id_inconsistencia_pendente");

    const QString pdf = m_dir.filePath(QStringLiteral("sessao.pdf"));
    // Each data row uses the same file name in the shared directory; a file left from the row
    // before would spoil the existence check.
    QFile::remove(pdf);
    QCOMPARE(int(writeInconsistencyList(errorText, pdf)), outcome);
    // A file may exist only for the Written outcome; the other two must leave none behind.
    QCOMPARE(QFile::exists(pdf), outcome == int(InconsistencyListOutcome::Written));
    if (QFile::exists(pdf)) {
        const QString flat = squeezed(pdfText(pdf));
        for (const QString &chave : own)
            QVERIFY2(flat.contains(chave), qPrintable(chave));
        // The common prefix covers both of the other session's rows.
        QVERIFY(!flat.contains(QStringLiteral("NF-OUTRA")));
    }
    // The other session's rows are untouched; its own are cleared once listed.
    QCOMPARE(column(station, recorded), QStringList{QStringLiteral("NF-OUTRA-1")});
    // Own rows stay pending only when the error was not an accounting one. They were inserted
    // last, so by id they follow the other session's: NF-OUTRA-1, NF-OUTRA-2, NF-PROPRIA-1.
    const QStringList left =
        outcome == int(InconsistencyListOutcome::NotAccountingError) ? own : QStringList();
    QCOMPARE(column(station, pending), QStringList({"NF-OUTRA-1", "NF-OUTRA-2"}) + left);
    // Closed before cleanup destroys the database that this connection was opened from.
    station.close();
}

// Drawing text with fonts needs a GUI application object, so the guiless main would not do.
QTEST_MAIN(TestReportsPdf)
#include "tst_reports_pdf.moc"
