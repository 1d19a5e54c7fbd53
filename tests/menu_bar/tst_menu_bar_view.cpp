// The menu the tray icon opens: the status line, the last transcription, the
// keyboard-access notice, the hotkey hint, the account or sign-in row and the
// footer, over a stand-in engine and account state and real settings.
#include "platform/net/url_cache.h"
#include "tests/menu_bar/menu_fakes.h"
#include "tests/support/provided_hotkey_manager.h"
#include "tests/support/temporary_settings.h"
#include "tests/support/test_http_server.h"
#include "tests/support/view_checks.h"
#include "tests/support/view_harness.h"
#include "ui/ground/palette.h"
#include "ui/ground/shared_instances.h"
#include "ui/ground/system_colors.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

namespace {

using OptionalText = std::optional<QString>;

// Each of red, green and blue must differ by less than the tolerance, and alpha is not compared.
// With the default 16, red 200 against 215 passes (a difference of 15) and against 216 fails.
bool near(const QColor &a, const QColor &b, int tolerance = 16)
{
    return qAbs(a.red() - b.red()) < tolerance && qAbs(a.green() - b.green()) < tolerance &&
           qAbs(a.blue() - b.blue()) < tolerance;
}

// Whether an item shows a colour somewhere (the strokes of its text, say).
bool shows(ViewHarness &view, const QQuickItem *item, const QColor &colour)
{
    // Each call grabs the whole window and then scans only the item's rectangle, so one call costs
    // a full grab.
    const QImage image = view.grab();
    // The grab is in device pixels, so scene coordinates are scaled by this ratio. At ratio 2, an
    // item spanning x 10 to 20 is scanned over pixel columns 20 to 39.
    const qreal ratio = image.devicePixelRatio();
    // The item's own rectangle is mapped into the scene, so its position within its parents and
    // the window counts.
    const QRectF area = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    for (int y = int(area.top() * ratio); y < int(area.bottom() * ratio); ++y) {
        for (int x = int(area.left() * ratio); x < int(area.right() * ratio); ++x) {
            // One pixel within 24 of the colour on each channel is enough. The rest of the item
            // may be background.
            if (near(image.pixelColor(x, y), colour, 24))
                return true;
        }
    }
    // This is also the result for an item with no width or height, whose area holds no pixels.
    return false;
}

// A picture of one colour, as the account's picture address serves it.
ScriptedReply solidPicture(QColor colour)
{
    // The picture is 64 by 64 pixels, every one the given colour, and is encoded as PNG straight
    // into the reply's body.
    QImage image(QSize(64, 64), QImage::Format_RGB32);
    image.fill(colour);
    ScriptedReply reply;
    reply.status = 200;
    reply.headers = {{"Content-Type", "image/png"}};
    // The buffer writes into reply.body itself, so the saved PNG becomes the body. It must be
    // opened for writing before save() can write anything.
    QBuffer buffer(&reply.body);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "png");
    return reply;
}

QString textOf(const QQuickItem *item)
{
    // A missing item yields a marker string instead of a null dereference, so a comparison against
    // it fails with a readable message.
    return item ? item->property("text").toString() : QStringLiteral("<no item>");
}

} // namespace

// Lets std::optional<QString> travel through QTest data columns and QFETCH. The account rows need
// it to tell an absent name or e-mail from an empty one.
Q_DECLARE_METATYPE(OptionalText)

class TestMenuBarView : public QObject
{
    Q_OBJECT

private:
    // Hands out a new settings object for each test through newSettings() in init().
    TemporarySettings m_files;
    // This and the next three members are rebuilt or dropped for each test. cleanup() releases the
    // view first, because the view was given raw pointers to the engine, settings and account
    // state.
    std::unique_ptr<AppSettings> m_settings;
    std::unique_ptr<FakeMenuEngine> m_engine;
    std::unique_ptr<FakeAuthState> m_auth;
    std::unique_ptr<ViewHarness> m_view;
    // Serves the red picture under /a.png for the whole run; only accountRow asks for it.
    TestHttpServer m_pictures;
    // The directory for the URL cache, which lives for the whole run and is shared through
    // SharedInstances.
    QTemporaryDir m_cacheDir;
    std::unique_ptr<UrlCache> m_cache;

