#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>

class Clock;
class UrlOpener;

// Turns a sign-in in the user's default browser into one awaitable call: the
// provider's page opens in the browser, the flow waits, and the provider's
// redirect (routed here from the application's URL schemes) resumes it. One
// wait at a time in the whole process; everything on the main thread.
class BrowserAuthBridge : public QObject
{
    Q_OBJECT

public:
    BrowserAuthBridge(UrlOpener &opener, Clock &clock, QObject *parent = nullptr);
    ~BrowserAuthBridge() override;

    // The application's bridge (default browser, system clock).
    static BrowserAuthBridge &shared();

    // Opens url and waits for the callback URL. A wait still pending fails
    // first. Throws FirebaseAuthError::signInFailed when this wait is
    // replaced, cancelled, not answered within 120 seconds of its start, or
    // as soon as it is known that no browser could show the page.
    // The callback scheme is not used to filter callbacks.
    QCoro::Task<QUrl> authenticate(QUrl url, QString callbackScheme);
    // Resumes the pending wait with url, or logs and drops it.
    void handleAuthCallback(const QUrl &url);
    // Fails the pending wait, if any.
    void cancelPendingAuth();
    bool hasPendingAuth() const { return m_pending != nullptr; }

    static constexpr std::chrono::seconds timeout{120};

    struct PendingAuth;

private:
    void finish(const std::shared_ptr<PendingAuth> &pending, const QUrl *url);

    UrlOpener &m_opener;
    Clock &m_clock;
    std::shared_ptr<PendingAuth> m_pending; // the one pending wait
};

// The shared bridge's operations, for callers that route URLs.
inline QCoro::Task<QUrl> authenticate(QUrl url, QString callbackScheme)
{
    return BrowserAuthBridge::shared().authenticate(std::move(url), std::move(callbackScheme));
}
inline void handleAuthCallback(const QUrl &url)
{
    BrowserAuthBridge::shared().handleAuthCallback(url);
}
inline void cancelPendingAuth()
{
    BrowserAuthBridge::shared().cancelPendingAuth();
}
