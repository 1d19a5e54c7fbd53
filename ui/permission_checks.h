#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

class InputAccess;
class MicrophoneAuthorization;
class QJSEngine;
class QQmlEngine;
class QWindow;

// The two permissions as a view reads them, freshly on every call, and the
// moment to read them again: one of Velmora's windows became the active one
// (the user may have changed something elsewhere meanwhile).
//   hotkeyAccessGranted = PermissionChecks.keyboardAccessGranted()
//   Connections { target: PermissionChecks; function onWindowActivated() { ... } }
class PermissionChecks : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    PermissionChecks(InputAccess &input, MicrophoneAuthorization &microphone, QObject *parent = nullptr);

    // The instance the application provided through SharedInstances (tests
    // provide one over stand-ins); otherwise one over the desktop's own.
    static PermissionChecks *create(QQmlEngine *, QJSEngine *);

    // Keyboard access: an X11 session with the input extensions.
    Q_INVOKABLE bool keyboardAccessGranted() const;
    Q_INVOKABLE bool microphoneGranted() const;

Q_SIGNALS:
    void windowActivated();

private:
    InputAccess &m_input;
    MicrophoneAuthorization &m_microphone;
};
