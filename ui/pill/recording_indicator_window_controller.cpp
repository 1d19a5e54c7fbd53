/*
 * Manages one borderless, click-through panel at the bottom centre of the primary screen that
 * fades a freshly made recording pill in and out, keeping the window itself across showings.
 * show() builds a pill from an inline QML component, puts it in the panel, sizes, masks and places
 * it, raises its opacity and tracks the pill's implicit size; hide() stops tracking and fades out,
 * then finishHiding() hides the window and discards the pill. prepare() runs the same drawing
 * off-screen for one swapped frame beforehand and gives way to any show() that comes first.
 */
#include "ui/pill/recording_indicator_window_controller.h"

#include "engine/engine_state.h"
#include "platform/x11/compositing_monitor.h"

#include <QEasingCurve>
#include <QGuiApplication>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QPropertyAnimation>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegion>
#include <QScreen>
#include <QTimer>

#include <cmath>

namespace {

// The whole opacity ramp: 0 to 1 on show, from the current value to 0 on hide.
constexpr int fadeInMs = 50;
// X11 places no screen at negative coordinates.
constexpr QPoint offScreen(-10000, -10000);
constexpr int fadeOutMs = 30;
// Pixels between the pill's bottom edge and the bottom of the screen's available area.
constexpr int bottomMargin = 30;

// The standard ease-in and ease-out curves as cubic Béziers.
QEasingCurve easing(bool easeIn)
{
    // fade() passes true on hide and false on show, so the panel slows as it appears and speeds up
    // as it leaves.
    QEasingCurve curve(QEasingCurve::BezierSpline);
    if (easeIn)
        curve.addCubicBezierSegment(QPointF(0.42, 0), QPointF(1, 1), QPointF(1, 1));
    else
        curve.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
    return curve;
}

QSize fittingSize(const QQuickItem *pill)
{
    // Rounded up, so an implicit width of 120.3 gives 121 and the window never cuts off the pill's
    // last column.
    return QSize(int(std::ceil(pill->implicitWidth())), int(std::ceil(pill->implicitHeight())));
}

// The pixels whose centres lie inside a rectangle of size with rounded corners
// of the given radius, limited as Qt Quick limits a Rectangle's to half the
// shorter side.
QRegion roundedRegion(QSize size, qreal radius)
{
    // Worked through for a 10×10 size with radius 3: rows 0 and 9 get inset 1, rows 1 to 8 inset
    // 0, giving the rectangles (1,0,8,1), (0,1,10,8) and (1,9,8,1).
    const qreal r = std::min({radius, size.width() / 2.0, size.height() / 2.0});
    QRegion region;
    // spanInset -1 means no span is open yet, so the first row always starts one and adds nothing.
    int spanStart = 0, spanInset = -1;
    // The extra pass at y == height closes the span still open after the last row.
    for (int y = 0; y <= size.height(); ++y) {
        int inset = 0;
        if (y < size.height()) {
            const qreal centre = y + 0.5;
            // dy is the vertical distance from the row's centre to the nearer corner-circle
            // centre, r in from the top or bottom; rows between those stay at full width.
            const qreal dy = std::max({r - centre, centre - (size.height() - r), 0.0});
            // The arc lies r - sqrt(r² - dy²) in from the side, and column x counts once its
            // centre x + 0.5 reaches it, hence ceil(arc - 0.5).
            if (dy > 0)
                inset = int(std::ceil(r - std::sqrt(std::max(r * r - dy * dy, 0.0)) - 0.5));
        }
        // Rows with the same inset make one rectangle.
        if (y == size.height() || inset != spanInset) {
            // A span whose insets meet or cross has no width and adds nothing.
            if (spanInset >= 0 && size.width() > 2 * spanInset)
                region += QRect(spanInset, spanStart, size.width() - 2 * spanInset, y - spanStart);
            spanStart = y;
            spanInset = inset;
        }
    }
    return region;
}

} // namespace

RecordingIndicatorWindowController::RecordingIndicatorWindowController(QQmlEngine *qml, QObject *engine,
                                                                       QObject *audioRecorder,
                                                                       QObject *parent)
    : QObject(parent)
    , m_qml(qml)
    , m_engine(engine)
    , m_audioRecorder(audioRecorder)
    , m_compositing(CompositingMonitor::createSystem())
{
    // With no monitor, applyShape() treats the panel as composited; with one, a shown panel's mask
    // is redone whenever compositing starts or stops.
    if (m_compositing)
        connect(m_compositing.get(), &CompositingMonitor::activeChanged, this,
                &RecordingIndicatorWindowController::applyShape);
}

