#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

// Keeps Velmora to one process per desktop session. The first process claims
// the session; a later one (a browser handing back a sign-in callback, the
// user starting Velmora again) passes its request to the first and ends.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    enum class Role {
        first,  // this process runs Velmora and receives later requests
        second, // another process runs Velmora already
        alone,  // nothing to ask (no session bus): this process runs without the check
    };

    using QObject::QObject;

    // Decides this process's role. Called once, before anything else starts.
    virtual Role claim() = 0;
    // From a second process: asks the first to open urls (none: to come to the
    // front), with the activation token of the launcher that started this one.
    // False when the first did not take the request.
    virtual bool handOver(const QStringList &urls, const QString &activationToken) = 0;

    // The session bus under the well-known name "com.velmora.app".
    static std::unique_ptr<SingleInstance> createSession(QObject *parent = nullptr);

    // The launcher's token that lets a window of ours come to the front:
    // XDG_ACTIVATION_TOKEN, else DESKTOP_STARTUP_ID. Read it before the
    // application object exists; Qt takes the startup id out of the environment.
    static QString launchActivationToken();

Q_SIGNALS:
    // In the first process: a later one asked to open urls (none: to come to
    // the front). Requests arrive in the order they were made.
    void requested(const QStringList &urls, const QString &activationToken);
};
