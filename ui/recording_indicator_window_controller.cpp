/*
 * Shows a borderless, click-through panel holding the recording pill at the bottom centre of the
 * primary screen, building a new window and pill for every showing and deleting both after the
 * fade-out. show() compiles the pill component once, makes the window, sizes and places it, raises
 * its opacity and watches the pill's implicit size; hide() drops those watchers and fades out,
 * then finishHiding() hides and deletes that window. followEngineState() ties this to an engine
 * object's state property, showing for every state but idle.
 */
#include "ui/recording_indicator_window_controller.h"

#include "engine/engine_state.h"

#include <QEasingCurve>
#include <QGuiApplication>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QPropertyAnimation>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>

#include <cmath>

namespace {

constexpr int fadeInMs = 50;
constexpr int fadeOutMs = 30;
// Pixels between the pill's bottom edge and the bottom of the available area.
constexpr int bottomMargin = 30;

// The standard ease-in and ease-out curves as cubic Béziers.
QEasingCurve easing(bool easeIn)
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    if (easeIn)
        curve.addCubicBezierSegment(QPointF(0.42, 0), QPointF(1, 1), QPointF(1, 1));
    else
        curve.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
    return curve;
}

QSize fittingSize(const QQuickItem *pill)
{
    // Rounded up, so 120.3 gives 121 and no column is cut off.
    return QSize(int(std::ceil(pill->implicitWidth())), int(std::ceil(pill->implicitHeight())));
}

} // namespace

RecordingIndicatorWindowController::RecordingIndicatorWindowController(QQmlEngine *qml, QObject *engine,
                                                                       QObject *audioRecorder,
                                                                       QObject *parent)
    : QObject(parent)
    , m_qml(qml)
    , m_engine(engine)
    , m_audioRecorder(audioRecorder)
{
}

RecordingIndicatorWindowController::~RecordingIndicatorWindowController()
{
    // Deletes a panel still shown or fading; the pill and animations are its children.
    delete m_window.data();
}

QQuickItem *RecordingIndicatorWindowController::makePill()
{
    // Compiled once and reused; engine and recorder go in as initial properties.
    if (!m_component) {
        m_component = new QQmlComponent(m_qml, this);
        m_component->setData("import Velmora\nRecordingPillView {}\n", QUrl());
    }
    // createWithInitialProperties() crashes on a component with errors.
    QObject *object = m_component->isError()
                          ? nullptr
                          : m_component->createWithInitialProperties(
                                {{QStringLiteral("engine"), QVariant::fromValue<QObject *>(m_engine.data())},
                                 {QStringLiteral("audioRecorder"),
                                  QVariant::fromValue<QObject *>(m_audioRecorder.data())}});
    // A result that is not a QQuickItem is deleted and null returned.
    auto *pill = qobject_cast<QQuickItem *>(object);
    if (!pill) {
        delete object;
        qCritical("The recording pill could not be made: %s", qPrintable(m_component->errorString()));
    }
    return pill;
}

void RecordingIndicatorWindowController::show()
{
    // m_window stays set until the fade-out ends, so a show() during it does nothing.
    if (m_window || m_isHiding)
        return;
    QQuickItem *pill = makePill();
    if (!pill)
        return;

    auto *panel = new QQuickWindow;
    // Unmanaged by the window manager (X11 override-redirect): a managed window
    // sits in a frame of the manager's that catches the clicks this panel lets
    // through, whereas an unmanaged one is on every workspace, out of the window
    // cycle and never focused by the manager.
    panel->setFlags(Qt::Tool | Qt::X11BypassWindowManagerHint | Qt::FramelessWindowHint |
                    Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput |
                    Qt::NoDropShadowWindowHint);
    // An 8-bit alpha channel and a transparent clear colour keep the pill's corners see-through
    // under a compositor.
    QSurfaceFormat format = panel->format();
    format.setAlphaBufferSize(8);
    panel->setFormat(format);
    panel->setColor(Qt::transparent);
    // Starts invisible; fade() raises the window's opacity, not the pill's.
    panel->setOpacity(0);
    // QObject child of the window so it is deleted with it, visual child of the content item so it
    // is drawn.
    pill->setParent(panel);
    pill->setParentItem(panel->contentItem());
    m_window = panel;
    m_pill = pill;

    // Placed before show(), so the first frame already appears at the bottom centre.
    repositionPanel();
    panel->show();
    panel->raise();
    fade(1, fadeInMs, false);

    // Any change in the pill's implicit size resizes and re-centres the panel until hide() cuts
    // these.
    m_frameObservers = {
        connect(pill, &QQuickItem::implicitWidthChanged, this,
                &RecordingIndicatorWindowController::repositionPanel),
        connect(pill, &QQuickItem::implicitHeightChanged, this,
                &RecordingIndicatorWindowController::repositionPanel),
    };
    Q_EMIT panelShown();
}

