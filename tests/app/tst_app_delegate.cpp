// The application delegate with the real sign-in manager, account state and
// engine (their outside services faked or on the test server) and stand-in
// views: the launch, the single-instance rule, the account and engine
// subscriptions, and every window rule.
#include "tests/app/app_shell_fixture.h"

using namespace std::chrono_literals;
using Window = AppDelegate::Window;

namespace {

const QString account = FirebaseAuthManager::keychainAccount;

// Awaits the bridge's authenticate task and writes the URL it yields. A FirebaseAuthError is
// swallowed and leaves *url as it was. The returned task is not kept by callers, so url must stay
// alive for the whole wait.
QCoro::Task<> collectUrl(QCoro::Task<QUrl> wait, QUrl *url)
{
    try {
        *url = co_await std::move(wait);
    } catch (const FirebaseAuthError &) {
    }
}

// The path the update checker requests; tests set its reply, count its requests and wait for them.
const QString versionCheckPath = QStringLiteral("/v1/app/version-check");

// A reply that forces an update. The alert built from it is expected to begin with its
// latestVersion.
QJsonObject requiredUpdate()
{
    return {{QStringLiteral("forceUpdate"), true},
            {QStringLiteral("latestVersion"), QStringLiteral("3.0.0")},
            {QStringLiteral("updateUrl"), QStringLiteral("https://dl.example.test/3.0.0")}};
}

// The pill counts as shown while it has a window that is not on its way out. When the engine goes
// idle, the tests expect the window itself to go.
bool pillShown(const Shell &shell)
{
    const auto *pill = shell.delegate->recordingIndicator();
    return pill->window() && !pill->isHiding();
}

} // namespace

// One TestHttpServer serves every case. init() resets it and serves the account endpoints again,
// so each case starts from the same replies.
class TestAppDelegate : public QObject
{
    Q_OBJECT

    TestHttpServer *m_server = nullptr;

    // Success answers for token refresh, sync, me, timezone and health, so a restored session and
    // the engine's start-up get through without an error from the server.
    void serveTheAccount()
    {
        m_server->setReply(QStringLiteral("/v1/token"),
                           tokenReply(QStringLiteral("eyJ.id-fresh.sig"), QStringLiteral("refresh-2")));
        m_server->setReply(QStringLiteral("/v1/auth/sync"), ScriptedReply::json(200, QByteArray("{}")));
        m_server->setReply(QStringLiteral("/v1/auth/me"), ScriptedReply::json(200, QByteArray("{}")));
        m_server->setReply(QStringLiteral("/v1/auth/timezone"), ScriptedReply::json(200, QByteArray("{}")));
        m_server->setReply(QStringLiteral("/health"), ScriptedReply::text(200, "ok"));
    }

    // A dictation that meets a required update while it records: the update
    // is found mid-recording and held back until the dictation has ended.
    void findARequiredUpdateWhileRecording(Shell &shell)
    {
        // hold() keeps the transcription from finishing until release(). The queued failure then
        // ends the dictation with no text.
        shell.transcriber->hold();
        shell.transcriber->enqueue(TranscriberError::failed(QStringLiteral("No speech detected")));
        shell.press();
        QTRY_VERIFY(shell.engine->state().isRecording());
        // The reply is set before the clock moves, so the periodic check finds the forced update.
        // Only updateClock advances, so the engine's timers stay put.
        m_server->setReply(versionCheckPath, ScriptedReply::json(200, requiredUpdate()));
        shell.updateClock.advance(UpdateChecker::checkInterval);
        // Found but held back, because the engine is recording.
        QTRY_VERIFY(shell.delegate->updateChecker()->pendingForceUpdate());
    }

    // ... then ends it, which brings the warning.
    void endTheDictation(Shell &shell, FakeNotificationServer &notifications)
    {
        // Audio first so the recording is not empty. Releasing the hotkey moves the engine to
        // transcribing, and releasing the held transcriber lets the failure end the dictation,
        // after which the warning notification is posted.
        shell.speak(1.0);
        shell.release();
        QTRY_VERIFY(shell.engine->state().isTranscribing());
        shell.transcriber->release();
        QVERIFY(notifications.waitForCalls(1));
        // The identifier tells the forced-update warning apart from other notifications.
        QCOMPARE(notifications.calls().first().identifier(), QStringLiteral("velmora-force-update-warning"));
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_server = new TestHttpServer(this);
        // Set before any Shell exists, so whatever reads this variable sees the test server from
        // the first case on.
        qputenv("VELMORA_SERVICE_BASE_URL", m_server->origin().toUtf8());
    }

    void init()
    {
        m_server->reset();
        serveTheAccount();
    }

    // A second process applies the launch-at-login setting, hands its request
    // over and ends before it makes anything that touches the keyring, the
    // keyboard or the network.
    void aSecondProcessHandsItsRequestOverAndEnds_data()
    {
        QTest::addColumn<bool>("autoLaunch");
        QTest::addColumn<QString>("loginItemCall");
        QTest::newRow("launch at login on") << true << QStringLiteral("register");
        QTest::newRow("launch at login off") << false << QStringLiteral("unregister");
    }

