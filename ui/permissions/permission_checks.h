#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

class Clock;
class InputAccess;
class MicrophoneAuthorization;
class QJSEngine;
class QQmlEngine;
class QWindow;

// The two permissions as a view reads them, freshly on every call, through the
// engine's own services so a window never tells the user something the engine
// does not see; the moment to read them again: one of Velmora's windows became
// the active one (the user may have changed something elsewhere meanwhile);
// and the clock that times a window's own re-reads.
//   hotkeyAccessGranted = PermissionChecks.keyboardAccessGranted()
//   Connections { target: PermissionChecks; function onWindowActivated() { ... } }
class PermissionChecks : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    // clock null: the system clock.
    PermissionChecks(InputAccess &input, MicrophoneAuthorization &microphone, QObject *parent = nullptr,
                     Clock *clock = nullptr);

    // The instance the application provided through SharedInstances (tests
    // provide one over stand-ins and a manual clock); otherwise one over the
    // application engine's services, or the desktop's own before there is an engine.
    static PermissionChecks *application();
    static PermissionChecks *create(QQmlEngine *, QJSEngine *);

    // Keyboard access: an X11 session with the input extensions.
    Q_INVOKABLE bool keyboardAccessGranted() const;
    // Exactly the authorized status: not determined, denied and restricted are not granted.
    Q_INVOKABLE bool microphoneGranted() const;
    Clock &clock() const { return m_clock; }

Q_SIGNALS:
    void windowActivated();

private:
    InputAccess &m_input;
    MicrophoneAuthorization &m_microphone;
    Clock &m_clock;
};
