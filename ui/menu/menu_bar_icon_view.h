#pragma once

#include "engine/engine_state.h"

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>

// The tray icon's image: the symbol of the engine's state and, while an update
// is available and not forced, a dot of the desktop's accent colour at its
// top-right corner. Tray hosts show the application's pixels as they are, on
// panels that may be dark or light, so the symbol is drawn light with a dark
// rim: the light shape reads on a dark panel, the rim outlines it on a light one.
class MenuBarIconView : public QObject
{
    Q_OBJECT

public:
    // engine publishes `state` (an EngineState); updateState publishes
    // `updateAvailable` and `forceUpdate`. Either may be null (idle, no dot).
    MenuBarIconView(QObject *engine, QObject *updateState, QObject *parent = nullptr);

    QString symbol() const { return m_symbol; }
    bool showsUpdateDot() const { return m_showsUpdateDot; }

    // The image, drawn afresh at whatever size and pixel ratio the tray paints
    // it; hosts that take pixmaps are offered standardSizes().
    QIcon icon() const;

    static QString symbolFor(EngineState::Kind kind);
    // One square image of pixels × pixels.
    static QImage render(const QString &symbol, bool updateDot, int pixels, const QColor &accent);
    static QColor symbolColor() { return QColor(255, 255, 255); }
    static QColor rimColor() { return QColor(0, 0, 0, 150); }
    // The sizes offered to hosts that take pixmaps.
    static QList<int> standardSizes() { return {16, 22, 24, 32, 48, 64}; }

Q_SIGNALS:
    // The image has changed: the symbol, the dot or the accent colour.
    void changed();

private Q_SLOTS:
    void refresh();

private:
    class Engine;
    void follow(QObject *source, const char *property);

    QPointer<QObject> m_engine;
    QPointer<QObject> m_updateState;
    QString m_symbol;
    bool m_showsUpdateDot = false;
    QColor m_accent;
};
