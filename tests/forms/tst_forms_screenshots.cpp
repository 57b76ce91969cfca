#include "forms/ModalRun.h"
#include "forms/NumEdit.h"
#include "forms/ShiftReportDialog.h"
#include "forms/U_Preview.h"
#include "module/Messages.h"
#include "module/U_ORVEX.h"
#include "station/BoxLabel.h"
#include "station/window/LabelPreview.h"
#include "station/window/U_ProducaoAutomatizada.h"
#include "tests/support/ShiftDay.h"
#include "tests/support/TestDatabase.h"

#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QPrintPreviewWidget>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Pictures go to ORVEX_SCREENSHOT_DIR (the README's images) or to a throw-away folder.
QString pictureFolder(QTemporaryDir &fallback) {
    const QString wanted = qEnvironmentVariable("ORVEX_SCREENSHOT_DIR");
    if (wanted.isEmpty())
        return fallback.path();
    // Creates missing parent folders too, so the variable may name a folder that does not exist
    // yet.
    QDir().mkpath(wanted);
    return wanted;
}

// Distinct colours in a sample of the picture: a blank or unpainted window has one or two.
int colours(const QImage &image) {
    QSet<QRgb> seen;
    for (int y = 0; y < image.height(); y += 7)
        for (int x = 0; x < image.width(); x += 7)
            seen.insert(image.pixel(x, y));
    return int(seen.size());
}

// The share of sampled pixels of the rectangle that are dark (text, rules).
double darkShare(const QImage &image, const QRect &area) {
    int dark = 0, all = 0;
    for (int y = area.top(); y < area.bottom(); y += 2)
        for (int x = area.left(); x < area.right(); x += 2) {
            ++all;
            dark += qGray(image.pixel(x, y)) < 100 ? 1 : 0;
        }
    // An empty rectangle has no samples; it counts as 0 instead of dividing by zero.
    return all ? double(dark) / all : 0;
}

} // namespace

class TestScreenshots : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void stationWindow();
    void errorTablePreview();
    void shiftReportDialog();
    void labelDialogAndDemoLabel();

private:
    std::unique_ptr<TestDatabase> m_db;
    RecordingMessageSink m_messages;
    QTemporaryDir m_dir;
};

void TestScreenshots::init() {
    // The sink is in place before the database opens and is withdrawn only after it has closed, so
    // messages from both moments are recorded.
    Messages::set(&m_messages);
    m_db = std::make_unique<TestDatabase>();
}

void TestScreenshots::cleanup() {
    m_db.reset();
    Messages::set(nullptr);
}

void TestScreenshots::stationWindow() {
    TF_ProducaoAutomatizada w;
    w.setWindowState(Qt::WindowNoState);
    w.resize(1260, 720);
    // A box of the demo plant as the last label printed.
    w.state.setLastLabel(601);
    QCOMPARE(w.labelPreview->shownBox(), qint64(601));
    QVERIFY2(w.labelPreview->shownLabel().ok(), qPrintable(w.labelPreview->shownLabel().error));
    w.show();
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QVERIFY(w.btnTabelaErros->isEnabled());
    // A screen draws the preview (a moment after the label came); the offscreen platform of a
    // station without one does not.
    if (QGuiApplication::platformName() != QLatin1String("offscreen"))
        QTRY_VERIFY(!w.labelPreview->shownImage().isNull());
    else
        QVERIFY(w.labelPreview->shownImage().isNull());
    const QImage image = w.grab().toImage();
    QVERIFY(colours(image) > 8);
    QVERIFY(image.save(QDir(pictureFolder(m_dir)).filePath(QStringLiteral("station-window.png"))));
}

void TestScreenshots::errorTablePreview() {
    TF_ProducaoAutomatizada station;
    station.openErrorList();
    // As the window's button does before the preview: the company's logo in the header.
    station.ppRListErrorBeforePrint();
    station.ppRListError.rows = ErrorListReport::rowsOf(station.Q_ListError);
    station.ppRListError.emissao = QDateTime(QDate(2026, 12, 15), QTime(8, 30, 0));
    TF_Preview preview(&station);
    preview.bind(station.ppRListError);
    preview.resize(1000, 760);
    preview.show();
    preview.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&preview));
    QCOMPARE(preview.renderCount(), 1);
    const QImage image = preview.grab().toImage();
    // The page in the viewer carries text: dark pixels in its upper half.
    const QRect viewer(preview.ppViewer1->mapTo(&preview, QPoint(0, 0)), preview.ppViewer1->size());
    QVERIFY(darkShare(image, QRect(viewer.topLeft(), QSize(viewer.width(), viewer.height() / 2))) > 0.005);
    QVERIFY(image.save(QDir(pictureFolder(m_dir)).filePath(QStringLiteral("error-table-preview.png"))));
}

