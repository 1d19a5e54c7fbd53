// The sign-in window's view with the real sign-in manager against the test
// server and a browser stand-in: the buttons while a provider signs in, the
// four steps in order, the failure texts, the footer's pages, and how it looks
// light and dark.
#include "account/auth_state.h"
#include "tests/account/auth_fixture.h"
#include "tests/support/view_checks.h"
#include "tests/support/view_harness.h"
#include "ui/sign_in/login_controller.h"
#include "ui/ground/shared_instances.h"
#include "ui/ground/system_colors.h"
#include "ui/ground/web_pages.h"

#include <QFontMetricsF>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

using namespace std::chrono_literals;

namespace {

// These three account paths follow the provider's sign-in. accountSteps keeps only requests under
// their shared "/v1/auth/" prefix. The success rows expect them in this order: sync, then profile,
// then time zone.
const QString syncPath = QStringLiteral("/v1/auth/sync");
const QString mePath = QStringLiteral("/v1/auth/me");
const QString timezonePath = QStringLiteral("/v1/auth/timezone");
// This GitHub callback carries an ID token, a refresh token, a uid and a name in its query.
// answerBrowser uses it by default, and the "callback without tokens" row keeps only the ID token.
const QString githubCallback =
    QStringLiteral("velmora://auth/github-callback?idToken=aa.bb.cc&refreshToken=r-1&uid=u-1&name=Ada");

// A controller showing a failure text the test chooses.
class ShownFailure : public LoginController
{
public:
    using LoginController::LoginController;
    // Exposes setErrorMessage so a test can put any text under the buttons without running a
    // sign-in that fails.
    void show(const QString &message) { setErrorMessage(message); }
};

// The sign-in window as the application makes it: the shared manager and
// account state on the test server, the footer's pages in a second browser stand-in.
struct LoginScene {
    // Members are built top to bottom and destroyed in reverse. So auth exists before the manager
    // is taken from it, the INI file lives inside dir, and authState is built after the manager
    // and defaults it is given. The view and the pending sign-in go before all of them.
    AuthHarness auth;
    // The scene owns the manager. The destructor body clears the registry before this pointer is
    // freed, because members die only after that body has run.
    std::unique_ptr<FirebaseAuthManager> manager = auth.manager();
    QTemporaryDir dir;
    // The INI file sits in a fresh temporary directory, so each scene starts with its own empty
    // defaults.
    QSettings defaults{dir.filePath(QStringLiteral("defaults.ini")), QSettings::IniFormat};
    AuthState authState{*manager, &defaults};
    // Records each URL the footer asks to open; footerOpensThePages compares the recorded list.
    RecordingUrlOpener pages;
    WebPages webPages{pages};
    ViewHarness view;
    // A second sign-in started by a test, ended before the scene goes.
    std::shared_ptr<SignInOutcome> other;

    // Registers the manager, the account state and the page opener for the view. It then scripts a
    // successful reply for every request of both sign-in paths, so a test only overrides the step
    // it wants to fail.
    LoginScene()
    {
        SharedInstances::provide(manager.get());
        SharedInstances::provide(&authState);
        SharedInstances::provide(&webPages);
        // One user body serves as the reply to both sync and profile. Its name "Ada" is the
        // signed-in name the success test checks.
        const QJsonObject user{
            {QStringLiteral("user"), QJsonObject{{QStringLiteral("email"), QStringLiteral("ada@example.com")},
                                                 {QStringLiteral("name"), QStringLiteral("Ada")}}}};
        // The code exchange and the identity sign-in are requested only on the Google path.
        // GitHub's callback already holds tokens, so its expected request list starts at sync.
        auth.server.setReply(QStringLiteral("/token"),
                             ScriptedReply::json(200, QJsonObject{{QStringLiteral("id_token"),
                                                                   QStringLiteral("google.id.token")}}));
        auth.server.setReply(
            QStringLiteral("/v1/accounts:signInWithIdp"),
            ScriptedReply::json(200, QJsonObject{{QStringLiteral("idToken"), QStringLiteral("e.id.s")},
                                                 {QStringLiteral("refreshToken"), QStringLiteral("r-g")},
                                                 {QStringLiteral("localId"), QStringLiteral("u-g")}}));
        auth.server.setReply(syncPath, ScriptedReply::json(200, user));
        auth.server.setReply(mePath, ScriptedReply::json(200, user));
        // The time zone step gets status 200 with an empty object, which the success rows accept
        // as a finished step.
        auth.server.setReply(timezonePath, ScriptedReply::json(200, QJsonObject{}));
    }

