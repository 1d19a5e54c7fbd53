// The settings window's content with the application's real account state,
// settings, permission checks and login item: the Account tab's rows and its
// confirmed sign-out, the General tab's title, permission rows and login
// switch, the Speech tab's captions and translation row, and how it all looks.
#include "account/auth_state.h"
#include "engine/app_delegate_interface.h"
#include "platform/desktop/xdg_autostart_login_item.h"
#include "platform/x11/x11_input_access.h"
#include "tests/account/auth_fixture.h"
#include "tests/support/fake_input_access.h"
#include "tests/support/fake_microphone_authorization.h"
#include "tests/support/log_capture.h"
#include "tests/support/provided_hotkey_manager.h"
#include "tests/support/recording_settings_pane_opener.h"
#include "tests/support/temporary_settings.h"
#include "tests/support/test_http_server.h"
#include "tests/support/view_checks.h"
#include "tests/support/view_harness.h"
#include "ui/permissions/permission_checks.h"
#include "ui/ground/settings_panes.h"
#include "ui/ground/shared_instances.h"

#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QScopeGuard>
#include <QTest>
#include <QtQuickTest/quicktest.h>
#include <QWindow>

#include <optional>

using namespace std::chrono_literals;

namespace {

// The paths the test server answers while an account starts up. signIn scripts a reply for each of
// them, and the time-zone request is the one it waits on as the sign that the start-up sync has
// finished.
const QString syncPath = QStringLiteral("/v1/auth/sync");
const QString mePath = QStringLiteral("/v1/auth/me");
const QString timezonePath = QStringLiteral("/v1/auth/timezone");
const QString tokenPath = QStringLiteral("/v1/token");

// The application delegate as far as views reach it.
class RecordingDelegate : public AppDelegateInterface
{
public:
    // Requests for the permissions window and the settings window are ignored. Only
    // showLoginWindow leaves a trace, through the counter below.
    void showPermissionsWindow(bool, bool) override {}
    void showLoginWindow() override { ++loginWindows; }
    void showSettingsWindow() override {}
    // Counts calls to showLoginWindow. init sets it back to zero before each test, so
    // signInOpensTheSignInWindow can compare it with 1 exactly.
    int loginWindows = 0;
};

// A real account state over a sign-in manager on the test server.
struct Account {
    // Members are destroyed in reverse order of declaration: state, then manager, then defaults,
    // then dir, then h. So the AuthState goes first, while the manager it was built on and the
    // defaults it was given still exist.
    AuthHarness h;
    QTemporaryDir dir;
    // dir is declared before defaults, so it is already constructed when its filePath is used
    // here. The INI file therefore lives inside this account's own temporary directory.
    std::unique_ptr<QSettings> defaults{
        std::make_unique<QSettings>(dir.filePath(QStringLiteral("defaults.ini")), QSettings::IniFormat)};
    // Both stay null until signIn or signOutAccount creates them.
    std::unique_ptr<FirebaseAuthManager> manager;
    std::unique_ptr<AuthState> state;
};

// Turns a colour into text for failure messages. For example, QColor(255, 149, 0) gives
// "#ffff9500", with alpha first.
QString describe(QColor c)
{
    return c.name(QColor::HexArgb);
}

} // namespace

using OptionalText = std::optional<QString>;
// Registers std::optional<QString> as a test data type, so profileRows can tell a profile member
// that is absent (nullopt) from one that is present but empty ("").
Q_DECLARE_METATYPE(OptionalText)

class TestSettingsView : public QObject
{
    Q_OBJECT

    TemporarySettings m_files;
    // Used as XDG_CONFIG_HOME for the whole run, so the autostart entry written by the
    // launch-at-login switch lands in a throwaway directory.
    QTemporaryDir m_home;
    // Each test gets new settings from init, and cleanup drops them, so no stored value carries
    // over from one test to the next.
    std::unique_ptr<AppSettings> m_settings;
    // grant overwrites its trusted flag before each test and whenever a test changes the keyboard
    // permission.
    FakeInputAccess m_input{true};
    FakeMicrophoneAuthorization m_microphone;
    // Built once over m_input and m_microphone. Tests change what the views read by changing those
    // two fakes through grant, not by building new checks.
    std::unique_ptr<PermissionChecks> m_checks;
    // Records which system settings panes the view asked to open, and whether a sound settings
    // application is reported as present.
    RecordingSettingsPaneOpener m_panes;
    std::unique_ptr<SettingsPanes> m_settingsPanes;
    RecordingDelegate m_delegate;
    // Replaced by each call to signIn or signOutAccount, and reset in cleanup.
    std::unique_ptr<Account> m_account;
    // The maker's service as the About tab's version check reaches it.
    TestHttpServer m_service;

    // Sets both permissions at once. A false microphone value becomes the denied status
    // specifically.
    void grant(bool keyboard, bool microphone)
    {
        m_input.trusted = keyboard;
        m_microphone.current =
            microphone ? MicrophoneAuthorizationStatus::authorized : MicrophoneAuthorizationStatus::denied;
    }

    // Signed in with this profile (a member left out is absent).
    void signIn(const QJsonObject &user)
    {
        // Each call builds a fresh Account, which destroys any earlier one with its server, store
        // and state.
        m_account = std::make_unique<Account>();
        Account &a = *m_account;
        // The same body, with the profile under "user", answers both the sync and the me
        // endpoints. So a member left out of user is absent from every reply.
        const QJsonObject reply{{QStringLiteral("user"), user}};
        // The token endpoint hands out a new id token and refresh token. The session stored below
        // starts with a stale id token and "refresh-1".
        a.h.server.setReply(tokenPath, tokenReply(QStringLiteral("eyJ.id-fresh.sig"), QStringLiteral("refresh-2")));
        a.h.server.setReply(syncPath, ScriptedReply::json(200, reply));
        a.h.server.setReply(mePath, ScriptedReply::json(200, reply));
        // The time-zone endpoint only needs to succeed, so it answers 200 with an empty JSON
        // object.
        a.h.server.setReply(timezonePath, ScriptedReply::json(200, QByteArray("{}")));
        storeSession(a.h.store, QStringLiteral("uid-1"), QStringLiteral("refresh-1"),
                     QStringLiteral("id-stale"));
        // The replies and the stored session are in place before the manager and the state are
        // created, so the start-up requests that follow find them.
        a.manager = a.h.manager();
        a.state = std::make_unique<AuthState>(*a.manager, a.defaults.get());
        // The start-up sync has run when the time zone is sent.
        QVERIFY(a.h.server.waitForRequests(timezonePath, 1, 20000));
        QTRY_VERIFY(a.state->isLoggedIn());
        // The state is handed to the views only after it reports being logged in, so a view loaded
        // next starts on the profile section.
        SharedInstances::provide(a.state.get());
    }

