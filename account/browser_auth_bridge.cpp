#include "account/browser_auth_bridge.h"

#include "account/firebase_auth_error.h"
#include "platform/core/clock.h"
#include "platform/core/log.h"
#include "platform/desktop/url_opener.h"

#include <QPointer>
#include <QStringList>

#include <coroutine>
#include <optional>
#include <utility>

struct BrowserAuthBridge::PendingAuth {
    std::coroutine_handle<> waiter;
    bool done = false;
    std::optional<QUrl> url; // none: failed
    std::unique_ptr<Clock::Timer> timeout;
};

namespace {

using PendingAuth = BrowserAuthBridge::PendingAuth;

struct PendingAuthAwaiter {
    std::shared_ptr<PendingAuth> pending;

    bool await_ready() const noexcept { return pending->done; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { pending->waiter = handle; }
    QUrl await_resume() const
    {
        if (!pending->url)
            throw FirebaseAuthError(FirebaseAuthError::signInFailed);
        return *pending->url;
    }
};

// The URL with every query value replaced, so that no credential a callback
// carries reaches the journal.
QString withQueryValuesRedacted(const QUrl &url)
{
    if (!url.hasQuery())
        return url.toString(QUrl::FullyEncoded);
    QStringList items;
    const QStringList pairs = url.query(QUrl::FullyEncoded).split(QLatin1Char('&'));
    for (const QString &pair : pairs) {
        const qsizetype eq = pair.indexOf(QLatin1Char('='));
        items << (eq < 0 ? pair : pair.left(eq) + QStringLiteral("=<redacted>"));
    }
    QString text = url.toString(QUrl::FullyEncoded | QUrl::RemoveQuery | QUrl::RemoveFragment);
    text += QLatin1Char('?') + items.join(QLatin1Char('&'));
    if (url.hasFragment())
        text += QLatin1Char('#') + url.fragment(QUrl::FullyEncoded);
    return text;
}

} // namespace

BrowserAuthBridge::BrowserAuthBridge(UrlOpener &opener, Clock &clock, QObject *parent)
    : QObject(parent)
    , m_opener(opener)
    , m_clock(clock)
{
}

BrowserAuthBridge::~BrowserAuthBridge() = default;

BrowserAuthBridge &BrowserAuthBridge::shared()
{
    static BrowserAuthBridge *bridge = new BrowserAuthBridge(UrlOpener::system(), Clock::system());
    return *bridge;
}

void BrowserAuthBridge::finish(const std::shared_ptr<PendingAuth> &pending, const QUrl *url)
{
    if (pending->done)
        return;
    if (m_pending == pending)
        m_pending.reset();
    pending->done = true;
    if (url)
        pending->url = *url;
    pending->timeout.reset();
    // Resume the waiting flow on the next pass of the event loop, never inside
    // the caller that ended the wait.
    QMetaObject::invokeMethod(
        this,
        [pending] {
            if (auto waiter = std::exchange(pending->waiter, nullptr))
                waiter.resume();
        },
        Qt::QueuedConnection);
}

QCoro::Task<QUrl> BrowserAuthBridge::authenticate(QUrl url, QString callbackScheme)
{
    Q_UNUSED(callbackScheme)
    if (auto previous = m_pending)
        finish(previous, nullptr);

    auto pending = std::make_shared<PendingAuth>();
    m_pending = pending;
    // Each wait keeps its own full timeout; a timer only ever ends the wait
    // that scheduled it.
    std::weak_ptr<PendingAuth> weak = pending;
    QPointer<BrowserAuthBridge> self(this);
    pending->timeout = m_clock.singleShot(timeout, [self, weak] {
        if (auto p = weak.lock(); p && self)
            self->finish(p, nullptr);
    });
    // A page no browser can show is never answered: the attempt ends at once.
    m_opener.openUrlWatched(url, [self, weak](const QString &cause) {
        auto p = weak.lock();
        if (!p || !self || p->done)
            return;
        vlog::error(lcWebAuth, "Sign-in page could not be opened: %s", vlog::Public{cause});
        self->finish(p, nullptr);
    });
    // A named awaiter: g++ 12 destroys a temporary one twice.
    PendingAuthAwaiter awaiter{pending};
    const QUrl callback = co_await awaiter;
    co_return callback;
}

void BrowserAuthBridge::handleAuthCallback(const QUrl &url)
{
    if (auto pending = m_pending) {
        finish(pending, &url);
        return;
    }
    vlog::error(lcWebAuth, "Received callback but no pending auth: %s", withQueryValuesRedacted(url));
}

void BrowserAuthBridge::cancelPendingAuth()
{
    if (auto pending = m_pending)
        finish(pending, nullptr);
    m_pending.reset();
}
