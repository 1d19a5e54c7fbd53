// The real views of the Velmora module in the windows the delegate makes for
// them: every window shows its whole view (nothing clipped), in light and
// dark, with screenshots in the build folder.
#include "tests/app/app_shell_fixture.h"
#include "tests/support/image_search.h"
#include "tests/support/view_harness.h"

#include <QDir>
#include <QQmlComponent>

using Window = AppDelegate::Window;

namespace {

// The visible items of view that stick out of the window, as "objectName (x,y wxh)".
QStringList clipped(QQuickItem *item, const QRectF &window)
{
    // A hidden or fully transparent item adds nothing, and its children are not visited either,
    // since nothing beneath it can be seen.
    QStringList out;
    if (!item->isVisible() || item->opacity() <= 0)
        return out;
    // A zero-sized item is not checked itself, but its children still are, because they can reach
    // past a parent that has no size.
    if (item->width() > 0 && item->height() > 0) {
        // The item's rectangle in scene coordinates, the same space as the window rectangle passed
        // in, which starts at (0,0).
        const QRectF place = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        // Half a pixel of slack on each side lets fractional layout positions pass; for example,
        // an item at x = -0.3 in a 400-wide window still counts as inside, because the bounds run
        // from -0.5 to 400.5.
        if (!window.adjusted(-0.5, -0.5, 0.5, 0.5).contains(place)) {
            // Each entry names both the object name and the class, so an unnamed item can still be
            // told apart in the failure message.
            out << QStringLiteral("%1 %2 (%3,%4 %5x%6)")
                       .arg(item->objectName(), QString::fromUtf8(item->metaObject()->className()))
                       .arg(place.x())
                       .arg(place.y())
                       .arg(place.width())
                       .arg(place.height());
        }
    }
    // A clipping item is still checked itself, but its children are not, because anything outside
    // it is cut off.
    if (item->clip())
        return out; // what lies beyond a clipping item is not shown
    // The results from all children are appended, so the list covers the whole visible tree under
    // view.
    for (QQuickItem *child : item->childItems())
        out += clipped(child, window);
    return out;
}

QImage grabbed(QQuickWindow *window)
{
    // The grab is taken from the window as it is currently rendered, so callers that wait for
    // later painting must grab again after the wait.
    QImage image = window->grabWindow();
    // Setting the ratio to 1 makes the image report its physical pixel size, so saved screenshots
    // and pixel positions do not depend on the screen's scale.
    image.setDevicePixelRatio(1);
    return image;
}

} // namespace

// Each data row builds its own Shell against one local HTTP server that is shared for the whole
// test case.
class TestAppWindows : public QObject
{
    Q_OBJECT

    TestHttpServer *m_server = nullptr;

private Q_SLOTS:
    void initTestCase()
    {
        // The server is parented to the test object and lives for the whole test case; its origin
        // is put in the environment before any Shell is made.
        m_server = new TestHttpServer(this);
        qputenv("VELMORA_SERVICE_BASE_URL", m_server->origin().toUtf8());
        m_server->setReply(QStringLiteral("/health"), ScriptedReply::text(200, "ok"));
    }

    // Restores the light scheme after every row, so a failing dark row cannot leave later rows
    // dark.
    void cleanup() { ViewHarness::setDark(false); }

    void everyWindowShowsItsWholeView_data()
    {
        QTest::addColumn<Window>("slot");
        QTest::addColumn<bool>("micGranted");
        QTest::addColumn<bool>("accessibilityGranted");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("name");
        // Two passes give each window a light row and a dark row; the scheme suffix keeps the row
        // names and screenshot names distinct, for example window-settings-light and
        // window-settings-dark.
        for (const bool dark : {false, true}) {
            const QString scheme = dark ? QStringLiteral("-dark") : QStringLiteral("-light");
            QTest::addRow("settings%s", qPrintable(scheme))
                << Window::settings << true << true << dark << QStringLiteral("window-settings") + scheme;
            QTest::addRow("update banner%s", qPrintable(scheme))
                << Window::snooze << true << true << dark << QStringLiteral("window-update-banner") + scheme;
            QTest::addRow("sign-in%s", qPrintable(scheme))
                << Window::login << true << true << dark << QStringLiteral("window-sign-in") + scheme;
            // The three permission rows cover each combination with at least one grant missing;
            // the other rows pass true for both flags.
            QTest::addRow("permissions, keyboard access missing%s", qPrintable(scheme))
                << Window::permissions << true << false << dark
                << QStringLiteral("window-permissions-keyboard") + scheme;
            QTest::addRow("permissions, microphone missing%s", qPrintable(scheme))
                << Window::permissions << false << true << dark
                << QStringLiteral("window-permissions-microphone") + scheme;
            QTest::addRow("permissions, both missing%s", qPrintable(scheme))
                << Window::permissions << false << false << dark
                << QStringLiteral("window-permissions-both") + scheme;
        }
    }

