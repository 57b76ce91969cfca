/*
 * Edits a signed decimal whose only store is the line edit's text: Value() parses that text and
 * setValue() rewrites it, so lowering the number of decimals also rounds the number. Typed keys
 * pass through keyPressEvent() to typeChar(), which refuses or reshapes them before QLineEdit
 * applies them. Gaining the focus normalises and selects the text; losing it checks the range and
 * may take the focus back. Without the focus, paintEvent() draws the number itself.
 */
#include "NumEdit.h"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMetaMethod>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTimer>
#include <algorithm>

namespace {
const QChar Backspace(0x08);
const QChar CtrlC(0x03);
const QChar CtrlV(0x16);
const QChar CtrlX(0x18);
} // namespace

TNumEdit::TNumEdit(QWidget *parent) : QLineEdit(parent) {
    QLineEdit::setAlignment(m_alignment | Qt::AlignVCenter);
    setValue(0);
}

void TNumEdit::setAlignment(Qt::Alignment alignment) {
    m_alignment = alignment;
    QLineEdit::setAlignment(alignment | Qt::AlignVCenter);
    update();
}

void TNumEdit::setDecimals(int decimals) {
    // Read before m_decimals changes, then written back with the new count: 2.75 at 0 decimals
    // becomes 3, and raising the count again does not bring the fraction back.
    const double v = Value();
    m_decimals = std::clamp(decimals, 0, 255);
    setValue(v);
}

void TNumEdit::setShowSeparator(bool show) {
    m_showSeparator = show;
    update();
}

QChar TNumEdit::decimalSeparator() const {
    const QString point = locale().decimalPoint();
    return point.isEmpty() ? QLatin1Char('.') : point.at(0);
}

QString TNumEdit::fixed(double value) const {
    QString text = QString::number(value, 'f', m_decimals);
    text.replace(QLatin1Char('.'), decimalSeparator());
    return text;
}

double TNumEdit::Value() const {
    const QString shown = text();
    const QChar sep = decimalSeparator();
    // The leading 0 makes empty text or a lone minus parse as 0. Characters other than digits and
    // the first separator are skipped, so in a comma locale "-1.234,50" builds 01234.50 and the
    // sign then gives -1234.5.
    QString number = QStringLiteral("0");
    bool separatorMet = false;
    for (QChar c : shown) {
        if (c.isDigit())
            number.append(c);
        else if (c == sep && !separatorMet) {
            separatorMet = true;
            number.append(QLatin1Char('.'));
        }
    }
    double value = number.toDouble();
    if (number != QLatin1String("0") && shown.startsWith(QLatin1Char('-')))
        value = -value;
    return value;
}

void TNumEdit::setValue(double value) {
    setText(fixed(value));
    if (hasFocus())
        selectAll();
    update();
}

// Two zero limits mean no range at all; otherwise both bounds are inclusive.
bool TNumEdit::inRange(double value) const {
    if (MaxValue == 0 && MinValue == 0)
        return true;
    return value <= MaxValue && value >= MinValue;
}

void TNumEdit::refuse() {
    QApplication::beep();
}