    void aSecondProcessHandsItsRequestOverAndEnds()
    {
        QFETCH(bool, autoLaunch);
        QFETCH(QString, loginItemCall);
        Shell shell(*m_server, true, true);
        // The setting is applied even by a process that then ends: on becomes a register call, off
        // an unregister call.
        shell.settings->setAutoLaunch(autoLaunch);
        // The fake's claim answers second, so launch takes the hand-over path.
        shell.instance.roles = {SingleInstance::Role::second};
        LogCapture log;
        const QStringList urls{QStringLiteral("velmora://auth/github-callback?uid=1"),
                               QStringLiteral("velmora://x")};
        // Both URLs and the token go over in one hand-over, and launch reports that this process
        // should end.
        QVERIFY(!shell.launch(urls, QStringLiteral("token_TIME5")));
        QCOMPARE(shell.loginItem.calls, QStringList{loginItemCall});
        QCOMPARE(shell.instance.handOvers.size(), 1);
        QCOMPARE(shell.instance.handOvers.first().urls, urls);
        QCOMPARE(shell.instance.handOvers.first().activationToken, QStringLiteral("token_TIME5"));
        QVERIFY(log.has(QtCriticalMsg, QStringLiteral("app"),
                        QStringLiteral("Another instance is already running. Quitting.")));
        QVERIFY(!log.contains(QStringLiteral("Application launched")));
        // Nothing needing the account or engine was built, and the secret store was never touched.
        QCOMPARE(shell.servicesMade, 0);
        QCOMPARE(shell.store.calls().size(), 0);
        // Lets queued work run once, so a request posted late would still show up in the count.
        QTest::qWait(0);
        QCOMPARE(m_server->requests().size(), 0);
    }

    // The first process ended between the second's claim and its call: the
    // second takes over as the first.
    void whenTheFirstHasGoneTheSecondRunsAsTheFirst()
    {
        Shell shell(*m_server, false, true);
        // Roles are answered in order: the first claim says second, the hand-over fails, and the
        // claim made again says first.
        shell.instance.roles = {SingleInstance::Role::second, SingleInstance::Role::first};
        shell.instance.handOverSucceeds = false;
        LogCapture log;
        QVERIFY(shell.launch());
        // Services are built once, as for a normal first launch.
        QCOMPARE(shell.servicesMade, 1);
        QVERIFY(!log.contains(QStringLiteral("Another instance is already running. Quitting.")));
        QTRY_VERIFY(shell.window(Window::login));
    }

    void signedOutAtLaunchTheSignInWindowOpensOnce()
    {
        Shell shell(*m_server, false, true);
        LogCapture log;
        shell.launched();
        QVERIFY(shell.window(Window::login));
        QVERIFY(shell.window(Window::login)->isVisible());
        // Asked for by the first window and by the signed-out flag: made once.
        QCOMPARE(shell.madeCount(Window::login), 1);
        QCOMPARE(shell.made->size(), 1);
        // Signed out, the engine is stopped.
        QVERIFY(log.contains(QStringLiteral("Engine stopped"), QStringLiteral("engine")));

        QQuickWindow *first = shell.window(Window::login);
        const int raised = shell.activation.count(first);
        openLoginWindow();
        // A further request finds the visible window, raises it once more and makes no other.
        QCOMPARE(shell.window(Window::login), first);
        QCOMPARE(shell.activation.count(first), raised + 1);
        QCOMPARE(shell.madeCount(Window::login), 1);
    }

    // The account state publishes the restored session a pass later: the
    // launch must not take that moment for signed out.
    void signedInAndNotOnboardedStartsTheEngineAndOpensOnboarding()
    {
        Shell shell(*m_server, true, false);
        LogCapture log;
        shell.launched();
        QVERIFY(shell.window(Window::onboarding));
        QCOMPARE(shell.madeCount(Window::onboarding), 1);
        // No sign-in window is made, even for a moment.
        QCOMPARE(shell.madeCount(Window::login), 0);
        QVERIFY(!log.contains(QStringLiteral("Engine stopped")));
        // An installed key monitor shows the engine has started its hotkey monitoring.
        QVERIFY(shell.global->installedCount() > 0);
    }

    void signedInAndOnboardedGetsTheSettingsWindow()
    {
        Shell shell(*m_server, true, true);
        shell.launched();
        QVERIFY(shell.window(Window::settings));
        QCOMPARE(shell.made->size(), 1);
        // The settings view is given the engine and settings objects the shell built.
        QCOMPARE(shell.delegate->view(Window::settings)->property("engine").value<QObject *>(),
                 shell.engine.get());
        QCOMPARE(shell.delegate->view(Window::settings)->property("settings").value<QObject *>(),
                 shell.settings.get());
    }

