#pragma once

#include <QColor>
#include <QObject>
#include <QPalette>
#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;

// The colours the windows share. Three are fixed; four follow the desktop's
// light or dark scheme and two are the label colour at lower strengths, so a
// view bound to them re-renders when the scheme changes.
// In QML this is `AppPalette` (AppPalette.navyOrSlate): Qt Quick has a
// `Palette` type of its own, and which of two imported names wins depends on
// the import order, so a view would silently get Qt's. The desktop's own
// colours (window background, label, accent...) are `SystemColors`.
class Palette : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(AppPalette)
    QML_SINGLETON
    Q_PROPERTY(QColor green READ green CONSTANT)
    Q_PROPERTY(QColor amber READ amber CONSTANT)
    Q_PROPERTY(QColor navy READ navy CONSTANT)
    Q_PROPERTY(QColor navyOrSlate READ navyOrSlate NOTIFY appearanceChanged)
    Q_PROPERTY(QColor navyOrAmber READ navyOrAmber NOTIFY appearanceChanged)
    Q_PROPERTY(QColor navyOrWhite READ navyOrWhite NOTIFY appearanceChanged)
    Q_PROPERTY(QColor hairline READ hairline NOTIFY appearanceChanged)
    Q_PROPERTY(QColor secondaryText READ secondaryText NOTIFY appearanceChanged)
    Q_PROPERTY(QColor tertiaryText READ tertiaryText NOTIFY appearanceChanged)
    Q_PROPERTY(bool isDark READ isDark NOTIFY appearanceChanged)

public:
    // The process-wide palette, made on first use (GUI thread).
    static Palette *instance();
    static Palette *create(QQmlEngine *, QJSEngine *);

    QColor green() const { return QColor(34, 169, 78); }
    QColor amber() const { return QColor(255, 197, 116); }
    QColor navy() const { return QColor(29, 35, 52); }
    QColor navyOrSlate() const { return m_isDark ? QColor(74, 82, 104) : navy(); }
    QColor navyOrAmber() const { return m_isDark ? amber() : navy(); }
    QColor navyOrWhite() const { return m_isDark ? QColor(Qt::white) : navy(); }
    QColor hairline() const;
    QColor secondaryText() const;
    QColor tertiaryText() const;
    bool isDark() const { return m_isDark; }
    // The application palette as last read; appearanceChanged follows any change of it.
    const QPalette &scheme() const { return m_scheme; }

Q_SIGNALS:
    void appearanceChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit Palette(QObject *parent);
    void readAppearance();

    bool m_isDark = false;
    QColor m_label;
    QPalette m_scheme;
    bool m_hasRead = false;
};
