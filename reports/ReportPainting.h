#pragma once

#include <QFont>
#include <QPaintDevice>
#include <QRectF>

// What the report renderers share: millimetres on the device and the reports' font.

// Millimetres to device units.
class Mm {
public:
    explicit Mm(const QPaintDevice &device)
        : m_x(device.logicalDpiX() / 25.4), m_y(device.logicalDpiY() / 25.4) {}
    qreal x(qreal mm) const { return mm * m_x; }
    qreal y(qreal mm) const { return mm * m_y; }
    QRectF rect(qreal left, qreal top, qreal width, qreal height) const {
        return QRectF(x(left), y(top), x(width), y(height));
    }
    qreal toMmX(qreal units) const { return units / m_x; }
    qreal toMmY(qreal units) const { return units / m_y; }

private:
    qreal m_x;
    qreal m_y;
};

inline QFont reportFont(qreal points, bool bold = false) {
    QFont f(QStringLiteral("Arial"));
    f.setStyleHint(QFont::SansSerif);
    f.setPointSizeF(points);
    f.setBold(bold);
    return f;
}
