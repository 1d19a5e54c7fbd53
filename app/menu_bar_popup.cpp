/*
 * Shows the tray menu as a frameless, always-on-top window, places it next to the tray icon, and
 * hides it when it loses focus or receives Escape. The window is made from the MenuBarView QML
 * type on the first show. toggle, show, hide and dismiss share that window and the time of the
 * last close caused by a press on the icon. That time lets toggle ignore the late activation that
 * follows such a press. Menu actions arrive as the view's signals and either run the copy,
 * sign-out and quit callbacks or schedule a window to open after the popup hides.
 */
#include "app/menu_bar_popup.h"

#include "engine/pastable_text.h"
#include "platform/core/log.h"
#include "platform/x11/clipboard.h"

#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>

#include <algorithm>
#include <cmath>

using namespace std::chrono_literals;

namespace {

// A press on the icon of an open popup takes the focus first (and so closes
// the popup); its activation arrives after, late on a busy desktop. Within
// this time it counts as the click that closed the popup.
constexpr auto iconPressWindow = 2s;

} // namespace

MenuBarPopup::MenuBarPopup(Dependencies deps, QObject *parent)
    : QObject(parent)
    , m_deps(std::move(deps))
{
    // With the default filled in here, dismiss, toggle and openLater can call the clock without a
    // null check.
    if (!m_deps.clock)
        m_deps.clock = &Clock::system();
}

MenuBarPopup::~MenuBarPopup()
{
    // The view goes first, while the window whose content item holds it still exists.
    delete m_view.data();
    // ~QWindow still sends events, after the QQuickWindow part is gone.
    if (m_window)
        m_window->removeEventFilter(this);
    delete m_window.data();
}

bool MenuBarPopup::make()
{
    // make is repeatable: once the window exists it returns true at once; a failed attempt leaves
    // m_window null, so the next show tries again.
    if (m_window)
        return true;
    QQmlComponent component(m_deps.qml);
    component.setData("import Velmora\nMenuBarView {}\n", QUrl());
    QObject *object = component.isError()
                          ? nullptr
                          : component.createWithInitialProperties(
                                {{QStringLiteral("engine"), QVariant::fromValue(m_deps.engine)},
                                 {QStringLiteral("settings"), QVariant::fromValue(m_deps.settings)},
                                 {QStringLiteral("authState"), QVariant::fromValue(m_deps.authState)}});
    auto *view = qobject_cast<QQuickItem *>(object);
    if (!view) {
        vlog::error(lcApp, "Could not make the menu: %s", vlog::Public{component.errorString()});
        // A created object that is not a QQuickItem cannot be shown and is deleted here.
        delete object;
        return false;
    }
    QQmlEngine::setObjectOwnership(view, QQmlEngine::CppOwnership);

    auto *window = new QQuickWindow;
    window->setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    window->setTitle(QStringLiteral("Velmora"));
    view->setParentItem(window->contentItem());
    m_window = window;
    m_view = view;

    const auto fit = [this] {
        // Implicit sizes are rounded up so content is not clipped: an implicit 240.3x180 becomes
        // 241x180.
        const QSize size(std::ceil(m_view->implicitWidth()), std::ceil(m_view->implicitHeight()));
        m_view->setSize(size);
        m_window->resize(size);
        // A hidden popup is only resized here; it is placed on its next show.
        if (m_window->isVisible())
            place();
    };
    connect(view, &QQuickItem::implicitWidthChanged, this, fit);
    connect(view, &QQuickItem::implicitHeightChanged, this, fit);
    fit();

    connect(window, &QWindow::activeChanged, this, [this] {
        if (m_window->isActive() || !m_window->isVisible())
            return;
        // Losing focus while shown closes the popup; it counts as an icon press only when the
        // pointer is over the last known icon rectangle.
        dismiss(m_iconGeometry.contains(QCursor::pos()));
    });
    // Escape closes it as a press elsewhere does, whichever item has the focus.
    window->installEventFilter(this);

    connect(view, SIGNAL(copyRequested()), this, SLOT(copyLastTranscription()));
    connect(view, SIGNAL(signInRequested()), this, SLOT(signInTapped()));
    connect(view, SIGNAL(settingsRequested()), this, SLOT(settingsTapped()));
    connect(view, SIGNAL(signOutRequested()), this, SLOT(signOutTapped()));
    connect(view, SIGNAL(quitRequested()), this, SLOT(quitTapped()));
    return true;
}

