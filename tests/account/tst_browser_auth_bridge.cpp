// The one pending browser wait: callback, replacement, cancel and the
// 120-second timeout of each wait.
#include "account/browser_auth_bridge.h"
#include "account/firebase_auth_error.h"
#include "tests/support/log_capture.h"
#include "tests/support/manual_clock.h"
#include "tests/support/recording_url_opener.h"

#include <QCoroTask>
#include <QTest>

#include <memory>

using namespace std::chrono_literals;

namespace {

// Result slot that await() fills. It is shared, so the test can still poll it after start() has
// returned and dropped the task.
struct Wait {
    bool done = false;
    QUrl url;
    bool signInFailed = false;
};

// Runs one wait on the bridge and records how it ended: the callback URL on success, or whether
// the thrown FirebaseAuthError carried the signInFailed code. done is set on both paths, so a test
// only has to poll that flag.
QCoro::Task<> await(BrowserAuthBridge *bridge, QUrl page, std::shared_ptr<Wait> out)
{
    try {
        out->url = co_await bridge->authenticate(page, QStringLiteral("velmora"));
    } catch (const FirebaseAuthError &e) {
        // Any other FirebaseAuthError code leaves signInFailed false. An exception of another type
        // is not caught here.
        out->signInFailed = e.code() == FirebaseAuthError::signInFailed;
    }
    out->done = true;
}

} // namespace

class TestBrowserAuthBridge : public QObject
{
    Q_OBJECT

    ManualClock m_clock;
    std::unique_ptr<RecordingUrlOpener> m_browser;
    // The bridge is built over *m_browser, so cleanup resets it before the opener.
    std::unique_ptr<BrowserAuthBridge> m_bridge;

    std::shared_ptr<Wait>
    start(const QString &page = QStringLiteral("https://accounts.example/o/oauth2/v2/auth"))
    {
        // start() discards the returned task, and the shared Wait is the only way to see the
        // outcome.
        auto wait = std::make_shared<Wait>();
        await(m_bridge.get(), QUrl(page), wait);
        return wait;
    }

    // Lets queued resumptions run.
    static void settle() { QTest::qWait(10); }

private Q_SLOTS:
    void init()
    {
        m_browser = std::make_unique<RecordingUrlOpener>();
        m_bridge = std::make_unique<BrowserAuthBridge>(*m_browser, m_clock);
    }

    void cleanup()
    {
        m_bridge.reset();
        m_browser.reset();
    }

    void callbackResumesTheWait()
    {
        const QUrl callback(QStringLiteral("velmora://auth/github-callback?idToken=a.b.c&uid=u1"));
        // The opener's hook sends the callback back when the page is opened, so the test needs no
        // separate delivery step.
        m_browser->answerWith([this, callback](const QUrl &) { m_bridge->handleAuthCallback(callback); });
        auto wait = start(QStringLiteral("https://github.example/login/oauth/authorize?client_id=x"));
        QCOMPARE(
            m_browser->opened(),
            QList<QUrl>{QUrl(QStringLiteral("https://github.example/login/oauth/authorize?client_id=x"))});
        // The wait is still pending here, so nothing inside start() has resumed it yet.
        QVERIFY(m_bridge->hasPendingAuth());
        QTRY_VERIFY(wait->done);
        QCOMPARE(wait->url, callback);
        QVERIFY(!m_bridge->hasPendingAuth());
        // Once the callback resolves the wait, its timeout timer is gone: the manual clock reports
        // no timers outstanding.
        QCOMPARE(m_clock.pendingTimers(), 0);
    }

    void anyCallbackFormResumes()
    {
        // The scheme is not examined: the waiting flow judges the URL itself.
        auto wait = start();
        const QUrl other(QStringLiteral("com.googleusercontent.apps.1-x:/oauth2callback?code=abc"));
        m_bridge->handleAuthCallback(other);
        QVERIFY(!wait->done); // resumed on the next pass of the event loop, not inside the caller
        QTRY_VERIFY(wait->done);
        QCOMPARE(wait->url, other);
    }