    // Each call makes a fresh harness, so a second load in a test drops the earlier view. The QML
    // source only instantiates MenuBarView, and the three objects reach it under the names engine,
    // settings and authState. Whatever is set on them before this call is what the view shows
    // first.
    bool load()
    {
        m_view = std::make_unique<ViewHarness>();
        const bool loaded =
            m_view->load("import Velmora\nMenuBarView {}\n",
                         {{QStringLiteral("engine"), QVariant::fromValue<QObject *>(m_engine.get())},
                          {QStringLiteral("settings"), QVariant::fromValue<QObject *>(m_settings.get())},
                          {QStringLiteral("authState"), QVariant::fromValue<QObject *>(m_auth.get())}});
        // Puts the QML errors in the log, since QVERIFY(load()) alone reports only false.
        if (!loaded)
            qWarning("%s", qPrintable(m_view->errors()));
        return loaded;
    }
    // Looks an item up by object name and returns null when the view has none of that name.
    QQuickItem *item(const char *name) const { return m_view->item(QLatin1String(name)); }
    // Returns false both for a missing item and for a hidden one, so a caller cannot tell the two
    // apart from this alone.
    bool visible(const char *name) const
    {
        const QQuickItem *found = item(name);
        return found && found->isVisible();
    }
    // The view as the popup sizes it, after a change of what it shows.
    void refit()
    {
        // Sets the root to its own implicit height and the window to match, then waits for a frame
        // so later pixel reads and clicks see that layout. A failing QVERIFY here returns from
        // refit() only: the test is still marked failed, but the caller carries on past the call.
        auto *root = qobject_cast<QQuickItem *>(m_view->root());
        root->setHeight(root->implicitHeight());
        m_view->window()->resize(int(root->width()), int(root->implicitHeight()));
        QVERIFY(m_view->waitForFrame());
    }

private Q_SLOTS:
    // One red picture serves every account row. The cache is provided before any view loads, so
    // the avatar can find it.
    void initTestCase()
    {
        m_pictures.setReply(QStringLiteral("/a.png"), solidPicture(Qt::red));
        m_cache = std::make_unique<UrlCache>(m_cacheDir.path());
        SharedInstances::provide(m_cache.get());
    }

    // Withdraws the shared cache before the member that owns it is destroyed.
    void cleanupTestCase() { SharedInstances::provide<UrlCache>(nullptr); }

    // Each test starts signed out, in the light scheme, with a known application version. This
    // matters because version() and screenshots() change the version and the scheme.
    void init()
    {
        ViewHarness::setDark(false);
        QCoreApplication::setApplicationVersion(QStringLiteral("0.1.0"));
        m_settings = m_files.newSettings();
        m_engine = std::make_unique<FakeMenuEngine>();
        m_auth = std::make_unique<FakeAuthState>();
    }

    // The view goes first, while the objects it was given still exist, then the rest in reverse
    // order of creation.
    void cleanup()
    {
        m_view.reset();
        m_auth.reset();
        m_engine.reset();
        m_settings.reset();
    }

