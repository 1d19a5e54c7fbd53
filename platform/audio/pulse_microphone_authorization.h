#pragma once

#include "platform/audio/microphone_authorization.h"

#include <QObject>

#include <memory>

class PulseConnection;

// Linux grants no per-application microphone access: recording is possible
// when the sound server answers and has a default source. No server is
// `restricted` (nothing the user can allow), a server without an input device
// `denied` (the user can connect or choose one); `notDetermined` only until a
// new connection has had its first answer. The answer is what the process's
// one connection to the server last heard: a check never waits on the server.
class PulseMicrophoneAuthorization : public QObject, public MicrophoneAuthorization
{
    Q_OBJECT

public:
    // Waits a moment (at most 2 s, once) for a new connection's first answer,
    // so that the first check already knows.
    explicit PulseMicrophoneAuthorization(std::shared_ptr<PulseConnection> connection,
                                          QObject *parent = nullptr);
    ~PulseMicrophoneAuthorization() override;

    MicrophoneAuthorizationStatus status() override;
    // There is nobody to ask: yields whether recording is possible, once the
    // server has answered.
    QCoro::Task<bool> requestAccess() override;

Q_SIGNALS:
    void statusChanged();

private:
    std::shared_ptr<PulseConnection> m_connection;
    int m_observer = 0;
};