    // A slow keyring (an unlock prompt, a busy Secret Service): until the
    // saved session has been read nothing is decided, and then it is the
    // signed-in user's window, never the sign-in window.
    void theFirstWindowWaitsForTheSessionToBeRestored()
    {
        Shell shell(*m_server, true, true);
        // Every secret-store operation now waits until release(), like a keyring behind an unlock
        // prompt.
        shell.store.hold();
        QVERIFY(shell.launch());
        QTRY_VERIFY(shell.store.waitingOperations() > 0);
        // Several event-loop passes while the read still waits: no window is made and the launch
        // is not done.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        QCOMPARE(shell.made->size(), 0);
        QVERIFY(!shell.delegate->isLaunched());
        // Once the read completes, the launch finishes and picks the signed-in user's window.
        shell.store.release();
        QTRY_VERIFY(shell.delegate->isLaunched());
        QVERIFY(shell.window(Window::settings));
        QCOMPARE(shell.madeCount(Window::login), 0);
    }

    // Only the decisions that read the signed-in flag wait for the keyring:
    // while its unlock prompt is up, the version check goes out, a press
    // records with the pill shown, and a forced update found meanwhile fires
    // once the dictation has ended.
    void whileTheKeyringWaitsThePillAndTheVersionCheckRun()
    {
        FakeNotificationServer notifications;
        QVERIFY(notifications.isRunning());
        // An empty reply means no update to act on, so the launch check can finish.
        m_server->setReply(versionCheckPath, ScriptedReply::json(200, QJsonObject{}));
        Shell shell(*m_server, true, true);
        shell.store.hold();
        // Counted before launch, so the launch check shows as one more request.
        const int checks = m_server->count(versionCheckPath);
        QVERIFY(shell.launch());
        QTRY_VERIFY(shell.store.waitingOperations() > 0);
        QVERIFY(m_server->waitForRequests(versionCheckPath, checks + 1));
        // The launch check must be over, so that the later update is treated as a periodic one and
        // deferred while recording.
        QTRY_VERIFY(!shell.delegate->updateChecker()->isLaunchCheck());

        findARequiredUpdateWhileRecording(shell);
        // A failed QVERIFY inside the helper only returns from the helper; this stops the case
        // there.
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY(pillShown(shell));
        endTheDictation(shell, notifications);
        if (QTest::currentTestFailed())
            return;
        // Idle after the failed transcription, so the pill's window goes.
        QTRY_VERIFY(!shell.delegate->recordingIndicator()->window());

        // Still nothing decided on a flag that is not known yet.
        QCOMPARE(shell.made->size(), 0);
        QVERIFY(!shell.delegate->isLaunched());
        shell.store.release();
        QTRY_VERIFY(shell.delegate->isLaunched());
        QVERIFY(shell.window(Window::settings));
        QCOMPARE(shell.madeCount(Window::login), 0);
    }

    void aUserSignOutStopsTheEngineAndOpensNoSignInWindow()
    {
        Shell shell(*m_server, true, true);
        shell.launched();
        LogCapture log;
        // A user sign-out raises suppressLoginPrompt for a moment, so the sign-out opens no
        // sign-in window, and then clears it.
        shell.authState->signOut();
        QVERIFY(shell.authState->suppressLoginPrompt());
        QTRY_VERIFY(!shell.authState->suppressLoginPrompt());
        QVERIFY(log.contains(QStringLiteral("Engine stopped"), QStringLiteral("engine")));
        QCOMPARE(shell.madeCount(Window::login), 0);
    }

    void aFailedRefreshOpensTheSignInWindow()
    {
        Shell shell(*m_server, true, true);
        shell.launched();
        // Refresh now fails. Dropping the cached token makes the next getIdToken ask the server,
        // and that failure signs the user out without suppressing the prompt.
        m_server->setReply(QStringLiteral("/v1/token"),
                           ScriptedReply::json(400, QByteArray(R"({"error":"bad"})")));
        shell.manager->invalidateCachedToken();
        LogCapture log;
        auto outcome = startGetIdToken(*shell.manager);
        QTRY_VERIFY(outcome->done);
        QTRY_VERIFY(shell.window(Window::login));
        QVERIFY(shell.window(Window::login)->isVisible());
        QVERIFY(log.contains(QStringLiteral("Engine stopped"), QStringLiteral("engine")));
        QVERIFY(!shell.authState->suppressLoginPrompt());
    }

    // Signing in closes the sign-in window and opens onboarding for a new user.
    void signingInClosesTheSignInWindow()
    {
        Shell shell(*m_server, false, false);
        shell.launched();
        // QPointer turns null when the window object is destroyed, which happens some time after
        // the slot is cleared.
        QPointer<QQuickWindow> login = shell.window(Window::login);
        QVERIFY(login);
        m_server->setReply(QStringLiteral("/v1/token"),
                           tokenReply(QStringLiteral("eyJ.id-2.sig"), QStringLiteral("refresh-2")));
        // The session the manager will hold after signing in as the second user.
        storeSession(shell.store, QStringLiteral("uid-2"), QStringLiteral("refresh-2"));
        // The browser's answer plays a later launch carrying the GitHub callback, handed over the
        // way a second process would.
        shell.browser.answerWith([&shell](const QUrl &) {
            shell.instance.request(
                {QStringLiteral("velmora://auth/github-callback?idToken=a.b.c&refreshToken=r&uid=u2")});
        });
        auto outcome = startSignIn(shell.manager->signInWithGitHub());
        QTRY_VERIFY(outcome->done);
        QVERIFY(outcome->ok());
        // The slot empties first and the window object is released later, hence QTRY. Onboarding
        // follows because this user has not completed it.
        QTRY_VERIFY(!shell.window(Window::login));
        QTRY_VERIFY(!login);
        QTRY_VERIFY(shell.window(Window::onboarding));
    }