    // No session is stored and no replies are scripted. Tests that call this expect the signed-out
    // section on the Account tab.
    void signOutAccount()
    {
        m_account = std::make_unique<Account>();
        m_account->manager = m_account->h.manager();
        m_account->state = std::make_unique<AuthState>(*m_account->manager, m_account->defaults.get());
        SharedInstances::provide(m_account->state.get());
    }

    // Loads a SettingsView from inline QML, with m_settings as the "settings" initial property, in
    // a window of the given size (560x420 by default). On a load error it logs the errors and
    // returns null, so every caller does QVERIFY(view).
    std::unique_ptr<ViewHarness> settingsView(QSize size = QSize(560, 420))
    {
        auto view = std::make_unique<ViewHarness>();
        if (!view->load("import Velmora\nSettingsView {}\n",
                        {{QStringLiteral("settings"), QVariant::fromValue<QObject *>(m_settings.get())}},
                        size)) {
            qWarning("%s", qPrintable(view->errors()));
            return nullptr;
        }
        return view;
    }

    // When the item is missing, returns a placeholder such as "<no nameText>" instead of crashing.
    // A QCOMPARE failure then names the missing object.
    static QString textOf(const ViewHarness &view, const QString &name)
    {
        const QQuickItem *item = view.item(name);
        return item ? item->property("text").toString() : QStringLiteral("<no %1>").arg(name);
    }

    // A missing item counts as hidden, so checks that expect an item to be hidden also pass when
    // it is absent.
    static bool shown(const ViewHarness &view, const QString &name)
    {
        const QQuickItem *item = view.item(name);
        return item && item->isVisible();
    }

    // The warning line of a section, or "" when it shows none.
    static QString warningOf(const ViewHarness &view, const QString &section)
    {
        // The visibility comes from the card's "sectionWarning" child, but the text comes from the
        // card's warningText property. A missing card, a missing child or a hidden child all give
        // an empty string.
        const QQuickItem *card = view.item(section);
        const auto *warning =
            card ? card->findChild<QQuickItem *>(QStringLiteral("sectionWarning")) : nullptr;
        if (!warning || !warning->isVisible())
            return {};
        return card->property("warningText").toString();
    }

    // A tab's scroll bar, or null.
    static QQuickItem *verticalScrollBarOf(const QQuickItem *frame)
    {
        // findChildren searches all descendants, not only direct children. The first vertical
        // QQuickScrollBar found is returned; a horizontal bar is skipped.
        for (QQuickItem *child : frame->findChildren<QQuickItem *>()) {
            if (child->inherits("QQuickScrollBar") && child->property("orientation").toInt() == Qt::Vertical)
                return child;
        }
        return nullptr;
    }

    static bool openTab(ViewHarness &view, const QString &tab)
    {
        // The tab's button is its name plus "Button", e.g. "generalTabButton". The &&
        // short-circuits, so a failed click skips the visibility check and the frame wait.
        return view.click(tab + QStringLiteral("Button")) && view.item(tab)->isVisible() &&
               view.waitForFrame();
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The login item is written where this test can look.
        qputenv("XDG_CONFIG_HOME", m_home.filePath(QStringLiteral("config")).toUtf8());
        // Sends the About tab's version check to m_service, so tests can count the requests it
        // makes.
        qputenv("VELMORA_SERVICE_BASE_URL", m_service.origin().toUtf8());
        m_checks = std::make_unique<PermissionChecks>(m_input, m_microphone);
        // The permission checks and the settings panes are shared by every test.
        // rowsFollowTheColumnAtTheFirstShowing swaps the checks out for a while and puts m_checks
        // back.
        SharedInstances::provide(m_checks.get());
        m_settingsPanes = std::make_unique<SettingsPanes>(m_panes);
        SharedInstances::provide(m_settingsPanes.get());
        // Views reach the delegate through this shared pointer. cleanupTestCase clears it when the
        // run ends.
        AppDelegateInterface::setShared(&m_delegate);
    }

    void init()
    {
        // New settings are made and handed to the views before each test, so views loaded by the
        // test read these settings.
        m_settings = m_files.newSettings();
        SharedInstances::provide(m_settings.get());
        // Every test starts with both permissions granted, no login windows counted, and no
        // autostart entry on disk. launchAtLoginOnlyOnAChange relies on the entry being absent.
        grant(true, true);
        m_delegate.loginWindows = 0;
        QFile::remove(XdgAutostartLoginItem::entryPath());
    }

    void cleanup()
    {
        // The account is dropped before the settings. Each test's view is local to it and is
        // already gone when cleanup runs.
        m_account.reset();
        m_settings.reset();
    }

    void cleanupTestCase() { AppDelegateInterface::setShared(nullptr); }

    void opensOnTheAccountTab()
    {
        signOutAccount();
        auto view = settingsView();
        QVERIFY(view);
        QVERIFY(shown(*view, QStringLiteral("accountTab")));
        QVERIFY(!shown(*view, QStringLiteral("generalTab")));
        QCOMPARE(textOf(*view, QStringLiteral("accountTabButton")), QStringLiteral("Account"));
        QCOMPARE(textOf(*view, QStringLiteral("speechTabButton")), QStringLiteral("Speech"));
        QCOMPARE(textOf(*view, QStringLiteral("aboutTabButton")), QStringLiteral("About"));
        // m_service is not reset in this test, so the count is taken before the About tab opens,
        // and the wait below looks for one request more than this count.
        const int checks = m_service.count(QStringLiteral("/v1/app/version-check"));
        QVERIFY(openTab(*view, QStringLiteral("aboutTab")));
        QVERIFY(!shown(*view, QStringLiteral("accountTab")));
        QVERIFY(shown(*view, QStringLiteral("productName")));
        // Its check arrives here, not in a later test.
        QVERIFY(m_service.waitForRequests(QStringLiteral("/v1/app/version-check"), checks + 1));
    }

    // The About tab runs its version check each time it is shown, and only then.
    void theAboutTabChecksEachTimeItIsShown()
    {
        signOutAccount();
        // Clears the earlier counts, so the comparisons below with 0, 1 and 2 are absolute
        // numbers.
        m_service.reset();
        m_service.setReply(QStringLiteral("/v1/app/version-check"),
                           ScriptedReply::json(200, QByteArray(R"({"updateAvailable":false})")));
        auto view = settingsView();
        QVERIFY(view);
        QVERIFY(openTab(*view, QStringLiteral("speechTab")));
        // Showing the Speech tab makes no version-check request.
        QCOMPARE(m_service.count(QStringLiteral("/v1/app/version-check")), 0);
        QVERIFY(openTab(*view, QStringLiteral("aboutTab")));
        QVERIFY(m_service.waitForRequests(QStringLiteral("/v1/app/version-check"), 1));
        // QTRY keeps polling until the button's text reads "Check for Updates", once the
        // version-check reply has been handled.
        QTRY_COMPARE(textOf(*view, QStringLiteral("checkForUpdatesText")),
                     QStringLiteral("Check for Updates"));
        view->saveScreenshot(QStringLiteral("settings-about"));
        QVERIFY(openTab(*view, QStringLiteral("accountTab")));
        QVERIFY(openTab(*view, QStringLiteral("aboutTab")));
        // Leaving the About tab and coming back makes a second request, so the total becomes 2.
        QVERIFY(m_service.waitForRequests(QStringLiteral("/v1/app/version-check"), 2));
    }

