/*
 * Answers the two permission questions by asking the input-access and microphone-authorization
 * services on every call, caching nothing, and emits windowActivated() whenever the application
 * gains a focused window. create() is QML's singleton factory: on first use it builds an instance
 * over function-local static services, keeps it in SharedInstances and hands QML that same
 * instance.
 */
#include "ui/permission_checks.h"

#include "platform/audio/audio_factory.h"
#include "platform/audio/microphone_authorization.h"
#include "platform/x11/input_access.h"
#include "platform/x11/input_factory.h"
#include "ui/shared_instances.h"

#include <QGuiApplication>
#include <QJSEngine>
#include <QWindow>

PermissionChecks::PermissionChecks(InputAccess &input, MicrophoneAuthorization &microphone, QObject *parent)
    : QObject(parent)
    , m_input(input)
    , m_microphone(microphone)
{
    // Every window a Qt application can focus is one of its own.
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::focusWindowChanged, this, [this](QWindow *focused) {
            // focusWindowChanged also fires with null when focus leaves the application; only a
            // gain counts.
            if (focused)
                Q_EMIT windowActivated();
        });
    }
}

PermissionChecks *PermissionChecks::create(QQmlEngine *, QJSEngine *engine)
{
    if (!SharedInstances::get<PermissionChecks>()) {
        // Function-local statics are made once and kept, since the instance holds only references
        // to them.
        static const auto input = InputFactory::createInputAccess();
        static const auto microphone = createMicrophoneAuthorization();
        SharedInstances::provide(new PermissionChecks(*input, *microphone, qApp));
    }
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