    // Teardown runs in a fixed order. It cancels any browser wait, then waits up to 20 seconds for
    // both the extra sign-in and the view's controller to finish. Only then does it clear the
    // three registry entries, so nothing later finds pointers into this scene.
    ~LoginScene()
    {
        // Sign-ins still waiting in the browser end before the manager goes.
        auth.bridge.cancelPendingAuth();
        // True when nothing still runs: `other` is unset or done, and there is either no root, no
        // controller, or a controller that is no longer busy.
        const auto ended = [this] {
            const auto *login =
                view.root() ? view.root()->property("controller").value<LoginController *>() : nullptr;
            return (!other || other->done) && (!login || !login->busy());
        };
        // A sign-in still running after 20 seconds only logs a warning; the registry is cleared
        // either way.
        if (!QTest::qWaitFor(ended, 20000))
            qWarning("a sign-in did not end");
        SharedInstances::provide<FirebaseAuthManager>(nullptr);
        SharedInstances::provide<AuthState>(nullptr);
        SharedInstances::provide<WebPages>(nullptr);
    }

    // Loads a bare LoginView through the harness, with optional initial properties and window
    // size. When loading fails, view.errors() tells why.
    bool load(const QVariantMap &properties = {}, QSize size = {})
    {
        return view.load("import Velmora\nLoginView {}", properties, size);
    }

    // The view with a controller whose failure text the test sets; it goes with the view.
    ShownFailure *loadShowingFailures()
    {
        // The controller is created without a parent so it can be deleted if loading fails. Only a
        // loaded view takes it over.
        auto *failures = new ShownFailure(*manager, authState);
        if (!load({{QStringLiteral("controller"), QVariant::fromValue<QObject *>(failures)}})) {
            delete failures;
            return nullptr;
        }
        // After this reparenting, the controller lives as long as the root item rather than the
        // test function.
        failures->setParent(view.root());
        return failures;
    }

    LoginController *controller() const
    {
        // Reads the controller property from the root. Callers need a loaded view, since root() is
        // used without a check.
        return view.root()->property("controller").value<LoginController *>();
    }

    QQuickItem *item(const QString &name) const { return view.item(name); }
    // Where an item lies in a grab of the window, in device pixels.
    QRect area(const QString &name) const
    {
        QQuickItem *shown = item(name);
        // Grabs are in device pixels, while item geometry is in scene points, so the scene
        // rectangle is scaled by the ratio. At ratio 2, a 16×16 item at (100, 50) becomes (200,
        // 100, 32, 32).
        const qreal ratio = view.window()->devicePixelRatio();
        const QRectF box = shown->mapRectToScene(QRectF(0, 0, shown->width(), shown->height()));
        // toAlignedRect rounds outward, so the area holds every pixel the item touches.
        return QRectF(box.topLeft() * ratio, box.size() * ratio).toAlignedRect();
    }
    QString text(const QString &name) const { return item(name)->property("text").toString(); }

    // The browser stand-in finishes the provider's page as a user would.
    void answerBrowser(const QString &provider, const QString &githubQuery = githubCallback)
    {
        // Installs what the browser does when a sign-in page opens. Provider and query are
        // captured by value, so the handler outlives this call. Google gets its redirect URI with
        // a code, and GitHub gets the given callback URL.
        auth.browser.answerWith([this, provider, githubQuery](const QUrl &) {
            auth.bridge.handleAuthCallback(
                provider == QLatin1String("google")
                    ? QUrl(manager->googleRedirectUri() + QStringLiteral("?code=4/0Ab"))
                    : QUrl(githubQuery));
        });
    }

    // Returns the path of every request the test server received, in arrival order, provider
    // requests included.
    QStringList requestedPaths() const
    {
        QStringList paths;
        for (const RecordedRequest &request : auth.server.requests())
            paths.append(request.path);
        return paths;
    }

    // Requests of the three steps after the provider's sign-in.
    QStringList accountSteps() const
    {
        QStringList steps = requestedPaths();
        // Drops /token and the identity sign-in, so lists from Google and GitHub runs can be
        // compared directly.
        steps.removeIf([](const QString &path) { return !path.startsWith(QLatin1String("/v1/auth/")); });
        return steps;
    }

    bool waitUntilIdle() const
    {
        // Polls the busy flag for up to 20 seconds and returns false on timeout, which the callers
        // turn into a failed check.
        return QTest::qWaitFor([this] { return !controller()->busy(); }, 20000);
    }
};

using Step = std::function<void(LoginScene &)>;

bool isRed(const QColor &pixel)
{
    // A pixel counts as error ink when colourNear puts it within 40 of the desktop red from
    // SystemColors. The slack covers antialiased glyph edges.
    return colourNear(pixel, SystemColors::instance()->red(), 40);
}

} // namespace