    void thePillFollowsEveryEngineState()
    {
        Shell shell(*m_server, true, true);
        shell.launched();
        QVERIFY(!pillShown(shell));

        // Each engine state in turn: recording and transcribing show the pill, the error state
        // keeps it, and going idle removes its window.
        shell.press();
        QTRY_VERIFY(shell.engine->state().isRecording());
        QTRY_VERIFY(pillShown(shell));

        shell.transcriber->hold();
        // Held with a failure queued, so transcribing lasts until release() and then ends in the
        // error state.
        shell.transcriber->enqueue(TranscriberError::failed(QStringLiteral("The service is unavailable")));
        shell.speak(1.0);
        shell.release();
        QTRY_VERIFY(shell.engine->state().isTranscribing());
        QVERIFY(pillShown(shell));

        shell.transcriber->release();
        QTRY_VERIFY(shell.engine->state().isError());
        QTRY_VERIFY(pillShown(shell));

        // Five seconds on the engine's clock take it from the error state back to idle.
        shell.clock.advance(5s);
        QTRY_VERIFY(shell.engine->state().isIdle());
        QTRY_VERIFY(!shell.delegate->recordingIndicator()->window());
    }

    void eachWindowHasItsTitleAndSizeAndShowsItsWholeView_data()
    {
        QTest::addColumn<Window>("slot");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QSize>("size");      // the window's content
        QTest::addColumn<QSizeF>("viewSize"); // the view, centred in it
        QTest::addColumn<bool>("minimizable");
        QTest::addColumn<bool>("floating");
        // Where the view asks for more than the window's size, the window grows;
        // a side the view asks nothing for it fills.
        QTest::newRow("sign-in") << Window::login << "Velmora" << QSize(380, 460) << QSizeF(380, 460) << true
                                 << false;
        // The settings view asks for 560 wide in a 580-wide window, so it sits 10 in from each
        // side.
        QTest::newRow("settings") << Window::settings << "Velmora Settings" << QSize(580, 420)
                                  << QSizeF(560, 420) << true << false;
        QTest::newRow("onboarding") << Window::onboarding << "Welcome to Velmora" << QSize(580, 430)
                                    << QSizeF(560, 430) << true << false;
        // The view asks for 236 high in a 280-high window, so centred it starts 22 down.
        QTest::newRow("permissions") << Window::permissions << "Permissions Required" << QSize(352, 280)
                                     << QSizeF(352, 236) << true << false;
        // The banner view asks only for a width, so it fills the 150 height. It has no minimize
        // button and floats on top.
        QTest::newRow("update banner")
            << Window::snooze << "Update Available" << QSize(360, 150) << QSizeF(360, 150) << false << true;
    }

    void eachWindowHasItsTitleAndSizeAndShowsItsWholeView()
    {
        QFETCH(Window, slot);
        QFETCH(QString, title);
        QFETCH(QSize, size);
        QFETCH(QSizeF, viewSize);
        QFETCH(bool, minimizable);
        QFETCH(bool, floating);
        Shell shell(*m_server, true, true);
        shell.launched();
        // The settings window the launch opened is closed first, so every row opens its window
        // into an empty slot.
        shell.delegate->closeWindow(Window::settings);
        open(shell, slot);
        QQuickWindow *window = shell.window(slot);
        QVERIFY(window);
        QVERIFY(window->isVisible());
        QCOMPARE(window->title(), title);
        QCOMPARE(window->size(), size);
        QCOMPARE(window->minimumSize(), size); // not resizable
        QCOMPARE(window->maximumSize(), size);
        QCOMPARE(window->flags().testFlag(Qt::WindowMinimizeButtonHint), minimizable);
        QCOMPARE(window->flags().testFlag(Qt::WindowCloseButtonHint), true);
        QCOMPARE(window->flags().testFlag(Qt::WindowStaysOnTopHint), floating);
        QCOMPARE(window->flags().testFlag(Qt::WindowMaximizeButtonHint), false);
        QQuickItem *view = shell.delegate->view(slot);
        QCOMPARE(view->window(), window);
        QCOMPARE(view->size(), viewSize);
        // Centring worked through: for settings ((580-560)/2, (420-420)/2) = (10, 0); for
        // permissions ((352-352)/2, (280-236)/2) = (0, 22).
        QCOMPARE(view->position(),
                 QPointF((size.width() - viewSize.width()) / 2, (size.height() - viewSize.height()) / 2));
    }

