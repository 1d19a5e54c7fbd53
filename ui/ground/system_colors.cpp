#include "ui/ground/system_colors.h"

#include "ui/ground/palette.h"

#include <QGuiApplication>
#include <QJSEngine>
#include <QPalette>

#include <algorithm>
#include <cmath>

namespace {

QColor withAlpha(QColor colour, float alpha)
{
    colour.setAlphaF(alpha);
    return colour;
}

// The relative luminance of an sRGB colour, as WCAG defines it.
double luminance(const QColor &colour)
{
    const auto linear = [](double c) {
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) +
           0.0722 * linear(colour.blueF());
}

double contrast(const QColor &a, const QColor &b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// a mixed with b at share t of b, in whole components as it is drawn.
QColor mixed(const QColor &a, const QColor &b, double t)
{
    const auto mix = [t](int x, int y) { return int(std::lround(x + (y - x) * t)); };
    return QColor(mix(a.red(), b.red()), mix(a.green(), b.green()), mix(a.blue(), b.blue()));
}

} // namespace

SystemColors::SystemColors(QObject *parent)
    : QObject(parent)
{
    connect(Palette::instance(), &Palette::appearanceChanged, this, &SystemColors::changed);
}

SystemColors *SystemColors::instance()
{
    static SystemColors *colours = new SystemColors(qApp);
    return colours;
}

SystemColors *SystemColors::create(QQmlEngine *, QJSEngine *)
{
    SystemColors *colours = instance();
    QJSEngine::setObjectOwnership(colours, QJSEngine::CppOwnership);
    return colours;
}

QColor SystemColors::role(int role) const
{
    return Palette::instance()->scheme().color(QPalette::Active, QPalette::ColorRole(role));
}

bool SystemColors::isDark() const
{
    return Palette::instance()->isDark();
}

QColor SystemColors::windowBackground() const
{
    return role(QPalette::Window);
}

QColor SystemColors::controlBackground() const
{
    return role(QPalette::Base);
}

QColor SystemColors::separator() const
{
    // A hairline of the text colour reads as a separator on any scheme; the
    // palette's Mid is often as strong as a frame.
    return withAlpha(label(), 0.15f);
}

QColor SystemColors::label() const
{
    return role(QPalette::WindowText);
}

QColor SystemColors::secondaryLabel() const
{
    return withAlpha(label(), 0.5f);
}

QColor SystemColors::accent() const
{
    return role(QPalette::Highlight);
}

QColor SystemColors::link() const
{
    return role(QPalette::Link);
}

QColor SystemColors::orange() const
{
    return isDark() ? QColor(255, 159, 10) : QColor(255, 149, 0);
}

QColor SystemColors::red() const
{
    return isDark() ? QColor(255, 69, 58) : QColor(255, 59, 48);
}

QColor SystemColors::gray() const
{
    return QColor(142, 142, 147);
}

QColor SystemColors::blue() const
{
    return isDark() ? QColor(10, 132, 255) : QColor(0, 122, 255);
}

QColor SystemColors::legibleOn(const QColor &text, const QColor &ground) const
{
    // With a little to spare for the rounding of the colours as drawn.
    constexpr double legible = 4.5 + 0.1;
    if (contrast(text, ground) >= legible)
        return text;
    // The least share of the label colour that is enough, to a 1/1024; all
    // of it when even the label colour is not.
    const QColor towards = label();
    double notEnough = 0;
    double enough = 1;
    while (enough - notEnough > 1.0 / 1024) {
        const double share = (notEnough + enough) / 2;
        (contrast(mixed(text, towards, share), ground) >= legible ? enough : notEnough) = share;
    }
    return mixed(text, towards, enough);
}
