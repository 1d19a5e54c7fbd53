#pragma once

#include <QColor>
#include <QImage>
#include <QPoint>

#include <cstdlib>
#include <optional>

// The first point of image (row by row) whose colour is within tolerance of
// colour in each channel; none when there is no such point.
inline std::optional<QPoint> findColour(const QImage &image, QColor colour, int tolerance = 24)
{
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) <= tolerance &&
                std::abs(c.green() - colour.green()) <= tolerance &&
                std::abs(c.blue() - colour.blue()) <= tolerance)
                return QPoint(x, y);
        }
    }
    return std::nullopt;
}