bool TNumEdit::typeChar(QChar c) {
    const QChar sep = decimalSeparator();
    if (c == QLatin1Char(',') || c == QLatin1Char('.'))
        c = sep;
    const bool clipboardKey = c == CtrlC || c == CtrlV || c == CtrlX;
    if (!(c.isDigit() && c.unicode() < 128) && c != QLatin1Char('-') && c != sep && c != Backspace &&
        !clipboardKey) {
        refuse();
        return false;
    }
    QString t = text();
    int caret = cursorPosition();
    const bool selected = hasSelectedText();
    const bool allSelected = selected && selectedText() == t;
    const double value = Value();
    // With the caret before the minus sign, an inserted character would land in front of it; only
    // another minus passes, to toggle the sign.
    if (value < 0 && caret == 0 && !selected && c != QLatin1Char('-')) {
        refuse();
        return false;
    }
    if (c == sep && m_decimals == 0) {
        refuse();
        return false;
    }
    // With everything selected the minus falls through and replaces the text, starting a new
    // negative number. Otherwise "12.50" with the caret at 2 becomes "-12.50" with it at 3, and a
    // value of zero is left unchanged.
    if (c == QLatin1Char('-') && !allSelected) {
        // The sign toggles; the caret keeps its place among the digits.
        if (value > 0) {
            setText(QLatin1Char('-') + t);
            setCursorPosition(caret + 1);
        } else if (value < 0 && t.startsWith(QLatin1Char('-'))) {
            setText(t.mid(1));
            setCursorPosition(std::max(0, caret - 1));
        }
        return true;
    }
    if (c == sep && !allSelected) {
        const int existing = int(t.indexOf(sep));
        // A second separator is not inserted; the key steps the caret past the one already there.
        if (existing >= 0) {
            setCursorPosition(existing + 1);
            return true;
        }
        // The digits right of the caret become the decimals, so the excess is cut: "12345" with
        // the caret at 1 and two decimals shrinks to "123", and inserting the separator gives
        // "1.23". setText() moves the caret to the end, so it is put back.
        if (t.size() - caret > m_decimals) {
            t.truncate(caret + m_decimals);
            setText(t);
            setCursorPosition(caret);
        }
    }
    // A full decimal part: a new character replaces the last one, or is refused at the end.
    const int sepAt = int(t.indexOf(sep));
    if (sepAt >= 0 && caret > sepAt && !selected && t.size() - sepAt - 1 >= m_decimals) {
        // "1.25" with two decimals and the caret at 2 first loses its 5, so typing 7 gives "1.72".
        if (caret != t.size()) {
            t.chop(1);
            setText(t);
            setCursorPosition(caret);
        } else if (c != Backspace) {
            refuse();
            return false;
        }
    }
    if (c == Backspace)
        backspace();
    else if (c == CtrlC)
        copy();
    else if (c == CtrlV)
        paste();
    else if (c == CtrlX)
        cut();
    else
        insert(QString(c));
    return true;
}

void TNumEdit::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Backspace) {
        typeChar(Backspace);
        return;
    }
    if (event->modifiers() & Qt::ControlModifier) {
        const QChar map = event->key() == Qt::Key_C   ? CtrlC
                          : event->key() == Qt::Key_V ? CtrlV
                          : event->key() == Qt::Key_X ? CtrlX
                                                      : QChar();
        if (!map.isNull()) {
            typeChar(map);
            return;
        }
        QLineEdit::keyPressEvent(event);
        return;
    }
    const QString typed = event->text();
    if (typed.size() == 1 && typed.at(0).isPrint()) {
        typeChar(typed.at(0));
        return;
    }
    // Moves, Delete, Enter, Tab: as an ordinary edit.
    QLineEdit::keyPressEvent(event);
}

void TNumEdit::focusInEvent(QFocusEvent *event) {
    QLineEdit::focusInEvent(event);
    setText(fixed(Value()));
    selectAll();
    // The press that gave the focus arrives after this event and would drop the selection, so
    // mousePressEvent() selects once more.
    m_selectOnClick = event->reason() == Qt::MouseFocusReason;
}

void TNumEdit::mousePressEvent(QMouseEvent *event) {
    QLineEdit::mousePressEvent(event);
    if (m_selectOnClick) {
        m_selectOnClick = false;
        selectAll();
    }
}

void TNumEdit::focusOutEvent(QFocusEvent *event) {
    QLineEdit::focusOutEvent(event);
    m_selectOnClick = false;
    if (inRange(Value()))
        return;
    if (isSignalConnected(QMetaMethod::fromSignal(&TNumEdit::OnOutOfRange)))
        emit OnOutOfRange();
    else
        refuse();
    selectAll();
    // The focus is taken back once the change that took it away is over.
    QTimer::singleShot(0, this, [this] {
        // The timer has `this` as its context, so this does not run if the edit is deleted first.
        selectAll();
        setFocus(Qt::OtherFocusReason);
    });
}

void TNumEdit::paintEvent(QPaintEvent *event) {
    if (hasFocus()) {
        QLineEdit::paintEvent(event);
        return;
    }
    QPainter painter(this);
    QStyleOptionFrame option;
    initStyleOption(&option);
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &option, &painter, this);
    const double v = Value();
    // Thousands are grouped only in this drawing: in a US locale 1234.5 shows as "1,234.50", while
    // fixed() gives "1234.50" for editing.
    QString shown = m_showSeparator ? locale().toString(v, 'f', m_decimals) : fixed(v);
    const QRect area = style()
                           ->subElementRect(QStyle::SE_LineEditContents, &option, this)
                           .marginsRemoved(textMargins())
                           .adjusted(2, 0, -2, 0);
    painter.setFont(font());
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Text));
    painter.drawText(area, (m_alignment | Qt::AlignVCenter).toInt(), shown);
}