RecordingIndicatorWindowController::~RecordingIndicatorWindowController()
{
    // The panel has no QObject parent, so it is deleted here; the pill and fade animations, its
    // children, go with it.
    delete m_window.data();
}

QQuickItem *RecordingIndicatorWindowController::makePill()
{
    // Compiled once from inline source and reused for every pill; engine and recorder are set as
    // initial properties, before the pill's bindings first run.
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
    // Anything but a QQuickItem cannot sit in the window, so it is deleted and null returned, as
    // on a compile error.
    auto *pill = qobject_cast<QQuickItem *>(object);
    if (!pill) {
        delete object;
        qCritical("The recording pill could not be made: %s", qPrintable(m_component->errorString()));
    }
    return pill;
}

QQuickWindow *RecordingIndicatorWindowController::panel()
{
    if (m_window)
        return m_window;
    auto *panel = new QQuickWindow;
    // Unmanaged by the window manager (X11 override-redirect): a managed window
    // sits in a frame of the manager's that catches the clicks this panel lets
    // through, whereas an unmanaged one is on every workspace, out of the window
    // cycle and never focused by the manager.
    panel->setFlags(Qt::Tool | Qt::X11BypassWindowManagerHint | Qt::FramelessWindowHint |
                    Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput |
                    Qt::NoDropShadowWindowHint);
    // An 8-bit alpha channel and a transparent clear colour let the pill's rounded corners show
    // what lies beneath when a compositor runs.
    QSurfaceFormat format = panel->format();
    format.setAlphaBufferSize(8);
    panel->setFormat(format);
    panel->setColor(Qt::transparent);
    m_window = panel;
    return panel;
}

void RecordingIndicatorWindowController::prepare()
{
    if (m_isPrepared || m_preparingPill || m_isShown || m_isHiding)
        return;
    QQuickItem *pill = makePill();
    if (!pill)
        return;
    QQuickWindow *window = holdInPanel(pill);
    m_preparingPill = pill;
    // Sized to the pill and parked at offScreen, so the one frame is drawn where no screen shows
    // it.
    const QSize size = fittingSize(pill);
    pill->setSize(size);
    window->resize(size);
    window->setPosition(offScreen);
    // The drawing, which brings up the graphics, on a later pass: what has
    // come meanwhile goes first.
    QTimer::singleShot(0, this, [this] {
        // A show() meanwhile took the window and cleared the preparing pill, so nothing is drawn
        // here.
        if (!m_preparingPill)
            return;
        // Queued, so finishPreparing() runs from the event loop after the swap; the connection is
        // kept to be cut in dropPreparedPill().
        m_preparedFrame = connect(m_window, &QQuickWindow::frameSwapped, this,
                                  &RecordingIndicatorWindowController::finishPreparing, Qt::QueuedConnection);
        m_window->show();
    });
}

void RecordingIndicatorWindowController::finishPreparing()
{
    if (!m_preparingPill) { // a showing came first and took the window
        disconnect(m_preparedFrame);
        return;
    }
    m_window->hide();
    dropPreparedPill();
    Q_EMIT panelPrepared();
}

void RecordingIndicatorWindowController::dropPreparedPill()
{
    // Cut first so no later swap reaches finishPreparing() again, even with no pill left to drop.
    disconnect(m_preparedFrame);
    if (!m_preparingPill)
        return;
    // Off the scene at once, deleted on a later pass.
    m_preparingPill->setParentItem(nullptr);
    m_preparingPill->deleteLater();
    m_preparingPill = nullptr;
    // Set whether the frame finished or a showing cut it short, so prepare() never runs again.
    m_isPrepared = true;
}

QQuickWindow *RecordingIndicatorWindowController::holdInPanel(QQuickItem *pill)
{
    QQuickWindow *window = panel();
    // The window, not the pill, is faded, so it starts invisible until fade() raises it.
    window->setOpacity(0);
    // QObject child of the window so it dies with it; visual child of the content item so it is
    // drawn.
    pill->setParent(window);
    pill->setParentItem(window->contentItem());
    return window;
}

