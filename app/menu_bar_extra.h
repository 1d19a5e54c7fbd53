#pragma once

#include "app/menu_bar_popup.h"

#include <QObject>

#include <functional>
#include <memory>

class AppSettings;
class AuthState;
class Clipboard;
class MenuBarIconView;
class QQmlEngine;
class QSystemTrayIcon;
class VelmoraEngine;

// Velmora in the tray: the icon that shows the engine's state and an available
// update, named on hover ("Velmora" and the menu's status line), and the menu
// popup a click on it opens and closes. Without a tray host nothing shows, and
// Velmora runs on all the same (an icon appears when a host starts later).
// Main thread only.
class MenuBarExtra : public QObject
{
    Q_OBJECT

public:
    struct Dependencies {
        QQmlEngine *qml = nullptr;
        QObject *engine = nullptr;      // `state`, and what the menu shows of it
        QObject *settings = nullptr;    // `selectedHotkey`
        QObject *authState = nullptr;   // `isLoggedIn` and the profile
        QObject *updateState = nullptr; // `updateAvailable`, `forceUpdate`
        std::function<void()> signOut;
        // Stops the engine, then ends the application.
        std::function<void()> quit;
        Clipboard *clipboard = nullptr; // null: the desktop's
        Clock *clock = nullptr;         // null: the system clock
    };

    // The application's tray, over the shared objects: the menu's sign-out is
    // the account state's, its quit stops the engine and then quits.
    static Dependencies forApplication(QQmlEngine *qml, VelmoraEngine *engine, AppSettings *settings,
                                       AuthState *authState, QObject *updateState);

    explicit MenuBarExtra(Dependencies deps, QObject *parent = nullptr);
    ~MenuBarExtra() override;

    QSystemTrayIcon *trayIcon() const { return m_tray; }
    MenuBarIconView *iconView() const { return m_iconView; }
    MenuBarPopup *popup() const { return m_popup; }

private Q_SLOTS:
    void updateToolTip();

private:
    void updateIcon();
    void makeStatus(QQmlEngine *qml, QObject *engine, QObject *authState);

    std::unique_ptr<Clipboard> m_ownClipboard;
    MenuBarIconView *m_iconView = nullptr;
    MenuBarPopup *m_popup = nullptr;
    QSystemTrayIcon *m_tray = nullptr;
    // The menu's status line, kept up to date while the menu is closed too.
    std::unique_ptr<QObject> m_status;
};
