// The missing-permissions prompt: the title and message for each pair of
// flags in Linux's words, its two callbacks on every click, its layout in the
// window the application gives it, and how it looks light and dark.
#include "tests/support/view_checks.h"
#include "tests/support/recording_settings_pane_opener.h"
#include "tests/support/view_harness.h"
#include "ui/ground/settings_panes.h"
#include "ui/ground/shared_instances.h"

#include <QSignalSpy>
#include <QTest>

namespace {

// The tests compare these whole texts exactly, so any change to the view's wording must be made
// here as well.
const QString keyboardMessage = QStringLiteral("Velmora needs keyboard access to type transcribed text into "
                                               "other apps. Please log in to an X11 session.");
const QString microphoneMessage = QStringLiteral(
    "Velmora needs Microphone access to capture your voice for transcription. Please enable it "
    "in your desktop's Sound settings.");
const QString bothMessage = QStringLiteral(
    "Velmora needs Microphone and keyboard access to capture your voice and type into other apps. Please "
    "enable the microphone in your desktop's Sound settings and log in to an X11 session.");

// The prompt over a settings stand-in.
struct PromptScene {
    RecordingSettingsPaneOpener settings;
    // This is built after settings because members are initialised in declaration order, and panes
    // is constructed from settings.
    SettingsPanes panes{settings};
    ViewHarness view;

    // Registers panes as the shared instance that the view's SettingsPanes singleton reaches. The
    // destructor clears it so no later test sees a pointer to a destroyed scene.
    PromptScene() { SharedInstances::provide(&panes); }
    ~PromptScene() { SharedInstances::provide<SettingsPanes>(nullptr); }

    // An empty size is passed to the harness unchanged. The layout test passes the application's
    // window size.
    bool load(bool micGranted, bool accessibilityGranted, QSize size = {})
    {
        return view.load("import Velmora\nPermissionsRequiredView {}",
                         {{QStringLiteral("micGranted"), micGranted},
                          {QStringLiteral("accessibilityGranted"), accessibilityGranted}},
                         size);
    }

    QString text(const QString &name) const { return view.item(name)->property("text").toString(); }
    // Maps the item's own box into scene coordinates, so positions can be compared against the
    // window and against each other.
    QRectF rect(const QString &name) const
    {
        QQuickItem *item = view.item(name);
        return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    }
};

} // namespace

