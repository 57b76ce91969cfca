/*
 * Sends key events to a numeric edit in a shown window and checks the text, value and caret they
 * leave. A fresh window with the edit and a plain second field is built before each data row and
 * destroyed after it, so decimals and ranges do not leak from one row to the next. The key table
 * is played through a small script reader; the other tests set text, value or range directly. The
 * Brazilian locale is why the expected texts use a comma for decimals.
 */
#include "forms/NumEdit.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QSignalSpy>
#include <QtTest>

namespace {

// Types a key sequence: plain characters, and {End}, {Home}, {Left}, {Right}, {BS} for keys.
void type(QWidget *w, const QString &keys) {
    // A name missing from this table would give a zero key, so add a key here before using it in a
    // script.
    static const QHash<QString, Qt::Key> named = {{"End", Qt::Key_End},
                                                  {"Home", Qt::Key_Home},
                                                  {"Left", Qt::Key_Left},
                                                  {"Right", Qt::Key_Right},
                                                  {"BS", Qt::Key_Backspace}};
    for (int i = 0; i < keys.size(); ++i) {
        if (keys.at(i) == QLatin1Char('{')) {
            // For "{End}-" with i = 0, end is 4 and mid(1, 3) gives "End"; i then moves to the
            // brace and the loop goes on at the minus. An opening brace needs its closing one.
            const int end = int(keys.indexOf(QLatin1Char('}'), i));
            QTest::keyClick(w, named.value(keys.mid(i + 1, end - i - 1)));
            i = end;
        } else {
            // One byte per character, so scripts have to stay within Latin-1.
            QTest::keyClick(w, keys.at(i).toLatin1());
        }
    }
}

} // namespace

class TestNumEdit : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void keySequences_data();
    void keySequences();
    void parsing_data();
    void parsing();
    void outOfRangeKeepsTheFocus_data();
    void outOfRangeKeepsTheFocus();
    void decimalsReformatTheValue();

private:
    // Owns both edits as child widgets; the raw pointers below are valid only between init and
    // cleanup.
    std::unique_ptr<QWidget> m_window;
    TNumEdit *m_edit = nullptr;
    QLineEdit *m_other = nullptr;
};

void TestNumEdit::init() {
    m_window = std::make_unique<QWidget>();
    auto *layout = new QHBoxLayout(m_window.get());
    m_edit = new TNumEdit(m_window.get());
    // Set before any value, since the texts and the parsing compared below depend on the decimal
    // separator.
    m_edit->setLocale(QLocale(QLocale::Portuguese, QLocale::Brazil));
    m_other = new QLineEdit(m_window.get());
    layout->addWidget(m_edit);
    layout->addWidget(m_other);
    m_window->show();
    m_window->activateWindow();
    // Without an active window setFocus would not give the edit the focus, and the focus checks
    // would fail for the wrong reason.
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
}

void TestNumEdit::cleanup() {
    m_window.reset();
}

void TestNumEdit::keySequences_data() {
    QTest::addColumn<int>("decimals");
    QTest::addColumn<double>("initial");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("caret");

    // After the focus arrives the whole text is selected: the first key replaces it.
    QTest::newRow("comma separator") << 2 << 0.0 << "12,3"
                                     << "12,3" << 12.3 << 4;
    QTest::newRow("point becomes the separator") << 2 << 0.0 << "12.3"
                                                 << "12,3" << 12.3 << 4;
    // 12.3 is shown as "12,30" with the caret at 5. The minus goes in front wherever the caret is,
    // which shifts the caret to 6.
    QTest::newRow("minus toggles to negative") << 2 << 12.3 << "{End}-"
                                               << "-12,30" << -12.3 << 6;
    QTest::newRow("minus twice toggles back") << 2 << 12.3 << "{End}--"
                                              << "12,30" << 12.3 << 5;
    QTest::newRow("minus keeps the caret among digits") << 2 << 12.3 << "{Home}{Right}-"
                                                        << "-12,30" << -12.3 << 2;
    // Zero has no negative form, so text and caret stay as they were.
    QTest::newRow("minus on zero changes nothing") << 2 << 0.0 << "{End}-"
                                                   << "0,00" << 0.0 << 4;
    // No {End} here, so the selection made by the focus still stands: the minus replaces "5,00"
    // and, alone, counts as 0.
    QTest::newRow("minus replaces a whole selection") << 2 << 5.0 << "-"
                                                      << "-" << 0.0 << 1;
    QTest::newRow("no separator without decimals") << 0 << 0.0 << "5,"
                                                   << "5" << 5.0 << 1;
    QTest::newRow("a letter is refused") << 2 << 0.0 << "1a2"
                                         << "12" << 12.0 << 2;
    // "1,23" already has both decimals and the caret is behind them, so the 4 has nowhere to go.
    QTest::newRow("decimals full at the end: refused") << 2 << 0.0 << "1,234"
                                                       << "1,23" << 1.23 << 4;
    // {Left} puts the caret between 2 and 3; the 9 goes in there, the 3 drops out, and the length
    // stays the same.
    QTest::newRow("decimals full inside: replaces") << 2 << 1.23 << "{End}{Left}9"
                                                    << "1,29" << 1.29 << 4;
    // The text is "12,50" and the comma only moves the caret to 3. The 7 then goes in before the 5
    // and the last digit falls off: "12,75".
    QTest::newRow("separator jumps past the existing one") << 2 << 12.5 << "{Home},7"
                                                           << "12,75" << 12.75 << 4;
    // The comma lands after the 1, giving "1,2345", and what exceeds two decimals is cut off,
    // leaving "1,23".
    QTest::newRow("separator cuts to the decimals") << 2 << 0.0 << "12345{Home}{Right},"
                                                    << "1,23" << 1.23 << 2;
    // Accepting the 3 would give "3-5,00", so a digit in front of the sign is refused.
    QTest::newRow("digit before the minus sign refused") << 2 << -5.0 << "{Home}3"
                                                         << "-5,00" << -5.0 << 0;
    // Removing the sign would move the caret one to the left, but it is already at 0 and stays
    // there.
    QTest::newRow("minus at the start of a negative") << 2 << -5.0 << "{Home}-"
                                                      << "5,00" << 5.0 << 0;
    QTest::newRow("backspace at the end of full decimals") << 2 << 1.23 << "{End}{BS}"
                                                           << "1,2" << 1.2 << 3;
    QTest::newRow("integer only") << 0 << 7.0 << "{End}89"
                                  << "789" << 789.0 << 3;
}

