#pragma once

#include <QImage>
#include <QRect>
#include <QtGlobal>

// The smallest rectangle holding every black dot of `image` within `region` (all of it when
// empty); empty when there is none. Pictures of labels are white with black ink.
inline QRect inkBox(const QImage &image, QRect region = QRect()) {
    const QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
    const QRect area = region.isNull() ? gray.rect() : region & gray.rect();
    int left = area.right() + 1, top = area.bottom() + 1, right = area.left() - 1, bottom = area.top() - 1;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        const uchar *line = gray.constScanLine(y);
        for (int x = area.left(); x <= area.right(); ++x) {
            if (line[x] >= 128)
                continue;
            left = qMin(left, x);
            right = qMax(right, x);
            top = qMin(top, y);
            bottom = qMax(bottom, y);
        }
    }
    return right < left ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

// Whether every edge of `a` lies within `tolerance` dots of the same edge of `b`.
inline bool sameBox(const QRect &a, const QRect &b, int tolerance) {
    return !a.isNull() && !b.isNull() && qAbs(a.left() - b.left()) <= tolerance &&
           qAbs(a.top() - b.top()) <= tolerance && qAbs(a.right() - b.right()) <= tolerance &&
           qAbs(a.bottom() - b.bottom()) <= tolerance;
}
