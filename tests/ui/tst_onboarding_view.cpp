// The onboarding window's content on the headless desktop: the four steps and
// their navigation, the language caption, the hotkey rows, the permission rows
// with their once-a-second poll (timed by a manual clock, so the number of
// live timers is visible), the practice field and "Done".
#include "engine/app_settings.h"
#include "tests/support/fake_input_access.h"
#include "tests/support/fake_microphone_authorization.h"
#include "tests/support/manual_clock.h"
#include "tests/support/provided_hotkey_manager.h"
#include "tests/support/recording_settings_pane_opener.h"
#include "tests/support/temporary_settings.h"
#include "tests/support/view_checks.h"
#include "tests/support/view_harness.h"
#include "tests/support/x_pointer.h"
#include "ui/onboarding/onboarding_permissions.h"
#include "ui/onboarding/onboarding_step.h"
#include "ui/permissions/permission_checks.h"
#include "ui/ground/settings_panes.h"
#include "ui/ground/shared_instances.h"

#include <QPointer>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>
#include <QtQuickTest/quicktest.h>

#include <chrono>
#include <functional>

using namespace std::chrono_literals;

namespace {

// The do/while(false) wrapper makes the macro one statement, even after an if. Each argument is
// evaluated once into a local, and colourNear receives the tolerance plus one.
#define VERIFY_COLOUR(actual, expected, tolerance)                                                           \
    do {                                                                                                     \
        const QColor a_ = (actual);                                                                          \
        const QColor e_ = (expected);                                                                        \
        QVERIFY2(colourNear(a_, e_, (tolerance) + 1), colourMismatch(a_, e_).constData());                   \
    } while (false)

// amber marks the current disc, the tip bulb and the light of the connector. navy or slate (light
// or dark) marks done discs and Continue fills, and green tints the all-granted banner.
const QColor amber(255, 197, 116);
const QColor navy(29, 35, 52);
const QColor slate(74, 82, 104);
const QColor green(34, 169, 78);

// Every item of a window's tree with the name, shown or not.
QList<QQuickItem *> itemsNamed(QQuickItem *root, const QString &name)
{
    // A depth-first walk over childItems, so during a fade it finds the items of both steps. The
    // root itself is not compared.
    QList<QQuickItem *> found;
    // std::function lets the lambda call itself by name.
    const std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
        for (QQuickItem *child : item->childItems()) {
            if (child->objectName() == name)
                found.append(child);
            walk(child);
        }
    };
    walk(root);
    return found;
}

// How opaque an item is drawn: its own opacity and that of every item it lies in.
qreal drawnOpacity(const QQuickItem *item)
{
    qreal opacity = 1;
    // Multiplies opacities up the parent chain. A title at 1.0 inside a step fading at 0.5 draws
    // at 0.5.
    for (; item; item = item->parentItem())
        opacity *= item->opacity();
    return opacity;
}

// An onboarding view with stand-ins for the permissions and the settings panes.
class Onboarding
{
public:
    // Fresh settings files give every Onboarding its own settings.
    TemporarySettings files;
    std::unique_ptr<AppSettings> settings = files.newSettings();
    // Starts trusted; the constructor then applies its keyboard argument.
    FakeInputAccess input{true};
    FakeMicrophoneAuthorization microphone;
    ManualClock clock;
    // The checks read the input and microphone members and time their poll on the manual clock. So
    // pendingTimers counts live poll timers, and advance fires them.
    PermissionChecks checks{input, microphone, nullptr, &clock};
    RecordingSettingsPaneOpener opener;
    SettingsPanes panes{opener};
    ViewHarness view;

    // Both permission states are set before load, because the view reads them when it is made.
    // Then checks, panes and settings are registered for it.
    Onboarding(bool microphoneGranted, bool keyboardGranted)
    {
        input.trusted = keyboardGranted;
        microphone.current = microphoneGranted ? MicrophoneAuthorizationStatus::authorized
                                               : MicrophoneAuthorizationStatus::denied;
        SharedInstances::provide(&checks);
        SharedInstances::provide(&panes);
        SharedInstances::provide(settings.get());
    }
    // Clears the three registry entries before these members are destroyed.
    ~Onboarding()
    {
        SharedInstances::provide<PermissionChecks>(nullptr);
        SharedInstances::provide<SettingsPanes>(nullptr);
        SharedInstances::provide<AppSettings>(nullptr);
    }

    bool load()
    {
        // The settings go in as an initial property too, besides the registry.
        return view.load("import Velmora\nOnboardingView {}\n",
                         {{QStringLiteral("settings"), QVariant::fromValue<QObject *>(settings.get())}});
    }

