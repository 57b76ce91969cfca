#include "module/DbDataset.h"
#include "reports/Reports.h"
#include "tests/support/TestDatabase.h"

#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The PDF's text as pdftotext reads it: "-layout" keeps the page's lines, "-raw" the drawing order.
QString pdfText(const QString &pdf, const QString &mode = QStringLiteral("-raw")) {
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {mode, pdf, QStringLiteral("-")});
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return QString();
    // Ligatures (the "fi" of a font) become their letters.
    return QString::fromUtf8(p.readAllStandardOutput()).normalized(QString::NormalizationForm_KC);
}

QString squeezed(QString text) {
    return text.replace(QRegularExpression(QStringLiteral("\\s+")), QStringLiteral(" "));
}

// Without any blank: a text wrapped over lines (also after a hyphen) still reads in order.
QString compact(QString text) {
    return text.remove(QRegularExpression(QStringLiteral("\\s+")));
}

// The line numbers of the lines that hold the text as a word of its own.
QList<int> linesWith(const QStringList &lines, const QString &text) {
    const QRegularExpression word(QStringLiteral("(^|\\s)") + QRegularExpression::escape(text) +
                                  QStringLiteral("(\\s|$)"));
    QList<int> found;
    for (int i = 0; i < lines.size(); ++i)
        if (word.match(lines[i]).hasMatch())
            found << i;
    return found;
}

} // namespace

class TestReportsPdf : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void errorTableHasEveryCodeAndSample();
    void inconsistencyListHasTheWholeDescription();

private:
    std::unique_ptr<TestDatabase> m_db;
    QTemporaryDir m_dir;
};

void TestReportsPdf::init() {
    m_db = std::make_unique<TestDatabase>();
}

void TestReportsPdf::cleanup() {
    m_db.reset();
}

void TestReportsPdf::errorTableHasEveryCodeAndSample() {
    DbDataset listError;
    ErrorListReport::abreListaErros(listError);
    ErrorListReport report;
    report.rows = ErrorListReport::rowsOf(listError);
    report.emissao = QDateTime(QDate(2026, 12, 15), QTime(8, 30, 0));
    const QString pdf = m_dir.filePath(QStringLiteral("tabela.pdf"));
    QVERIFY(report.writePdf(pdf));
    const QString text = pdfText(pdf, QStringLiteral("-layout"));
    QVERIFY(!text.isEmpty());
    const QString flat = squeezed(pdfText(pdf));
    QVERIFY(flat.contains(QStringLiteral("Tabela de Erros do PLC / ERP")));
    QVERIFY(flat.contains(QStringLiteral("Código DataMatrix")));
    QVERIFY(flat.contains(QStringLiteral("Descrição do Erro")));
    QVERIFY(flat.contains(QStringLiteral("Emissão: 15/12/2026 08:30:00")));
    QCOMPARE(report.rows.size(), errorListEntries().size());
    QVERIFY(report.rows.size() >= 30);
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const ErrorListEntry &row : std::as_const(report.rows)) {
        const QList<int> codeLines = linesWith(lines, row.codigo);
        QVERIFY2(!codeLines.isEmpty(), qPrintable(row.codigo));
        QVERIFY2(compact(flat).contains(compact(row.descricao)), qPrintable(row.descricao));
        // Each sample sits beside its own code: within the row's lines.
        for (const QString &sample : {row.label1, row.label2}) {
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
    for (const QString &expected :
         {QStringLiteral("Relação Inconsistências Contabilização"),
          QStringLiteral("Empresa: FRIGORÍFICO DEMONSTRAÇÃO LTDA"),
          QStringLiteral("Período: 15/12/2026 a 15/12/2026"), QStringLiteral("CH-77"),
          QStringLiteral("000123"), QStringLiteral("14/12/2026"), QStringLiteral("FIM-DO-TEXTO"),
          QStringLiteral("Pag.: 1")})
        QVERIFY2(compact(flat).contains(compact(expected)),
                 qPrintable(expected + QStringLiteral(" in: ") + flat));
    QVERIFY(longo.size() > 250);
}

QTEST_MAIN(TestReportsPdf)
#include "tst_reports_pdf.moc"
