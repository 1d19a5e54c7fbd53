#include "ui/ground/system_colors.h"

#include "ui/ground/palette.h"

#include <QGuiApplication>
#include <QJSEngine>
#include <QPalette>

namespace {

QColor withAlpha(QColor colour, float alpha)
{
    colour.setAlphaF(alpha);
    return colour;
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