void RecordingIndicatorWindowController::hide()
{
    // A second hide during the fade-out leaves the running fade to finish.
    if (!m_window || m_isHiding)
        return;
    m_isHiding = true;
    for (const auto &observer : std::as_const(m_frameObservers))
        disconnect(observer);
    m_frameObservers.clear();
    // Captured so the end of this fade finishes this very window, whatever m_window holds by then.
    QQuickWindow *panel = m_window;
    connect(fade(0, fadeOutMs, true), &QPropertyAnimation::finished, this,
            [this, panel] { finishHiding(panel); });
}

QPropertyAnimation *RecordingIndicatorWindowController::fade(qreal to, int milliseconds, bool easeIn)
{
    // Started with DeleteWhenStopped, a stopped animation deletes itself and m_fade goes null.
    if (m_fade)
        m_fade->stop();
    QQuickWindow *panel = m_window;
    // No start value, so the ramp begins at the window's current opacity; the window owns the
    // animation.
    auto *animation = new QPropertyAnimation(panel, "opacity", panel);
    animation->setEndValue(to);
    animation->setDuration(milliseconds);
    animation->setEasingCurve(easing(easeIn));
    m_fade = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
    return animation;
}

void RecordingIndicatorWindowController::finishHiding(QQuickWindow *panel)
{
    panel->hide();
    // Deleted on a later pass, taking its pill and animations with it.
    panel->deleteLater();
    // Only the panel this fade belonged to is cleared; a newer one stays.
    if (m_window == panel) {
        m_window = nullptr;
        m_isHiding = false;
    }
    Q_EMIT panelHidden();
}

void RecordingIndicatorWindowController::repositionPanel()
{
    if (!m_window || !m_pill)
        return;
    const QSize size = fittingSize(m_pill);
    m_pill->setSize(size);
    m_window->resize(size);
    // An available area at 0,0 of 1920×1040 and a 200×40 pill give (860, 970).
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        m_window->setPosition(area.x() + (area.width() - size.width()) / 2,
                              area.y() + area.height() - bottomMargin - size.height());
    }
}

bool RecordingIndicatorWindowController::followEngineState()
{
    if (!m_engine)
        return false;
    const QMetaObject *meta = m_engine->metaObject();
    // The engine is only a QObject here, so the property is found by name and its type checked at
    // run time.
    const int index = meta->indexOfProperty("state");
    const QMetaProperty property = index >= 0 ? meta->property(index) : QMetaProperty();
    if (index < 0 || property.metaType() != QMetaType::fromType<EngineState>() ||
        !property.hasNotifySignal()) {
        qCritical("The recording pill cannot follow %s: it has no notifying EngineState `state`",
                  meta->className());
        return false;
    }
    // A repeated call replaces the old connection rather than adding one.
    disconnect(m_stateConnection);
    const QMetaMethod slot = staticMetaObject.method(staticMetaObject.indexOfSlot("applyEngineState()"));
    m_stateConnection = connect(m_engine, property.notifySignal(), this, slot);
    // Applied now, so a non-idle engine shows the panel at once.
    applyEngineState();
    return true;
}

void RecordingIndicatorWindowController::applyEngineState()
{
    if (!m_engine)
        return;
    // show() and hide() return early when already in that state, so two non-idle states in a row
    // keep the same panel.
    if (m_engine->property("state").value<EngineState>().isIdle())
        hide();
    else
        show();
}
