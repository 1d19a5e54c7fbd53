#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickWindow>

#include <memory>

class CompositingMonitor;
class QPropertyAnimation;
class QQmlComponent;
class QQmlEngine;
class QQuickItem;

// Owns the small borderless panel that floats at the bottom centre of the
// primary screen while the user dictates, and fades it in and out. The panel
// holds the recording pill, never takes focus, never activates and lets every
// click through to the windows below. The window is made once and kept, since
// a new one costs a new graphics context; the pill inside is made anew for
// every showing, so each starts from its initial look. prepare() makes the
// window and draws a pill once where no screen is, so that the first showing
// costs no more than a later one.
class RecordingIndicatorWindowController : public QObject
{
    Q_OBJECT

public:
    // The pill shows engine's `state` (an EngineState) and audioRecorder's
    // `audioLevel`; qml builds it.
    RecordingIndicatorWindowController(QQmlEngine *qml, QObject *engine, QObject *audioRecorder,
                                       QObject *parent = nullptr);
    ~RecordingIndicatorWindowController() override;

    // Compiles the pill, makes the panel and draws one frame of it off every
    // screen (its graphics context, shaders and glyphs), then hides it again;
    // panelPrepared() follows. Does nothing once done or while shown.
    void prepare();
    bool isPrepared() const { return m_isPrepared; }

    // Fills the panel with a new pill and fades it in; does nothing while it is shown or fading out.
    void show();
    // Fades the panel out and hides it; does nothing while it is hidden.
    void hide();

    // From now on, and for the current state at once: show for every engine
    // state but idle, hide for idle. False when the engine has no notifying
    // `state` property of type EngineState.
    bool followEngineState();

    // The panel while it is shown or fading out.
    QQuickWindow *window() const { return m_isShown ? m_window : nullptr; }
    bool isHiding() const { return m_isHiding; }

Q_SIGNALS:
    void panelPrepared();
    void panelShown();
    void panelHidden();

private Q_SLOTS:
    void applyEngineState();

private:
    QQuickItem *makePill();
    QQuickWindow *panel();
    void finishPreparing();
    // Ends the off-screen drawing: the pill drawn there goes.
    void dropPreparedPill();
    // The panel, transparent, with pill in it.
    QQuickWindow *holdInPanel(QQuickItem *pill);
    void repositionPanel();
    void applyShape();
    QPropertyAnimation *fade(qreal to, int milliseconds, bool easeIn);
    void finishHiding();

    QQmlEngine *m_qml;
    QQmlComponent *m_component = nullptr;
    QPointer<QObject> m_engine;
    QPointer<QObject> m_audioRecorder;
    // Without a compositing manager the panel's transparent corners would show
    // black, so it is cut to the pill's shape while none runs.
    std::unique_ptr<CompositingMonitor> m_compositing;
    QPointer<QQuickWindow> m_window;
    QPointer<QQuickItem> m_pill;
    QPointer<QPropertyAnimation> m_fade;
    bool m_isShown = false;
    bool m_isHiding = false;
    bool m_isPrepared = false;
    // The pill drawn off-screen while preparing.
    QPointer<QQuickItem> m_preparingPill;
    QMetaObject::Connection m_preparedFrame;
    QList<QMetaObject::Connection> m_frameObservers;
    QMetaObject::Connection m_stateConnection;
};
