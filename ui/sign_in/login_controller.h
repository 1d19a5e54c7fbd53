#pragma once

#include "ui/ground/view_controller.h"

#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

class AuthState;
class FirebaseAuthManager;

// The sign-in window's action: the provider's sign-in in the browser, then the
// account sync, the profile and the time-zone report, as one task. Each
// window's view makes its own, so its state starts afresh. A failure of the
// sign-in or the sync ends the task with its text shown, a browser wait that
// was replaced, cancelled or timed out included; only a ViewController::Cancelled
// ends it silently (no desktop service here reports a user's cancellation).
class LoginController : public ViewController
{
    Q_OBJECT
    QML_ELEMENT
    // The provider whose sign-in runs ("google" or "github"); "" when none.
    Q_PROPERTY(QString loadingProvider READ loadingProvider NOTIFY loadingProviderChanged)

public:
    // On the sign-in manager and account state the application provided
    // (SharedInstances), else the application's shared ones.
    explicit LoginController(QObject *parent = nullptr);
    LoginController(FirebaseAuthManager &manager, AuthState &authState, QObject *parent = nullptr);

    QString loadingProvider() const { return m_loadingProvider; }

    // Returns at once; does nothing while a sign-in runs.
    Q_INVOKABLE void signIn(const QString &provider);

Q_SIGNALS:
    void loadingProviderChanged();

private:
    void setLoadingProvider(const QString &provider);

    QPointer<FirebaseAuthManager> m_manager;
    QPointer<AuthState> m_authState;
    QString m_loadingProvider;
};