    void profileRows_data()
    {
        QTest::addColumn<OptionalText>("name");
        QTest::addColumn<OptionalText>("email");
        QTest::addColumn<QString>("letter");
        QTest::newRow("name and e-mail")
            << OptionalText("ada Lovelace") << OptionalText("ada@example.com") << "A";
        QTest::newRow("no name") << OptionalText() << OptionalText("ada@example.com") << "";
        QTest::newRow("no e-mail") << OptionalText("Ada") << OptionalText() << "A";
        QTest::newRow("neither") << OptionalText() << OptionalText() << "";
        QTest::newRow("empty name") << OptionalText("") << OptionalText("ada@example.com") << "";
        QTest::newRow("accented letter") << OptionalText(QStringLiteral("e\u0301mile"))
                                         << OptionalText("emile@example.com") << QStringLiteral("E\u0301");
        QTest::newRow("markup is text")
            << OptionalText("<b>x</b>") << OptionalText("<i>y</i>@example.com") << "<";
    }

    void profileRows()
    {
        QFETCH(OptionalText, name);
        QFETCH(OptionalText, email);
        QFETCH(QString, letter);
        QJsonObject user;
        if (name)
            user.insert(QStringLiteral("name"), *name);
        if (email)
            user.insert(QStringLiteral("email"), *email);
        signIn(user);
        // Any QVERIFY that fails inside signIn only returns from signIn. This stops the test
        // before m_account is used in a bad state.
        if (QTest::currentTestFailed())
            return;
        // An absent member must read back as nullopt and an empty one as "". For example, in the
        // "empty name" row, userName() must equal OptionalText("") and not an empty optional.
        QCOMPARE(m_account->state->userName(), name);
        QCOMPARE(m_account->state->userEmail(), email);

        auto view = settingsView();
        QVERIFY(view);
        QVERIFY(shown(*view, QStringLiteral("profileSection")));
        QVERIFY(!shown(*view, QStringLiteral("signedOutSection")));
        // A row and its separator show exactly when their member is present. The empty name still
        // counts as present, so its row shows.
        QCOMPARE(shown(*view, QStringLiteral("nameRow")), name.has_value());
        QCOMPARE(shown(*view, QStringLiteral("nameSeparator")), name.has_value());
        QCOMPARE(shown(*view, QStringLiteral("emailRow")), email.has_value());
        QCOMPARE(shown(*view, QStringLiteral("emailSeparator")), email.has_value());
        QVERIFY(shown(*view, QStringLiteral("signOutButton")));
        if (name) {
            QCOMPARE(textOf(*view, QStringLiteral("nameText")), *name);
            QQuickItem *avatar = view->item(QStringLiteral("nameAvatar"));
            QCOMPARE(avatar->property("fallbackLetter").toString(), letter);
            // The avatar is 16 wide and has no image, since the profile carries no picture.
            QCOMPARE(avatar->width(), 16.0);
            QVERIFY(!avatar->property("hasImage").toBool());
        }
        if (email)
            QCOMPARE(textOf(*view, QStringLiteral("emailText")), *email);
        // The rows follow one another: e-mail first when there is no name.
        const QQuickItem *signOut = view->item(QStringLiteral("signOutButton"));
        // Scene y of the sign-out button's top edge, used as the lower bound for the rows above
        // it.
        const qreal signOutY = signOut->mapToScene(QPointF()).y();
        if (email)
            QVERIFY(view->item(QStringLiteral("emailRow"))->mapToScene(QPointF()).y() < signOutY);
        if (name && email)
            QVERIFY(view->item(QStringLiteral("nameRow"))->mapToScene(QPointF()).y() <
                    view->item(QStringLiteral("emailRow"))->mapToScene(QPointF()).y());
    }

    void signOutOnlyThroughTheDialog()
    {
        signIn({{QStringLiteral("name"), QStringLiteral("Ada")},
                {QStringLiteral("email"), QStringLiteral("ada@example.com")}});
        auto view = settingsView();
        QVERIFY(view);
        AuthState &state = *m_account->state;
        // The dialog object is looked up once and reused for all three openings below.
        QObject *dialog = view->root()->findChild<QObject *>(QStringLiteral("signOutDialog"));
        QVERIFY(dialog);

        // "Sign Out" asks first.
        QVERIFY(view->click(QStringLiteral("signOutButton")));
        // opened becomes true asynchronously, so QTRY polls for it. Clicking alone leaves the
        // account signed in.
        QTRY_VERIFY(dialog->property("opened").toBool());
        QCOMPARE(dialog->property("title").toString(), QStringLiteral("Are you sure you want to sign out?"));
        QVERIFY(view->root()->property("showSignOutConfirmation").toBool());
        QVERIFY(state.isLoggedIn());
        QCOMPARE(textOf(*view, QStringLiteral("confirmSignOutButton")), QStringLiteral("Sign Out"));
        QCOMPARE(textOf(*view, QStringLiteral("cancelSignOutButton")), QStringLiteral("Cancel"));
        view->saveScreenshot(QStringLiteral("settings-sign-out-dialog"));

        // "Cancel" leaves everything as it was.
        QVERIFY(view->click(QStringLiteral("cancelSignOutButton")));
        // Waits until the dialog is no longer visible. The root's showSignOutConfirmation flag
        // must also go back to false.
        QTRY_VERIFY(!dialog->property("visible").toBool());
        QVERIFY(!view->root()->property("showSignOutConfirmation").toBool());
        QVERIFY(state.isLoggedIn());
        // After Cancel, the refresh token is still in the store under the manager's service and
        // account names.
        QVERIFY(m_account->h.store.has(FirebaseAuthManager::refreshTokenService,
                                       FirebaseAuthManager::keychainAccount));

        // Escape dismisses it the same way.
        QVERIFY(view->click(QStringLiteral("signOutButton")));
        QTRY_VERIFY(dialog->property("opened").toBool());
        // Escape is sent to the view's window while the dialog is open.
        QTest::keyClick(view->window(), Qt::Key_Escape);
        QTRY_VERIFY(!dialog->property("visible").toBool());
        QVERIFY(!view->root()->property("showSignOutConfirmation").toBool());
        QVERIFY(state.isLoggedIn());

        // Its own "Sign Out" signs out; the tab follows the account.
        QVERIFY(view->click(QStringLiteral("signOutButton")));
        QTRY_VERIFY(dialog->property("opened").toBool());
        QVERIFY(view->click(QStringLiteral("confirmSignOutButton")));
        // Only the dialog's own Sign Out ends the session. The Account tab then switches to the
        // signed-out section, and the refresh token leaves the store.
        QTRY_VERIFY(!state.isLoggedIn());
        QTRY_VERIFY(shown(*view, QStringLiteral("signedOutSection")));
        QVERIFY(!shown(*view, QStringLiteral("profileSection")));
        QVERIFY(!dialog->property("visible").toBool());
        QVERIFY(!m_account->h.store.has(FirebaseAuthManager::refreshTokenService,
                                        FirebaseAuthManager::keychainAccount));
    }

