#include "forms/NumEdit.h"
#include "forms/U_Preview.h"
#include "module/Messages.h"
#include "station/BoxLabel.h"
#include "station/window/LabelPreview.h"
#include "station/window/U_ProducaoAutomatizada.h"
#include "tests/support/TestDatabase.h"

#include <QDir>
#include <QPrintPreviewWidget>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Pictures go to ORVEX_SCREENSHOT_DIR (the README's images) or to a throw-away folder.
QString pictureFolder(QTemporaryDir &fallback) {
    const QString wanted = qEnvironmentVariable("ORVEX_SCREENSHOT_DIR");
    if (wanted.isEmpty())
        return fallback.path();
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
    void labelDialogAndDemoLabel();

private:
    std::unique_ptr<TestDatabase> m_db;
    RecordingMessageSink m_messages;
    QTemporaryDir m_dir;
};

void TestScreenshots::init() {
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
    const QImage image = w.grab().toImage();
    QVERIFY(colours(image) > 8);
    QVERIFY(image.save(QDir(pictureFolder(m_dir)).filePath(QStringLiteral("station-window.png"))));
}

void TestScreenshots::errorTablePreview() {
    TF_ProducaoAutomatizada station;
    station.openErrorList();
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