    void aViewThatGrowsGrowsItsWindow()
    {
        Shell shell(*m_server, true, true);
        shell.launched();
        // Opened with both permissions missing; only its size matters here.
        shell.delegate->showPermissionsWindow(false, false);
        QQuickItem *view = shell.delegate->view(Window::permissions);
        // 330 is more than the 280 the window has, so the window grows to the view's height and
        // the view fills it from the origin.
        view->setImplicitHeight(330);
        QCOMPARE(shell.window(Window::permissions)->size(), QSize(352, 330));
        QCOMPARE(view->size(), QSizeF(352, 330));
        QCOMPARE(view->position(), QPointF(0, 0));
    }

    // Asked for again: a visible window comes to the front; one the user
    // closed is replaced by a fresh one; the banner is always made anew.
    void askedAgain_data()
    {
        QTest::addColumn<Window>("slot");
        QTest::newRow("sign-in") << Window::login;
        QTest::newRow("settings") << Window::settings;
        QTest::newRow("onboarding") << Window::onboarding;
        QTest::newRow("permissions") << Window::permissions;
        QTest::newRow("update banner") << Window::snooze;
    }

    void askedAgain()
    {
        QFETCH(Window, slot);
        Shell shell(*m_server, true, true);
        shell.launched();
        shell.delegate->closeWindow(Window::settings);
        // First request: the window is made and raised once.
        open(shell, slot);
        QPointer<QQuickWindow> first = shell.window(slot);
        QPointer<QQuickItem> firstView = shell.delegate->view(slot);
        QVERIFY(first);
        const int made = shell.madeCount(slot);

        open(shell, slot);
        // The banner is built anew on each request, and the previous one is released.
        if (slot == Window::snooze) {
            QVERIFY(shell.window(slot) != first);
            QTRY_VERIFY(!first);
        } else {
            QCOMPARE(shell.window(slot), first.data());
            // Raised once per request, without a new window being made.
            QCOMPARE(shell.activation.count(first), 2);
            QCOMPARE(shell.madeCount(slot), made);
        }

        // The user closes it: it stays in its slot, hidden, until asked for.
        QQuickWindow *current = shell.window(slot);
        QPointer<QQuickWindow> closed = current;
        // A close by the user hides the window but leaves it in its slot.
        current->close();
        QVERIFY(!current->isVisible());
        QCOMPARE(shell.window(slot), current);
        open(shell, slot);
        // The next request replaces the hidden window and its view with new ones.
        QVERIFY(shell.window(slot) != closed);
        QVERIFY(shell.window(slot)->isVisible());
        QVERIFY(shell.delegate->view(slot) != firstView);
        QTRY_VERIFY(!closed); // released: only one window of the kind exists
    }

    void thePermissionPromptsSettingsActionOpensThePaneOfTheMissingPermission_data()
    {
        QTest::addColumn<bool>("micGranted");
        QTest::addColumn<bool>("accessibilityGranted");
        QTest::addColumn<bool>("microphonePane");
        QTest::newRow("keyboard access missing") << true << false << false;
        QTest::newRow("microphone missing") << false << true << true;
        QTest::newRow("both missing: the microphone first") << false << false << true;
    }

    void thePermissionPromptsSettingsActionOpensThePaneOfTheMissingPermission()
    {
        QFETCH(bool, micGranted);
        QFETCH(bool, accessibilityGranted);
        QFETCH(bool, microphonePane);
        Shell shell(*m_server, true, true);
        shell.launched();
        // The prompt shows the flags it was given.
        shell.delegate->showPermissionsWindow(micGranted, accessibilityGranted);
        QPointer<QQuickWindow> prompt = shell.window(Window::permissions);
        QQuickItem *view = shell.delegate->view(Window::permissions);
        QCOMPARE(view->property("micGranted").toBool(), micGranted);
        QCOMPARE(view->property("accessibilityGranted").toBool(), accessibilityGranted);
        // Asked again while shown: the flags given are ignored.
        shell.delegate->showPermissionsWindow(!micGranted, !accessibilityGranted);
        QCOMPARE(shell.delegate->view(Window::permissions), view);

        // Fires the view's openSettings signal. One pane opens for the first missing permission,
        // microphone before keyboard access, and the prompt closes.
        QMetaObject::invokeMethod(view, "openSettings");
        QCOMPARE(shell.panes.opened(),
                 QList<SettingsPaneOpener::Pane>{microphonePane ? SettingsPaneOpener::Pane::microphone
                                                                : SettingsPaneOpener::Pane::keyboardAccess});
        // The slot empties at once; the window object is destroyed later.
        QVERIFY(!shell.window(Window::permissions));
        QTRY_VERIFY(!prompt);
    }