void RecordingIndicatorWindowController::show()
{
    if (m_isShown || m_isHiding)
        return;
    QQuickItem *pill = makePill();
    if (!pill)
        return;
    // A pill still being drawn off-screen gives the window up to this one.
    if (m_preparingPill)
        dropPreparedPill();

    QQuickWindow *window = holdInPanel(pill);
    m_pill = pill;
    m_isShown = true;

    // Sized, masked and placed before show(), so the first frame already appears at the bottom
    // centre.
    repositionPanel();
    window->show();
    window->raise();
    fade(1, fadeInMs, false);

    // Kept so hide() can cut them; until then every change in the pill's implicit size resizes,
    // re-masks and re-centres the panel.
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
    if (!m_isShown || m_isHiding)
        return;
    // Set before the fade starts, so further hide() and show() calls return at once until
    // finishHiding().
    m_isHiding = true;
    for (const auto &observer : std::as_const(m_frameObservers))
        disconnect(observer);
    m_frameObservers.clear();
    connect(fade(0, fadeOutMs, true), &QPropertyAnimation::finished, this,
            &RecordingIndicatorWindowController::finishHiding);
}

QPropertyAnimation *RecordingIndicatorWindowController::fade(qreal to, int milliseconds, bool easeIn)
{
    // An animation started with DeleteWhenStopped deletes itself once stopped, which also nulls
    // m_fade.
    if (m_fade)
        m_fade->stop();
    // No start value is set, so the ramp begins at the window's current opacity.
    auto *animation = new QPropertyAnimation(m_window, "opacity", m_window);
    animation->setEndValue(to);
    animation->setDuration(milliseconds);
    animation->setEasingCurve(easing(easeIn));
    m_fade = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
    return animation;
}

void RecordingIndicatorWindowController::finishHiding()
{
    // The window is hidden but kept for the next show(); only the pill goes.
    m_window->hide();
    if (m_pill) {
        m_pill->setParentItem(nullptr);
        m_pill->deleteLater();
    }
    // Both flags cleared, so the next show() is accepted.
    m_isShown = false;
    m_isHiding = false;
    Q_EMIT panelHidden();
}

void RecordingIndicatorWindowController::repositionPanel()
{
    if (!m_isShown || !m_pill)
        return;
    const QSize size = fittingSize(m_pill);
    m_pill->setSize(size);
    m_window->resize(size);
    applyShape();
    // With an available area at 0,0 of 1920×1040 and a 200×40 pill the panel lands at (860, 970);
    // an odd width difference rounds down.
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        m_window->setPosition(area.x() + (area.width() - size.width()) / 2,
                              area.y() + area.height() - bottomMargin - size.height());
    }
}

void RecordingIndicatorWindowController::applyShape()
{
    if (!m_isShown || !m_pill)
        return;
    // An empty region lifts the mask and the alpha channel draws the corners; otherwise the window
    // is cut to the pill, its radius read from cornerRadius, 0 when the pill has none.
    if (!m_compositing || m_compositing->isActive())
        m_window->setMask(QRegion());
    else
        m_window->setMask(roundedRegion(fittingSize(m_pill), m_pill->property("cornerRadius").toReal()));
}

bool RecordingIndicatorWindowController::followEngineState()
{
    if (!m_engine)
        return false;
    const QMetaObject *meta = m_engine->metaObject();
    // The engine is held only as a QObject, so the property is found by name and its type checked
    // at run time.
    const int index = meta->indexOfProperty("state");
    const QMetaProperty property = index >= 0 ? meta->property(index) : QMetaProperty();
    if (index < 0 || property.metaType() != QMetaType::fromType<EngineState>() ||
        !property.hasNotifySignal()) {
        qCritical("The recording pill cannot follow %s: it has no notifying EngineState `state`",
                  meta->className());
        return false;
    }
    // A repeated call replaces the earlier connection instead of adding a second.
    disconnect(m_stateConnection);
    // The notify signal is known only as a QMetaMethod, so the slot is looked up the same way to
    // pair them.
    const QMetaMethod slot = staticMetaObject.method(staticMetaObject.indexOfSlot("applyEngineState()"));
    m_stateConnection = connect(m_engine, property.notifySignal(), this, slot);
    // Applied once at once, so a non-idle engine shows the panel without waiting for a change.
    applyEngineState();
    return true;
}

void RecordingIndicatorWindowController::applyEngineState()
{
    if (!m_engine)
        return;
    // show() and hide() return early when already in that state, so passing between two non-idle
    // states keeps the same pill.
    if (m_engine->property("state").value<EngineState>().isIdle())
        hide();
    else
        show();
}
