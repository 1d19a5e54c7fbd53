/*
 * Keeps one process-wide palette whose dark flag and label colour come from the application
 * palette. An event filter installed on the application re-reads them whenever a palette change is
 * reported.
 */
#include "ui/ground/palette.h"

#include <QEvent>
#include <QGuiApplication>
#include <QJSEngine>

Palette::Palette(QObject *parent)
    : QObject(parent)
{
    readAppearance();
    qApp->installEventFilter(this);
}

Palette *Palette::instance()
{
    static Palette *palette = new Palette(qApp);
    return palette;
}

Palette *Palette::create(QQmlEngine *, QJSEngine *)
{
    Palette *palette = instance();
    // C++ ownership keeps the QML engine from deleting the shared instance, which it did not make.
    QJSEngine::setObjectOwnership(palette, QJSEngine::CppOwnership);
    return palette;
}

QColor Palette::hairline() const
{
    return m_isDark ? QColor::fromRgbF(1, 1, 1, 0.12f) : QColor::fromRgbF(0, 0, 0, 0.06f);
}

QColor Palette::secondaryText() const
{
    QColor c = m_label;
    c.setAlphaF(0.65f);
    return c;
}

QColor Palette::tertiaryText() const
{
    QColor c = m_label;
    c.setAlphaF(0.45f);
    return c;
}

bool Palette::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange)
        readAppearance();
    return QObject::eventFilter(watched, event);
}

void Palette::readAppearance()
{
    // Qt 6.4 has no colour-scheme hint; the desktop's scheme reaches us as the
    // application palette, which is dark when its text is lighter than its windows.
    const QPalette scheme = QGuiApplication::palette();
    // An unchanged palette emits nothing; m_hasRead makes the first read go through even when the
    // palette equals a default-constructed one.
    if (m_hasRead && scheme == m_scheme)
        return;
    m_hasRead = true;
    m_scheme = scheme;
    m_label = scheme.color(QPalette::Active, QPalette::WindowText);
    // Example: white text on a dark grey window has the higher lightness, so isDark becomes true.
    m_isDark = m_label.lightness() > scheme.color(QPalette::Active, QPalette::Window).lightness();
    Q_EMIT appearanceChanged();
}