    void dismissingThePermissionPromptOnlyClosesIt()
    {
        Shell shell(*m_server, true, true);
        shell.launched();
        shell.delegate->showPermissionsWindow(false, false);
        QPointer<QQuickWindow> prompt = shell.window(Window::permissions);
        // dismiss closes the prompt and opens no pane.
        QMetaObject::invokeMethod(shell.delegate->view(Window::permissions), "dismiss");
        QVERIFY(!shell.window(Window::permissions));
        QTRY_VERIFY(!prompt);
        QVERIFY(shell.panes.opened().isEmpty());
    }

    void theEngineAsksForThePermissionPromptThroughTheSharedDelegate()
    {
        Shell shell(*m_server, true, true);
        shell.launched();
        // The engine only sees the denied microphone after refreshPermissions. The press then asks
        // the delegate for the prompt instead of recording.
        shell.mic->current = MicrophoneAuthorizationStatus::denied;
        shell.engine->refreshPermissions();
        shell.press();
        QTRY_VERIFY(shell.window(Window::permissions));
        QCOMPARE(shell.delegate->view(Window::permissions)->property("micGranted").toBool(), false);
        QVERIFY(!shell.engine->state().isRecording());
    }

    // A prompt is not left asking for what is there again: the poll's next
    // check that finds the microphone closes it.
    void thePermissionPromptGoesOnceItsReasonIsGone()
    {
        Shell shell(*m_server, true, true);
        shell.launched();
        shell.mic->current = MicrophoneAuthorizationStatus::denied;
        shell.engine->refreshPermissions();
        shell.press();
        QTRY_VERIFY(shell.window(Window::permissions));
        QPointer<QQuickWindow> prompt = shell.window(Window::permissions);
        // A check that still finds it missing leaves the prompt.
        shell.engine->refreshPermissions();
        QCOMPARE(shell.window(Window::permissions), prompt);

        // Granting the microphone and moving the engine's clock 2 s reaches the poll's next check,
        // which closes the prompt.
        shell.mic->current = MicrophoneAuthorizationStatus::authorized;
        shell.clock.advance(2s);
        QTRY_VERIFY(!prompt);
        QVERIFY(!shell.window(Window::permissions));
    }

    void completingOnboardingClosesItsWindowAndRestartsTheHotkeyMonitor()
    {
        Shell shell(*m_server, true, false);
        shell.launched();
        QPointer<QQuickWindow> onboarding = shell.window(Window::onboarding);
        QVERIFY(onboarding);
        // Marks the hotkey tap as failed so the restart after onboarding can be seen: the flag
        // clears and the monitor is added again.
        shell.engine->hotkeyManager()->setEventTapFailed(true);
        const int installs = shell.global->addCalls();
        shell.settings->setHasCompletedOnboarding(true); // the view stores it before it calls back
        // Fires the view's complete signal.
        QMetaObject::invokeMethod(shell.delegate->view(Window::onboarding), "complete");
        QVERIFY(!shell.window(Window::onboarding));
        QTRY_VERIFY(!onboarding);
        QVERIFY(!shell.engine->hotkeyManager()->eventTapFailed());
        QVERIFY(shell.global->addCalls() > installs);
        QVERIFY(shell.global->installedCount() > 0);
    }

