#pragma once

#include <QLineEdit>

// A single-line edit for a signed decimal number with a fixed number of decimals. With the focus
// its keys are filtered so that only a well-formed number can be typed; without it the value is
// drawn formatted. The decimal and thousands separators are those of the widget's locale.
class TNumEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit TNumEdit(QWidget *parent = nullptr);

    Qt::Alignment Alignment() const { return m_alignment; }
    void setAlignment(Qt::Alignment alignment);
    int Decimals() const { return m_decimals; }
    void setDecimals(int decimals);
    bool ShowSeparator() const { return m_showSeparator; }
    void setShowSeparator(bool show);
    double MaxValue = 0;
    double MinValue = 0;
    double Value() const;
    void setValue(double value);

    // The text a typed character leads to, for the edit's current text, caret and selection;
    // false when the character is refused.
    bool typeChar(QChar c);

signals:
    // The value is outside the range when the focus leaves; without a receiver the edit beeps.
    void OnOutOfRange();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QChar decimalSeparator() const;
    QString fixed(double value) const;
    bool inRange(double value) const;
    void refuse();

    Qt::Alignment m_alignment = Qt::AlignRight;
    int m_decimals = 2;
    bool m_showSeparator = true;
    bool m_selectOnClick = false;
};
