// A new user's first run, tried as the user would, with real components only:
// the velmora executable on the test desktop, its desktop entry, a browser
// stand-in set as the desktop's browser, the keyring, and the test server
// playing Google, the identity service and the maker's service.
#include "engine/app_settings.h"
#include "tests/support/desktop_windows.h"
#include "tests/e2e/signed_in_service.h"
#include "tests/e2e/velmora_process.h"
#include "tests/menu_bar/desktop_session.h"
#include "tests/support/fake_input_access.h"
#include "tests/support/fake_microphone_authorization.h"
#include "tests/support/image_search.h"
#include "tests/support/recording_settings_pane_opener.h"
#include "tests/support/temporary_settings.h"
#include "tests/support/test_http_server.h"
#include "tests/support/view_harness.h"
#include "ui/onboarding/onboarding_step.h"
#include "ui/permissions/permission_checks.h"
#include "ui/ground/settings_panes.h"
#include "ui/ground/shared_instances.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QQuickItem>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

namespace {

const QString clientId = QStringLiteral("123456789012-firstrun0e2e.apps.googleusercontent.com");
const QString redirectScheme = QStringLiteral("com.googleusercontent.apps.123456789012-firstrun0e2e");
const QString authorizationPath = QStringLiteral("/o/oauth2/v2/auth");
const QColor googleBlue(0x42, 0x85, 0xF4);
const QColor amber(255, 197, 116);
const QColor navy(29, 35, 52);
const QString transcript = QStringLiteral("Hello from my first dictation.");

// Google's authorization page, the code exchange and the identity service's
// sign-in, and the maker's service, on one test server.
void playTheServices(TestHttpServer &server)
{
    // The user is already signed in to Google and consents: the page sends
    // the browser straight on to the redirect URI with a code.
    server.setHandler(authorizationPath, [](const RecordedRequest &request) {
        ScriptedReply reply = ScriptedReply::text(302, "");
        QUrl location(request.queryValue(QStringLiteral("redirect_uri")));
        location.setQuery(QStringLiteral("code=4/0AfirstRunCode&scope=email%20profile%20openid"));
        reply.headers.append({"Location", location.toString(QUrl::FullyEncoded).toUtf8()});
        return reply;
    });
    server.setReply(QStringLiteral("/token"),
                    ScriptedReply::json(200, QJsonObject{{"access_token", "ya29.first-run"},
                                                         {"id_token", "google.first.run"},
                                                         {"expires_in", 3599}}));
    server.setReply(QStringLiteral("/v1/accounts:signInWithIdp"),
                    ScriptedReply::json(200, QJsonObject{{"idToken", "eyJ.first-run-id.sig"},
                                                         {"refreshToken", "AOE-first-run-refresh"},
                                                         {"localId", "uid-first-run"},
                                                         {"email", "ada@example.com"},
                                                         {"displayName", "Ada Lovelace"},
                                                         {"expiresIn", "3600"}}));
    server.setReply(QStringLiteral("/v1/token"),
                    ScriptedReply::json(200, QJsonObject{{"id_token", "eyJ.refreshed.sig"},
                                                         {"refresh_token", "AOE-2"},
                                                         {"expires_in", "3600"}}));
    server.setReply(
        QStringLiteral("/v1/auth/sync"),
        ScriptedReply::json(200, QJsonObject{{"email", "ada@example.com"}, {"name", "Ada Lovelace"}}));
    server.setReply(QStringLiteral("/v1/auth/me"),
                    ScriptedReply::json(200, QJsonObject{{"user", QJsonObject{{"email", "ada@example.com"},
                                                                              {"name", "Ada Lovelace"}}}}));
    server.setReply(QStringLiteral("/v1/auth/timezone"), ScriptedReply::json(200, QByteArray("{}")));
    server.setReply(QStringLiteral("/health"), ScriptedReply::text(200, "ok"));
    server.setReply(SignedInService::transcribePath,
                    ScriptedReply::json(200, QJsonObject{{"text", transcript}, {"status", 200}}));
}

// Where the onboarding view puts what a user looks at and clicks, in the
// view's own coordinates, measured on the real view in this process before
// Velmora starts (so no window of this process lies on the desktop).
struct OnboardingLayout {
    QSize view;
    QPoint stepDisc[4];
    QPoint continueButton;
    QPoint controlRow;
    QPoint controlDot;
    QPoint permissionsContinue;
    QPoint doneButton;

