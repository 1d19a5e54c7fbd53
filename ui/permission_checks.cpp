#include "ui/permission_checks.h"

#include "engine/audio_recorder.h"
#include "engine/hotkey_manager.h"
#include "engine/text_injector.h"
#include "engine/velmora_engine.h"
#include "platform/audio/microphone_authorization.h"
#include "platform/core/clock.h"
#include "platform/x11/input_access.h"
#include "ui/shared_instances.h"

PermissionChecks::PermissionChecks(InputAccess &inputAccess, MicrophoneAuthorization &microphone,
                                   Clock &clock, QObject *parent)
    : QObject(parent)
    , m_inputAccess(inputAccess)
    , m_microphone(microphone)
    , m_clock(clock)
{
}

PermissionChecks *PermissionChecks::application()
{
    if (PermissionChecks *provided = SharedInstances::get<PermissionChecks>())
        return provided;
    VelmoraEngine *engine = VelmoraEngine::shared();
    if (!engine)
        return nullptr;
    // Owned by the engine, whose services it reads.
    auto *checks = new PermissionChecks(engine->inputAccess(), engine->microphoneAuthorization(),
                                        Clock::system(), engine);
    SharedInstances::provide(checks);
    return checks;
}

bool PermissionChecks::microphoneGranted() const
{
    return m_microphone.status() == MicrophoneAuthorizationStatus::authorized;
}

bool PermissionChecks::keyboardAccessGranted() const
{
    return m_inputAccess.isTrusted();
}