    // The rows pin these rules. Signed out, the line always shows the sign-in prompt in gray,
    // whatever the engine or microphone. A failed state shows Ready in gray rather than its
    // message. A missing microphone changes only the idle line, to an orange notice.
    void statusLine_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<EngineState>("state");
        QTest::addColumn<bool>("microphone");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QColor>("colour");
        // Only the idle green comes from Palette; every other expected colour is a system colour.
        SystemColors *c = SystemColors::instance();
        // In no row does the failure's message text appear on the line.
        const EngineState failed = EngineState::failure(QStringLiteral("No speech"));
        const QString signIn = QStringLiteral("Sign in to use Velmora");
        QTest::newRow("signed out, idle") << false << EngineState() << true << signIn << c->gray();
        QTest::newRow("signed out, recording")
            << false << EngineState(EngineState::recording) << true << signIn << c->gray();
        QTest::newRow("signed out, error") << false << failed << false << signIn << c->gray();
        QTest::newRow("recording") << true << EngineState(EngineState::recording) << true
                                   << QStringLiteral("Listening…") << c->red();
        QTest::newRow("transcribing") << true << EngineState(EngineState::transcribing) << true
                                      << QStringLiteral("Transcribing…") << c->orange();
        QTest::newRow("idle") << true << EngineState() << true << QStringLiteral("Ready")
                              << Palette::instance()->green();
        QTest::newRow("idle without microphone")
            << true << EngineState() << false << QStringLiteral("Microphone required") << c->orange();
        // With a failure, the microphone flag makes no difference: both rows expect the same gray
        // Ready.
        QTest::newRow("error") << true << failed << true << QStringLiteral("Ready") << c->gray();
        QTest::newRow("error without microphone")
            << true << failed << false << QStringLiteral("Ready") << c->gray();
    }

    // Checks the text, the colour property, and that the colour actually reaches the screen.
    void statusLine()
    {
        QFETCH(bool, signedIn);
        QFETCH(EngineState, state);
        QFETCH(bool, microphone);
        QFETCH(QString, text);
        QFETCH(QColor, colour);
        // Rows that stay signed out rely on init() leaving the account signed out.
        if (signedIn)
            m_auth->signIn(QStringLiteral("Ada"), QStringLiteral("ada@example.com"));
        // Set before load(), so the view's first state is the row's.
        m_engine->setState(state);
        m_engine->setMicrophoneGranted(microphone);
        QVERIFY(load());
        const QQuickItem *line = item("statusLine");
        QCOMPARE(textOf(line), text);
        QCOMPARE(line->property("color").value<QColor>(), colour);
        // A colour property that is set but never painted fails here.
        QVERIFY(shows(*m_view, line, colour));
    }

    // The line follows the engine and the account while the menu is open.
    void statusLineFollowsChanges()
    {
        // One view serves every step: each change is made on the live objects and must show
        // without a reload.
        QVERIFY(load());
        QCOMPARE(textOf(item("statusLine")), QStringLiteral("Sign in to use Velmora"));
        // An account with no name, only an e-mail, still counts as signed in.
        m_auth->signIn(std::nullopt, QStringLiteral("a@b.c"));
        QCOMPARE(textOf(item("statusLine")), QStringLiteral("Ready"));
        m_engine->setState(EngineState::recording);
        QCOMPARE(textOf(item("statusLine")), QStringLiteral("Listening…"));
        // A failure returns the line to Ready, in gray instead of the idle green.
        m_engine->setState(EngineState::failure(QStringLiteral("x")));
        QCOMPARE(textOf(item("statusLine")), QStringLiteral("Ready"));
        QCOMPARE(item("statusLine")->property("color").value<QColor>(), SystemColors::instance()->gray());
    }

    // The version string gets a v prefix, and an empty one shows as v?.
    void version_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("shown");
        QTest::newRow("set") << "1.4.2"
                             << "v1.4.2";
        QTest::newRow("none") << ""
                              << "v?";
    }

    void version()
    {
        QFETCH(QString, version);
        QFETCH(QString, shown);
        // Set before load(); init() sets it back before the next row.
        QCoreApplication::setApplicationVersion(version);
        QVERIFY(load());
        QCOMPARE(textOf(item("versionText")), shown);
    }

    // The section appears only when there is a last transcription, and the menu grows with its
    // lines, up to three.
    void transcriptSection()
    {
        QVERIFY(load());
        QVERIFY(!visible("lastTranscriptionSection"));
        // The menu height with the section hidden; the empty case at the end must return to
        // exactly this.
        const qreal without = qobject_cast<QQuickItem *>(m_view->root())->implicitHeight();

        // Shown as written: markup stays text.
        const QString short_ = QStringLiteral("Meet <b>Bob</b> & Al");
        m_engine->setLastTranscription(short_);
        QVERIFY(m_view->waitForFrame());
        QVERIFY(visible("lastTranscriptionSection"));
        QCOMPARE(textOf(item("transcript")), short_);
        // The short text fits on one line.
        QCOMPARE(item("transcript")->property("lineCount").toInt(), 1);
        const qreal oneLine = qobject_cast<QQuickItem *>(m_view->root())->implicitHeight();
        QVERIFY(oneLine > without);

        // Eighty copies of one word, joined by spaces, which is far more than three lines.
        QStringList words;
        for (int i = 0; i < 80; ++i)
            words << QStringLiteral("dictation");
        m_engine->setLastTranscription(words.join(QLatin1Char(' ')));
        QVERIFY(m_view->waitForFrame());
        const QQuickItem *transcript = item("transcript");
        // The text is clamped at three lines and the rest is cut off, as the truncated flag shows.
        QCOMPARE(transcript->property("lineCount").toInt(), 3);
        QVERIFY(transcript->property("truncated").toBool());
        // The per-line height is taken from the clamped text. Going from one line to three, the
        // menu must grow by two of these lines, within 2 px. With 16 px lines, the text is 48 px
        // tall and the menu 32 px taller than with one line.
        const qreal lineHeight = transcript->height() / 3;
        QVERIFY(qAbs(qobject_cast<QQuickItem *>(m_view->root())->implicitHeight() - oneLine -
                     2 * lineHeight) < 2);

        // An empty transcription hides the section again.
        m_engine->setLastTranscription(QString());
        QVERIFY(m_view->waitForFrame());
        QVERIFY(!visible("lastTranscriptionSection"));
        QCOMPARE(qobject_cast<QQuickItem *>(m_view->root())->implicitHeight(), without);
    }

    // Settings take the raw values fn, controlShift and option. The Fn default is flagged
    // unavailable only on a keymap without Fn, and the other keys never are.
    void hotkeyHint_data()
    {
        QTest::addColumn<QString>("hotkey");
        QTest::addColumn<bool>("keymapHasFn");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("unavailable");
        QTest::newRow("default, keyboard with Fn") << "fn" << true << "Globe (Fn)" << false;
        QTest::newRow("default, PC keyboard") << "fn" << false << "Globe (Fn)" << true;
        QTest::newRow("Control + Shift") << "controlShift" << false << "Control + Shift" << false;
        QTest::newRow("Option") << "option" << false << "Option" << false;
    }

    // The hint names the chosen key, and says so when this keyboard cannot press it.
    void hotkeyHint()
    {
        QFETCH(QString, hotkey);
        QFETCH(bool, keymapHasFn);
        QFETCH(QString, name);
        QFETCH(bool, unavailable);
        // Built on this test's settings with the row's keymap. It lives until the test returns,
        // across load() and every check.
        ProvidedHotkeyManager keyboard(m_settings.get(), keymapHasFn);
        // Chosen before load(), so the first hint already names it.
        m_settings->setSelectedHotkeyRawValue(hotkey);
        QVERIFY(load());
        // Sizes the view as the popup would, before any geometry is measured.
        refit();
        QCOMPARE(textOf(item("hotkeyName")), name);
        const QQuickItem *note = item("hotkeyUnavailable");
        QVERIFY(note);
        QCOMPARE(note->isVisible(), unavailable);
        // The note's text is the same in every row; only its visibility changes.
        QCOMPARE(textOf(note), QStringLiteral("Not available on this keyboard"));
        // Placement and colour are checked only in the rows where the note shows.
        if (!unavailable)
            return;
        m_view->saveScreenshot(QStringLiteral("menu-hotkey-unavailable"));
        // Under the key, inside the hint and the menu, in orange.
        const QQuickItem *hint = item("hotkeyHint");
        const QRectF noteArea = note->mapRectToScene(QRectF(0, 0, note->width(), note->height()));
        // This only requires the note to start below the first pixel row of the key's name.
        QVERIFY(noteArea.top() >= item("hotkeyName")->mapRectToScene(QRectF(0, 0, 1, 1)).bottom());
        // The note lies wholly within the hint's rectangle, in scene coordinates.
        QVERIFY(hint->mapRectToScene(QRectF(0, 0, hint->width(), hint->height())).contains(noteArea));
        // The note's right edge is at most 284 in scene coordinates.
        QVERIFY(noteArea.right() <= 300 - 16);
        QVERIFY(shows(*m_view, note, SystemColors::instance()->orange()));
        const qreal withNote = qobject_cast<QQuickItem *>(m_view->root())->implicitHeight();

        // A key this keyboard has: the note goes, and the menu is shorter by it.
        m_settings->setSelectedHotkey(HotkeyOption::controlKey);
        // The note is hidden at once, without waiting for a frame.
        QVERIFY(!note->isVisible());
        QCOMPARE(textOf(item("hotkeyName")), QStringLiteral("Control"));
        // The height is polled because the layout may settle after the change.
        QTRY_VERIFY(qobject_cast<QQuickItem *>(m_view->root())->implicitHeight() < withNote);
    }

    // The notice follows the engine's accessibility flag in both directions while the menu is
    // open.
    void keyboardAccessNotice()
    {
        QVERIFY(load());
        QVERIFY(!visible("accessibilityNotice"));
        m_engine->setAccessibilityNeeded(true);
        QVERIFY(visible("accessibilityNotice"));
        // Linux has no settings pane for it: the notice says what grants it instead of a button.
        QVERIFY(!visible("openAccessibilitySettings"));
        QVERIFY(visible("keyboardAccessAdvice"));
        QCOMPARE(textOf(item("keyboardAccessAdvice")), QStringLiteral("Log in to an X11 session"));
        // Collects the text of every visible descendant that has a text property, so the two texts
        // are found whatever their object names are.
        QStringList texts;
        for (const QQuickItem *child : item("accessibilityNotice")->findChildren<QQuickItem *>()) {
            if (child->isVisible() && child->property("text").isValid())
                texts << child->property("text").toString();
        }
        QVERIFY(texts.contains(QStringLiteral("Enable keyboard access to type into apps")));
        QVERIFY(
            texts.contains(QStringLiteral("Your transcription was saved to the clipboard. To auto-type into "
                                          "other apps, log in to an X11 session, where Velmora has keyboard "
                                          "access.")));
        // Clearing the flag hides the whole notice again.
        m_engine->setAccessibilityNeeded(false);
        QVERIFY(!visible("accessibilityNotice"));
    }

    // The rows pin these rules. A present name is shown, even an empty one, and the e-mail is
    // shown only when there is no name; with neither, the row shows Account. The letter comes from
    // the e-mail, upper-cased, or is U when there is no e-mail at all, and an empty e-mail gives
    // no letter. Markup is shown as typed, and a letter beyond the basic plane stays whole as its
    // two UTF-16 units.
    void accountRow_data()
    {
        QTest::addColumn<OptionalText>("name");
        QTest::addColumn<OptionalText>("email");
        QTest::addColumn<QString>("shownName");
        QTest::addColumn<QString>("letter");
        QTest::newRow("name and e-mail")
            << OptionalText(QStringLiteral("Ada Lovelace")) << OptionalText(QStringLiteral("ada@example.com"))
            << QStringLiteral("Ada Lovelace") << QStringLiteral("A");
        QTest::newRow("e-mail only") << OptionalText() << OptionalText(QStringLiteral("grace@example.com"))
                                     << QStringLiteral("grace@example.com") << QStringLiteral("G");
        QTest::newRow("neither") << OptionalText() << OptionalText() << QStringLiteral("Account")
                                 << QStringLiteral("U");
        QTest::newRow("name only") << OptionalText(QStringLiteral("Linus")) << OptionalText()
                                   << QStringLiteral("Linus") << QStringLiteral("U");
        QTest::newRow("empty name") << OptionalText(QString()) << OptionalText(QStringLiteral("x@y.z"))
                                    << QString() << QStringLiteral("X");
        QTest::newRow("empty e-mail") << OptionalText(QStringLiteral("Zoë")) << OptionalText(QString())
                                      << QStringLiteral("Zoë") << QString();
        QTest::newRow("markup in the name")
            << OptionalText(QStringLiteral("<i>Bob</i>")) << OptionalText(QStringLiteral("bob@example.com"))
            << QStringLiteral("<i>Bob</i>") << QStringLiteral("B");
        QTest::newRow("e-mail beyond the basic plane")
            << OptionalText() << OptionalText(QStringLiteral("𝒶lice@example.com"))
            << QStringLiteral("𝒶lice@example.com") << QStringLiteral("𝒶");
        QTest::newRow("letter upper-cased")
            << OptionalText(QStringLiteral("émile")) << OptionalText(QStringLiteral("émile@example.fr"))
            << QStringLiteral("émile") << QStringLiteral("É");
    }

    void accountRow()
    {
        QFETCH(OptionalText, name);
        QFETCH(OptionalText, email);
        QFETCH(QString, shownName);
        QFETCH(QString, letter);
        // The absolute address of the red picture on this run's local server.
        const QString picture = m_pictures.origin() + QStringLiteral("/a.png");
        // The name and e-mail come from the row; the picture address is the same for every row.
        m_auth->signIn(name, email, picture);
        QVERIFY(load());
        QVERIFY(visible("accountRow"));
        QVERIFY(!visible("signInRow"));
        QCOMPARE(textOf(item("accountName")), shownName);
        QCOMPARE(textOf(item("avatarLetter")), letter);
        // The avatar's own fallback letter matches the text it shows.
        QCOMPARE(item("avatar")->property("fallbackLetter").toString(), letter);
        QCOMPARE(item("avatar")->property("urlString").toString(), picture);
        // A size of 28 puts the point (14, 14) used below at its centre.
        QCOMPARE(item("avatar")->property("size").toReal(), 28.0);

        // The picture, once there, in place of the letter.
        QTRY_VERIFY(item("avatar")->property("hasImage").toBool());
        QVERIFY(!visible("avatarLetter"));
        // Read at the avatar's centre, where the red picture should show rather than a letter or a
        // border.
        QTRY_VERIFY(near(m_view->pixelOf(QStringLiteral("avatar"), QPointF(14, 14)), Qt::red));
    }

    // Signed out, the sign-in row stands where the account row would be, and clicks on it or on
    // the header ask for sign-in.
    void signedOut()
    {
        QVERIFY(load());
        QVERIFY(visible("signInRow"));
        QVERIFY(!visible("accountRow"));
        // Counts signInRequested on the view's root across all the clicks below.
        QSignalSpy signIn(m_view->root(), SIGNAL(signInRequested()));
        QVERIFY(m_view->click(QStringLiteral("header")));
        QCOMPARE(signIn.count(), 1);
        // Anywhere in the row, its empty end too.
        QVERIFY(m_view->click(QStringLiteral("signInRow"), QPointF(item("signInRow")->width() - 4, 4)));
        QCOMPARE(signIn.count(), 2);

        // Signing in while the menu is open swaps the rows; the header then does nothing.
        m_auth->signIn(QStringLiteral("Ada"), QStringLiteral("ada@example.com"));
        QVERIFY(visible("accountRow"));
        QVERIFY(!visible("signInRow"));
        // The header click still lands, but the count stays at 2.
        QVERIFY(m_view->click(QStringLiteral("header")));
        QCOMPARE(signIn.count(), 2);
    }

    // Pairs each control's object name with the signal a click on it must emit. The SIGNAL()
    // strings are kept as QByteArray for QSignalSpy.
    void actions_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QByteArray>("signal");
        QTest::newRow("copy") << "copyButton" << QByteArray(SIGNAL(copyRequested()));
        QTest::newRow("sign out") << "signOutButton" << QByteArray(SIGNAL(signOutRequested()));
        QTest::newRow("settings") << "settingsRow" << QByteArray(SIGNAL(settingsRequested()));
        QTest::newRow("quit") << "quitRow" << QByteArray(SIGNAL(quitRequested()));
    }

    void actions()
    {
        QFETCH(QString, control);
        QFETCH(QByteArray, signal);
        // Signed in with a last transcription, so the copy and sign-out controls are on screen.
        m_auth->signIn(QStringLiteral("Ada"), QStringLiteral("ada@example.com"));
        m_engine->setLastTranscription(QStringLiteral("Hello"));
        QVERIFY(load());
        // Fits the view first, so the click lands at the control's laid-out position.
        refit();
        QSignalSpy asked(m_view->root(), signal.constData());
        // No control's click may fall through to the header and request sign-in.
        QSignalSpy signIn(m_view->root(), SIGNAL(signInRequested()));
        QVERIFY(m_view->click(control));
        QCOMPARE(asked.count(), 1);
        QCOMPARE(signIn.count(), 0);
    }

    // The data tags also name the saved screenshots.
    void screenshots_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("signedIn");
        QTest::newRow("signed-in-light") << false << true;
        QTest::newRow("signed-in-dark") << true << true;
        QTest::newRow("signed-out-light") << false << false;
        QTest::newRow("signed-out-dark") << true << false;
    }

    void screenshots()
    {
        QFETCH(bool, dark);
        QFETCH(bool, signedIn);
        // Set before load(), since init() reset it to light.
        ViewHarness::setDark(dark);
        if (signedIn) {
            m_auth->signIn(QStringLiteral("Ada Lovelace"), QStringLiteral("ada@example.com"));
            m_engine->setLastTranscription(QStringLiteral(
                "Let's move the design review to Thursday afternoon and invite the whole platform team, "
                "including the new folks who joined this week, so everyone hears the plan first-hand."));
        } else {
            // The signed-out rows also show the keyboard-access notice, so its orange appears in
            // the picture.
            m_engine->setAccessibilityNeeded(true);
        }
        QVERIFY(load());
        refit();
        // Saved as menu- plus the data tag, for example menu-signed-out-dark.
        m_view->saveScreenshot(QStringLiteral("menu-") + QLatin1String(QTest::currentDataTag()));

        // The scheme's window colour, which the menu's own background must match.
        const QColor background = ViewHarness::scheme(dark).color(QPalette::Window);
        const QQuickItem *root = qobject_cast<QQuickItem *>(m_view->root());
        // A point 3 px above the bottom, midway across, must be background: the menu keeps its
        // background colour to its very end.
        QVERIFY(near(m_view->pixel(QPointF(root->width() / 2, root->height() - 3)), background, 6));
        // Inside the hint, 6 px down and at the root's width less 6 across, the background shows
        // through as well.
        QVERIFY(near(m_view->pixelOf(QStringLiteral("hotkeyHint"), QPointF(root->width() - 6, 6)), background,
                     6));
        if (signedIn) {
            QVERIFY(shows(*m_view, item("statusLine"), Palette::instance()->green()));
            // The letter in the accent, as far as its tinted circle lets it be read.
            const QColor accent = SystemColors::instance()->accent();
            // The circle is the accent at 15 % opacity composited over the background. The
            // expected letter colour is whatever legibleOn gives for the accent on that circle.
            const QColor circle = over(withAlpha(accent, 0.15f), background);
            QVERIFY(
                shows(*m_view, item("avatarLetter"), SystemColors::instance()->legibleOn(accent, circle)));
        } else {
            QVERIFY(shows(*m_view, item("signInRow"), SystemColors::instance()->accent()));
            QVERIFY(shows(*m_view, item("statusLine"), SystemColors::instance()->gray()));
            QVERIFY(shows(*m_view, item("accessibilityNotice"), SystemColors::instance()->orange()));
        }
        // Text is drawn in the scheme's label colour, light on dark and dark on light.
        QVERIFY(shows(*m_view, item("settingsRow"), ViewHarness::scheme(dark).color(QPalette::WindowText)));
    }
};

// Creates the application object the Quick window needs and runs each private slot as a test. The
// moc include is needed because the Q_OBJECT class is defined in this .cpp.
QTEST_MAIN(TestMenuBarView)
#include "tst_menu_bar_view.moc"