void TestNumEdit::keySequences() {
    QFETCH(int, decimals);
    QFETCH(double, initial);
    QFETCH(QString, keys);
    QFETCH(QString, text);
    QFETCH(double, value);
    QFETCH(int, caret);

    // Decimals come before the value, so that the starting text is already formatted with them.
    m_edit->setDecimals(decimals);
    m_edit->setValue(initial);
    m_edit->setFocus(Qt::TabFocusReason);
    QVERIFY(m_edit->hasFocus());
    // The rows count on this selection: the first plain character replaces the starting text
    // unless {End} or {Home} drops the selection first.
    QCOMPARE(m_edit->selectedText(), m_edit->text());
    type(m_edit, keys);
    QCOMPARE(m_edit->text(), text);
    // Doubles are compared with a relative tolerance, which shrinks to nothing at zero: rows
    // expecting 0.0 need exactly zero.
    QCOMPARE(m_edit->Value(), value);
    QCOMPARE(m_edit->cursorPosition(), caret);
}

void TestNumEdit::parsing_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("value");
    // In a whole text the point is a thousands mark, whereas a typed point becomes the decimal
    // comma.
    QTest::newRow("thousands separators ignored") << "1.234,5" << 1234.5;
    QTest::newRow("negative") << "-7" << -7.0;
    // Only the first comma counts; the digits after the second one join the decimals, giving 1,23.
    QTest::newRow("second separator ignored") << "1,2,3" << 1.23;
    QTest::newRow("letters ignored") << "a1b2" << 12.0;
    QTest::newRow("nothing numeric") << "abc" << 0.0;
    QTest::newRow("empty") << "" << 0.0;
}

void TestNumEdit::parsing() {
    QFETCH(QString, text);
    QFETCH(double, value);
    // setText bypasses the key handling, so even texts that could not be typed reach the parser.
    m_edit->setText(text);
    QCOMPARE(m_edit->Value(), value);
}

void TestNumEdit::outOfRangeKeepsTheFocus_data() {
    QTest::addColumn<double>("minimum");
    QTest::addColumn<double>("maximum");
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("raised");
    QTest::newRow("above the range") << 1.0 << 10.0 << 11.0 << 1;
    QTest::newRow("below the range") << 1.0 << 10.0 << 0.0 << 1;
    // The bounds belong to the range: 10 with a maximum of 10 is accepted.
    QTest::newRow("inside the range") << 1.0 << 10.0 << 10.0 << 0;
    QTest::newRow("both bounds zero: no check") << 0.0 << 0.0 << 11.0 << 0;
}

void TestNumEdit::outOfRangeKeepsTheFocus() {
    QFETCH(double, minimum);
    QFETCH(double, maximum);
    QFETCH(double, value);
    QFETCH(int, raised);
    m_edit->MinValue = minimum;
    m_edit->MaxValue = maximum;
    m_edit->setValue(value);
    // Attached after setValue, so the count covers only what happens when the focus moves.
    QSignalSpy spy(m_edit, &TNumEdit::OnOutOfRange);
    m_edit->setFocus(Qt::TabFocusReason);
    m_other->setFocus(Qt::TabFocusReason);
    // Lets events posted during the focus change run before the focus is checked.
    QCoreApplication::processEvents();
    QCOMPARE(spy.count(), raised);
    // `raised` serves twice: a refused value must also bring the focus back to the edit, an
    // accepted one must let it go.
    QCOMPARE(m_edit->hasFocus(), raised > 0);
}

void TestNumEdit::decimalsReformatTheValue() {
    m_edit->setValue(3.14159);
    QCOMPARE(m_edit->text(), QStringLiteral("3,14"));
    m_edit->setDecimals(0);
    QCOMPARE(m_edit->text(), QStringLiteral("3"));
    // The decimals are lost for good at 0 places: the result is "3,000" and not "3,142", so the
    // value itself is cut, not only its text.
    m_edit->setDecimals(3);
    QCOMPARE(m_edit->text(), QStringLiteral("3,000"));
}

QTEST_MAIN(TestNumEdit)
#include "tst_forms_numedit.moc"
