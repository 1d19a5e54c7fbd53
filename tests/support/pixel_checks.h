#pragma once

#include <QColor>
#include <QImage>
#include <QRect>
#include <QtGlobal>

#include <functional>

// Colour checks for view tests that look at what was drawn.

// Same colour, give or take the rounding of blending and scaling.
inline bool colourNear(const QColor &a, const QColor &b, int tolerance = 20)
{
    return qAbs(a.red() - b.red()) < tolerance && qAbs(a.green() - b.green()) < tolerance &&
           qAbs(a.blue() - b.blue()) < tolerance;
}

// The smallest rectangle of area holding every pixel that matches (null when none).
inline QRect inkBounds(const QImage &image, const QRect &area,
                       const std::function<bool(const QColor &)> &matches)
{
    QRect bounds;
    const QRect inside = area & image.rect();
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            if (matches(image.pixelColor(x, y)))
                bounds |= QRect(x, y, 1, 1);
        }
    }
    return bounds;
}
