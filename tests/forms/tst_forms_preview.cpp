/*
 * Opens the print preview on a report of several pages and checks page navigation, zoom and focus.
 * Before each data row the report is filled, bound to a new window and shown, and the row starts
 * on page 1 with the focus in the page edit. Most actions are sent as keys to that edit; the
 * outcome is read from the viewer's page and zoom mode and from the number the edit shows.
 */
#include "forms/NumEdit.h"
#include "forms/U_Preview.h"
#include "reports/Reports.h"
#include "station/ErrorCodes.h"

#include <QComboBox>
#include <QGraphicsView>
#include <QLabel>
#include <QLineEdit>
#include <QPrintPreviewWidget>
#include <QToolButton>
#include <QtTest>

class TestPreview : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void rendersOnceOnTheFirstFocus();
    void typedPageIsShown();
    void pageButtonsAndKeys_data();
    void pageButtonsAndKeys();
    void zoomItems();
    void pageDownAndUpCrossPagesAtTheirEdges();
    void zoomShortcutWorksFromAnyFocus_data();
    void zoomShortcutWorksFromAnyFocus();

private:
    // Declared before the window bound to it, so that it is also destroyed after it.
    ErrorListReport m_report;
    std::unique_ptr<TF_Preview> m_preview;
};

void TestPreview::init() {
    // Three copies of the table: more than one page.
    QList<ErrorListRow> rows;
    for (const ErrorListEntry &e : errorListEntries())
        rows.append({e.codigo, e.descricao, e.label1, e.label2});
    // Assigned, not appended, so the page count does not grow from one test to the next.
    m_report.rows = rows + rows + rows;
    m_preview = std::make_unique<TF_Preview>();
    // Bound before show, because the first focus already triggers the rendering.
    m_preview->bind(m_report);
    m_preview->resize(900, 700);
    m_preview->show();
    m_preview->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_preview.get()));
    QVERIFY(m_preview->NumEdit1->hasFocus());
}

void TestPreview::cleanup() {
    m_preview.reset();
}

void TestPreview::rendersOnceOnTheFirstFocus() {
    QVERIFY(m_preview->Executed);
    // The focus gained in init has already rendered the report. Leaving the page edit and coming
    // back below must not render it again.
    QCOMPARE(m_preview->renderCount(), 1);
    // typedPageIsShown goes to page 3, so the report must be at least that long.
    QVERIFY(m_preview->ppViewer1->pageCount() >= 3);
    m_preview->AdrockComboBox1->setFocus();
    m_preview->NumEdit1->setFocus();
    QVERIFY(m_preview->NumEdit1->hasFocus());
    QCOMPARE(m_preview->renderCount(), 1);
    QCOMPARE(m_preview->L_Status->text(),
             QStringLiteral("Página 1 de %1").arg(m_preview->ppViewer1->pageCount()));
}

void TestPreview::typedPageIsShown() {
    QTest::keyClick(m_preview->NumEdit1, '3');
    QTest::keyClick(m_preview->NumEdit1, Qt::Key_Return);
    QCOMPARE(m_preview->ppViewer1->currentPage(), 3);
    // Exactly 3 also shows that the digit replaced the edit's old content instead of being added
    // to it.
    QCOMPARE(m_preview->NumEdit1->Value(), 3.0);
}

void TestPreview::pageButtonsAndKeys_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("page");
    // -1 stands for the last page, whose number is known only once the report is rendered.
    QTest::newRow("last page button") << "SpeedButton6" << -1;
    QTest::newRow("next page button") << "SpeedButton5" << 2;
    QTest::newRow("first page button") << "SpeedButton3" << 1;
    QTest::newRow("ctrl+end") << "ctrl+end" << -1;
    QTest::newRow("ctrl+home") << "ctrl+home" << 1;
}

void TestPreview::pageButtonsAndKeys() {
    QFETCH(QString, action);
    QFETCH(int, page);
    if (action == QLatin1String("ctrl+end")) {
        QTest::keyClick(m_preview->NumEdit1, Qt::Key_End, Qt::ControlModifier);
    } else if (action == QLatin1String("ctrl+home")) {
        // The window opens on page 1, so it is moved to page 2 first to give Ctrl+Home something
        // to do.
        m_preview->ppViewer1->setCurrentPage(2);
        QTest::keyClick(m_preview->NumEdit1, Qt::Key_Home, Qt::ControlModifier);
    } else {
        // The table holds object names, so renaming a button in the window breaks its row here.
        auto *button = m_preview->findChild<QToolButton *>(action);
        QVERIFY(button);
        button->click();
    }
    const int expected = page < 0 ? m_preview->ppViewer1->pageCount() : page;
    QCOMPARE(m_preview->ppViewer1->currentPage(), expected);
    // The page edit has to follow the viewer, whichever way the page was changed.
    QCOMPARE(int(m_preview->NumEdit1->Value()), expected);
}

