#pragma once

#include "tests/support/view_harness.h"

#include <QColor>
#include <QImage>
#include <QRect>
#include <QTest>
#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <functional>

// Checks for view tests that look at what was drawn, light and dark.

// The rows of a test run once light and once dark: a bool column "dark".
inline void addLightAndDarkRows()
{
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << false;
    QTest::newRow("dark") << true;
}

// The application in the dark (or light) scheme until the end of the scope,
// then light again, whichever way the test ends.
class SchemeScope
{
public:
    explicit SchemeScope(bool dark) { ViewHarness::setDark(dark); }
    ~SchemeScope() { ViewHarness::setDark(false); }
    SchemeScope(const SchemeScope &) = delete;
    SchemeScope &operator=(const SchemeScope &) = delete;
};

// Same colour, give or take the rounding of blending and scaling.
inline bool colourNear(const QColor &a, const QColor &b, int tolerance = 20)
{
    return qAbs(a.red() - b.red()) < tolerance && qAbs(a.green() - b.green()) < tolerance &&
           qAbs(a.blue() - b.blue()) < tolerance;
}

inline QColor withAlpha(QColor colour, float alpha)
{
    colour.setAlphaF(alpha);
    return colour;
}

// colour (with its alpha) over background, as drawn.
inline QColor over(const QColor &colour, const QColor &background)
{
    const float a = colour.alphaF();
    return QColor::fromRgbF(colour.redF() * a + background.redF() * (1 - a),
                            colour.greenF() * a + background.greenF() * (1 - a),
                            colour.blueF() * a + background.blueF() * (1 - a));
}

// The relative luminance of an sRGB colour, 0 (black) to 1 (white), as WCAG defines it.
inline double relativeLuminance(const QColor &colour)
{
    const auto linear = [](double c) {
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) +
           0.0722 * linear(colour.blueF());
}

// WCAG's contrast ratio of two colours: 1 (none) to 21 (black on white).
inline double contrastRatio(const QColor &a, const QColor &b)
{
    const double la = relativeLuminance(a), lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Of the pixels of area, the one that stands out most from ground: the colour
// text is drawn in, where its strokes are solid.
inline QColor strongestInk(const QImage &image, const QRect &area, const QColor &ground)
{
    QColor strongest = ground;
    double most = 1;
    const QRect inside = area & image.rect();
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (const double ratio = contrastRatio(c, ground); ratio > most) {
                most = ratio;
                strongest = c;
            }
        }
    }
    return strongest;
}

// The message of a failed colour check.
inline QByteArray colourMismatch(const QColor &drawn, const QColor &expected)
{
    return QStringLiteral("drawn %1, expected %2").arg(drawn.name(), expected.name()).toUtf8();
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
