#pragma once

#include "engine/app_delegate_interface.h"
#include "platform/core/clock.h"

#include <QDateTime>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRect>
#include <QSize>

#include <chrono>
#include <functional>
#include <list>
#include <memory>

class Clipboard;
class QQmlEngine;

// The borderless window the tray icon opens: MenuBarView under the icon,
// closed as soon as it loses the focus or on Escape. It carries out what the
// view asks for: copying the last transcription, opening the sign-in or
// settings window a moment after it has closed itself, the sign-out and
// quitting. Main thread only.
class MenuBarPopup : public QObject
{
    Q_OBJECT

public:
    struct Dependencies {
        QQmlEngine *qml = nullptr;
        // What the view shows: the engine (also the source of the copied text),
        // the settings and the account state.
        QObject *engine = nullptr;
        QObject *settings = nullptr;
        QObject *authState = nullptr;
        Clipboard *clipboard = nullptr;
        Clock *clock = nullptr; // null: the system clock
        std::function<void()> signOut;
        // Stops the engine, then ends the application.
        std::function<void()> quit;
    };

    // How long after the popup has closed the window it asked for opens.
    static constexpr std::chrono::milliseconds windowOpeningDelay{150};

    explicit MenuBarPopup(Dependencies deps, QObject *parent = nullptr);
    ~MenuBarPopup() override;

    // Shows the popup at the icon, given as its global geometry (empty when
    // the tray does not tell) and brings it to the front.
    void show(QRect iconGeometry);
    void hide();
    // A click on the icon: closes an open popup, opens a closed one.
    void toggle(QRect iconGeometry);
    bool isVisible() const;

    // Made on first show, then kept.
    QQuickWindow *window() const { return m_window; }
    QQuickItem *view() const { return m_view; }

    // Where a popup of size goes: under the icon, or over it when the icon is
    // in the lower half of its screen, inside the available area; at the
    // area's top-right corner when the icon's place is unknown.
    static QPoint position(QSize popup, QRect icon, QRect available);

Q_SIGNALS:
    void shown();
    void hidden();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private Q_SLOTS:
    // The view's requests.
    void copyLastTranscription();
    void signInTapped() { openLater(&openLoginWindow); }
    void settingsTapped() { openLater(&openSettingsWindow); }
    void signOutTapped();
    void quitTapped();

private:
    bool make();
    void place();
    // Closes the popup the user has turned away from: by a press elsewhere
    // (on the icon itself, or not) or by Escape.
    void dismiss(bool byIconPress);
    // Hides the popup and runs open once the delay has passed.
    void openLater(void (*open)());

    Dependencies m_deps;
    QPointer<QQuickWindow> m_window;
    QPointer<QQuickItem> m_view;
    QRect m_iconGeometry;
    std::list<std::unique_ptr<Clock::Timer>> m_openings;
    QDateTime m_closedByIconPressAt;
};