    void everyWindowShowsItsWholeView()
    {
        QFETCH(Window, slot);
        QFETCH(bool, micGranted);
        QFETCH(bool, accessibilityGranted);
        QFETCH(bool, dark);
        QFETCH(QString, name);
        ViewHarness::setDark(dark);
        // The second argument is false only for the sign-in row; every other row passes true.
        Shell shell(*m_server, slot != Window::login, true);
        shell.useRealViews = true;
        shell.launched();
        // Only the permissions and update-banner windows take inputs, so only they are shown here,
        // with this row's grants or a fixed version, day count and link.
        if (slot == Window::permissions)
            shell.delegate->showPermissionsWindow(micGranted, accessibilityGranted);
        if (slot == Window::snooze)
            shell.delegate->showSnoozeWindow(
                {{QStringLiteral("latestVersion"), QStringLiteral("2.4.0")},
                 {QStringLiteral("daysLeft"), 3},
                 {QStringLiteral("updateUrl"), QStringLiteral("https://velmora.app/")}});
        QQuickWindow *window = shell.window(slot);
        QVERIFY2(window, "the view could not be made");
        QQuickItem *view = shell.delegate->view(slot);
        // The size checks below run only after the window is exposed.
        QVERIFY(QTest::qWaitForWindowExposed(window));

        // The window must be at least as large as both the delegate's declared content size and
        // the view's implicit size, and the view must have exactly its implicit size, so a view
        // that overflows or was squeezed fails before the per-item walk.
        const QSize part = AppDelegate::contentSize(slot);
        QVERIFY(window->width() >= part.width() && window->height() >= part.height());
        QVERIFY(window->width() >= view->implicitWidth() && window->height() >= view->implicitHeight());
        QCOMPARE(view->size(), QSizeF(view->implicitWidth(), view->implicitHeight()));
        const QStringList outside = clipped(view, QRectF(QPointF(0, 0), QSizeF(window->size())));
        QVERIFY2(outside.isEmpty(), qPrintable(outside.join(QStringLiteral("; "))));

        // The Google mark is painted on a canvas a frame or two later.
        if (slot == Window::login)
            QTRY_VERIFY(findColour(grabbed(window), QColor(0x42, 0x85, 0xF4), 15));
        // Grabbed again after the wait above, so the sign-in screenshot includes the late-painted
        // mark.
        const QImage image = grabbed(window);
        QDir().mkpath(ViewHarness::screenshotDir());
        QVERIFY(image.save(QDir(ViewHarness::screenshotDir()).filePath(name + QStringLiteral(".png"))));
        // The window's corners show the desktop's window background, light or dark.
        const QColor corner = image.pixelColor(1, image.height() - 2);
        // The sampled pixel is one in from the left edge and two up from the bottom; its lightness
        // must be below 128 exactly in the dark rows.
        QCOMPARE(corner.lightness() < 128, dark);
    }

    // The view of a first window loads ahead from wherever the module keeps it.
    void theFirstWindowsViewLoadsAhead_data()
    {
        QTest::addColumn<QString>("view");
        QTest::addColumn<bool>("found");
        // The first two rows name views that exist; the third expects preload to return no
        // component.
        QTest::newRow("settings") << QStringLiteral("SettingsView") << true;
        QTest::newRow("onboarding") << QStringLiteral("OnboardingView") << true;
        QTest::newRow("no such view") << QStringLiteral("NoSuchView") << false;
    }

    void theFirstWindowsViewLoadsAhead()
    {
        QFETCH(QString, view);
        QFETCH(bool, found);
        Shell shell(*m_server, true, true);
        // A null result means the view was not found, and the test ends there; otherwise the
        // component may still be loading asynchronously.
        QQmlComponent *component = shell.realViews.preload(view);
        QCOMPARE(component != nullptr, found);
        if (!component)
            return;
        // Allows up to 30 seconds for loading; after that, a component that is not ready fails and
        // prints its error string.
        QTRY_VERIFY_WITH_TIMEOUT(!component->isLoading(), 30000);
        QVERIFY2(component->isReady(), qPrintable(component->errorString()));
    }
};

QTEST_MAIN(TestAppWindows)
#include "tst_app_windows.moc"