    void signInOpensTheSignInWindow()
    {
        signOutAccount();
        auto view = settingsView();
        QVERIFY(view);
        QVERIFY(shown(*view, QStringLiteral("signedOutSection")));
        QVERIFY(view->click(QStringLiteral("signInButton")));
        // One click opens one login window through the shared delegate.
        QCOMPARE(m_delegate.loginWindows, 1);
        // Before the application has launched, nothing happens.
        AppDelegateInterface::setShared(nullptr);
        QVERIFY(view->click(QStringLiteral("signInButton")));
        AppDelegateInterface::setShared(&m_delegate);
        QCOMPARE(m_delegate.loginWindows, 1);
    }

    void generalTitleFollowsThePermissions()
    {
        signOutAccount();
        grant(true, true);
        auto view = settingsView();
        QVERIFY(view);
        const QString general = QStringLiteral("generalTabButton");
        QCOMPARE(textOf(*view, general), QStringLiteral("General"));

        // Nothing polls: the title waits for a window of Velmora to become active.
        QWindow other;
        // A second window in the same process. Activating it is what makes the view read the
        // permissions again.
        other.resize(50, 50);
        grant(false, true);
        // Events are processed but no window is activated, so the title keeps its old text even
        // though keyboard access is now denied.
        QCoreApplication::processEvents();
        QCOMPARE(textOf(*view, general), QStringLiteral("General"));
        other.show();
        other.requestActivate();
        // With a permission missing, the title gains a warning sign suffix once a window becomes
        // active.
        QTRY_COMPARE(textOf(*view, general), QStringLiteral("General \u26A0\uFE0F"));

        grant(true, true);
        // Activating the settings window itself, with both permissions granted, brings back the
        // plain title.
        view->window()->requestActivate();
        QTRY_COMPARE(textOf(*view, general), QStringLiteral("General"));

        grant(true, false);
        // A denied microphone alone also brings the warning suffix back.
        other.requestActivate();
        QTRY_COMPARE(textOf(*view, general), QStringLiteral("General \u26A0\uFE0F"));
    }

    // Both flags are read when the view is created: keyboard access denied, microphone granted, as
    // set just before loading.
    void microphoneIsReadWhenTheViewAppears()
    {
        signOutAccount();
        grant(false, true);
        auto view = settingsView();
        QVERIFY(view);
        QVERIFY(!view->root()->property("hotkeyAccessGranted").toBool());
        QVERIFY(view->root()->property("microphoneGranted").toBool());
    }

    // Each row pairs a permission state with the card's warning line. An empty warning means no
    // warning line shows.
    void permissionRows_data()
    {
        QTest::addColumn<bool>("keyboard");
        QTest::addColumn<bool>("microphone");
        QTest::addColumn<QString>("warning");
        QTest::newRow("both missing") << false << false << "Velmora needs both permissions to work.";
        QTest::newRow("keyboard missing")
            << false << true << "Keyboard access is required for the push-to-talk hotkey.";
        QTest::newRow("microphone missing")
            << true << false << "Microphone access is required for voice input.";
        QTest::newRow("both granted") << true << true << "";
    }

    void permissionRows()
    {
        QFETCH(bool, keyboard);
        QFETCH(bool, microphone);
        QFETCH(QString, warning);
        signOutAccount();
        grant(keyboard, microphone);
        auto view = settingsView();
        QVERIFY(view);
        QVERIFY(openTab(*view, QStringLiteral("generalTab")));
        QCOMPARE(warningOf(*view, QStringLiteral("permissionsSection")), warning);
        // The green granted mark shows exactly when keyboard access is granted. The advice text is
        // compared even when the advice is hidden.
        QCOMPARE(shown(*view, QStringLiteral("keyboardAccessGranted")), keyboard);
        // Keyboard access has no settings pane: the row says what grants it.
        QCOMPARE(shown(*view, QStringLiteral("keyboardAccessAdvice")), !keyboard);
        QCOMPARE(textOf(*view, QStringLiteral("keyboardAccessAdvice")),
                 QStringLiteral("Log in to an X11 session"));
        // The keyboard row never offers an Open Settings button, whatever the permission state.
        QVERIFY(!shown(*view, QStringLiteral("keyboardAccessOpenSettings")));
        QCOMPARE(shown(*view, QStringLiteral("microphoneGranted")), microphone);
        QCOMPARE(shown(*view, QStringLiteral("microphoneOpenSettings")), !microphone);
        QCOMPARE(textOf(*view, QStringLiteral("microphoneOpenSettings")), QStringLiteral("Open Settings"));
        // The warning line in orange, the granted mark in green.
        const QImage image = view->grab();
        const auto inkOf = [&](const QQuickItem *item, QColor colour) {
            const QRect area = item->mapRectToScene(item->boundingRect()).toRect();
            return inkBounds(image, area, [&](const QColor &c) { return colourNear(c, colour, 30); });
        };
        const QQuickItem *card = view->item(QStringLiteral("permissionsSection"));
        // Orange ink must appear on the warning line only when a warning is expected. The green
        // mark must span at least 8 pixels across when keyboard access is granted.
        if (!warning.isEmpty())
            QVERIFY(
                !inkOf(card->findChild<QQuickItem *>(QStringLiteral("sectionWarning")), QColor(255, 149, 0))
                     .isEmpty());
        if (keyboard)
            QVERIFY(inkOf(view->item(QStringLiteral("keyboardAccessGranted")), QColor(34, 169, 78)).width() >=
                    8);
    }