    // Fails the running test when the view cannot be measured.
    void measure()
    {
        TemporarySettings files;
        std::unique_ptr<AppSettings> settings = files.newSettings();
        FakeInputAccess input{true};
        FakeMicrophoneAuthorization microphone;
        microphone.current = MicrophoneAuthorizationStatus::authorized;
        PermissionChecks checks{input, microphone};
        RecordingSettingsPaneOpener opener;
        SettingsPanes panes{opener};
        SharedInstances::provide(&checks);
        SharedInstances::provide(&panes);
        SharedInstances::provide(settings.get());
        const auto forget = qScopeGuard([] {
            SharedInstances::provide<PermissionChecks>(nullptr);
            SharedInstances::provide<SettingsPanes>(nullptr);
            SharedInstances::provide<AppSettings>(nullptr);
        });
        ViewHarness harness;
        QVERIFY2(harness.load("import Velmora\nOnboardingView {}\n",
                              {{QStringLiteral("settings"), QVariant::fromValue<QObject *>(settings.get())}}),
                 qPrintable(harness.errors()));
        auto *root = qobject_cast<QQuickItem *>(harness.root());
        view = root->size().toSize();
        const auto centre = [root](QQuickItem *item, QPointF offset = {}) {
            return root->mapFromItem(item, QPointF(item->width() / 2, item->height() / 2) + offset).toPoint();
        };
        const auto shown = [&harness](const QString &name) {
            QQuickItem *item = harness.item(name);
            return item && item->isVisible() ? item : nullptr;
        };
        // Left of the step's number, inside its disc, while it is the
        // current step (the current label's heavier type moves the discs).
        for (int step = OnboardingStep::count() - 1; step >= 0; --step) {
            root->setProperty("currentStep", step);
            QVERIFY(harness.waitForFrame());
            QQuickItem *disc = harness.item(QStringLiteral("stepDisc_%1").arg(step));
            QVERIFY(disc);
            stepDisc[step] = centre(disc, QPointF(-8, 0));
        }
        QVERIFY(shown(QStringLiteral("continueButton")));
        continueButton = centre(shown(QStringLiteral("continueButton")));
        root->setProperty("currentStep", int(OnboardingStep::Hotkey));
        QTRY_VERIFY(shown(QStringLiteral("hotkeyRow_control")));
        QQuickItem *row = shown(QStringLiteral("hotkeyRow_control"));
        controlRow = centre(row);
        auto *dot = row->findChild<QQuickItem *>(QStringLiteral("radioDot"));
        QVERIFY(dot);
        controlDot = centre(dot);
        root->setProperty("currentStep", int(OnboardingStep::Permissions));
        QTRY_VERIFY(shown(QStringLiteral("permissionsContinueButton")));
        QVERIFY(harness.waitForFrame());
        permissionsContinue = centre(shown(QStringLiteral("permissionsContinueButton")));
        root->setProperty("currentStep", int(OnboardingStep::TryIt));
        QTRY_VERIFY(shown(QStringLiteral("doneButton")));
        QVERIFY(harness.waitForFrame());
        doneButton = centre(shown(QStringLiteral("doneButton")));
    }
};

// The colour at a point of a window as drawn now.
QColor colourAt(const QString &window, QPoint point)
{
    const QImage image = DesktopWindows::grab(window);
    return image.rect().contains(point) ? image.pixelColor(point) : QColor();
}

bool near(QColor a, QColor b, int tolerance = 24)
{
    return a.isValid() && std::abs(a.red() - b.red()) <= tolerance &&
           std::abs(a.green() - b.green()) <= tolerance && std::abs(a.blue() - b.blue()) <= tolerance;
}

} // namespace

class TestFirstRunE2E : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    OnboardingLayout m_onboarding;
    QString m_speech;