    // Velmora started again without a URL brings up the window that fits;
    // with URLs it routes them. Either way the launcher's token goes with the
    // window brought forward.
    void aLaterLaunchBringsUpTheFittingWindow_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("onboarded");
        QTest::addColumn<Window>("slot");
        QTest::newRow("signed out") << false << true << Window::login;
        QTest::newRow("signed in, new user") << true << false << Window::onboarding;
        QTest::newRow("signed in") << true << true << Window::settings;
    }

    void aLaterLaunchBringsUpTheFittingWindow()
    {
        QFETCH(bool, signedIn);
        QFETCH(bool, onboarded);
        QFETCH(Window, slot);
        Shell shell(*m_server, signedIn, onboarded);
        shell.launched();
        // Closed by the user first, so the later launch has to bring a hidden window back.
        shell.window(slot)->close();
        // A later launch with no URLs and an activation token, as handed over by a second process.
        shell.instance.request({}, QStringLiteral("again_TIME42"));
        QTRY_VERIFY(shell.window(slot) && shell.window(slot)->isVisible());
        // The window brought forward gets that token with its activation.
        QCOMPARE(shell.activation.activations.last().window.data(), shell.window(slot));
        QCOMPARE(shell.activation.activations.last().token, QStringLiteral("again_TIME42"));
    }

    void urlsOfThisProcessAndOfLaterOnesReachTheWaitingSignIn()
    {
        Shell shell(*m_server, false, true);
        const QString callback =
            QStringLiteral("velmora://auth/github-callback?idToken=a.b.c&refreshToken=r&uid=u");
        QUrl received;
        // The sign-in is already waiting before launch, so the URL given to launch reaches it.
        collectUrl(shell.bridge.authenticate(QUrl(QStringLiteral("https://github.example/")),
                                             QStringLiteral("velmora")),
                   &received);
        QVERIFY(shell.launch({callback}));
        QTRY_COMPARE(received, QUrl(callback));

        collectUrl(shell.bridge.authenticate(QUrl(QStringLiteral("https://github.example/")),
                                             QStringLiteral("velmora")),
                   &received);
        // Matches the Google redirect prefix that launch() configures, so it is routed to the
        // waiting sign-in like the GitHub callback.
        const QString google = QStringLiteral("com.googleusercontent.apps.1-x:/oauth2callback?code=c2");
        // Delivered as a later launch would deliver it, with its activation token.
        shell.instance.request({google}, QStringLiteral("browser_TIME7"));
        QTRY_COMPARE(received, QUrl(google));
        // Velmora comes forward with the launcher's token.
        QTRY_COMPARE(shell.activation.activations.last().token, QStringLiteral("browser_TIME7"));
    }

    // At launch a required update shows the alert at once, even while the
    // user is dictating, and no reminder banner.
    void aRequiredUpdateAtLaunchShowsTheAlertEvenWhileDictating()
    {
        // Held: the server keeps this answer back until releaseHeld(), so the launch check is
        // still waiting when the press starts recording.
        m_server->setReply(versionCheckPath, ScriptedReply::json(200, requiredUpdate()).held());
        Shell shell(*m_server, true, true);
        bool dictatingWhenShown = false;
        // Notes whether the engine is recording at the moment the alert appears.
        shell.whileAlertIsUp = [&] { dictatingWhenShown = shell.engine->state().isRecording(); };
        LogCapture log;
        shell.launched();
        // Dictating while the launch check waits for its answer.
        QVERIFY(m_server->waitForRequests(versionCheckPath, 1));
        shell.press();
        QTRY_VERIFY(shell.engine->state().isRecording());
        // Still the launch check, which shows the alert at once rather than deferring.
        QVERIFY(shell.delegate->updateChecker()->isLaunchCheck());
        m_server->releaseHeld();
        QTRY_COMPARE(shell.alerts.size(), 1);
        QVERIFY(dictatingWhenShown);
        QVERIFY(shell.alerts.first().startsWith(QStringLiteral("Velmora v3.0.0 is required.")));
        // The alert answered quit, so the delegate terminated once.
        QCOMPARE(shell.terminated, 1);
        // No deferral was logged, and no reminder banner was made.
        QVERIFY(!log.contains(
            QStringLiteral("Force update detected but engine is busy (recording) — deferring")));
        QCOMPARE(shell.madeCount(Window::snooze), 0);
    }

    // Later a required update waits until the dictation has ended, warns,
    // and shows the alert 30 seconds on.
    void aRequiredUpdateFoundLaterWaitsForTheDictationToEnd()
    {
        FakeNotificationServer notifications;
        QVERIFY(notifications.isRunning());
        m_server->setReply(versionCheckPath, ScriptedReply::json(200, QJsonObject{}));
        Shell shell(*m_server, true, true);
        shell.launched();
        // Launch check over, so the next forced update counts as found later.
        QTRY_VERIFY(!shell.delegate->updateChecker()->isLaunchCheck());

        findARequiredUpdateWhileRecording(shell);
        if (QTest::currentTestFailed())
            return;
        endTheDictation(shell, notifications);
        if (QTest::currentTestFailed())
            return;
        // The dictation has ended and there is still no alert, only the warning so far.
        QVERIFY(shell.engine->state().isIdle());
        QVERIFY(shell.alerts.isEmpty());
        // The alert waits for the update clock to pass the warning grace period.
        shell.updateClock.advance(UpdateChecker::forceWarningGrace);
        QTRY_COMPARE(shell.alerts.size(), 1);
        QCOMPARE(shell.terminated, 1);
    }

    // The alert's own event loop delivers the hotkey, the URLs and the timers
    // as ever: a dictation made meanwhile runs to its end, a browser callback
    // reaches its sign-in, and no check and no second alert start.
    void whileTheAlertIsUpVelmoraStaysWhole()
    {
        // Forced at launch, so the alert comes up during the launch and whileAlertIsUp runs inside
        // it.
        m_server->setReply(versionCheckPath, ScriptedReply::json(200, requiredUpdate()));
        Shell shell(*m_server, true, true);
        const QString callback =
            QStringLiteral("velmora://auth/github-callback?idToken=a.b.c&refreshToken=r&uid=u");
        QUrl received;
        bool dictated = false;
        // Starts true, so only a wait that times out clears it.
        bool checkedMeanwhile = true;
        shell.whileAlertIsUp = [&] {
            const int checks = m_server->count(versionCheckPath);
            // One failed transcription is queued so the dictation can run through to idle.
            shell.transcriber->enqueue(TranscriberError::failed(QStringLiteral("No speech detected")));
            shell.press();
            QTRY_VERIFY(shell.engine->state().isRecording());
            shell.speak(1.0);
            shell.release();
            QTRY_VERIFY(shell.engine->state().isIdle());
            // Exactly one transcription was asked for.
            dictated = shell.transcriber->callCount() == 1;

            collectUrl(shell.bridge.authenticate(QUrl(QStringLiteral("https://github.example/")),
                                                 QStringLiteral("velmora")),
                       &received);
            // A later launch carrying the callback, handed to the waiting sign-in while the alert
            // is up.
            shell.instance.request({callback});
            QTRY_COMPARE(received, QUrl(callback));

            // A due periodic check plus a direct request for one. The 500 ms wait for another
            // request is expected to time out.
            shell.updateClock.advance(UpdateChecker::checkInterval);
            shell.delegate->updateChecker()->performVersionCheck();
            checkedMeanwhile = m_server->waitForRequests(versionCheckPath, checks + 1, 500);
        };
        shell.launched();
        // These checks run after the alert callback has returned.
        QTRY_COMPARE(shell.alerts.size(), 1);
        QVERIFY(dictated);
        QCOMPARE(received, QUrl(callback));
        QVERIFY(!checkedMeanwhile);
        // One alert and one terminate, and the pill gone once the dictation has ended.
        QCOMPARE(shell.terminated, 1);
        QCOMPARE(shell.alerts.size(), 1);
        QTRY_VERIFY(!shell.delegate->recordingIndicator()->window());
    }

    // An update due in three days: after the launch check the reminder opens
    // in its window; "Remind me tomorrow" snoozes it and closes the window.
    void theReminderBannerOpensInItsWindowAfterTheLaunchCheck()
    {
        Shell shell(*m_server, true, true);
        // forceDate lies 3 × 86400 + 3600 = 262800 s (73 hours) ahead of the update clock, which
        // the banner is expected to show as 3 days left.
        const QJsonObject reply{
            {QStringLiteral("updateAvailable"), true},
            {QStringLiteral("latestVersion"), QStringLiteral("2.4.0")},
            {QStringLiteral("updateUrl"), QStringLiteral("https://dl.example.test/2.4.0")},
            {QStringLiteral("forceDate"),
             shell.updateClock.now().addSecs(3 * 86400 + 3600).toString(Qt::ISODate)}};
        m_server->setReply(versionCheckPath, ScriptedReply::json(200, reply));
        shell.launched();
        // The banner opens after the launch check, not as part of the launch itself.
        QTRY_VERIFY(shell.window(Window::snooze));
        QCOMPARE(shell.madeCount(Window::snooze), 1);
        QQuickItem *view = shell.delegate->view(Window::snooze);
        QCOMPARE(view->property("latestVersion").toString(), QStringLiteral("2.4.0"));
        QCOMPARE(view->property("daysLeft").toInt(), 3);
        QCOMPARE(view->property("updateUrl").toString(), QStringLiteral("https://dl.example.test/2.4.0"));
        QVERIFY(shell.window(Window::snooze)->flags().testFlag(Qt::WindowStaysOnTopHint));

        QPointer<QQuickWindow> banner = shell.window(Window::snooze);
        // snooze closes the banner window at once and records the snooze in updateState.
        QMetaObject::invokeMethod(view, "snooze");
        QVERIFY(!shell.window(Window::snooze));
        QTRY_VERIFY(!banner);
        QVERIFY(shell.updateState.isReminderSnoozed());
    }

    void completingOnboardingPostsTheReadyNotification()
    {
        FakeNotificationServer notifications;
        QVERIFY(notifications.isRunning());
        Shell shell(*m_server, true, false);
        // The chosen hotkey shows up in the ready text as Control + Shift.
        shell.settings->setSelectedHotkeyRawValue(QStringLiteral("controlShift"));
        shell.launched();
        shell.settings->setHasCompletedOnboarding(true);
        QMetaObject::invokeMethod(shell.delegate->view(Window::onboarding), "complete");
        // Completing onboarding posts one notification.
        QVERIFY(notifications.waitForCalls(1));
        const FakeNotificationServer::Call ready = notifications.calls().first();
        QCOMPARE(ready.identifier(), QStringLiteral("velmora-ready"));
        QCOMPARE(ready.summary, QStringLiteral("Velmora is ready!"));
        QCOMPARE(ready.body,
                 QStringLiteral(
                     "Hold Control + Shift to start talking. Your words will appear wherever you type."));
    }

private:
    // Opens a slot through the delegate's matching show call. The permissions prompt gets the
    // microphone granted and keyboard access missing, and the banner gets an empty value.
    static void open(Shell &shell, Window slot)
    {
        switch (slot) {
        case Window::login:
            shell.delegate->showLoginWindow();
            break;
        case Window::settings:
            shell.delegate->showSettingsWindow();
            break;
        case Window::onboarding:
            shell.delegate->showOnboardingWindow();
            break;
        case Window::permissions:
            shell.delegate->showPermissionsWindow(true, false);
            break;
        case Window::snooze:
            shell.delegate->showSnoozeWindow({});
            break;
        }
    }
};

// QTEST_MAIN creates the application object the windows need and runs every test slot, each row of
// a _data slot separately.
QTEST_MAIN(TestAppDelegate)
#include "tst_app_delegate.moc"