    QObject *root() const { return view.root(); }
    // The root's currentStep, compared against the OnboardingStep values.
    int step() const { return root()->property("currentStep").toInt(); }
    OnboardingPermissions *permissions() const { return root()->findChild<OnboardingPermissions *>(); }
    QQuickItem *item(const QString &name) const { return view.item(name); }
    // The one shown item of that name, once the step change has settled.
    QQuickItem *shown(const QString &name) const
    {
        // Null both when no item of that name is visible and when more than one is. So during a
        // cross-fade, a lookup fails instead of picking one step's item.
        QQuickItem *only = nullptr;
        for (QQuickItem *item : itemsNamed(view.window()->contentItem(), name)) {
            if (item->isVisible()) {
                if (only)
                    return nullptr;
                only = item;
            }
        }
        return only;
    }
    // Waits until one step is on screen, fully faded in.
    bool settled() const
    {
        // Done when exactly one stepTitle is visible and it draws at full opacity, that is, when
        // the fade is over.
        return QTest::qWaitFor([this] {
            const QList<QQuickItem *> titles =
                itemsNamed(view.window()->contentItem(), QStringLiteral("stepTitle"));
            int visible = 0;
            for (QQuickItem *title : titles) {
                if (title->isVisible())
                    ++visible;
            }
            QQuickItem *title = shown(QStringLiteral("stepTitle"));
            return visible == 1 && title && drawnOpacity(title) == 1.0;
        });
    }
    bool click(const QString &name, std::optional<QPointF> at = {})
    {
        QQuickItem *target = shown(name);
        if (!target)
            return false;
        // Aims at the item's centre unless a point in item coordinates is given, then maps it into
        // the scene for the window events.
        const QPoint point =
            target->mapToScene(at.value_or(QPointF(target->width() / 2, target->height() / 2))).toPoint();
        // Moves the pointer there first, then sends a left press and release at the same point.
        QTest::mouseMove(view.window(), point);
        QTest::mouseClick(view.window(), Qt::LeftButton, Qt::NoModifier, point);
        return true;
    }
    bool next()
    {
        const int before = step();
        // The permissions step has its own Continue, under another name.
        const QString button = before == OnboardingStep::Permissions
                                   ? QStringLiteral("permissionsContinueButton")
                                   : QStringLiteral("continueButton");
        // True only if the click found the button, the step rose by exactly one, and the change
        // settled. A disabled Continue makes it false.
        return click(button) && step() == before + 1 && settled();
    }
    bool back() { return click(QStringLiteral("backButton")) && settled(); }
    bool goTo(int target)
    {
        // Clicks Continue until the target step and stops at the first step that will not advance,
        // such as a key the keyboard lacks.
        while (step() < target) {
            if (!next())
                return false;
        }
        return step() == target;
    }
    QString text(const QString &name) const
    {
        QQuickItem *found = shown(name);
        // A missing item yields "<no name>", so a failed comparison names the absent item.
        return found ? found->property("text").toString() : QStringLiteral("<no %1>").arg(name);
    }
    QColor pixelOf(const QString &name, QPointF at)
    {
        QQuickItem *found = shown(name);
        // Returns an invalid QColor when the item is not uniquely shown, which fails any colour
        // check.
        return found ? view.pixel(found->mapToScene(at)) : QColor();
    }
    // The desktop's window background and label colours.
    QColor background() const { return ViewHarness::scheme(dark).color(QPalette::Window); }
    QColor label() const { return ViewHarness::scheme(dark).color(QPalette::WindowText); }
    // The colour helpers above follow this flag, so a test that applies a dark scheme must also
    // set it.
    bool dark = false;
};

} // namespace

// The window's owner: notes whether completion was stored when it was told.
class CompletionProbe : public QObject
{
    Q_OBJECT

public:
    // Keeps the settings the window writes, to read the completion flag at the moment the signal
    // arrives.
    explicit CompletionProbe(AppSettings *settings)
        : m_settings(settings)
    {
    }
    QList<bool> storedAtEachReport;

public Q_SLOTS:
    // Appends the stored flag on each complete(); one true entry means completion was saved before
    // it was announced.
    void completed() { storedAtEachReport.append(m_settings->hasCompletedOnboarding()); }

private:
    AppSettings *m_settings;
};