private Q_SLOTS:
    void initTestCase()
    {
        m_onboarding.measure();
        if (QTest::currentTestFailed())
            return;
        m_speech = m_dir.filePath(QStringLiteral("speech.wav"));
        QCOMPARE(QProcess::execute(QStringLiteral("espeak-ng"),
                                   {QStringLiteral("-w"), m_speech,
                                    QStringLiteral("Hello from my first dictation, testing one two three.")}),
                 0);
        // As the README's run command does: the browser finds Velmora through its entry.
        const QString install =
            qEnvironmentVariable("VELMORA_SOURCE_DIR") + QStringLiteral("/scripts/install-desktop-entry.sh");
        QCOMPARE(QProcess::execute(install, {QStringLiteral(VELMORA_BINARY), clientId}), 0);
        SignedInService::clearSession();
    }

    void cleanupTestCase() { SignedInService::clearSession(); }

    // Once as Velmora opens its window at launch, once with a tray, where the
    // user goes through the tray's menu: to the sign-in first, to the
    // settings at the end.
    void aNewUserSignsInGoesThroughOnboardingAndDictates_data()
    {
        QTest::addColumn<bool>("fromTheTray");
        QTest::newRow("at launch") << false;
        QTest::newRow("from the tray") << true;
    }

    void aNewUserSignsInGoesThroughOnboardingAndDictates()
    {
        QFETCH(bool, fromTheTray);
        SignedInService::clearSession();
        QProcess trayHost;
        auto stopTrayHost = qScopeGuard([&trayHost] {
            trayHost.terminate();
            trayHost.waitForFinished(5000);
        });
        if (fromTheTray)
            QVERIFY(DesktopSession::startTrayHost(trayHost));
        // The tray's menu: the window titled as the application that is not the sign-in window.
        const auto openTheMenu = [](VelmoraProcess &velmora, const QString &besides) {
            QRect icon;
            if (!QTest::qWaitFor(
                    [&] {
                        return !(icon = DesktopWindows::trayIconOf(velmora.process().processId())).isEmpty();
                    },
                    10000))
                return QString();
            DesktopWindows::click(icon.center());
            QString menu;
            const bool shown = QTest::qWaitFor(
                [&] {
                    for (const QString &window : DesktopWindows::named(QStringLiteral("Velmora"))) {
                        if (window != besides)
                            menu = window;
                    }
                    return !menu.isEmpty();
                },
                10000);
            return shown ? menu : QString();
        };

        TestHttpServer server;
        playTheServices(server);
        const QString browserLog = m_dir.filePath(QStringLiteral("browser.log"));
        VelmoraProcess velmora;
        velmora.setSetting(QStringLiteral("autoLaunch"), QStringLiteral("false"));
        for (const char *host :
             {"VELMORA_SERVICE_BASE_URL", "VELMORA_GOOGLE_OAUTH_HOST", "VELMORA_GOOGLE_TOKEN_HOST",
              "VELMORA_IDENTITY_TOOLKIT_HOST", "VELMORA_SECURE_TOKEN_HOST"})
            velmora.setEnv(QString::fromLatin1(host), server.origin());
        velmora.setEnv(QStringLiteral("VELMORA_GOOGLE_CLIENT_ID"), clientId);
        velmora.setEnv(QStringLiteral("VELMORA_IDENTITY_API_KEY"), QStringLiteral("test-api-key"));
        velmora.setEnv(QStringLiteral("BROWSER"), qEnvironmentVariable("VELMORA_SOURCE_DIR") +
                                                      QStringLiteral("/tests/e2e/browser_standin.sh"));
        velmora.setEnv(QStringLiteral("VELMORA_TEST_BROWSER_LOG"), browserLog);
        QVERIFY(velmora.start());

        // Signed out: the sign-in window, the view's whole frame.
        const QString signIn = DesktopWindows::waitFor(QStringLiteral("Velmora"));
        QVERIFY2(!signIn.isEmpty(), qPrintable(velmora.log()));
        const QRect signInPlace = DesktopWindows::geometry(signIn);
        QCOMPARE(signInPlace.size(), QSize(380, 460));
        QTRY_VERIFY(findColour(DesktopWindows::grab(signIn), googleBlue));
        DesktopWindows::saveScreenshot(signIn, QStringLiteral("first-run-1-sign-in"));
        if (fromTheTray) {
            // The menu's header, signed out, leads to the sign-in window.
            const QString menu = openTheMenu(velmora, signIn);
            QVERIFY2(!menu.isEmpty(), qPrintable(velmora.log()));
            DesktopWindows::click(DesktopWindows::geometry(menu).topLeft() + QPoint(150, 30));
            QTRY_VERIFY(!DesktopWindows::named(QStringLiteral("Velmora")).contains(menu));
            QTRY_COMPARE(DesktopWindows::focused(), signIn);
        }

        // Clicks Google's mark on the Google button.
        const std::optional<QPoint> mark = findColour(DesktopWindows::grab(signIn), googleBlue);
        QVERIFY(mark);
        DesktopWindows::click(signInPlace.topLeft() + *mark);
        QVERIFY2(server.waitForRequests(authorizationPath, 1, 10000), qPrintable(velmora.log()));
        const RecordedRequest page = server.requests(authorizationPath).first();
        QCOMPARE(page.queryValue(QStringLiteral("client_id")), clientId);
        QCOMPARE(page.queryValue(QStringLiteral("redirect_uri")),
                 redirectScheme + QStringLiteral(":/oauth2callback"));

        // The browser hands the redirect to a second velmora, which passes it on and ends.
        const auto browsed = [&browserLog] {
            QFile log(browserLog);
            return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
        };
        QVERIFY2(velmora.waitForLog(QStringLiteral("Another instance is already running. Quitting.")),
                 qPrintable(velmora.log() + browsed()));
        QVERIFY(server.waitForRequests(QStringLiteral("/v1/accounts:signInWithIdp"), 1, 10000));
        QCOMPARE(server.requests(QStringLiteral("/token")).first().body.contains("code=4%2F0AfirstRunCode"),
                 true);

        // Signed in: the sign-in window goes, the engine starts, the account is synced.
        QVERIFY2(DesktopWindows::waitForNone(QStringLiteral("Velmora")), qPrintable(velmora.log()));
        QVERIFY(server.waitForRequests(QStringLiteral("/v1/auth/timezone"), 1, 10000));
        // Stopped while signed out, started again by the sign-in.
        QVERIFY2(velmora.log().lastIndexOf(QStringLiteral("Engine started")) >
                     velmora.log().lastIndexOf(QStringLiteral("Engine stopped")),
                 qPrintable(velmora.log()));
        QVERIFY(browsed().contains(QStringLiteral("handed over ") + redirectScheme));

        // Not onboarded yet: the onboarding window, at its first step.
        const QString onboarding = DesktopWindows::waitFor(QStringLiteral("Welcome to Velmora"));
        QVERIFY2(!onboarding.isEmpty(), qPrintable(velmora.log()));
        const QRect place = DesktopWindows::geometry(onboarding);
        const QPoint origin = place.topLeft() + QPoint((place.width() - m_onboarding.view.width()) / 2,
                                                       (place.height() - m_onboarding.view.height()) / 2);
        const QPoint inView = origin - place.topLeft();
        const auto atStep = [&](int step) {
            return near(colourAt(onboarding, inView + m_onboarding.stepDisc[step]), amber);
        };
        QTRY_VERIFY_WITH_TIMEOUT(atStep(OnboardingStep::Language), 10000);
        DesktopWindows::saveScreenshot(onboarding, QStringLiteral("first-run-2-onboarding-language"));
        DesktopWindows::click(origin + m_onboarding.continueButton);

        // The push-to-talk key: Control, which every keyboard has.
        QTRY_VERIFY_WITH_TIMEOUT(atStep(OnboardingStep::Hotkey), 10000);
        DesktopWindows::click(origin + m_onboarding.controlRow);
        QTRY_VERIFY_WITH_TIMEOUT(near(colourAt(onboarding, inView + m_onboarding.controlDot), navy), 10000);
        DesktopWindows::saveScreenshot(onboarding, QStringLiteral("first-run-3-onboarding-hotkey"));
        DesktopWindows::click(origin + m_onboarding.continueButton);

        // This desktop grants both permissions: Continue turns solid.
        QTRY_VERIFY_WITH_TIMEOUT(atStep(OnboardingStep::Permissions), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(near(colourAt(onboarding, inView + m_onboarding.permissionsContinue), navy),
                                 10000);
        DesktopWindows::saveScreenshot(onboarding, QStringLiteral("first-run-4-onboarding-permissions"));
        DesktopWindows::click(origin + m_onboarding.permissionsContinue);

        // The practice field has the focus: hold Control, speak, let go.
        QTRY_VERIFY_WITH_TIMEOUT(atStep(OnboardingStep::TryIt), 10000);
        DesktopWindows::saveScreenshot(onboarding, QStringLiteral("first-run-5-onboarding-try-it"));
        const QString copied = QStringLiteral("what the user had copied");
        QGuiApplication::clipboard()->setText(copied);
        QProcess::execute(QStringLiteral("xdotool"),
                          {QStringLiteral("keydown"), QStringLiteral("Control_L")});
        QVERIFY2(velmora.waitForLog(QStringLiteral("Recording started")), qPrintable(velmora.log()));
        QProcess player;
        player.start(QStringLiteral("paplay"), {QStringLiteral("--latency-msec=1000"), m_speech});
        QTRY_VERIFY_WITH_TIMEOUT(player.state() == QProcess::NotRunning, 20000);
        // Still held: the whole screen, with the recording pill over the window.
        DesktopWindows::saveScreenshot(QStringLiteral("root"), QStringLiteral("first-run-6-recording"));
        // Another process taking the clipboard: the paste's transcript going onto it.
        QSignalSpy taken(QGuiApplication::clipboard(), &QClipboard::dataChanged);
        QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("keyup"), QStringLiteral("Control_L")});
        QVERIFY2(velmora.waitForLog(QStringLiteral("Pasting"), 20000), qPrintable(velmora.log()));
        QCOMPARE(server.count(SignedInService::transcribePath), 1);

        // What the user had copied comes back; then the field's text, copied
        // by the user, is the transcript. "Pasting" is logged before the
        // transcript goes onto the clipboard, which until then still holds
        // what the user had copied.
        QTRY_VERIFY_WITH_TIMEOUT(!taken.isEmpty(), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::clipboard()->text(), copied, 30000);
        DesktopWindows::saveScreenshot(onboarding, QStringLiteral("first-run-7-onboarding-dictated"));
        DesktopWindows::key(QStringLiteral("ctrl+a"));
        DesktopWindows::key(QStringLiteral("ctrl+c"));
        QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::clipboard()->text(), transcript, 10000);
        QCOMPARE(velmora.countLog(QStringLiteral("Pasting")), 1);

        // Done: the window goes and the engine starts afresh with the chosen key.
        const int started = velmora.countLog(QStringLiteral("Engine started"));
        DesktopWindows::click(origin + m_onboarding.doneButton);
        QVERIFY2(DesktopWindows::waitForNone(QStringLiteral("Welcome to Velmora")),
                 qPrintable(velmora.log()));
        QTRY_VERIFY_WITH_TIMEOUT(velmora.countLog(QStringLiteral("Engine started")) > started, 10000);
        QVERIFY(velmora.isRunning());

        if (fromTheTray) {
            // "Settings…", the row above "Quit Velmora" at the menu's foot.
            const QString menu = openTheMenu(velmora, QString());
            QVERIFY2(!menu.isEmpty(), qPrintable(velmora.log()));
            const QRect place = DesktopWindows::geometry(menu);
            DesktopWindows::click(QPoint(place.left() + 60, place.bottom() - 56));
            QVERIFY2(!DesktopWindows::waitFor(QStringLiteral("Velmora Settings")).isEmpty(),
                     qPrintable(velmora.log()));
        }
    }
};

QTEST_MAIN(TestFirstRunE2E)
#include "tst_first_run_e2e.moc"