void MenuBarPopup::show(QRect iconGeometry)
{
    if (!make())
        return;
    m_iconGeometry = iconGeometry;
    place();
    // shown is emitted only on a change from hidden to visible; a repeated show just re-places and
    // raises the window.
    const bool wasVisible = m_window->isVisible();
    m_window->show();
    m_window->raise();
    m_window->requestActivate();
    if (!wasVisible)
        Q_EMIT shown();
}

void MenuBarPopup::hide()
{
    if (!m_window || !m_window->isVisible())
        return;
    m_window->hide();
    Q_EMIT hidden();
}

void MenuBarPopup::dismiss(bool byIconPress)
{
    // Only a press on the icon itself is followed by an activation to swallow.
    m_closedByIconPressAt = byIconPress ? m_deps.clock->now() : QDateTime();
    hide();
}

bool MenuBarPopup::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress && watched == m_window &&
        static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
        dismiss(false);
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void MenuBarPopup::toggle(QRect iconGeometry)
{
    if (isVisible()) {
        hide();
        return;
    }
    // Example: the popup closed by an icon press at t=0; an activation at 400 ms is under 2000 ms,
    // so it is swallowed and the mark is cleared; one at 3000 ms opens the popup.
    if (m_closedByIconPressAt.isValid() && m_closedByIconPressAt.msecsTo(m_deps.clock->now()) <
                                               std::chrono::milliseconds(iconPressWindow).count()) {
        m_closedByIconPressAt = QDateTime();
        return;
    }
    show(iconGeometry);
}

bool MenuBarPopup::isVisible() const
{
    return m_window && m_window->isVisible();
}

void MenuBarPopup::place()
{
    // An unknown icon rectangle makes both the screen and the position fall back to the pointer's
    // screen and its top-right corner.
    const bool known = m_iconGeometry.isValid() && !m_iconGeometry.isEmpty();
    QScreen *screen = QGuiApplication::screenAt(known ? m_iconGeometry.center() : QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    m_window->setScreen(screen);
    m_window->setPosition(
        position(m_window->size(), known ? m_iconGeometry : QRect(), screen->availableGeometry()));
}

QPoint MenuBarPopup::position(QSize popup, QRect icon, QRect available)
{
    // With no usable icon rectangle, the popup goes to the top-right corner of the available area.
    if (!icon.isValid() || icon.isEmpty())
        return QPoint(available.right() + 1 - popup.width(), available.top());
    // The max pins a popup larger than the area to its left or top edge rather than letting it
    // start off-screen.
    const int lastX = std::max(available.left(), available.right() + 1 - popup.width());
    const int lastY = std::max(available.top(), available.bottom() + 1 - popup.height());
    // Example: area 0..1919 wide, popup 300 wide, icon centre x 1900: 1900+1-150 gives 1751, which
    // is clamped to lastX 1620.
    const int x = std::clamp(icon.center().x() + 1 - popup.width() / 2, available.left(), lastX);
    // An icon in the upper half of the screen puts the popup below it; otherwise the popup goes
    // above it.
    const bool below = icon.center().y() < available.center().y();
    const int y = below ? icon.bottom() + 1 : icon.top() - popup.height();
    return QPoint(x, std::clamp(y, available.top(), lastY));
}

void MenuBarPopup::copyLastTranscription()
{
    // Nothing is copied without both a clipboard and an engine; the text passes through
    // pastableText first.
    if (m_deps.clipboard && m_deps.engine)
        m_deps.clipboard->setText(pastableText(m_deps.engine->property("lastTranscription").toString()));
}

void MenuBarPopup::openLater(void (*open)())
{
    hide();
    // Each pending opening keeps its timer handle in m_openings, and the callback captures its own
    // entry so it can erase it before opening the window.
    auto slot = m_openings.insert(m_openings.end(), nullptr);
    *slot = m_deps.clock->singleShot(windowOpeningDelay, [this, slot, open] {
        m_openings.erase(slot);
        open();
    });
}

void MenuBarPopup::signOutTapped()
{
    // The menu stays open and shows the sign-in row once the account state has changed.
    if (m_deps.signOut)
        m_deps.signOut();
}

void MenuBarPopup::quitTapped()
{
    // A record without a quit callback makes the Quit row do nothing.
    if (m_deps.quit)
        m_deps.quit();
}
