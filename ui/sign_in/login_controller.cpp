/*
 * Runs sign-in as one ViewController task over an injected or shared sign-in manager and account
 * state. The steps run in order: provider sign-in, account sync, profile load, then time-zone
 * report. loadingProvider marks the provider whose sign-in is running and is cleared when the task
 * finishes.
 */
#include "ui/sign_in/login_controller.h"

#include "account/auth_state.h"
#include "account/firebase_auth_manager.h"
#include "ui/ground/shared_instances.h"

namespace {

// An instance provided through SharedInstances wins over T::shared(); both constructors
// dereference the result.
template <typename T> T *providedOrShared()
{
    T *provided = SharedInstances::get<T>();
    return provided ? provided : T::shared();
}

} // namespace

LoginController::LoginController(QObject *parent)
    : LoginController(*providedOrShared<FirebaseAuthManager>(), *providedOrShared<AuthState>(), parent)
{
}

LoginController::LoginController(FirebaseAuthManager &manager, AuthState &authState, QObject *parent)
    : ViewController(parent)
    , m_manager(&manager)
    , m_authState(&authState)
{
    // Clearing the provider on finished resets the busy button whatever way the task ended.
    connect(this, &ViewController::finished, this, [this] { setLoadingProvider(QString()); });
}

void LoginController::signIn(const QString &provider)
{
    // A second press while the task runs is ignored.
    if (busy())
        return;
    setLoadingProvider(provider);
    // The steps hold only the shared objects: a successful sign-in makes the
    // application drop the window, and the sync, profile and time zone must
    // still follow.
    run([manager = m_manager, authState = m_authState, provider]() -> QCoro::Task<> {
        if (!manager)
            co_return;
        // Any other text, "" included, goes to the GitHub sign-in.
        if (provider == QLatin1String("google"))
            co_await manager->signInWithGoogle();
        else
            co_await manager->signInWithGitHub();
        // Each await can outlive the objects, so the captured QPointers are rechecked after every
        // step; a destroyed one ends the task quietly.
        if (!manager)
            co_return;
        co_await manager->syncAccount();
        if (!authState)
            co_return;
        co_await authState->loadUserInfo();
        if (!authState)
            co_return;
        co_await authState->sendTimezone();
    });
}

void LoginController::setLoadingProvider(const QString &provider)
{
    if (m_loadingProvider == provider)
        return;
    m_loadingProvider = provider;
    Q_EMIT loadingProviderChanged();
}