    void eachRefreshReadsOnlyItsOwnRow()
    {
        signOutAccount();
        // The view opens with both permissions denied. Both fakes are then granted, but the view
        // only learns about it through the refresh buttons.
        grant(false, false);
        auto view = settingsView();
        QVERIFY(view);
        QVERIFY(openTab(*view, QStringLiteral("generalTab")));
        grant(true, true);
        // The keyboard refresh updates only hotkeyAccessGranted. microphoneGranted stays false
        // even though the fake now reports authorized, so the warning changes to the microphone
        // text.
        QVERIFY(view->click(QStringLiteral("keyboardAccessRefresh")));
        QVERIFY(view->root()->property("hotkeyAccessGranted").toBool());
        QVERIFY(!view->root()->property("microphoneGranted").toBool());
        QVERIFY(shown(*view, QStringLiteral("keyboardAccessGranted")));
        QVERIFY(!shown(*view, QStringLiteral("microphoneGranted")));
        QCOMPARE(warningOf(*view, QStringLiteral("permissionsSection")),
                 QStringLiteral("Microphone access is required for voice input."));

        // The microphone refresh clears the last missing permission. The warning line disappears
        // and the title drops its suffix.
        QVERIFY(view->click(QStringLiteral("microphoneRefresh")));
        QVERIFY(view->root()->property("microphoneGranted").toBool());
        QVERIFY(shown(*view, QStringLiteral("microphoneGranted")));
        QCOMPARE(warningOf(*view, QStringLiteral("permissionsSection")), QString());
        QCOMPARE(textOf(*view, QStringLiteral("generalTabButton")), QStringLiteral("General"));
    }

    void openSettingsOpensTheSoundSettingsOnly()
    {
        signOutAccount();
        grant(true, false);
        auto view = settingsView();
        QVERIFY(view);
        QVERIFY(openTab(*view, QStringLiteral("generalTab")));
        QVERIFY(view->click(QStringLiteral("microphoneOpenSettings")));
        // Exactly one pane is requested, the microphone one.
        QCOMPARE(m_panes.opened(), QList<SettingsPaneOpener::Pane>{SettingsPaneOpener::Pane::microphone});
        // Nothing else: the flags wait for the user to come back.
        grant(true, true);
        QVERIFY(!view->root()->property("microphoneGranted").toBool());
    }

    // No button that does nothing, as in onboarding and the permissions prompt:
    // without a sound settings application the microphone row offers none.
    void withoutSoundSettingsTheMicrophoneRowOffersNoButton()
    {
        signOutAccount();
        grant(true, false);
        m_panes.setHasSoundSettings(false);
        // The scope guard sets hasSoundSettings back to true even if a QVERIFY returns early, so
        // later tests see a sound settings application again.
        const auto restore = qScopeGuard([this] { m_panes.setHasSoundSettings(true); });
        auto view = settingsView();
        QVERIFY(view);
        QVERIFY(openTab(*view, QStringLiteral("generalTab")));
        QVERIFY(!shown(*view, QStringLiteral("microphoneOpenSettings")));
        QVERIFY(!shown(*view, QStringLiteral("microphoneGranted")));
        QVERIFY(shown(*view, QStringLiteral("microphoneRefresh")));
        QCOMPARE(warningOf(*view, QStringLiteral("permissionsSection")),
                 QStringLiteral("Microphone access is required for voice input."));
        view->saveScreenshot(QStringLiteral("settings-general-no-sound-settings"));
        // Between the row's name and its refresh button there is only the card.
        const QQuickItem *row = view->item(QStringLiteral("microphoneRow"));
        const QQuickItem *refresh = view->item(QStringLiteral("microphoneRefresh"));
        // The area checked runs from 100 pixels into the row to 2 pixels left of the refresh
        // button, and from the row's top to 1 pixel above its bottom.
        const QRectF rowArea = row->mapRectToScene(QRectF(0, 0, row->width(), row->height()));
        const QRect between(
            QPoint(int(rowArea.left()) + 100, int(rowArea.top())),
            QPoint(int(refresh->mapToScene(QPointF(0, 0)).x()) - 2, int(rowArea.bottom()) - 1));
        const QImage image = view->grab();
        // The card colour is sampled at the area's top-right corner. Any pixel more than 6 away
        // from it counts as drawn, and none may exist.
        const QColor card = image.pixelColor(between.topRight());
        const QRect ink = inkBounds(image, between, [&](const QColor &c) { return !colourNear(c, card, 6); });
        QVERIFY2(ink.isEmpty(), qPrintable(QStringLiteral("something drawn at %1,%2 %3x%4")
                                               .arg(ink.x())
                                               .arg(ink.y())
                                               .arg(ink.width())
                                               .arg(ink.height())));
    }

    void launchAtLoginOnlyOnAChange()
    {
        signOutAccount();
        LogCapture log;
        // Stored before the view exists. Loading the view shows the switch on, but writes no
        // autostart entry and logs nothing under "loginItem".
        m_settings->setAutoLaunch(true); // stored, but not registered
        auto view = settingsView();
        QVERIFY(view);
        QVERIFY(openTab(*view, QStringLiteral("generalTab")));
        QQuickItem *toggle = view->item(QStringLiteral("launchAtLoginSwitch"));
        QVERIFY(toggle->property("checked").toBool());
        QVERIFY(!QFile::exists(XdgAutostartLoginItem::entryPath()));
        QVERIFY(log.messages(QStringLiteral("loginItem")).isEmpty());

        // Turning the switch off clears the setting and logs one "Unregistered login item".
        QVERIFY(view->click(QStringLiteral("launchAtLoginSwitch")));
        QVERIFY(!m_settings->autoLaunch());
        QCOMPARE(log.messages(QStringLiteral("loginItem")),
                 QStringList{QStringLiteral("Unregistered login item")});
        // Turning it back on creates the autostart entry and logs "Registered as login item"
        // exactly once.
        QVERIFY(view->click(QStringLiteral("launchAtLoginSwitch")));
        QVERIFY(m_settings->autoLaunch());
        QVERIFY(QFile::exists(XdgAutostartLoginItem::entryPath()));
        QCOMPARE(log.count(QStringLiteral("Registered as login item"), QStringLiteral("loginItem")), 1);
        QVERIFY(toggle->property("checked").toBool());

        // A change made elsewhere while the window is open shows and registers too.
        m_settings->setAutoLaunch(false);
        QVERIFY(!toggle->property("checked").toBool());
        QVERIFY(!QFile::exists(XdgAutostartLoginItem::entryPath()));
    }

    void hotkeyPickerShowsTheSetting()
    {
        signOutAccount();
        auto view = settingsView();
        QVERIFY(view);
        QVERIFY(openTab(*view, QStringLiteral("generalTab")));
        QQuickItem *picker = view->item(QStringLiteral("hotkeyPicker"));
        // The picker's selection is the setting's raw value, both at load and right after
        // setSelectedHotkey changes it.
        QCOMPARE(picker->property("selection").toString(), m_settings->selectedHotkeyRawValue());
        m_settings->setSelectedHotkey(HotkeyOption::controlShift);
        QCOMPARE(picker->property("selection").toString(),
                 HotkeyOption(HotkeyOption::controlShift).rawValue());
    }

