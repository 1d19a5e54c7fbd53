/*
 * Assembles Velmora's tray presence. forApplication fills the dependency record from the shared
 * objects. The constructor then builds the icon view, the popup and the tray icon from that
 * record. The tray's icon follows the icon view's changed signal, and its tooltip follows the text
 * of a QML status object made once in the constructor. Trigger and context clicks on the tray icon
 * toggle the popup at the icon's position.
 */
#include "app/menu_bar_extra.h"

#include "account/auth_state.h"
#include "engine/app_settings.h"
#include "engine/audio_recorder.h"
#include "engine/hotkey_manager.h"
#include "engine/text_injector.h"
#include "engine/velmora_engine.h"
#include "platform/core/log.h"
#include "platform/x11/clipboard.h"
#include "platform/x11/input_factory.h"
#include "ui/menu/menu_bar_icon_view.h"

#include <QCoreApplication>
#include <QCursor>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSystemTrayIcon>

MenuBarExtra::Dependencies MenuBarExtra::forApplication(QQmlEngine *qml, VelmoraEngine *engine,
                                                        AppSettings *settings, AuthState *authState,
                                                        QObject *updateState)
{
    Dependencies deps;
    deps.qml = qml;
    deps.engine = engine;
    deps.settings = settings;
    deps.authState = authState;
    deps.updateState = updateState;
    // Both closures hold QPointers, so an object deleted before a menu action runs is skipped;
    // quit still ends the application when the engine is gone.
    deps.signOut = [authState = QPointer<AuthState>(authState)] {
        if (authState)
            authState->signOut();
    };
    deps.quit = [engine = QPointer<VelmoraEngine>(engine)] {
        if (engine)
            engine->stop();
        QCoreApplication::quit();
    };
    return deps;
}

MenuBarExtra::MenuBarExtra(Dependencies deps, QObject *parent)
    : QObject(parent)
{
    // With no clipboard given, the extra makes and keeps its own, and the popup only borrows it
    // through a raw pointer.
    if (!deps.clipboard) {
        m_ownClipboard = InputFactory::createClipboard();
        deps.clipboard = m_ownClipboard.get();
    }
    m_iconView = new MenuBarIconView(deps.engine, deps.updateState, this);

    MenuBarPopup::Dependencies menu;
    menu.qml = deps.qml;
    menu.engine = deps.engine;
    menu.settings = deps.settings;
    menu.authState = deps.authState;
    menu.clipboard = deps.clipboard;
    menu.clock = deps.clock;
    // The callbacks are moved into the popup's record, so deps holds empty ones after this point.
    menu.signOut = std::move(deps.signOut);
    menu.quit = std::move(deps.quit);
    m_popup = new MenuBarPopup(std::move(menu), this);

    // updateIcon and updateToolTip both dereference m_tray, so the tray icon must exist before
    // either runs.
    m_tray = new QSystemTrayIcon(this);
    updateIcon();
    makeStatus(deps.qml, deps.engine, deps.authState);
    updateToolTip();
    connect(m_iconView, &MenuBarIconView::changed, this, &MenuBarExtra::updateIcon);
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Only a left click (Trigger) or a context-menu request toggles the popup; double and
        // middle clicks are ignored.
        if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::Context)
            return;
        QRect icon = m_tray->geometry();
        // Qt may give the icon's place inside the tray's own window; a click
        // is on the icon, so the pointer says where it really is.
        const QPoint pointer = QCursor::pos();
        // Example: Qt reports (0,0 22x22) inside the tray's window while the pointer is at
        // (1800,10); the rectangle keeps its 22x22 size but is recentred on the pointer. An empty
        // geometry passes unchanged, and the popup then places itself without it.
        if (!icon.isEmpty() && !icon.contains(pointer))
            icon.moveCenter(pointer);
        m_popup->toggle(icon);
    });
    m_tray->show();
}

MenuBarExtra::~MenuBarExtra() = default;

void MenuBarExtra::makeStatus(QQmlEngine *qml, QObject *engine, QObject *authState)
{
    QQmlComponent component(qml);
    component.setData("import Velmora\nMenuStatus {}\n", QUrl());
    // A load error or a failed creation leaves m_status null; updateToolTip then shows just the
    // name.
    m_status.reset(component.isError()
                       ? nullptr
                       : component.createWithInitialProperties(
                             {{QStringLiteral("engine"), QVariant::fromValue(engine)},
                              {QStringLiteral("authState"), QVariant::fromValue(authState)}}));
    if (!m_status) {
        vlog::error(lcApp, "Could not make the tray's status: %s", vlog::Public{component.errorString()});
        return;
    }
    // C++ ownership keeps the QML engine's garbage collector from deleting an object that the
    // unique_ptr deletes.
    QQmlEngine::setObjectOwnership(m_status.get(), QQmlEngine::CppOwnership);
    // A string-based connect is used because the status type is defined in QML and has no C++
    // signal to point to.
    connect(m_status.get(), SIGNAL(textChanged()), this, SLOT(updateToolTip()));
}

void MenuBarExtra::updateToolTip()
{
    const QString status = m_status ? m_status->property("text").toString() : QString();
    // Example: a status of "Signed out" gives "Velmora\nSigned out"; an empty status gives
    // "Velmora" alone.
    m_tray->setToolTip(status.isEmpty() ? QStringLiteral("Velmora") : QStringLiteral("Velmora\n") + status);
}

void MenuBarExtra::updateIcon()
{
    m_tray->setIcon(m_iconView->icon());
}
