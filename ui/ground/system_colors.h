#pragma once

#include <QColor>
#include <QObject>
#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;

// The desktop's own colours as the views name them, taken from the application
// palette and following its light or dark scheme like `AppPalette` does
// (QML: SystemColors.windowBackground). The standard named colours (orange,
// red, gray, blue) have no desktop source on Linux: they keep the values of the
// platform the views were drawn for, in a light and a dark strength.
class SystemColors : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QColor windowBackground READ windowBackground NOTIFY changed)
    Q_PROPERTY(QColor controlBackground READ controlBackground NOTIFY changed)
    Q_PROPERTY(QColor separator READ separator NOTIFY changed)
    Q_PROPERTY(QColor label READ label NOTIFY changed)
    Q_PROPERTY(QColor secondaryLabel READ secondaryLabel NOTIFY changed)
    Q_PROPERTY(QColor accent READ accent NOTIFY changed)
    Q_PROPERTY(QColor link READ link NOTIFY changed)
    Q_PROPERTY(QColor orange READ orange NOTIFY changed)
    Q_PROPERTY(QColor red READ red NOTIFY changed)
    Q_PROPERTY(QColor gray READ gray NOTIFY changed)
    Q_PROPERTY(QColor blue READ blue NOTIFY changed)

public:
    static SystemColors *instance();
    static SystemColors *create(QQmlEngine *, QJSEngine *);

    QColor windowBackground() const;
    // Fields, lists and the plain buttons that draw their own background.
    QColor controlBackground() const;
    QColor separator() const;
    QColor label() const;
    QColor secondaryLabel() const;
    QColor accent() const;
    QColor link() const;
    QColor orange() const;
    QColor red() const;
    QColor gray() const;
    QColor blue() const;

    // text as it can be read on ground: unchanged when it stands out from it
    // as legible text must (WCAG's 4.5:1), else moved toward the label colour
    // just as far as that takes (QML: SystemColors.legibleOn(accent, circle)).
    Q_INVOKABLE QColor legibleOn(const QColor &text, const QColor &ground) const;

Q_SIGNALS:
    void changed();

private:
    explicit SystemColors(QObject *parent);
    QColor role(int role) const;
    bool isDark() const;
};