void TestPreview::zoomItems() {
    QStringList items;
    for (int i = 0; i < m_preview->AdrockComboBox1->count(); ++i)
        items << m_preview->AdrockComboBox1->itemText(i);
    QCOMPARE(items, QStringList({"Largura da Página", "Página Inteira", "Tamanho Normal", "10%", "25%", "50%",
                                 "75%", "100%", "150%"}));
    QCOMPARE(m_preview->AdrockComboBox1->currentIndex(), 0);
    // zoomChange takes a position in the list above, not a percentage: 5 is "50%", hence a factor
    // of 0.5, and 1 is the whole page.
    m_preview->zoomChange(5);
    QCOMPARE(m_preview->ppViewer1->zoomFactor(), 0.5);
    QCOMPARE(m_preview->ppViewer1->zoomMode(), QPrintPreviewWidget::CustomZoom);
    m_preview->zoomChange(1);
    QCOMPARE(m_preview->ppViewer1->zoomMode(), QPrintPreviewWidget::FitInView);
    QVERIFY(m_preview->NumEdit1->hasFocus());
}

void TestPreview::pageDownAndUpCrossPagesAtTheirEdges() {
    auto *edit = m_preview->NumEdit1;
    // Page width: a page is taller than the viewer, so Page Down first scrolls within it.
    QTest::keyClick(edit, Qt::Key_PageDown);
    QCOMPARE(m_preview->ppViewer1->currentPage(), 1);
    // Without Ctrl, End goes to the bottom of the current page and not to the last page.
    QTest::keyClick(edit, Qt::Key_End);
    QCOMPARE(m_preview->ppViewer1->currentPage(), 1);
    // Already at the bottom, so this Page Down turns to page 2 and starts at its top. Page Up from
    // there returns to the bottom of page 1, which keeps the reading continuous.
    QTest::keyClick(edit, Qt::Key_PageDown);
    QCOMPARE(m_preview->ppViewer1->currentPage(), 2);
    QCOMPARE(int(edit->Value()), 2);
    QVERIFY(m_preview->pageTopVisible());
    QTest::keyClick(edit, Qt::Key_PageUp);
    QCOMPARE(m_preview->ppViewer1->currentPage(), 1);
    QVERIFY(m_preview->pageBottomVisible());
}

void TestPreview::zoomShortcutWorksFromAnyFocus_data() {
    QTest::addColumn<QString>("focus");
    QTest::newRow("page edit") << "NumEdit1";
    QTest::newRow("zoom list") << "AdrockComboBox1";
    // Not an object name but a marker that the test resolves to the view inside the viewer.
    QTest::newRow("viewer") << "viewer";
}

void TestPreview::zoomShortcutWorksFromAnyFocus() {
    QFETCH(QString, focus);
    // The focus goes to the graphics view inside the preview widget, so that inner view has to be
    // looked up. The cast gives both branches the same pointer type.
    QWidget *target = focus == QLatin1String("viewer")
                          ? static_cast<QWidget *>(m_preview->ppViewer1->findChild<QGraphicsView *>())
                          : m_preview->findChild<QWidget *>(focus);
    QVERIFY(target);
    target->setFocus(Qt::OtherFocusReason);
    QVERIFY(target->hasFocus());
    // The starting mode, page width, is entry 0 of the list; Down therefore moves to entry 1, the
    // whole page.
    QCOMPARE(m_preview->ppViewer1->zoomMode(), QPrintPreviewWidget::FitToWidth);
    QTest::keyClick(target, Qt::Key_Z, Qt::ControlModifier);
    QVERIFY(m_preview->AdrockComboBox1->hasFocus());
    // The list takes the next item at once: whole page, and the page edit has the focus again.
    QTest::keyClick(m_preview->AdrockComboBox1, Qt::Key_Down);
    QCOMPARE(m_preview->AdrockComboBox1->currentIndex(), 1);
    QCOMPARE(m_preview->ppViewer1->zoomMode(), QPrintPreviewWidget::FitInView);
    QVERIFY(m_preview->NumEdit1->hasFocus());
    // Changing the zoom must not change the page.
    QCOMPARE(m_preview->ppViewer1->currentPage(), 1);
}

QTEST_MAIN(TestPreview)
#include "tst_forms_preview.moc"
