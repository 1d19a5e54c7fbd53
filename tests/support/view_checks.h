#pragma once

#include "tests/support/view_harness.h"

#include <QColor>
#include <QImage>
#include <QRect>
#include <QTest>
#include <QtGlobal>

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