class TestOnboardingView : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each test starts light, since rows of some tests switch to dark.
    void init() { ViewHarness::setDark(false); }

    void stepsComeFromTheirNumbersOnly_data()
    {
        // Raw values 0 to 3 give the four steps. 4, -1 and the most negative 64-bit value give no
        // step and an empty title.
        QTest::addColumn<qint64>("raw");
        QTest::addColumn<int>("step");
        QTest::addColumn<QString>("title");
        QTest::newRow("0") << qint64(0) << int(OnboardingStep::Language) << "Language";
        QTest::newRow("1") << qint64(1) << int(OnboardingStep::Hotkey) << "Hotkey";
        QTest::newRow("2") << qint64(2) << int(OnboardingStep::Permissions) << "Permissions";
        QTest::newRow("3") << qint64(3) << int(OnboardingStep::TryIt) << "Try It";
        QTest::newRow("4") << qint64(4) << -1 << "";
        QTest::newRow("-1") << qint64(-1) << -1 << "";
        QTest::newRow("most negative") << std::numeric_limits<qint64>::min() << -1 << "";
    }

    void stepsComeFromTheirNumbersOnly()
    {
        QFETCH(qint64, raw);
        QFETCH(int, step);
        QFETCH(QString, title);
        // fromRawValue takes the full 64-bit value, while title takes an int.
        const std::optional<OnboardingStep::Step> made = OnboardingStep::fromRawValue(raw);
        QCOMPARE(made.has_value(), step >= 0);
        if (made)
            QCOMPARE(int(*made), step);
        // title is checked only for values that fit in an int. The most negative row tests
        // fromRawValue alone.
        if (raw >= std::numeric_limits<int>::min() && raw <= std::numeric_limits<int>::max())
            QCOMPARE(OnboardingStep::title(int(raw)), title);
    }

    void firstDisplayShowsTheLanguageStep()
    {
        Onboarding o(true, true);
        QVERIFY2(o.load(), qPrintable(o.view.errors()));
        // The window opens at 560×430.
        QCOMPARE(o.view.window()->size(), QSize(560, 430));
        QCOMPARE(o.step(), int(OnboardingStep::Language));
        QVERIFY(!o.shown(QStringLiteral("backButton")));
        QVERIFY(o.shown(QStringLiteral("continueButton"))->isEnabled());
        QCOMPARE(o.text(QStringLiteral("stepLabel_0")), QStringLiteral("Language"));
        // Only the current step's label is DemiBold; the other three are Normal.
        QCOMPARE(o.shown(QStringLiteral("stepLabel_0"))->property("font").value<QFont>().weight(),
                 QFont::DemiBold);
        for (int i = 1; i < 4; ++i)
            QCOMPARE(o.shown(QStringLiteral("stepLabel_%1").arg(i))->property("font").value<QFont>().weight(),
                     QFont::Normal);
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(o.text(QStringLiteral("stepNumber_%1").arg(i)), QString::number(i + 1));
            QVERIFY(!o.shown(QStringLiteral("stepCheck_%1").arg(i)));
        }
        // No poll timer exists on the first step.
        QCOMPARE(o.clock.pendingTimers(), 0);
    }

    void eachStepAsDrawn_data() { addLightAndDarkRows(); }

    // Screenshots of every step, and the colours that carry meaning.
    void eachStepAsDrawn()
    {
        QFETCH(bool, dark);
        SchemeScope appearance(dark);
        // Both permissions start denied, so the permissions step shows rows still to do and a
        // dimmed Continue.
        Onboarding o(false, false);
        o.dark = dark;
        // German and Control are stored before load, so the caption and the Try It placeholder use
        // them.
        o.settings->setSpeechLanguageKey(QStringLiteral("de"));
        o.settings->setSelectedHotkey(HotkeyOption::controlKey);
        QVERIFY(o.load());
        const QString scheme = dark ? QStringLiteral("dark") : QStringLiteral("light");
        const QColor navyOrSlate = dark ? slate : navy;
        // over() lays the first colour on the second. Steps still to come are the label at 10%
        // over the window background.
        const QColor upcoming = over(withAlpha(o.label(), 0.1f), o.background());
        // The sample point inside each disc, near its left edge.
        const QPointF discEdge(4, 12);

        // Language: the first disc is current (amber), the rest are to come.
        o.view.saveScreenshot(QStringLiteral("onboarding-1-language-") + scheme);
        VERIFY_COLOUR(o.pixelOf(QStringLiteral("stepDisc_0"), discEdge), amber, 2);
        VERIFY_COLOUR(o.pixelOf(QStringLiteral("stepDisc_1"), discEdge), upcoming, 2);
        VERIFY_COLOUR(o.pixelOf(QStringLiteral("tipBulb"), QPointF(3, 9)), amber, 2);
        // The tip box fill, sampled 4 points in from its right edge, is the label at 3% over the
        // background.
        VERIFY_COLOUR(
            o.pixelOf(QStringLiteral("tipBox"), QPointF(o.shown(QStringLiteral("tipBox"))->width() - 4, 12)),
            over(withAlpha(o.label(), 0.03f), o.background()), 2);
        // The tip's bulb sits 3 points above the first baseline of its text.
        QQuickItem *bulb = o.shown(QStringLiteral("tipBulb"));
        // The tip text is taken as the last child of the bulb's parent, so the text must come
        // after the bulb.
        QQuickItem *tipText = bulb->parentItem()->childItems().last();
        // The bulb's centre sits 3 points above the text's first baseline. Text at y 0 with a
        // baseline offset of 15 puts the centre at 12.
        QCOMPARE(bulb->y() + bulb->height() / 2,
                 tipText->y() + tipText->property("baselineOffset").toReal() - 3);

        // Hotkey: the first step is done (a checked disc), the connector to the current one amber.
        QVERIFY(o.next());
        // The finished disc changes colour over frames, so it is polled on fresh frames.
        QTRY_VERIFY(o.view.waitForFrame() &&
                    colourNear(o.pixelOf(QStringLiteral("stepDisc_0"), discEdge), navyOrSlate, 3));
        o.view.saveScreenshot(QStringLiteral("onboarding-2-hotkey-") + scheme);
        QVERIFY(o.shown(QStringLiteral("stepCheck_0")));
        VERIFY_COLOUR(o.pixelOf(QStringLiteral("stepDisc_1"), discEdge), amber, 2);
        QQuickItem *connector = o.shown(QStringLiteral("connector_0"));
        // Sampled at the connector's middle, half a point down: amber at 40% over the background,
        // between the done step and the current one.
        VERIFY_COLOUR(o.pixelOf(QStringLiteral("connector_0"), QPointF(connector->width() / 2, 0.5)),
                      over(withAlpha(amber, 0.4f), o.background()), 4);
        // The connector after the current step keeps the colour of steps still to come.
        VERIFY_COLOUR(o.pixelOf(QStringLiteral("connector_1"),
                                QPointF(o.shown(QStringLiteral("connector_1"))->width() / 2, 0.5)),
                      upcoming, 4);
        // The chosen key's dot.
        QQuickItem *dot =
            o.shown(QStringLiteral("hotkeyRow_control"))->findChild<QQuickItem *>(QStringLiteral("radioDot"));
        // The selected dot is amber in the dark scheme and navy in the light one.
        VERIFY_COLOUR(o.view.pixel(dot->mapToScene(QPointF(4, 4))), dark ? amber : navy, 3);

        // Permissions: one granted, one to do; Continue dimmed.
        QVERIFY(o.next());
        QTRY_VERIFY(o.view.waitForFrame() &&
                    colourNear(o.pixelOf(QStringLiteral("stepDisc_2"), discEdge), amber, 3));
        o.view.saveScreenshot(QStringLiteral("onboarding-3-permissions-") + scheme);
        QQuickItem *continueButton = o.shown(QStringLiteral("permissionsContinueButton"));
        // A disabled Continue is filled with navy or slate at 40% over the background.
        VERIFY_COLOUR(
            o.pixelOf(QStringLiteral("permissionsContinueButton"), QPointF(4, continueButton->height() / 2)),
            over(withAlpha(navyOrSlate, 0.4f), o.background()), 3);
        QVERIFY(o.shown(QStringLiteral("microphoneOpenSettings")));
        QVERIFY(o.shown(QStringLiteral("keyboardAdvice")));
        // Granted outside the window: both rows granted, the banner, Continue in full.
        o.input.trusted = true;
        o.microphone.current = MicrophoneAuthorizationStatus::authorized;
        // Grants made outside the window appear only at the poll's tick, one second later.
        o.clock.advance(1s);
        // The banner and the keyboard row's granted mark fade in, so both are awaited at full
        // opacity before the screenshot.
        QTRY_VERIFY(o.shown(QStringLiteral("allGrantedBanner")) &&
                    o.shown(QStringLiteral("allGrantedBanner"))->opacity() == 1.0 &&
                    o.shown(QStringLiteral("keyboardGranted"))->opacity() == 1.0);
        QVERIFY(o.view.waitForFrame());
        o.view.saveScreenshot(QStringLiteral("onboarding-3-permissions-granted-") + scheme);
        VERIFY_COLOUR(
            o.pixelOf(QStringLiteral("permissionsContinueButton"), QPointF(4, continueButton->height() / 2)),
            navyOrSlate, 3);
        VERIFY_COLOUR(o.pixelOf(QStringLiteral("allGrantedBanner"),
                                QPointF(o.shown(QStringLiteral("allGrantedBanner"))->width() - 4, 6)),
                      over(withAlpha(green, 0.08f), o.background()), 3);

        // Try it: the field has the focus, the stronger outline and the short placeholder.
        QVERIFY(o.next());
        QTRY_VERIFY(o.view.waitForFrame() &&
                    colourNear(o.pixelOf(QStringLiteral("stepDisc_3"), discEdge), amber, 3));
        o.view.saveScreenshot(QStringLiteral("onboarding-4-try-it-") + scheme);
        QQuickItem *field = o.shown(QStringLiteral("tryItField"));
        // Entering Try It gives the field active focus, which brings the short placeholder.
        QVERIFY(field->hasActiveFocus());
        QCOMPARE(field->property("placeholderText").toString(), QStringLiteral("Hold Control to talk"));
        const QColor fill = over(withAlpha(o.label(), 0.03f), o.background());
        // The left edge at x 0.5 shows the outline, the label at 30% over the 3% fill, with a
        // tolerance of 8.
        VERIFY_COLOUR(o.pixelOf(QStringLiteral("tryItField"), QPointF(0.5, field->height() / 2)),
                      over(withAlpha(o.label(), 0.3f), fill), 8);
        // All three earlier discs show as done.
        for (int i = 0; i < 3; ++i)
            VERIFY_COLOUR(o.pixelOf(QStringLiteral("stepDisc_%1").arg(i), discEdge), navyOrSlate, 2);
    }

    // Back and Continue fade the steps into each other; Done changes no step.
    void stepChangesFadeTheStepsIntoEachOther()
    {
        Onboarding o(true, true);
        QVERIFY(o.load());
        // Checked straight after the click, before the event loop runs, so the change has only
        // just begun.
        QVERIFY(o.click(QStringLiteral("continueButton")));
        // Drawn opacity of each visible step title, one entry per step on screen.
        const auto containers = [&] {
            QList<qreal> opacities;
            for (QQuickItem *title :
                 itemsNamed(o.view.window()->contentItem(), QStringLiteral("stepTitle"))) {
                if (title->isVisible())
                    opacities.append(drawnOpacity(title));
            }
            return opacities;
        };
        // Both steps are on screen at the start of the change, the new one not yet opaque.
        const QList<qreal> during = containers();
        QCOMPARE(during.size(), 2);
        QVERIFY(std::any_of(during.begin(), during.end(), [](qreal opacity) { return opacity < 1; }));
        QVERIFY(o.settled());
        // After settling, one title remains, fully opaque.
        QCOMPARE(containers(), QList<qreal>{1.0});
        // Going back also shows two steps at once before settling on Language.
        QVERIFY(o.click(QStringLiteral("backButton")));
        QCOMPARE(containers().size(), 2);
        QVERIFY(o.settled());
        QCOMPARE(o.step(), int(OnboardingStep::Language));
    }

    void languageCaptionFollowsTheStoredKey_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("caption");
        // "auto" gives the detection sentence. A key with no entry falls back to the name
        // "Auto-detect" in the optimized sentence.
        QTest::newRow("automatic detection")
            << "auto"
            << "Velmora will automatically detect any of 99 supported languages.";
        QTest::newRow("a language") << "de"
                                    << "Optimized for German. You can change this anytime in Settings.";
        // A variant key shows its variant name, here "English (UK)".
        QTest::newRow("a spelling variant")
            << "en_uk"
            << "Optimized for English (UK). You can change this anytime in Settings.";
        QTest::newRow("a key no entry has")
            << "klingon"
            << "Optimized for Auto-detect. You can change this anytime in Settings.";
    }

    void languageCaptionFollowsTheStoredKey()
    {
        QFETCH(QString, key);
        QFETCH(QString, caption);
        Onboarding o(true, true);
        o.settings->setSpeechLanguageKey(key);
        QVERIFY(o.load());
        QCOMPARE(o.text(QStringLiteral("languageCaption")), caption);
    }

    void pickingALanguageStoresItAndRewritesTheCaption()
    {
        Onboarding o(true, true);
        o.settings->setSpeechLanguageKey(QStringLiteral("auto"));
        QVERIFY(o.load());
        // Opening the combo box focuses a search field, which is polled for since the popup
        // follows the click.
        QVERIFY(o.click(QStringLiteral("languageComboBox")));
        QQuickItem *search = nullptr;
        QTRY_VERIFY((search = o.view.item(QStringLiteral("languageSearch"))) && search->hasActiveFocus());
        // Types the five letters of "japan", one key click each.
        for (const char c : QByteArray("japan"))
            QTest::keyClick(search->window(), c);
        // Return takes the choice from the filtered list, and the stored key must become "ja" at
        // once.
        QTest::keyClick(search->window(), Qt::Key_Return);
        QCOMPARE(o.settings->speechLanguageKey(), QStringLiteral("ja"));
        // The caption is polled because it can change after the key event has returned.
        QTRY_COMPARE(o.text(QStringLiteral("languageCaption")),
                     QStringLiteral("Optimized for Japanese. You can change this anytime in Settings."));
    }

    void aClickAnywhereInAHotkeyRowSelectsIt_data()
    {
        // Three points along the control row: the mark at x 7, the gap at 17.5, and the name 4
        // points from the right end.
        QTest::addColumn<QString>("where");
        QTest::newRow("the mark") << "mark";
        QTest::newRow("between mark and name") << "gap";
        QTest::newRow("the name") << "name";
    }

    void aClickAnywhereInAHotkeyRowSelectsIt()
    {
        QFETCH(QString, where);
        Onboarding o(true, true);
        // Starting on fn means a click on the control row must change the stored value.
        o.settings->setSelectedHotkey(HotkeyOption::fn);
        QVERIFY(o.load());
        QVERIFY(o.goTo(OnboardingStep::Hotkey));
        QQuickItem *row = o.shown(QStringLiteral("hotkeyRow_control"));
        QVERIFY(row);
        const qreal x = where == QStringLiteral("mark")  ? 7
                        : where == QStringLiteral("gap") ? 17.5
                                                         : row->width() - 4;
        QVERIFY(o.click(QStringLiteral("hotkeyRow_control"), QPointF(x, row->height() / 2)));
        QCOMPARE(o.settings->selectedHotkey(), HotkeyOption(HotkeyOption::controlKey));
        // The dot moves; the ring and dot of the row left behind turn grey and empty.
        const auto dotOf = [&](const QString &raw) {
            // Each row's dot is found by objectName among that row's children.
            return o.shown(QStringLiteral("hotkeyRow_") + raw)
                ->findChild<QQuickItem *>(QStringLiteral("radioDot"));
        };
        QTRY_VERIFY(dotOf(QStringLiteral("control"))->isVisible());
        QVERIFY(!dotOf(QStringLiteral("fn"))->isVisible());
        auto *ring =
            o.shown(QStringLiteral("hotkeyRow_fn"))->findChild<QQuickItem *>(QStringLiteral("radioRing"));
        // Reads the colour of the ring's border group. An alpha below 0.5 is the grey of a ring
        // left behind.
        const QColor grey = ring->property("border").value<QObject *>()->property("color").value<QColor>();
        QCOMPARE(grey.alphaF() < 0.5, true);
    }

    void theHotkeyStepGoesOnOnlyWithAKeyTheKeyboardHas_data()
    {
        QTest::addColumn<bool>("keymapHasFn");
        QTest::newRow("PC keyboard") << false;
        QTest::newRow("keyboard with Fn") << true;
    }

    // The stored default stays Globe (Fn), but a new user whose keyboard cannot
    // press it is not led past the step with it; clicks through the X server.
    void theHotkeyStepGoesOnOnlyWithAKeyTheKeyboardHas()
    {
        QFETCH(bool, keymapHasFn);
        Onboarding o(true, true);
        // Tells the view whether the keymap has Fn. The stored hotkey stays fn either way, as the
        // compare below shows.
        ProvidedHotkeyManager keyboard(o.settings.get(), keymapHasFn);
        QVERIFY(o.load());
        // XPointer sends clicks through the X server, so the window must be in front to get them.
        QVERIFY(o.view.bringToFront());
        QVERIFY(o.goTo(OnboardingStep::Hotkey));
        QCOMPARE(o.settings->selectedHotkey(), HotkeyOption(HotkeyOption::fn));

        // Lists each visible unavailable caption as "row name:text". The row's name is found two
        // parents up from the caption.
        const auto notes = [&] {
            QStringList shown;
            for (QQuickItem *caption :
                 itemsNamed(o.view.window()->contentItem(), QStringLiteral("unavailableCaption"))) {
                if (caption->isVisible())
                    shown.append(caption->parentItem()->parentItem()->objectName() + QLatin1Char(':') +
                                 caption->property("text").toString());
            }
            return shown;
        };
        QQuickItem *next = o.shown(QStringLiteral("continueButton"));
        // Continue is enabled only when the keyboard can press the chosen key.
        QCOMPARE(next->isEnabled(), keymapHasFn);
        if (keymapHasFn) {
            QCOMPARE(notes(), QStringList());
            QVERIFY(XPointer::click(next));
            QCOMPARE(o.step(), int(OnboardingStep::Permissions));
            return;
        }
        // Chosen, the key says why Continue waits; Continue is dimmed and does nothing.
        QCOMPARE(notes(),
                 QStringList{QStringLiteral(
                     "hotkeyRow_fn:Not available on this keyboard. Choose another key to continue.")});
        QVERIFY(o.view.waitForFrame());
        o.view.saveScreenshot(QStringLiteral("onboarding-hotkey-no-fn"));
        VERIFY_COLOUR(o.pixelOf(QStringLiteral("continueButton"), QPointF(4, next->height() / 2)),
                      over(withAlpha(navy, 0.4f), o.background()), 3);
        // A real click on the disabled Continue changes neither the step nor the stored key.
        QVERIFY(XPointer::click(next));
        QCOMPARE(o.step(), int(OnboardingStep::Hotkey));
        QCOMPARE(o.settings->selectedHotkey(), HotkeyOption(HotkeyOption::fn));

        // A key the keyboard has lets it go on.
        QVERIFY(XPointer::click(o.shown(QStringLiteral("hotkeyRow_control"))));
        QCOMPARE(o.settings->selectedHotkey(), HotkeyOption(HotkeyOption::controlKey));
        // Once another key is chosen, the fn row's caption keeps only the fact that the key is
        // missing.
        QCOMPARE(notes(), QStringList{QStringLiteral("hotkeyRow_fn:Not available on this keyboard")});
        QVERIFY(next->isEnabled());
        QTRY_VERIFY(
            o.view.waitForFrame() &&
            colourNear(o.pixelOf(QStringLiteral("continueButton"), QPointF(4, next->height() / 2)), navy, 4));
        QVERIFY(XPointer::click(next));
        QCOMPARE(o.step(), int(OnboardingStep::Permissions));
    }

    void aDisabledContinueDimsItsLabel_data() { addLightAndDarkRows(); }

    // Continue waits for a key the keyboard has: its label dims with its
    // fill, so that it does not look usable, light or dark.
    void aDisabledContinueDimsItsLabel()
    {
        QFETCH(bool, dark);
        SchemeScope appearance(dark);
        Onboarding o(true, true);
        o.dark = dark;
        // The keymap has no Fn, so Continue starts disabled on the hotkey step.
        ProvidedHotkeyManager keyboard(o.settings.get(), false);
        QVERIFY(o.load());
        QVERIFY(o.goTo(OnboardingStep::Hotkey));
        QQuickItem *next = o.shown(QStringLiteral("continueButton"));
        QQuickItem *label = nullptr;
        // The label is the child whose text is "Continue"; if several match, the last one wins.
        for (QQuickItem *child : next->findChildren<QQuickItem *>()) {
            if (child->property("text").toString() == QStringLiteral("Continue"))
                label = child;
        }
        QVERIFY(label);
        // The label's colour and the fill around it; how far apart they are.
        const auto drawn = [&] {
            // Grabs the window, samples the fill 4 points into the button, and takes the label's
            // strongest ink against that fill.
            const QImage image = o.view.grab();
            const QColor fill = image.pixelColor(next->mapToScene(QPointF(4, next->height() / 2)).toPoint());
            const QRect text =
                label->mapRectToScene(QRectF(0, 0, label->width(), label->height())).toAlignedRect();
            return std::pair{strongestInk(image, text, fill), fill};
        };
        // Contrast is the gap between the two relativeLuminance values. For 1.0 against 0.02, it
        // is 0.98.
        const auto strength = [](const std::pair<QColor, QColor> &colours) {
            return std::abs(relativeLuminance(colours.first) - relativeLuminance(colours.second));
        };
        const QString scheme = dark ? QStringLiteral("dark") : QStringLiteral("light");

        QVERIFY(!next->isEnabled());
        QVERIFY(o.view.waitForFrame());
        o.view.saveScreenshot(QStringLiteral("onboarding-hotkey-continue-disabled-") + scheme);
        const auto disabled = drawn();

        QVERIFY(o.click(QStringLiteral("hotkeyRow_control")));
        QVERIFY(next->isEnabled());
        const QColor navyOrSlate = dark ? slate : navy;
        QTRY_VERIFY(o.view.waitForFrame() &&
                    colourNear(o.pixelOf(QStringLiteral("continueButton"), QPointF(4, next->height() / 2)),
                               navyOrSlate, 4));
        o.view.saveScreenshot(QStringLiteral("onboarding-hotkey-continue-enabled-") + scheme);
        const auto enabled = drawn();
        // An enabled Continue's label is white within 8.
        VERIFY_COLOUR(enabled.first, QColor(Qt::white), 8);

        const QString measured = QStringLiteral("label %1 on %2 disabled, %3 on %4 enabled")
                                     .arg(disabled.first.name(), disabled.second.name(), enabled.first.name(),
                                          enabled.second.name());
        QVERIFY2(!colourNear(disabled.first, Qt::white, 40), qPrintable(measured));
        // The disabled label has at most half the enabled contrast and must not be near white.
        QVERIFY2(strength(disabled) <= strength(enabled) / 2, qPrintable(measured));
    }

    // Continue on the permissions step waits for both, and the poll sees a
    // grant made outside the window.
    void permissionsContinueTurnsOnWhenThePollSeesTheGrant()
    {
        // Microphone granted and keyboard not, so the two rows differ.
        Onboarding o(true, false);
        QVERIFY(o.load());
        QVERIFY(o.goTo(OnboardingStep::Permissions));
        // Entering the permissions step starts exactly one poll timer.
        QCOMPARE(o.clock.pendingTimers(), 1);
        QQuickItem *button = o.shown(QStringLiteral("permissionsContinueButton"));
        QVERIFY(!button->isEnabled());
        VERIFY_COLOUR(
            o.pixelOf(QStringLiteral("permissionsContinueButton"), QPointF(4, button->height() / 2)),
            over(withAlpha(navy, 0.4f), o.background()), 3);
        // A click on the disabled button leaves the step where it is.
        QVERIFY(o.click(QStringLiteral("permissionsContinueButton")));
        QCOMPARE(o.step(), int(OnboardingStep::Permissions));
        QVERIFY(o.shown(QStringLiteral("microphoneGranted")));
        QVERIFY(!o.shown(QStringLiteral("keyboardGranted")));
        QVERIFY(!o.shown(QStringLiteral("allGrantedBanner")));
        // Keyboard access has no settings pane: the row says what to do.
        QVERIFY(!o.shown(QStringLiteral("keyboardOpenSettings")));
        QCOMPARE(o.text(QStringLiteral("keyboardAdvice")), QStringLiteral("Log in to an X11 session"));

        // The grant falls between ticks. At 999 ms it is still unseen, and the tick at exactly
        // 1000 ms reads it and enables Continue within advance itself.
        o.input.trusted = true;
        o.clock.advance(999ms);
        QVERIFY(!button->isEnabled());
        o.clock.advance(1ms);
        QVERIFY(button->isEnabled());
        QTRY_VERIFY(o.shown(QStringLiteral("keyboardGranted")));
        QTRY_VERIFY(o.shown(QStringLiteral("allGrantedBanner")));
        // The fill's move to navy is animated, so it gets up to 5 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(colourNear(o.pixelOf(QStringLiteral("permissionsContinueButton"),
                                                      QPointF(4, button->height() / 2)),
                                            navy, 4),
                                 5000);
        QCOMPARE(o.step(), int(OnboardingStep::Permissions)); // nothing advances by itself

        // Revoked again: the row, the banner and the button follow at the next tick.
        o.microphone.current = MicrophoneAuthorizationStatus::notDetermined;
        // notDetermined counts as not granted. The next tick disables Continue and brings the
        // open-settings button back.
        o.clock.advance(1s);
        QVERIFY(!button->isEnabled());
        QTRY_VERIFY(!o.shown(QStringLiteral("allGrantedBanner")));
        QTRY_VERIFY(o.shown(QStringLiteral("microphoneOpenSettings")));
        o.microphone.current = MicrophoneAuthorizationStatus::authorized;
        o.clock.advance(1s);
        QVERIFY(o.next());
        QCOMPARE(o.step(), int(OnboardingStep::TryIt));
        // Leaving for Try It stops the poll.
        QCOMPARE(o.clock.pendingTimers(), 0);
    }

    // Every step starts at the top of its area, the permissions step too, and
    // the banner that comes with the last grant moves nothing above it.
    void theStepsSitAtTheTopAndTheBannerMovesNothing()
    {
        Onboarding o(true, false);
        QVERIFY(o.load());
        // The scene y of the item's top, or -1 when it is not uniquely shown.
        const auto topOf = [&](const QString &name) {
            QQuickItem *item = o.shown(name);
            return item ? item->mapToScene(QPointF(0, 0)).y() : -1.0;
        };
        // Waits for pending polish so layouts have run before the top is measured; a failed wait
        // gives -1.
        const auto settledTop = [&](const QString &name) {
            return QQuickTest::qWaitForPolish(o.view.window()) ? topOf(name) : -1.0;
        };
        QList<qreal> titles{settledTop(QStringLiteral("stepTitle"))};
        QVERIFY(o.next());
        titles.append(settledTop(QStringLiteral("stepTitle")));
        QVERIFY(o.next());
        QCOMPARE(o.step(), int(OnboardingStep::Permissions));
        titles.append(settledTop(QStringLiteral("stepTitle")));

        // The title and row tops before the last grant, to compare once the banner is up.
        const QList<qreal> before{topOf(QStringLiteral("stepTitle")), topOf(QStringLiteral("microphoneRow")),
                                  topOf(QStringLiteral("keyboardRow"))};
        QVERIFY(!o.shown(QStringLiteral("allGrantedBanner")));
        o.input.trusted = true;
        o.clock.advance(1s);
        QTRY_VERIFY(o.shown(QStringLiteral("allGrantedBanner")));
        QCOMPARE((QList<qreal>{settledTop(QStringLiteral("stepTitle")),
                               topOf(QStringLiteral("microphoneRow")), topOf(QStringLiteral("keyboardRow"))}),
                 before);
        // The banner comes under the rows.
        QQuickItem *keyboardRow = o.shown(QStringLiteral("keyboardRow"));
        // The banner's top lies at or below the bottom of the keyboard row.
        QVERIFY(topOf(QStringLiteral("allGrantedBanner")) >= before.last() + keyboardRow->height());

        QVERIFY(o.next());
        titles.append(settledTop(QStringLiteral("stepTitle")));
        // All four steps put their titles at the same y.
        QCOMPARE(titles, QList<qreal>(4, titles.first()));
    }

    void bothGrantedAtTheStartShowsItAtOnce()
    {
        Onboarding o(true, true);
        QVERIFY(o.load());
        QVERIFY(o.goTo(OnboardingStep::Permissions));
        QVERIFY(o.shown(QStringLiteral("microphoneGranted")));
        QVERIFY(o.shown(QStringLiteral("keyboardGranted")));
        // Granted at load: banner and an enabled Continue with no tick needed.
        QVERIFY(o.shown(QStringLiteral("allGrantedBanner")));
        QVERIFY(o.shown(QStringLiteral("permissionsContinueButton"))->isEnabled());
    }

    // The flags are those read when the window was made until the first tick.
    void flagsAreNotReadAgainOnEnteringTheStep()
    {
        Onboarding o(false, true);
        QVERIFY(o.load());
        // The grant comes after load but before the step is entered. The step still holds the
        // value read at load until the first tick.
        o.microphone.current = MicrophoneAuthorizationStatus::authorized;
        QVERIFY(o.goTo(OnboardingStep::Permissions));
        QVERIFY(!o.permissions()->microphoneGranted());
        o.clock.advance(1s);
        QVERIFY(o.permissions()->microphoneGranted());
    }

    void eachRefreshButtonReadsItsOwnPermission()
    {
        Onboarding o(false, false);
        QVERIFY(o.load());
        QVERIFY(o.goTo(OnboardingStep::Permissions));
        o.microphone.current = MicrophoneAuthorizationStatus::authorized;
        o.input.trusted = true;
        // Both grants come before the clicks, and each refresh updates only its own flag.
        QVERIFY(o.click(QStringLiteral("microphoneRefresh")));
        QVERIFY(o.permissions()->microphoneGranted());
        QVERIFY(!o.permissions()->accessibilityGranted());
        QVERIFY(o.click(QStringLiteral("keyboardRefresh")));
        QVERIFY(o.permissions()->accessibilityGranted());
    }

    void openSettingsOpensTheSoundSettingsAndRestartsThePoll()
    {
        Onboarding o(false, true);
        QVERIFY(o.load());
        QVERIFY(o.goTo(OnboardingStep::Permissions));
        // 600 ms into the first timer's second, so a restarted timer can be told from the old one.
        o.clock.advance(600ms);
        QVERIFY(o.click(QStringLiteral("microphoneOpenSettings")));
        QVERIFY(o.click(QStringLiteral("microphoneOpenSettings")));
        QCOMPARE(o.opener.opened(), (QList<SettingsPaneOpener::Pane>{SettingsPaneOpener::Pane::microphone,
                                                                     SettingsPaneOpener::Pane::microphone}));
        // Each press replaces the timer instead of adding one, so one remains.
        QCOMPARE(o.clock.pendingTimers(), 1);
        // The fresh timer's first read is a second after the last press.
        o.microphone.current = MicrophoneAuthorizationStatus::authorized;
        // The old timer would have fired 400 ms into this advance, yet nothing is read. The
        // restarted timer reads at 1000 ms after the last press.
        o.clock.advance(600ms);
        QVERIFY(!o.permissions()->microphoneGranted());
        o.clock.advance(400ms);
        QVERIFY(o.permissions()->microphoneGranted());
    }

    // No button that does nothing: without a sound settings application the
    // microphone row offers none, as the General tab's row does.
    void withoutSoundSettingsTheMicrophoneRowOffersNoButton()
    {
        Onboarding o(false, true);
        // No sound settings application is reported, and this is set before load.
        o.opener.setHasSoundSettings(false);
        QVERIFY(o.load());
        QVERIFY(o.goTo(OnboardingStep::Permissions));
        QVERIFY(!o.shown(QStringLiteral("microphoneOpenSettings")));
        QVERIFY(!o.shown(QStringLiteral("microphoneAdvice")));
        QVERIFY(o.shown(QStringLiteral("microphoneRefresh")));
        QVERIFY(o.view.waitForFrame());
        o.view.saveScreenshot(QStringLiteral("onboarding-3-permissions-no-sound-settings"));
        // Even with no button, the poll still picks up the grant.
        o.microphone.current = MicrophoneAuthorizationStatus::authorized;
        o.clock.advance(1s);
        QTRY_VERIFY(o.shown(QStringLiteral("microphoneGranted")));
    }

    void thePollRunsOnlyWhileThePermissionsStepIsShown()
    {
        Onboarding o(true, true);
        QVERIFY(o.load());
        QVERIFY(o.goTo(OnboardingStep::Permissions));
        QCOMPARE(o.clock.pendingTimers(), 1);
        // Back to Hotkey stops the timer, and Continue to Permissions starts one again.
        QVERIFY(o.back());
        QCOMPARE(o.step(), int(OnboardingStep::Hotkey));
        QCOMPARE(o.clock.pendingTimers(), 0);
        QVERIFY(o.next());
        QCOMPARE(o.clock.pendingTimers(), 1);
        QVERIFY(o.next());
        QCOMPARE(o.step(), int(OnboardingStep::TryIt));
        QCOMPARE(o.clock.pendingTimers(), 0);
        // Back from the practice field starts it again.
        QVERIFY(o.back());
        QCOMPARE(o.step(), int(OnboardingStep::Permissions));
        QCOMPARE(o.clock.pendingTimers(), 1);
        QVERIFY(o.permissions()->isPolling());
    }

    void closingTheWindowOnThePermissionsStepStopsThePoll()
    {
        Onboarding o(false, true);
        QVERIFY(o.load());
        QVERIFY(o.goTo(OnboardingStep::Permissions));
        // The press restarts the poll; closing the window must still stop it.
        QVERIFY(o.click(QStringLiteral("microphoneOpenSettings")));
        QCOMPARE(o.clock.pendingTimers(), 1);
        o.view.window()->close();
        QTRY_VERIFY(!o.view.window()->isVisible());
        QCOMPARE(o.clock.pendingTimers(), 0);
        o.microphone.current = MicrophoneAuthorizationStatus::authorized;
        // Five seconds with a granted microphone leave the flag false, so nothing reads it after
        // the close.
        o.clock.advance(5s);
        QVERIFY(!o.permissions()->microphoneGranted());
    }

    void doneStoresCompletionBeforeReportingIt()
    {
        Onboarding o(true, true);
        QVERIFY(o.load());
        CompletionProbe owner(o.settings.get());
        // Connects the root's complete() by name, and checks the connection was made.
        QVERIFY(QObject::connect(o.root(), SIGNAL(complete()), &owner, SLOT(completed())));
        QVERIFY(o.goTo(OnboardingStep::TryIt));
        QVERIFY(!o.settings->hasCompletedOnboarding());
        QVERIFY(o.click(QStringLiteral("doneButton")));
        // Exactly one report, with completion already stored when it came.
        QCOMPARE(owner.storedAtEachReport, QList<bool>{true});
        // No poll timer is left after Done.
        QCOMPARE(o.clock.pendingTimers(), 0);
    }

    void theTryItStepNamesTheChosenKeyAndTakesTheFocus()
    {
        Onboarding o(true, true);
        // Option is stored, so the subtitle and the placeholder name it.
        o.settings->setSelectedHotkey(HotkeyOption::optionKey);
        QVERIFY(o.load());
        QVERIFY(o.goTo(OnboardingStep::TryIt));
        QCOMPARE(o.text(QStringLiteral("stepSubtitle")),
                 QStringLiteral("Click the field below, then hold Option and speak."));
        QQuickItem *field = o.shown(QStringLiteral("tryItField"));
        QVERIFY(field->hasActiveFocus());
        QCOMPARE(field->property("placeholderText").toString(), QStringLiteral("Hold Option to talk"));
        // Without focus, the placeholder adds "Click here and".
        field->setFocus(false);
        QVERIFY(!field->hasActiveFocus());
        QCOMPARE(field->property("placeholderText").toString(),
                 QStringLiteral("Click here and hold Option to talk"));

        // Leaving and coming back starts again with an empty, focused field.
        QTest::keyClick(o.view.window(), Qt::Key_A);
        // The "a" typed while the field had no focus never reached it; only the "b" typed after
        // forceActiveFocus is kept.
        field->forceActiveFocus();
        QTest::keyClick(o.view.window(), Qt::Key_B);
        QCOMPARE(field->property("text").toString(), QStringLiteral("b"));
        QVERIFY(o.back());
        QVERIFY(o.next());
        // Looked up again, since the field after the round trip may be a different item.
        field = o.shown(QStringLiteral("tryItField"));
        QCOMPARE(field->property("text").toString(), QString());
        QVERIFY(field->hasActiveFocus());
    }
};

QTEST_MAIN(TestOnboardingView)
#include "tst_onboarding_view.moc"