    void secondWaitFailsTheFirst()
    {
        auto first = start();
        auto second = start();
        QTRY_VERIFY(first->done);
        // A second wait ends the first one with signInFailed, not with a URL.
        QVERIFY(first->signInFailed);
        QVERIFY(!second->done);
        m_bridge->handleAuthCallback(QUrl(QStringLiteral("velmora://auth/github-callback?x=1")));
        QTRY_VERIFY(second->done);
        QCOMPARE(second->url.query(), QStringLiteral("x=1"));
        // Each start() opens the browser once, whether or not it replaced an earlier wait.
        QCOMPARE(m_browser->opened().size(), 2);
    }

    void cancel()
    {
        LogCapture log;
        m_bridge->cancelPendingAuth(); // nothing pending: nothing happens
        auto wait = start();
        m_bridge->cancelPendingAuth();
        QTRY_VERIFY(wait->done);
        QVERIFY(wait->signInFailed);
        QVERIFY(!m_bridge->hasPendingAuth());
        // Cancelling writes no log line, whether or not a wait was pending.
        QVERIFY(log.lines().isEmpty());
    }

    void timeoutAndLateCallback()
    {
        LogCapture log;
        auto wait = start();
        // 119999 ms is 1 ms short of the 120 s timeout. settle() runs any queued resumption, so a
        // timer that fired early would show here.
        m_clock.advance(119999ms);
        settle();
        QVERIFY(!wait->done);
        m_clock.advance(1ms);
        QTRY_VERIFY(wait->done);
        QVERIFY(wait->signInFailed);

        // A callback after the timeout finds nothing pending. It is logged at critical level under
        // webAuth, with every query value replaced by <redacted>; the keys and the valueless flag
        // keep their text.
        m_bridge->handleAuthCallback(QUrl(
            QStringLiteral("velmora://auth/github-callback?idToken=eyJ.payload.sig&refreshToken=AOEOul-x_y"
                           "&uid=u1&name=Ada+Lovelace&flag")));
        QCOMPARE(log.messages(QStringLiteral("webAuth")),
                 QStringList{
                     QStringLiteral("Received callback but no pending auth: velmora://auth/github-callback?"
                                    "idToken=<redacted>&refreshToken=<redacted>&uid=<redacted>"
                                    "&name=<redacted>&flag")});
        QCOMPARE(log.lines().first().type, QtCriticalMsg);
        QVERIFY(!m_bridge->hasPendingAuth());
    }

    void eachWaitKeepsItsOwnTimeout_data()
    {
        QTest::addColumn<bool>("cancelFirst");
        // A is ended either by a second start() replacing it or by an explicit cancel before B
        // starts.
        QTest::addRow("first replaced") << false;
        QTest::addRow("first cancelled") << true;
    }

    void eachWaitKeepsItsOwnTimeout()
    {
        QFETCH(bool, cancelFirst);
        auto a = start();
        m_clock.advance(60s);
        if (cancelFirst)
            m_bridge->cancelPendingAuth();
        auto b = start(); // B starts at 60 s
        QTRY_VERIFY(a->done);
        m_clock.advance(60s); // 120 s: A's timeout would have fired here
        settle();
        QVERIFY(!b->done);
        // At 120 s, A's timer has not ended B, so B did not inherit A's deadline.
        QVERIFY(m_bridge->hasPendingAuth());
        m_clock.advance(59s);
        settle();
        QVERIFY(!b->done);
        m_clock.advance(1s); // 180 s: B's own 120 seconds are over
        QTRY_VERIFY(b->done);
        QVERIFY(b->signInFailed);
    }

    void callbackWithoutQueryIsLoggedAsItIs()
    {
        LogCapture log;
        // A URL with no query has nothing to redact and is logged unchanged.
        m_bridge->handleAuthCallback(QUrl(QStringLiteral("velmora://auth/github-callback")));
        QVERIFY(
            log.has(QtCriticalMsg, QStringLiteral("webAuth"),
                    QStringLiteral("Received callback but no pending auth: velmora://auth/github-callback")));
    }
};

QTEST_GUILESS_MAIN(TestBrowserAuthBridge)
#include "tst_browser_auth_bridge.moc"