    void recognitionCaption_data()
    {
        // Every key except "auto" gets "Optimized for <name>" followed by the skipped-detection
        // sentence. The unknown "xx_zz" is named "Auto-detect" but still gets that sentence, while
        // "auto" gets the detection caption.
        QTest::addColumn<QString>("key"); // "" leaves the default
        QTest::addColumn<QString>("caption");
        const QString skipped = QStringLiteral(". Faster since language detection is skipped.");
        QTest::newRow("default") << "" << QStringLiteral("Optimized for English (US)") + skipped;
        QTest::newRow("auto") << "auto"
                              << "Detects any of 100+ languages automatically. May be slightly slower.";
        QTest::newRow("a language") << "de" << QStringLiteral("Optimized for German") + skipped;
        QTest::newRow("a regional key") << "en_uk" << QStringLiteral("Optimized for English (UK)") + skipped;
        QTest::newRow("unknown key") << "xx_zz" << QStringLiteral("Optimized for Auto-detect") + skipped;
    }

    void recognitionCaption()
    {
        QFETCH(QString, key);
        QFETCH(QString, caption);
        signOutAccount();
        if (!key.isEmpty())
            m_settings->setSpeechLanguageKey(key);
        auto view = settingsView();
        QVERIFY(view);
        QVERIFY(openTab(*view, QStringLiteral("speechTab")));
        QCOMPARE(textOf(*view, QStringLiteral("recognitionCaption")), caption);
        // A new pick shows at once.
        m_settings->setSpeechLanguageKey(QStringLiteral("auto"));
        QCOMPARE(textOf(*view, QStringLiteral("recognitionCaption")),
                 QStringLiteral("Detects any of 100+ languages automatically. May be slightly slower."));
    }

    void translationRowFollowsTheSwitch_data()
    {
        // With nothing stored, the translation language reads as "es".
        QTest::addColumn<QString>("stored"); // "" leaves the default
        QTest::addColumn<QString>("language");
        QTest::newRow("default") << ""
                                 << "es";
        QTest::newRow("stored") << "fr"
                                << "fr";
    }

    void translationRowFollowsTheSwitch()
    {
        QFETCH(QString, stored);
        QFETCH(QString, language);
        signOutAccount();
        if (!stored.isEmpty())
            m_settings->setOutputLanguageKey(stored);
        auto view = settingsView();
        QVERIFY(view);
        QVERIFY(openTab(*view, QStringLiteral("speechTab")));
        // Translation starts off, so the row is hidden. The hint text is compared anyway, because
        // textOf reads text whether or not the item is visible.
        QVERIFY(!shown(*view, QStringLiteral("translateToRow")));
        QCOMPARE(textOf(*view, QStringLiteral("toggleKeyHint")),
                 QStringLiteral("Press SUPER+SHIFT+T to toggle between original and translated text."));

        QVERIFY(view->click(QStringLiteral("translationSwitch")));
        QVERIFY(m_settings->translationEnabled());
        QVERIFY(shown(*view, QStringLiteral("translateToRow")));
        QQuickItem *row = view->item(QStringLiteral("translateToRow"));
        auto *combo = row->findChild<QQuickItem *>(QStringLiteral("languageComboBox"));
        // Once the switch is on, the row's picker names the stored language, or the "es" default.
        QCOMPARE(combo->property("selectedCode").toString(), language);
        QVERIFY(shown(*view, QStringLiteral("toggleKeyHint")));

        // Off and on again: the same language; hiding the row stores nothing.
        QVERIFY(view->click(QStringLiteral("translationSwitch")));
        QVERIFY(!shown(*view, QStringLiteral("translateToRow")));
        QCOMPARE(m_settings->outputLanguageKey(), language);
        QVERIFY(view->click(QStringLiteral("translationSwitch")));
        QCOMPARE(combo->property("selectedCode").toString(), language);
    }