class TestPermissionsRequiredView : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { ViewHarness::setDark(false); }

    void wording_data()
    {
        QTest::addColumn<bool>("micGranted");
        QTest::addColumn<bool>("accessibilityGranted");
        QTest::addColumn<bool>("hasSoundSettings");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("offersSettings");
        QTest::newRow("keyboard access missing")
            << true << false << true << "Keyboard access needed" << keyboardMessage << false;
        // With both flags granted the view still shows the keyboard wording, so it decides on the
        // microphone flag first.
        QTest::newRow("both granted: the microphone is tested first")
            << true << true << true << "Keyboard access needed" << keyboardMessage << false;
        // Open Settings appears only when the microphone is missing and sound settings exist. It
        // never appears for keyboard access, and it disappears when hasSoundSettings is false.
        QTest::newRow("microphone missing")
            << false << true << true << "Microphone access needed" << microphoneMessage << true;
        QTest::newRow("both missing")
            << false << false << true << "Permissions required" << bothMessage << true;
        QTest::newRow("microphone missing, no sound settings")
            << false << true << false << "Microphone access needed" << microphoneMessage << false;
    }

    void wording()
    {
        QFETCH(bool, micGranted);
        QFETCH(bool, accessibilityGranted);
        QFETCH(bool, hasSoundSettings);
        QFETCH(QString, title);
        QFETCH(QString, message);
        QFETCH(bool, offersSettings);
        PromptScene scene;
        // This is set before the view loads, so the flag is already in place when the view first
        // appears.
        scene.settings.setHasSoundSettings(hasSoundSettings);
        QVERIFY2(scene.load(micGranted, accessibilityGranted), qPrintable(scene.view.errors()));
        QCOMPARE(scene.text(QStringLiteral("title")), title);
        QCOMPARE(scene.text(QStringLiteral("message")), message);
        QCOMPARE(scene.view.item(QStringLiteral("openSettings"))->isVisible(), offersSettings);
        QVERIFY(scene.view.item(QStringLiteral("dismiss"))->isVisible());

        // The message wraps within the padding and is shown in full.
        QQuickItem *shown = scene.view.item(QStringLiteral("message"));
        // The message sits inside a padding of 28 on each side of the 352-wide root, which gives a
        // left edge of 28 and a width of 296.
        const QRectF box = scene.rect(QStringLiteral("message"));
        QCOMPARE(box.left(), 28.0);
        QCOMPARE(box.width(), 352.0 - 2 * 28);
        // At least two lines at that width shows that the text wraps instead of running past the
        // padding.
        QVERIFY(shown->property("lineCount").toInt() >= 2);
        QVERIFY(!shown->property("truncated").toBool());
        QVERIFY(shown->property("contentHeight").toReal() <= box.height());
        // The message must end above the dismiss button, so the two never overlap.
        QVERIFY(box.bottom() < scene.rect(QStringLiteral("dismiss")).top());
        QCOMPARE(scene.view.root()->property("implicitWidth").toReal(), 352.0);
    }

    void buttonsCallBackEveryTime_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QByteArray>("callback");
        QTest::newRow("Open Settings") << "openSettings" << QByteArray(SIGNAL(openSettings()));
        QTest::newRow("Dismiss") << "dismiss" << QByteArray(SIGNAL(dismiss()));
    }

    void buttonsCallBackEveryTime()
    {
        QFETCH(QString, button);
        QFETCH(QByteArray, callback);
        PromptScene scene;
        QVERIFY2(scene.load(false, false), qPrintable(scene.view.errors()));
        QSignalSpy openSettings(scene.view.root(), SIGNAL(openSettings()));
        QSignalSpy dismiss(scene.view.root(), SIGNAL(dismiss()));
        // The row's signal signature picks which spy should count clicks. The other spy must stay
        // at zero.
        QSignalSpy &clicked = callback == SIGNAL(openSettings()) ? openSettings : dismiss;
        QSignalSpy &untouched = callback == SIGNAL(openSettings()) ? dismiss : openSettings;
        // Three clicks in a row: the count must rise by one each time and the button must stay
        // enabled, so a button that disables itself after the first click fails.
        for (int i = 1; i <= 3; ++i) {
            QVERIFY(scene.view.click(button));
            QCOMPARE(clicked.count(), i);
            QVERIFY(scene.view.item(button)->isEnabled());
        }
        QCOMPARE(untouched.count(), 0);
        // The view opens nothing itself: that is its creator's business.
        QVERIFY(scene.settings.opened().isEmpty());
    }

    // The application's window is 352 x 280; the content stays centred and
    // whole in it, only the padding gives way.
    void inTheWindow_data()
    {
        QTest::addColumn<bool>("micGranted");
        QTest::newRow("keyboard access missing") << true;
        QTest::newRow("both missing") << false;
    }

    void inTheWindow()
    {
        QFETCH(bool, micGranted);
        PromptScene scene;
        // Loads at the application's 352 x 280 window size, not the view's implicit size.
        QVERIFY2(scene.load(micGranted, false, QSize(352, 280)), qPrintable(scene.view.errors()));
        const QRectF window(0, 0, 352, 280);
        // The union of the lock icon and the dismiss button spans the content from top to bottom.
        QRectF content = scene.rect(QStringLiteral("lockIcon")) | scene.rect(QStringLiteral("dismiss"));
        QVERIFY2(window.contains(content),
                 qPrintable(QStringLiteral("%1..%2").arg(content.top()).arg(content.bottom())));
        // The content's vertical centre must be within 1 pixel of 140, half of 280.
        QVERIFY(qAbs(content.center().y() - 140) <= 1);
        // 176 is half of the 352 width, so the icon and the button are centred horizontally.
        QCOMPARE(scene.rect(QStringLiteral("lockIcon")).center().x(), 176.0);
        QCOMPARE(scene.rect(QStringLiteral("dismiss")).center().x(), 176.0);
    }

    void appearance_data() { addLightAndDarkRows(); }

    void appearance()
    {
        QFETCH(bool, dark);
        const SchemeScope inScheme(dark);
        const QPalette scheme = ViewHarness::scheme(dark);
        const QColor navyOrSlate = dark ? QColor(0x4A, 0x52, 0x68) : QColor(0x1D, 0x23, 0x34);
        const QColor amber(0xFF, 0xC5, 0x74);
        PromptScene scene;
        QVERIFY2(scene.load(false, false), qPrintable(scene.view.errors()));
        // Saves one screenshot per scheme, named with a "-light" or "-dark" suffix.
        scene.view.saveScreenshot(QStringLiteral("permissions") +
                                  (dark ? QStringLiteral("-dark") : QStringLiteral("-light")));

        // Pixel (4, 4) lies in the padding, so it must show the scheme's window background within
        // a tolerance of 3.
        QVERIFY(colourNear(scene.view.pixel(4, 4), scheme.color(QPalette::Window), 3));
        // "Open Settings" on navy (slate when dark), left of its white label.
        QVERIFY(
            colourNear(scene.view.pixelOf(QStringLiteral("openSettings"), QPointF(12, 17)), navyOrSlate, 3));
        const QImage image = scene.view.grab();
        // The grabbed image is in device pixels, so scene rectangles are scaled by this ratio
        // before the search. At ratio 2, a button 100 wide covers 200 image pixels.
        const qreal ratio = image.devicePixelRatio();
        const QRectF button = scene.rect(QStringLiteral("openSettings"));
        // The label is found as the box of near-white pixels inside the button. A tolerance of 24
        // admits anti-aliased edges.
        const QRect label = inkBounds(image, QRectF(button.topLeft() * ratio, button.size() * ratio).toRect(),
                                      [](const QColor &pixel) { return colourNear(pixel, Qt::white, 24); });
        QVERIFY(!label.isNull());
        // Dividing by the ratio brings the label's centre back to scene units, where it must be
        // within 2 of 176.
        QVERIFY(qAbs(label.center().x() / ratio - 176) <= 2);
        // The lock in navy (slate) on an amber disc.
        const QRectF lock = scene.rect(QStringLiteral("lockIcon"));
        const QRect lockArea = QRectF(lock.topLeft() * ratio, lock.size() * ratio).toRect();
        const QRect disc =
            inkBounds(image, lockArea, [&](const QColor &pixel) { return colourNear(pixel, amber, 12); });
        const QRect body = inkBounds(image, lockArea,
                                     [&](const QColor &pixel) { return colourNear(pixel, navyOrSlate, 12); });
        // The amber disc must span at least three quarters of the icon's width, and the navy or
        // slate lock body must lie inside the disc.
        QVERIFY(disc.width() >= lockArea.width() * 3 / 4);
        QVERIFY(!body.isNull() && disc.contains(body));
        QVERIFY(lock.height() >= 36);
    }
};

QTEST_MAIN(TestPermissionsRequiredView)
#include "tst_permissions_required_view.moc"
