/*
 * Answers the microphone and keyboard-access questions by asking the services on every call, emits
 * windowActivated() whenever the application gains a focused window, and lends views the clock
 * that times their re-reads. application() returns the one shared instance: whatever
 * SharedInstances already holds, else a new one over the engine's services parented to the engine,
 * else one over function-local static services parented to the application. create(), QML's
 * singleton factory, calls application() first so forQml() always finds an instance.
 */
#include "ui/permissions/permission_checks.h"

#include "engine/audio_recorder.h"
#include "engine/hotkey_manager.h"
#include "engine/text_injector.h"
#include "engine/velmora_engine.h"
#include "platform/audio/audio_factory.h"
#include "platform/audio/microphone_authorization.h"
#include "platform/core/clock.h"
#include "platform/x11/input_access.h"
#include "platform/x11/input_factory.h"
#include "ui/ground/shared_instances.h"

#include <QGuiApplication>
#include <QJSEngine>
#include <QWindow>

PermissionChecks::PermissionChecks(InputAccess &input, MicrophoneAuthorization &microphone, QObject *parent,
                                   Clock *clock)
    : QObject(parent)
    , m_input(input)
    , m_microphone(microphone)
    , m_clock(clock ? *clock : Clock::system())
{
    // Every window a Qt application can focus is one of its own.
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::focusWindowChanged, this, [this](QWindow *focused) {
            // A null focus window means the application lost focus, which is not a reason to
            // re-read.
            if (focused)
                Q_EMIT windowActivated();
        });
    }
}

PermissionChecks *PermissionChecks::application()
{
    if (PermissionChecks *provided = SharedInstances::get<PermissionChecks>())
        return provided;
    if (VelmoraEngine *engine = VelmoraEngine::shared()) {
        // Owned by the engine, whose services it reads.
        SharedInstances::provide(
            new PermissionChecks(engine->inputAccess(), engine->microphoneAuthorization(), engine));
    } else {
        // Made once and kept for the rest of the run, because the instance stores only references
        // to them.
        static const auto input = InputFactory::createInputAccess();
        static const auto microphone = createMicrophoneAuthorization();
        SharedInstances::provide(new PermissionChecks(*input, *microphone, qApp));
    }
    // Read back from SharedInstances so every caller, here or through QML, gets the same object.
    return SharedInstances::get<PermissionChecks>();
}

PermissionChecks *PermissionChecks::create(QQmlEngine *, QJSEngine *engine)
{
    application();
    return SharedInstances::forQml<PermissionChecks>(engine, "PermissionChecks");
}

bool PermissionChecks::keyboardAccessGranted() const
{
    return m_input.isTrusted();
}

bool PermissionChecks::microphoneGranted() const
{
    return m_microphone.status() == MicrophoneAuthorizationStatus::authorized;
}