// Registers the std::function type, so it can serve as a QTest data column and be read back with
// QFETCH.
Q_DECLARE_METATYPE(Step)

class TestLoginView : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Set before any test runs; footerOpensThePages expects the privacy and terms pages under this
    // host.
    void initTestCase() { qputenv("VELMORA_WEBSITE_URL", "https://web.example.test"); }

    void signingInShowsOnItsButtonOnly_data()
    {
        QTest::addColumn<QString>("provider");
        QTest::addColumn<QString>("other");
        QTest::addColumn<QStringList>("requests");
        // Google's row expects the code exchange and the identity sign-in ahead of the three
        // account steps. GitHub's row starts at sync.
        QTest::newRow("google") << "google"
                                << "github"
                                << QStringList{"/token", "/v1/accounts:signInWithIdp", syncPath, mePath,
                                               timezonePath};
        QTest::newRow("github") << "github"
                                << "google" << QStringList{syncPath, mePath, timezonePath};
    }

    void signingInShowsOnItsButtonOnly()
    {
        QFETCH(QString, provider);
        QFETCH(QString, other);
        QFETCH(QStringList, requests);
        LoginScene scene;
        QVERIFY2(scene.load(), qPrintable(scene.view.errors()));
        const QString clicked = provider + QStringLiteral("Button");
        const QString untouched = other + QStringLiteral("Button");
        // The other button's label is read before the click, to show later that it never changed.
        const QString label = scene.text(untouched + QStringLiteral("Label"));

        // Nothing answers the browser yet, so the sign-in keeps waiting on the page while the
        // button states are checked.
        QVERIFY(scene.view.click(clicked));
        // The page can open after the click returns, so the count is polled.
        QTRY_COMPARE(scene.auth.browser.opened().size(), 1);
        QCOMPARE(scene.controller()->loadingProvider(), provider);
        QVERIFY(scene.item(clicked + QStringLiteral("Spinner"))->isVisible());
        QVERIFY(!scene.item(clicked + QStringLiteral("Icon"))->isVisible());
        QCOMPARE(scene.text(clicked + QStringLiteral("Label")), QStringLiteral("Signing in..."));
        QVERIFY(!scene.item(untouched + QStringLiteral("Spinner"))->isVisible());
        QVERIFY(scene.item(untouched + QStringLiteral("Icon"))->isVisible());
        QCOMPARE(scene.text(untouched + QStringLiteral("Label")), label);
        // Both buttons are disabled while either provider is signing in.
        QVERIFY(!scene.item(clicked)->isEnabled());
        QVERIFY(!scene.item(untouched)->isEnabled());
        // A disabled button takes no click: still one sign-in, one page.
        QVERIFY(scene.view.click(untouched));
        QCOMPARE(scene.auth.browser.opened().size(), 1);
        // The spinner turns on the button's ground (it fades in).
        QTRY_VERIFY(scene.view.waitForFrame() &&
                    !inkBounds(scene.view.grab(), scene.area(clicked + QStringLiteral("Spinner")),
                               [](const QColor &pixel) { return !colourNear(pixel, Qt::white, 60); })
                         .isNull());

        // The user finishes the page: the provider's sign-in, then sync, profile, time zone.
        scene.auth.bridge.handleAuthCallback(
            provider == QLatin1String("google")
                ? QUrl(scene.manager->googleRedirectUri() + QStringLiteral("?code=4/0Ab"))
                : QUrl(githubCallback));
        // Idle covers only the controller; the login state below is polled on its own.
        QVERIFY(scene.waitUntilIdle());
        // The whole list must match in order, so this also catches an extra request or a repeated
        // one.
        QCOMPARE(scene.requestedPaths(), requests);
        QTRY_VERIFY(scene.authState.isLoggedIn());
        QCOMPARE(scene.authState.userName(), QStringLiteral("Ada"));
        QVERIFY(!scene.item(QStringLiteral("errorMessage"))->isVisible());
        // Once idle, the clicked button is back to its own label property, its icon and an enabled
        // state.
        QCOMPARE(scene.controller()->loadingProvider(), QString());
        QCOMPARE(scene.text(clicked + QStringLiteral("Label")),
                 scene.item(clicked)->property("label").toString());
        QVERIFY(scene.item(clicked + QStringLiteral("Icon"))->isVisible());
        QVERIFY(scene.item(clicked)->isEnabled());
        QVERIFY(scene.item(untouched)->isEnabled());
    }

    // Signing in makes the application drop the window; the account steps go on.
    void stepsFinishAfterTheViewIsGone()
    {
        LoginScene scene;
        QVERIFY2(scene.load(), qPrintable(scene.view.errors()));
        // A guarded pointer turns null when the root is deleted, which is what QTRY_VERIFY(!view)
        // waits for.
        QPointer<QObject> view = scene.view.root();
        // Deletes the root when the login state changes. The root is the connection's context, so
        // the connection ends with it.
        connect(&scene.authState, &AuthState::isLoggedInChanged, view, [view] { delete view.data(); });
        scene.answerBrowser(QStringLiteral("github"));
        QVERIFY(scene.view.click(QStringLiteral("githubButton")));
        QTRY_VERIFY(!view);
        // Waits for the time zone request, the last of the three, before checking that all three
        // came in order.
        QVERIFY(scene.auth.server.waitForRequests(timezonePath, 1, 20000));
        QCOMPARE(scene.accountSteps(), (QStringList{syncPath, mePath, timezonePath}));
    }

    // Each row names a provider and two hooks around the click, the error text it expects, and the
    // /v1/auth/ requests made before the failure stopped the chain.
    void failureShowsItsText_data()
    {
        QTest::addColumn<QString>("provider");
        QTest::addColumn<Step>("prepare"); // before the click
        QTest::addColumn<Step>("end");     // once the page is open
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QStringList>("accountSteps");
        // A hook that does nothing, for rows that need only one of the two hooks.
        const Step nothing = [](LoginScene &) {};
        const QString failed = QStringLiteral("Sign-in failed. Please try again.");
        // Advancing the manual clock by the bridge's own timeout ends the wait with no callback,
        // so no request is made.
        QTest::newRow("browser wait timed out") << "github" << nothing << Step([](LoginScene &s) {
            s.auth.clock.advance(BrowserAuthBridge::timeout);
        }) << failed << QStringList{};
        // A GitHub sign-in started while Google's waits replaces it, and the Google one fails. The
        // new one is kept in `other` so the destructor waits for it to end.
        QTest::newRow("browser wait replaced") << "google" << nothing << Step([](LoginScene &s) {
            s.other = startSignIn(s.manager->signInWithGitHub());
        }) << failed << QStringList{};
        QTest::newRow("browser wait cancelled")
            << "github" << nothing << Step([](LoginScene &s) { s.auth.bridge.cancelPendingAuth(); }) << failed
            << QStringList{};
        // drop() loses the code exchange, which gives the network text instead of the generic one.
        QTest::newRow("network failure") << "google" << Step([](LoginScene &s) {
            s.auth.server.setReply(QStringLiteral("/token"), ScriptedReply::drop());
            s.answerBrowser(QStringLiteral("google"));
        }) << nothing << "The network connection was lost."
                                         << QStringList{};
        // A 400 on the code exchange gives the generic failure text.
        QTest::newRow("code exchange refused") << "google" << Step([](LoginScene &s) {
            s.auth.server.setReply(QStringLiteral("/token"), ScriptedReply::json(400, QJsonObject{}));
            s.answerBrowser(QStringLiteral("google"));
        }) << nothing << failed << QStringList{};
        // The callback keeps only the ID token, so it is refused before any account request.
        QTest::newRow("callback without tokens") << "github" << Step([](LoginScene &s) {
            s.answerBrowser(QStringLiteral("github"),
                            QStringLiteral("velmora://auth/github-callback?idToken=aa.bb.cc"));
        }) << nothing << "Authentication callback failed."
                                                 << QStringList{};
        // Sync answers 500 after the provider sign-in succeeded. Only sync was requested, and the
        // user stays signed in.
        QTest::newRow("sync refused") << "github" << Step([](LoginScene &s) {
            s.auth.server.setReply(syncPath, ScriptedReply::json(500, QJsonObject{}));
            s.answerBrowser(QStringLiteral("github"));
        }) << nothing << "Failed to sync account. Check your connection."
                                      << QStringList{syncPath};
        // never() leaves sync unanswered. The end hook waits until the request has arrived, then
        // moves the clock 15 seconds, which yields the timeout text.
        QTest::newRow("sync timed out") << "github" << Step([](LoginScene &s) {
            s.auth.server.setReply(syncPath, ScriptedReply::never());
            s.answerBrowser(QStringLiteral("github"));
        }) << Step([](LoginScene &s) {
            QVERIFY(s.auth.server.waitForRequests(syncPath, 1, 20000));
            s.auth.clock.advance(15s);
        }) << "The request timed out." << QStringList{syncPath};
    }

    void failureShowsItsText()
    {
        QFETCH(QString, provider);
        QFETCH(Step, prepare);
        QFETCH(Step, end);
        QFETCH(QString, shown);
        QFETCH(QStringList, accountSteps);
        LoginScene scene;
        QVERIFY2(scene.load(), qPrintable(scene.view.errors()));
        // prepare runs before the click; end runs once the browser holds its single open page.
        prepare(scene);
        const QString button = provider + QStringLiteral("Button");
        QVERIFY(scene.view.click(button));
        QTRY_COMPARE(scene.auth.browser.opened().size(), 1);
        end(scene);
        QVERIFY(scene.waitUntilIdle());

        QQuickItem *error = scene.item(QStringLiteral("errorMessage"));
        // The error fades in, so its opacity is polled up to 1.0 before the text is compared.
        QTRY_COMPARE(error->opacity(), 1.0);
        QCOMPARE(scene.text(QStringLiteral("errorMessage")), shown);
        // None of the later steps after a failure.
        QCOMPARE(scene.accountSteps(), accountSteps);
        QVERIFY(scene.item(QStringLiteral("googleButton"))->isEnabled());
        QVERIFY(scene.item(QStringLiteral("githubButton"))->isEnabled());
        QVERIFY(!scene.item(button + QStringLiteral("Spinner"))->isVisible());
        // The loading provider is empty again after any failure.
        QCOMPARE(scene.controller()->loadingProvider(), QString());
        // A sync that failed after the provider's sign-in leaves the user signed in.
        QTRY_COMPARE(scene.authState.isLoggedIn(), accountSteps.contains(syncPath));

        // The next click clears the text.
        scene.auth.browser.stopAnswering();
        // The browser has stopped answering, so this click leaves a sign-in waiting on the page
        // with its "Signing in..." label. The scene's destructor cancels it.
        QVERIFY(scene.view.click(QStringLiteral("githubButton")));
        QVERIFY(!scene.controller()->hasError());
        QTRY_VERIFY(!error->isVisible());
        QCOMPARE(scene.text(QStringLiteral("githubButtonLabel")), QStringLiteral("Signing in..."));
    }

    void longErrorWrapsCentred()
    {
        LoginScene scene;
        // Sets the message directly, with no sign-in involved.
        ShownFailure *failures = scene.loadShowingFailures();
        QVERIFY2(failures, qPrintable(scene.view.errors()));
        failures->show(QStringLiteral("Sign-in could not finish because the identity service refused the "
                                      "request; check your connection and try once more."));
        QQuickItem *error = scene.item(QStringLiteral("errorMessage"));
        QTRY_COMPARE(error->opacity(), 1.0);
        QVERIFY(scene.view.waitForFrame());
        // The error label is exactly 280 points wide, so a long text has to wrap inside that
        // width.
        QCOMPARE(error->width(), 280.0);
        const int lines = error->property("lineCount").toInt();
        QVERIFY2(lines >= 2, qPrintable(QString::number(lines)));
        // Laid out in full over several lines, with nothing cut off.
        QVERIFY(!error->property("truncated").toBool());

        // Every line is centred on the view's middle, the short last one too.
        const QImage image = scene.view.grab();
        // Uses the grab's own device pixel ratio to turn scene points into image pixels.
        const qreal ratio = image.devicePixelRatio();
        const QRectF box = error->mapRectToScene(QRectF(0, 0, error->width(), error->height()));
        const QRect all((box.topLeft() * ratio).toPoint(), (box.size() * ratio).toSize());
        // The label height is split evenly among its lines. With 3 lines over 60 pixels, each is
        // 20 high, and the last band starts 40 pixels below the top.
        const qreal lineHeight = all.height() / qreal(lines);
        const QRect last(all.left(), all.top() + qRound(lineHeight * (lines - 1)), all.width(),
                         qRound(lineHeight));
        // Red pixels over the whole label, and in its last line alone.
        const QRect ink = inkBounds(image, all, isRed);
        const QRect lastInk = inkBounds(image, last, isRed);
        QVERIFY(!ink.isNull() && !lastInk.isNull());
        // The view is 380 points wide, so its middle sits at 190 points, scaled to pixels.
        const qreal middle = 190 * ratio;
        // right() is inclusive, hence the +1. Ink from 50 to 329 at ratio 1 centres on 190, inside
        // the 2-pixel allowance.
        QVERIFY2(qAbs((ink.left() + ink.right() + 1) / 2.0 - middle) <= 2 * ratio,
                 qPrintable(QString::number(ink.left())));
        QVERIFY2(qAbs((lastInk.left() + lastInk.right() + 1) / 2.0 - middle) <= 2 * ratio,
                 qPrintable(QString::number(lastInk.left())));
        // A narrower last line shows that line was centred on its own, not just as part of the
        // block.
        QVERIFY(lastInk.width() < ink.width());
        // The widest line spans more than 200 points and never more than the 280-point label.
        QVERIFY(ink.width() > 200 * ratio && ink.width() <= 280 * ratio);
        scene.view.saveScreenshot(QStringLiteral("login-long-error-light"));
    }

    void markupInAnErrorIsShownAsWritten()
    {
        LoginScene scene;
        ShownFailure *failures = scene.loadShowingFailures();
        QVERIFY2(failures, qPrintable(scene.view.errors()));
        // Bold tags, an entity and a link, each of which would change the drawn text if read as
        // rich text.
        const QString markup = QStringLiteral("<b>No</b> &amp; <a href=\"x\">y</a>");
        failures->show(markup);
        QQuickItem *error = scene.item(QStringLiteral("errorMessage"));
        QTRY_VERIFY(error->isVisible());
        QCOMPARE(error->property("text").toString(), markup);
        // Drawn as its characters: as wide as the whole text, tags and entity included.
        const QFontMetricsF metrics(error->property("font").value<QFont>());
        // Read as rich text, the content width would be that of "No & y". Instead it must match
        // the advance of the raw string in the label's own font.
        QCOMPARE(qRound(error->property("contentWidth").toReal()), qRound(metrics.horizontalAdvance(markup)));
        // No link is formed, so no hovered link is reported.
        QCOMPARE(error->property("hoveredLink").toString(), QString());
    }

    void footerOpensThePages()
    {
        LoginScene scene;
        QVERIFY2(scene.load(), qPrintable(scene.view.errors()));
        QCOMPARE(scene.text(QStringLiteral("privacyLink")), QStringLiteral("Privacy"));
        QCOMPARE(scene.text(QStringLiteral("termsLink")), QStringLiteral("Terms"));
        // Three clicks with one repeat: each click opens its page again, and the list keeps the
        // click order.
        QVERIFY(scene.view.click(QStringLiteral("privacyLink")));
        QVERIFY(scene.view.click(QStringLiteral("termsLink")));
        QVERIFY(scene.view.click(QStringLiteral("privacyLink")));
        QCOMPARE(scene.pages.opened(),
                 (QList<QUrl>{QUrl(QStringLiteral("https://web.example.test/privacy")),
                              QUrl(QStringLiteral("https://web.example.test/terms")),
                              QUrl(QStringLiteral("https://web.example.test/privacy"))}));
        // Sign-in pages go to the browser through the sign-in, not the footer.
        QVERIFY(scene.auth.browser.opened().isEmpty());
    }

    // The frame is centred in the window: the flexible spaces share the free
    // height, and a window 20 points shorter cuts only empty space.
    void layout_data()
    {
        QTest::addColumn<QSize>("window");
        // The first row uses the view's own 380×460; the second a window 20 points shorter.
        QTest::newRow("the view's own size") << QSize(380, 460);
        QTest::newRow("the sign-in window") << QSize(380, 440);
    }

    void layout()
    {
        QFETCH(QSize, window);
        LoginScene scene;
        QVERIFY2(scene.load({}, window), qPrintable(scene.view.errors()));
        const auto rect = [&](const QString &name) {
            QQuickItem *item = scene.item(name);
            return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        };
        const QRectF stack = rect(QStringLiteral("loginStack"));
        // The stack keeps 380×460 in both windows. Centred on (190, 220) in the 440-high window,
        // it reaches 10 points past the top and the bottom.
        QCOMPARE(stack.size(), QSizeF(380, 460));
        QCOMPARE(stack.center(), QPointF(window.width() / 2.0, window.height() / 2.0));
        // Equal, but for the odd point of a height that does not halve.
        QVERIFY(qAbs(rect(QStringLiteral("topSpace")).height() -
                     rect(QStringLiteral("middleSpace")).height()) <= 1);
        // With more than 20 points of top space, the 10 points hidden above a 440-high window fall
        // in empty space.
        QVERIFY(rect(QStringLiteral("topSpace")).height() > 20);
        const QRectF block = rect(QStringLiteral("buttonBlock"));
        QCOMPARE(block.width(), 280.0);
        // 190 is half of the 380-point width.
        QCOMPARE(block.center().x(), 190.0);
        // Each named item must lie wholly inside the window, which shows the shorter window hides
        // no content.
        for (const QString name : {"appIcon", "productName", "tagline", "privacyLink", "termsLink"}) {
            const QRectF shown = rect(name);
            QVERIFY2(QRectF(0, 0, window.width(), window.height()).contains(shown), qPrintable(name));
        }
        QCOMPARE(rect(QStringLiteral("appIcon")).size(), QSizeF(80, 80));
        QCOMPARE(rect(QStringLiteral("appIcon")).center().x(), 190.0);
        QCOMPARE(rect(QStringLiteral("googleButton")).height(), 40.0);
        // The GitHub button starts 12 points below the bottom of the Google button.
        QCOMPARE(rect(QStringLiteral("githubButton")).top() - rect(QStringLiteral("googleButton")).bottom(),
                 12.0);
        const QRectF privacy = rect(QStringLiteral("privacyLink"));
        const QRectF terms = rect(QStringLiteral("termsLink"));
        // The footer's span, from Privacy's left edge to Terms' right edge, is centred within 4
        // points of 190.
        QVERIFY(qAbs((privacy.left() + terms.right()) / 2 - 190) <= 4);
    }

    // Google's mark at a size that shows its shapes.
    void googleMark()
    {
        ViewHarness view;
        QVERIFY2(view.load("import Velmora\nGoogleLogoView { width: 200; height: 200 }"),
                 qPrintable(view.errors()));
        const QColor blue(0x42, 0x85, 0xF4), green(0x34, 0xA8, 0x53), yellow(0xFB, 0xBC, 0x05),
            red(0xEA, 0x43, 0x35);
        // Centre (100, 100), ring between radius 58 and 100.
        const struct {
            QPoint at;
            QColor colour;
        } expected[] = {
            {{180, 60}, blue},
            {{180, 140}, blue},
            {{100, 180}, green},
            {{140, 170}, green},
            {{20, 100}, yellow},
            {{40, 60}, yellow},
            {{100, 20}, red},
            {{140, 30}, red},
            {{70, 100}, Qt::white},
            {{100, 70}, Qt::white},
            {{100, 130}, Qt::white},
            // The bar: from one point left of the centre to the ring's outer edge, 24 high.
            {{100, 100}, blue},
            {{150, 90}, blue},
            {{197, 109}, blue},
            {{98, 100}, Qt::white},
            {{150, 86}, Qt::white},
            {{150, 114}, Qt::white},
        };
        // Each sample must be within 8 of its colour. A failure reports the point and the colour
        // actually found.
        for (const auto &[at, colour] : expected)
            QVERIFY2(
                colourNear(view.pixel(at), colour, 8),
                qPrintable(QStringLiteral("%1,%2: %3").arg(at.x()).arg(at.y()).arg(view.pixel(at).name())));
        QCOMPARE(view.pixel(2, 2).alpha(), 255); // the window's ground shows through the corners
        // The corner matches the palette's window colour within 4, so the mark draws nothing
        // there.
        QVERIFY(colourNear(view.pixel(2, 2), QGuiApplication::palette().color(QPalette::Window), 4));
        view.saveScreenshot(QStringLiteral("google-mark"));
    }

    // Our own GitHub mark: one colour, the label's, a disc with a head cut out.
    void githubMark_data() { addLightAndDarkRows(); }

    void githubMark()
    {
        QFETCH(bool, dark);
        // The row's flag picks the scheme, and the expected colours below come from
        // ViewHarness::scheme with the same flag.
        const SchemeScope inScheme(dark);
        ViewHarness view;
        QVERIFY2(view.load("import Velmora\nGitHubLogoView { width: 200; height: 200 }"),
                 qPrintable(view.errors()));
        const QColor label = ViewHarness::scheme(dark).color(QPalette::WindowText);
        const QColor ground = ViewHarness::scheme(dark).color(QPalette::Window);
        QVERIFY(colourNear(view.pixel(100, 15), label, 8));   // the disc above the head
        QVERIFY(colourNear(view.pixel(100, 120), ground, 8)); // the face
        QVERIFY(colourNear(view.pixel(100, 175), ground, 8)); // the neck
        QVERIFY(colourNear(view.pixel(3, 3), ground, 8));     // outside the disc
        const QImage image = view.grab();
        // Every third pixel in both directions is sampled, which is enough to catch a stray colour
        // over the 200×200 mark.
        for (int y = 0; y < image.height(); y += 3) {
            for (int x = 0; x < image.width(); x += 3) {
                const QColor pixel = image.pixelColor(x, y);
                // Nothing but the label colour, the ground and their blends.
                const qreal t =
                    (pixel.lightnessF() - ground.lightnessF()) / (label.lightnessF() - ground.lightnessF());
                QVERIFY2(t > -0.05 && t < 1.05 &&
                             qAbs(pixel.hslSaturationF() - ground.hslSaturationF()) < 0.2,
                         qPrintable(pixel.name()));
            }
        }
        view.saveScreenshot(dark ? QStringLiteral("github-mark-dark") : QStringLiteral("github-mark-light"));
    }

    void appearance_data() { addLightAndDarkRows(); }

    void appearance()
    {
        QFETCH(bool, dark);
        const SchemeScope inScheme(dark);
        const QString suffix = dark ? QStringLiteral("-dark") : QStringLiteral("-light");
        LoginScene scene;
        ShownFailure *failures = scene.loadShowingFailures();
        QVERIFY2(failures, qPrintable(scene.view.errors()));
        // This first screenshot shows the resting window, before any error or sign-in.
        scene.view.saveScreenshot(QStringLiteral("login") + suffix);
        const QPalette scheme = ViewHarness::scheme(dark);

        // A pixel near the corner shows the scheme's window colour within 3.
        QVERIFY(colourNear(scene.view.pixel(6, 6), scheme.color(QPalette::Window), 3));
        // Left of the centred label, on the button's own ground.
        for (const QString button : {"googleButton", "githubButton"})
            QVERIFY2(colourNear(scene.view.pixelOf(button, QPointF(14, 20)), scheme.color(QPalette::Base), 3),
                     qPrintable(button));
        // The four wedges of the 18-point Google mark.
        const struct {
            QPointF at;
            QColor colour;
        } wedges[] = {{{16, 6}, QColor(0x42, 0x85, 0xF4)},
                      {{8, 15}, QColor(0x34, 0xA8, 0x53)},
                      {{2, 8}, QColor(0xFB, 0xBC, 0x05)},
                      {{8, 2}, QColor(0xEA, 0x43, 0x35)}};
        // Each point in the small icon must be within 30 of its wedge's colour, loose enough for
        // antialiasing.
        for (const auto &[at, colour] : wedges) {
            const QColor drawn = scene.view.pixelOf(QStringLiteral("googleButtonIcon"), at);
            QVERIFY2(colourNear(drawn, colour, 30), qPrintable(drawn.name()));
        }
        // The GitHub mark in the label's colour on the button's ground.
        const QImage image = scene.view.grab();
        // The icon's scene box is scaled to grab pixels, rounding down rather than outward as
        // LoginScene::area does.
        QQuickItem *mark = scene.item(QStringLiteral("githubButtonIcon"));
        const QRectF markBox = mark->mapRectToScene(QRectF(0, 0, mark->width(), mark->height()));
        const QRect markArea((markBox.topLeft() * image.devicePixelRatio()).toPoint(),
                             (markBox.size() * image.devicePixelRatio()).toSize());
        const QRect markInk = inkBounds(image, markArea, [&](const QColor &pixel) {
            return colourNear(pixel, scheme.color(QPalette::WindowText), 24);
        });
        // Ink in the label colour must span at least three quarters of the icon's width.
        QVERIFY(markInk.width() >= markArea.width() * 3 / 4);

        // A failure's text in the desktop's red.
        failures->show(QStringLiteral("Sign-in failed. Please try again."));
        QQuickItem *error = scene.item(QStringLiteral("errorMessage"));
        QTRY_COMPARE(error->opacity(), 1.0);
        QVERIFY(scene.view.waitForFrame());
        const QImage withError = scene.view.grab();
        const QRectF box = error->mapRectToScene(QRectF(0, 0, error->width(), error->height()));
        const qreal ratio = withError.devicePixelRatio();
        const QRect errorArea((box.topLeft() * ratio).toPoint(), (box.size() * ratio).toSize());
        // Dark rows expect (255, 69, 58) and light rows (255, 59, 48). At least one pixel in the
        // error area must lie within 30 of the row's red.
        QVERIFY(!inkBounds(withError, errorArea, [&](const QColor &pixel) {
                     return colourNear(pixel, dark ? QColor(255, 69, 58) : QColor(255, 59, 48), 30);
                 }).isNull());
        scene.view.saveScreenshot(QStringLiteral("login-error") + suffix);

        // Signing in: the spinner in the label's colour on the button's ground.
        QVERIFY(scene.view.click(QStringLiteral("githubButton")));
        // Nothing answers the browser, so the button stays signing in. Its spinner is polled on
        // fresh frames until pixels within 60 of the label colour appear.
        QTRY_VERIFY(scene.view.waitForFrame() &&
                    !inkBounds(scene.view.grab(), scene.area(QStringLiteral("githubButtonSpinner")),
                               [&](const QColor &pixel) {
                                   return colourNear(pixel, scheme.color(QPalette::WindowText), 60);
                               })
                         .isNull());
        scene.view.saveScreenshot(QStringLiteral("login-signing-in") + suffix);
    }
};

QTEST_MAIN(TestLoginView)
#include "tst_login_view.moc"