void TestScreenshots::shiftReportDialog() {
    ShiftDay::insert();
    TF_ProducaoAutomatizada station;
    station.show();
    QVERIFY(QTest::qWaitForWindowExposed(&station));
    station.cxDateEdit1->setDate(ShiftDay::Day);
    QVERIFY(station.controller.selectLine(QStringLiteral("2")));
    // The window's button opens the dialog on the window's date and line; the picture is taken
    // of the dialog as the operator sees it.
    QImage image;
    QDate day;
    qint64 line = -1;
    int hours = 0;
    ModalRun::setRunner([&](QWidget *window) {
        auto *dialog = qobject_cast<ShiftReportDialog *>(window);
        if (!dialog)
            return;
        day = dialog->edtData->date();
        line = dialog->cbLinha->currentData().toLongLong();
        dialog->cbLinha->setCurrentIndex(dialog->cbLinha->findData(qint64(0)));
        dialog->cbProduto->setCurrentIndex(1);
        hours = int(dialog->data().horas.size());
        dialog->resize(1240, 860);
        dialog->show();
        if (QTest::qWaitForWindowExposed(dialog)) {
            QTest::qWait(300);
            image = dialog->grab().toImage();
        }
        dialog->close();
    });
    station.btnRelatorioTurno->click();
    ModalRun::setRunner({});
    QCOMPARE(day, ShiftDay::Day);
    QCOMPARE(line, 2);
    // Every line's hours once the line is changed in the dialog.
    QCOMPARE(hours, 6);
    QVERIFY(!image.isNull());
    QVERIFY(colours(image) > 8);
    const QDir folder(pictureFolder(m_dir));
    QVERIFY(image.save(folder.filePath(QStringLiteral("shift-report.png"))));

    // The printed page: the products' histograms one after the other, where the dialog shows one.
    ShiftReport report;
    report.data = ShiftData::load(ShiftDay::Day, 0);
    report.logo = LogotipoEmpresa();
    report.emissao = QDateTime(QDate(2026, 11, 10), QTime(18, 0));
    const QString pdf = m_dir.filePath(QStringLiteral("turno.pdf"));
    QVERIFY(report.writePdf(pdf));
    QProcess toPng;
    toPng.start(QStringLiteral("pdftoppm"),
                {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("70"), QStringLiteral("-f"),
                 QStringLiteral("1"), QStringLiteral("-singlefile"), pdf,
                 folder.filePath(QStringLiteral("shift-report-page"))});
    QVERIFY(toPng.waitForFinished(60000));
    QCOMPARE(toPng.exitCode(), 0);
    QImage page(folder.filePath(QStringLiteral("shift-report-page.png")));
    QVERIFY(colours(page) > 8);
}

void TestScreenshots::labelDialogAndDemoLabel() {
    TF_ProducaoAutomatizada station;
    const BoxLabel box = rebuildBoxLabel(601);
    QVERIFY2(box.ok(), qPrintable(box.error));
    const QImage label = drawBoxLabel(box);
    QCOMPARE(label.size(), QSize(800, 560));
    QVERIFY(label.save(QDir(pictureFolder(m_dir)).filePath(QStringLiteral("demo-label.png"))));

    LabelDialog dialog(station.state, box, &station);
    dialog.resize(760, 620);
    dialog.show();
    dialog.activateWindow();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QVERIFY(dialog.reprintButton()->isEnabled());
    const QImage image = dialog.grab().toImage();
    QVERIFY(colours(image) > 8);
    QVERIFY(image.save(QDir(pictureFolder(m_dir)).filePath(QStringLiteral("label-dialog.png"))));
}

QTEST_MAIN(TestScreenshots)
#include "tst_forms_screenshots.moc"