    void speechPickersFillTheirFrame_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("then");
        // Each row starts on one key and then changes to another with the view open, so a picker
        // resizing to its text would show up in either direction.
        QTest::newRow("a short name, then automatic detection") << "en_us"
                                                                << "auto";
        QTest::newRow("automatic detection, then a short name") << "auto"
                                                                << "de";
    }

    // Both language pickers of the Speech tab are 235 wide at the row's end,
    // whatever language they name.
    void speechPickersFillTheirFrame()
    {
        QFETCH(QString, first);
        QFETCH(QString, then);
        signOutAccount();
        // Both pickers get the same key, and translation is on, so both rows exist.
        m_settings->setSpeechLanguageKey(first);
        m_settings->setOutputLanguageKey(first);
        m_settings->setTranslationEnabled(true);
        auto view = settingsView();
        QVERIFY(view);
        QVERIFY(openTab(*view, QStringLiteral("speechTab")));
        // Returns an empty string on success, or a description of the first failure. For each row
        // it waits for polish, requires a width of exactly 235, and maps the picker's right edge
        // into row coordinates. For example, in a 300-wide row the picker must start at x = 65.
        const auto check = [&] {
            for (const QString &rowName :
                 {QStringLiteral("recognitionRow"), QStringLiteral("translateToRow")}) {
                const QQuickItem *row = view->item(rowName);
                const auto *picker = row->findChild<QQuickItem *>(QStringLiteral("languageComboBox"));
                if (!QQuickTest::qWaitForPolish(view->window()) || picker->width() != 235.0)
                    return QStringLiteral("%1: %2 wide").arg(rowName).arg(picker->width());
                const qreal right = picker->mapToItem(row, QPointF(picker->width(), 0)).x();
                if (qAbs(right - row->width()) > 0.5)
                    return QStringLiteral("%1: ends at %2 of %3").arg(rowName).arg(right).arg(row->width());
            }
            return QString();
        };
        QCOMPARE(check(), QString());
        view->saveScreenshot(QStringLiteral("settings-speech-pickers-") + first);
        // The keys change with the view open, so the same layout must hold after the new names.
        m_settings->setSpeechLanguageKey(then);
        m_settings->setOutputLanguageKey(then);
        QCOMPARE(check(), QString());
    }

    void tabsShowTheirScrollBarWhileTheyOverflow_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("tab");
        QTest::addColumn<bool>("overflows");
        // The application's 580x390 window is too short for the General tab. 560x600 gives it
        // room. The signed-out Account tab fits at 580x390.
        const QSize window(580, 390), tall(560, 600);
        QTest::newRow("general-light") << false << window << "generalTab" << true;
        QTest::newRow("general-dark") << true << window << "generalTab" << true;
        QTest::newRow("general-room-enough") << false << tall << "generalTab" << false;
        QTest::newRow("account-signed-out") << false << window << "accountTab" << false;
    }

    // While a tab's sections do not fit, its scroll bar shows at rest, beside
    // the sections rather than over them; with room enough there is none.
    void tabsShowTheirScrollBarWhileTheyOverflow()
    {
        QFETCH(bool, dark);
        QFETCH(QSize, size);
        QFETCH(QString, tab);
        QFETCH(bool, overflows);
        // Applies the light or dark scheme for the whole test and undoes it on exit.
        SchemeScope schemeScope(dark);
        signOutAccount();
        // Both permissions are denied, so the permissions card carries its warning line.
        grant(false, false);
        auto view = settingsView(size);
        QVERIFY(view);
        QCOMPARE(view->window()->size(), size);
        // The Account tab is the one shown at load, so it needs no click.
        if (tab != QStringLiteral("accountTab"))
            QVERIFY(openTab(*view, tab));
        QQuickItem *frame = view->item(tab);
        // The tab overflows when its contentHeight exceeds its height, and that must match the
        // row's expectation.
        QCOMPARE(frame->property("contentHeight").toReal() > frame->height(), overflows);
        QQuickItem *bar = verticalScrollBarOf(frame);
        QVERIFY(bar);
        QVERIFY(view->waitForFrame());
        view->saveScreenshot(QStringLiteral("settings-scroll-bar-") + QLatin1String(QTest::currentDataTag()));

        // At rest, the handle is drawn at the top of the track, on the tab's ground.
        auto *handle = qvariant_cast<QQuickItem *>(bar->property("contentItem"));
        QVERIFY(handle);
        if (!overflows) {
            // Without overflow, the bar may be hidden or may show a transparent handle. Either
            // counts as no bar.
            QVERIFY(!bar->isVisible() || handle->opacity() == 0);
            return;
        }
        QVERIFY(bar->isVisible() && handle->opacity() > 0.5);
        const QRectF track = bar->mapRectToScene(QRectF(0, 0, bar->width(), bar->height()));
        // The track's ground is sampled 2 pixels above its bottom, at the middle, where a handle
        // resting at the top does not reach.
        const QColor ground = view->pixel(track.center().x(), track.bottom() - 2);
        // The handle's ink is anything more than 12 away from the ground. It must be at least 40
        // pixels tall and start within 4 pixels of the track's top.
        const QRect handleInk = inkBounds(view->grab(), track.toAlignedRect(),
                                          [&](const QColor &c) { return !colourNear(c, ground, 12); });
        QVERIFY2(handleInk.height() >= 40 && handleInk.top() <= track.top() + 4,
                 qPrintable(QStringLiteral("handle drawn at %1,%2 %3x%4")
                                .arg(handleInk.x())
                                .arg(handleInk.y())
                                .arg(handleInk.width())
                                .arg(handleInk.height())));
        // The sections end before the bar begins.
        for (const QString &name : {QStringLiteral("pushToTalkSection"), QStringLiteral("permissionsSection"),
                                    QStringLiteral("behaviorSection")}) {
            const QQuickItem *section = view->item(name);
            QVERIFY2(section->mapToScene(QPointF(section->width(), 0)).x() <= track.left(), qPrintable(name));
        }
    }

    void rowsFollowTheColumnAtTheFirstShowing_data()
    {
        QTest::addColumn<QString>("cause");
        QTest::addColumn<bool>("soundSettings"); // a sound settings application is installed
        // A Wayland session: keyboard access is missing and the card gets its warning line.
        QTest::newRow("wayland session") << "wayland" << false;
        // A key the keyboard lacks: its note wraps under the picker's name.
        QTest::newRow("a key the keymap lacks") << "fn" << false;
        QTest::newRow("a key the keymap lacks, sound settings") << "fn" << true;
    }

    // The tab overflows at its first showing, so the scroll bar narrows its
    // column after the rows were first laid out: the rows follow it, and each
    // permission's mark sits right of its name, inside the column.
    void rowsFollowTheColumnAtTheFirstShowing()
    {
        QFETCH(QString, cause);
        QFETCH(bool, soundSettings);
        signOutAccount();
        grant(true, true);
        m_panes.setHasSoundSettings(soundSettings);
        // The optionals hold the replacements for this test only. The guard is declared after
        // them, so it runs first and gives m_checks back before these objects are destroyed.
        std::optional<X11InputAccess> session;
        std::optional<PermissionChecks> checks;
        std::optional<ProvidedHotkeyManager> keyboard;
        const auto restore = qScopeGuard([this] {
            m_panes.setHasSoundSettings(true);
            qunsetenv("XDG_SESSION_TYPE");
            SharedInstances::provide(m_checks.get());
        });
        // For "wayland", the session type is set before X11InputAccess is constructed. New
        // permission checks over that access and the microphone fake replace m_checks for the
        // views.
        if (cause == QStringLiteral("wayland")) {
            qputenv("XDG_SESSION_TYPE", "wayland");
            session.emplace();
            checks.emplace(*session, m_microphone);
            SharedInstances::provide(&*checks);
        } else {
            // Otherwise the fn hotkey is selected, and a ProvidedHotkeyManager is created over the
            // settings.
            m_settings->setSelectedHotkey(HotkeyOption::fn);
            keyboard.emplace(m_settings.get(), false);
        }
        auto view = settingsView(QSize(580, 390)); // the application's settings window
        QVERIFY(view);
        QVERIFY(openTab(*view, QStringLiteral("generalTab")));
        // Waits for polish and for a frame, so the layout is the one made after the scroll bar
        // appeared.
        QVERIFY(QQuickTest::qWaitForPolish(view->window()));
        QVERIFY(view->waitForFrame());
        view->saveScreenshot(QStringLiteral("settings-general-first-showing-") +
                             QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-').remove(u','));

        QQuickItem *frame = view->item(QStringLiteral("generalTab"));
        QVERIFY(frame->property("overflows").toBool());
        QQuickItem *bar = verticalScrollBarOf(frame);
        QVERIFY(bar && bar->isVisible());
        // The column ends where the scroll bar begins, i.e. at the bar's left edge in scene
        // coordinates.
        const qreal columnRight = bar->mapToScene(QPointF(0, 0)).x();
        const QImage image = view->grab();

        struct Permission {
            QString row, mark, name;
        };
        int marks = 0;
        for (const Permission &permission :
             {Permission{QStringLiteral("keyboardAccessRow"), QStringLiteral("keyboardAccessGranted"),
                         QStringLiteral("Keyboard access")},
              Permission{QStringLiteral("microphoneRow"), QStringLiteral("microphoneGranted"),
                         QStringLiteral("Microphone")}}) {
            const QQuickItem *mark = view->item(permission.mark);
            // Rows whose mark is hidden are skipped. The final count expects 1 mark under Wayland,
            // where keyboard access is missing, and 2 otherwise.
            if (!mark->isVisible())
                continue;
            ++marks;
            const QQuickItem *row = view->item(permission.row);
            const QQuickItem *label = nullptr;
            // The name label is the last visible child of the row whose text equals the
            // permission's name.
            for (const QQuickItem *child : row->findChildren<QQuickItem *>()) {
                if (child->isVisible() && child->property("text").toString() == permission.name)
                    label = child;
            }
            QVERIFY2(label, qPrintable(permission.name));
            const auto area = [](const QQuickItem *item, qreal width) {
                return item->mapRectToScene(QRectF(0, 0, width, item->height()));
            };
            // The label's area uses its implicitWidth, so its right edge is where the text ends,
            // not where a stretched item ends.
            const QRectF labelArea = area(label, label->implicitWidth());
            const QRectF markArea = area(mark, mark->width());
            const QRectF rowArea = area(row, row->width());
            // As drawn: the mark's green, between the name's end and the column's.
            const QRect green = inkBounds(image, rowArea.toAlignedRect(), [](const QColor &c) {
                return colourNear(c, QColor(34, 169, 78), 40);
            });
            const QString places = QStringLiteral("%1: name %2..%3, mark %4..%5 (green %6..%7), row %8..%9, "
                                                  "column ends at %10")
                                       .arg(permission.name)
                                       .arg(labelArea.left())
                                       .arg(labelArea.right())
                                       .arg(markArea.left())
                                       .arg(markArea.right())
                                       .arg(green.left())
                                       .arg(green.right())
                                       .arg(rowArea.left())
                                       .arg(rowArea.right())
                                       .arg(columnRight);
            // The mark must start right of the name and end within the row, with 0.5 of slack, and
            // the row must end within the column. The drawn green must lie between the name's end
            // and the column's end.
            QVERIFY2(markArea.left() > labelArea.right() && markArea.right() <= rowArea.right() + 0.5 &&
                         rowArea.right() <= columnRight,
                     qPrintable(places));
            QVERIFY2(!green.isEmpty() && green.left() > labelArea.right() && green.right() < columnRight,
                     qPrintable(places));
        }
        QCOMPARE(marks, cause == QStringLiteral("wayland") ? 1 : 2);
    }

    void sectionsInOrder()
    {
        signOutAccount();
        auto view = settingsView();
        QVERIFY(view);
        // True only when each section's top is strictly below the previous one. Two sections at
        // the same y fail.
        const auto order = [&](const QStringList &names) {
            qreal last = -1;
            for (const QString &name : names) {
                const qreal y = view->item(name)->mapToScene(QPointF()).y();
                if (y <= last)
                    return false;
                last = y;
            }
            return true;
        };
        QVERIFY(openTab(*view, QStringLiteral("generalTab")));
        QVERIFY(order({QStringLiteral("pushToTalkSection"), QStringLiteral("permissionsSection"),
                       QStringLiteral("behaviorSection")}));
        QVERIFY(openTab(*view, QStringLiteral("speechTab")));
        QVERIFY(order({QStringLiteral("languageSection"), QStringLiteral("translationSection"),
                       QStringLiteral("recognitionSection")}));
    }

    void looks_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("signedIn");
        QTest::newRow("light-signed-in") << false << true;
        QTest::newRow("dark-signed-in") << true << true;
        QTest::newRow("light-signed-out") << false << false;
        QTest::newRow("dark-signed-out") << true << false;
    }

    void looks()
    {
        QFETCH(bool, dark);
        QFETCH(bool, signedIn);
        SchemeScope schemeScope(dark);
        if (signedIn)
            signIn({{QStringLiteral("name"), QStringLiteral("ada Lovelace")},
                    {QStringLiteral("email"), QStringLiteral("ada@example.com")}});
        else
            signOutAccount();
        // Keyboard access is denied, so the General tab shows its warning. Translation is on only
        // for the signed-in rows, which varies the Speech tab between screenshots.
        grant(false, true);
        m_settings->setTranslationEnabled(signedIn);
        auto view = settingsView();
        QVERIFY(view);
        const QPalette scheme = ViewHarness::scheme(dark);
        const QString suffix = QString::fromLatin1(QTest::currentDataTag());

        // The window's own background around the tabs; the chosen tab in the accent.
        const auto leftEdgeOf = [&](const QString &name) {
            const QQuickItem *item = view->item(name);
            return view->pixelOf(name, QPointF(3, item->height() / 2));
        };
        const QColor accent = scheme.color(QPalette::Highlight);
        // At (3, 200), the window must show the scheme's Window colour. The Account tab's button
        // must be drawn in the Highlight accent, within 5.
        QVERIFY2(colourNear(view->pixel(3, 200), scheme.color(QPalette::Window), 5),
                 qPrintable(describe(view->pixel(3, 200))));
        QVERIFY2(colourNear(leftEdgeOf(QStringLiteral("accountTabButton")), accent, 5),
                 qPrintable(describe(leftEdgeOf(QStringLiteral("accountTabButton")))));
        view->saveScreenshot(QStringLiteral("settings-account-") + suffix);

        QVERIFY(openTab(*view, QStringLiteral("generalTab")));
        // After switching tabs, the accent moves from the Account button to the General button.
        QVERIFY(!colourNear(leftEdgeOf(QStringLiteral("accountTabButton")), accent, 20));
        QVERIFY(colourNear(leftEdgeOf(QStringLiteral("generalTabButton")), accent, 5));
        // The switch that is on shows the navy (slate in dark) tint.
        if (!signedIn) {
            // The switch is turned on with the view open, and a frame is waited for before
            // sampling. The expected tint differs between dark and light schemes, within 12.
            m_settings->setAutoLaunch(true);
            QVERIFY(view->waitForFrame());
            const QColor tint = dark ? QColor(74, 82, 104) : QColor(29, 35, 52);
            QVERIFY2(colourNear(leftEdgeOf(QStringLiteral("launchAtLoginSwitch")), tint, 12),
                     qPrintable(describe(leftEdgeOf(QStringLiteral("launchAtLoginSwitch")))));
        }
        view->saveScreenshot(QStringLiteral("settings-general-") + suffix);

        QVERIFY(openTab(*view, QStringLiteral("speechTab")));
        view->saveScreenshot(QStringLiteral("settings-speech-") + suffix);
    }

    void inTheApplicationsSmallerWindow()
    {
        signIn({{QStringLiteral("name"), QStringLiteral("Ada")},
                {QStringLiteral("email"), QStringLiteral("ada@example.com")}});
        grant(false, false);
        auto view = settingsView(QSize(580, 390));
        QVERIFY(view);
        view->saveScreenshot(QStringLiteral("settings-account-580x390"));
        QVERIFY(openTab(*view, QStringLiteral("generalTab")));
        view->saveScreenshot(QStringLiteral("settings-general-580x390"));
        // The tab's sections scroll inside the box; the box ends inside the window.
        QQuickItem *box = view->item(QStringLiteral("tabBox"));
        // At 390 tall, the tab box must end inside the window, while the General tab itself still
        // overflows and scrolls inside the box.
        QVERIFY(box->mapRectToScene(box->boundingRect()).bottom() <= 390);
        QQuickItem *general = view->item(QStringLiteral("generalTab"));
        QVERIFY(general->property("contentHeight").toReal() > general->height());
        QVERIFY(openTab(*view, QStringLiteral("speechTab")));
        view->saveScreenshot(QStringLiteral("settings-speech-580x390"));
    }
};

QTEST_MAIN(TestSettingsView)
#include "tst_settings_view.moc"
