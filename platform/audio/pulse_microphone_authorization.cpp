/*
 * Maps the shared sound-server connection's status onto microphone authorization. The constructor
 * subscribes to status changes and waits briefly for the first answer. status() translates the
 * connection's state and default source afresh on every call. requestAccess() waits on
 * statusChanged until the state leaves notDetermined. The observer added in the constructor is
 * removed in the destructor.
 */
#include "platform/audio/pulse_microphone_authorization.h"

#include "platform/audio/pulse_connection.h"
#include "platform/core/signal_wait.h"

#include <QPointer>

PulseMicrophoneAuthorization::PulseMicrophoneAuthorization(std::shared_ptr<PulseConnection> connection,
                                                           QObject *parent)
    : QObject(parent)
    , m_connection(std::move(connection))
{
    // Hops from the audio thread; a hop still queued when this goes is dropped with it.
    m_observer = m_connection->addObserver([this] {
        QMetaObject::invokeMethod(this, &PulseMicrophoneAuthorization::statusChanged, Qt::QueuedConnection);
    });
    // The returned status is discarded; status() reads it again from the connection whenever it is
    // asked.
    m_connection->waitForFirstAnswer(PulseConnection::firstAnswerTimeout);
}

PulseMicrophoneAuthorization::~PulseMicrophoneAuthorization()
{
    m_connection->removeObserver(m_observer);
}

MicrophoneAuthorizationStatus PulseMicrophoneAuthorization::status()
{
    const PulseConnection::Status status = m_connection->status();
    switch (status.state) {
    case PulseConnection::State::connecting:
        return MicrophoneAuthorizationStatus::notDetermined;
    case PulseConnection::State::unreachable:
        return MicrophoneAuthorizationStatus::restricted;
    case PulseConnection::State::ready:
        break;
    }
    // A ready server with no default source, or with one whose format is not valid, counts as
    // denied.
    if (!status.source || !status.source->format.isValid())
        return MicrophoneAuthorizationStatus::denied;
    return MicrophoneAuthorizationStatus::authorized;
}

QCoro::Task<bool> PulseMicrophoneAuthorization::requestAccess()
{
    QPointer<PulseMicrophoneAuthorization> self(this);
    // self is checked on every turn because the object can be destroyed while the coroutine is
    // suspended. A statusChanged signal can arrive while the state is still connecting, so the
    // state is checked again after each one.
    while (self && status() == MicrophoneAuthorizationStatus::notDetermined) {
        // A false result ends the wait. The status is then read once more below, and a status
        // still notDetermined yields false.
        if (!co_await SignalWait(this, &PulseMicrophoneAuthorization::statusChanged,
                                 PulseConnection::firstAnswerTimeout))
            break;
    }
    if (!self)
        co_return false;
    co_return status() == MicrophoneAuthorizationStatus::authorized;
}
