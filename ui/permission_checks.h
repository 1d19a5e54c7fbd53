#pragma once

#include <QObject>

class Clock;
class InputAccess;
class MicrophoneAuthorization;

// The two permissions as windows read them, through the engine's own services
// so a window never tells the user something the engine does not see, and the
// clock that times a window's re-reads. Tests provide one over stand-ins and a
// manual clock (SharedInstances::provide).
class PermissionChecks : public QObject
{
    Q_OBJECT

public:
    PermissionChecks(InputAccess &inputAccess, MicrophoneAuthorization &microphone, Clock &clock,
                     QObject *parent = nullptr);

    // The one provided through SharedInstances, else one over the application
    // engine's services and the system clock; null before there is an engine.
    static PermissionChecks *application();

    // Exactly the authorized status: not determined, denied and restricted are not granted.
    bool microphoneGranted() const;
    bool keyboardAccessGranted() const;
    Clock &clock() const { return m_clock; }

private:
    InputAccess &m_inputAccess;
    MicrophoneAuthorization &m_microphone;
    Clock &m_clock;
};
