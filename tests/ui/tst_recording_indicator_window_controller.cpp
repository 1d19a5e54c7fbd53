// The recording pill's panel on a real X server under a real window manager
// (openbox): when it shows and hides, where it sits, that it stays on every
// workspace, lets clicks through and never takes focus; and screenshots of the
// pill in its three looks, written to the build folder.
#include "engine/engine_state.h"
#include "tests/support/fake_audio_recorder.h"
#include "tests/support/desktop_windows.h"
#include "tests/support/fake_engine.h"
#include "ui/pill/recording_indicator_window_controller.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProcess>
#include <QQuickItem>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

const QString longError = QStringLiteral(
    "Transcription failed: The service could not be reached because the connection was reset while the "
    "recording was being uploaded. Check your network connection and try again. If this keeps happening, "
    "sign out and sign in again, or wait a few minutes before the next dictation so the service can "
    "recover.");

using DesktopWindows::run;
using DesktopWindows::xdotool;

QString xprop(WId window, const QString &property)
{
    return run(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(window), property});
}

bool isViewable(WId window)
{
    return run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(window)})
        .contains(QLatin1String("Map State: IsViewable"));
}

QRect availableArea()
{
    return QGuiApplication::primaryScreen()->availableGeometry();
}

// Centred, with its bottom edge 30 pixels above the bottom of the available area.
QRect expectedPlace(QSize size)
{
    const QRect area = availableArea();
    return QRect(
        QPoint(area.x() + (area.width() - size.width()) / 2, area.y() + area.height() - 30 - size.height()),
        size);
}

// A text field that remembers where it was clicked (global position).
class ClickField : public QLineEdit
{
public:
    QList<QPoint> presses;

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        presses.append(event->globalPosition().toPoint());
        QLineEdit::mousePressEvent(event);
    }
};

// Counts the mouse events a window receives.
class MouseCounter : public QObject
{
public:
    int count = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease)
            ++count;
        return false;
    }
};

// The pill's root item in the panel.
QQuickItem *pillOf(QQuickWindow *panel)
{
    const QList<QQuickItem *> children = panel->contentItem()->childItems();
    return children.isEmpty() ? nullptr : children.first();
}

// A window of one bright colour along the bottom of the screen, under the pill.
class Backdrop : public QWidget
{
public:
    static constexpr QRgb colour = qRgb(40, 200, 60);

    Backdrop()
    {
        setWindowTitle(QStringLiteral("Backdrop"));
        QPalette palette;
        palette.setColor(QPalette::Window, QColor(colour));
        setPalette(palette);
        setAutoFillBackground(true);
        const QRect area = availableArea();
        setGeometry(area.x(), area.y() + area.height() - 200, area.width(), 200);
        show();
    }
};

bool isBackdrop(QRgb pixel)
{
    return std::abs(qRed(pixel) - qRed(Backdrop::colour)) < 12 &&
           std::abs(qGreen(pixel) - qGreen(Backdrop::colour)) < 12 &&
           std::abs(qBlue(pixel) - qBlue(Backdrop::colour)) < 12;
}

// What the screen shows where the panel is, from the root window.
QImage onScreen(const QQuickWindow *panel)
{
    return QGuiApplication::primaryScreen()->grabWindow(0).toImage().copy(panel->geometry());
}

// The desktop shows through the four corners around the rounded pill, and its
// dark body covers the middle of both ends.
bool cornersShowTheBackdrop(const QImage &pill)
{
    const int w = pill.width(), h = pill.height();
    return isBackdrop(pill.pixel(2, 2)) && isBackdrop(pill.pixel(w - 3, 2)) &&
           isBackdrop(pill.pixel(2, h - 3)) && isBackdrop(pill.pixel(w - 3, h - 3)) &&
           qGray(pill.pixel(12, h / 2)) < 60 && qGray(pill.pixel(w - 12, h / 2)) < 60;
}

int brightest(const QImage &image, int y, int from, int to)
{
    int best = 0;
    for (int x = from; x < to; ++x)
        best = std::max(best, qGray(image.pixel(x, y)));
    return best;
}

} // namespace

class TestRecordingIndicatorWindowController : public QObject
{
    Q_OBJECT

private:
    QProcess m_windowManager;
    QQmlEngine *m_qml = nullptr;
    FakeEngine *m_engine = nullptr;
    FakeAudioRecorder *m_recorder = nullptr;
    RecordingIndicatorWindowController *m_controller = nullptr;

    QProcess m_compositor;

    bool startCompositor()
    {
        m_compositor.start(QStringLiteral("xcompmgr"), {});
        return m_compositor.waitForStarted();
    }

    void stopCompositor()
    {
        if (m_compositor.state() == QProcess::NotRunning)
            return;
        m_compositor.terminate();
        m_compositor.waitForFinished(5000);
    }

    // Shows the panel for a recording and waits until it has faded in.
    QQuickWindow *showRecording()
    {
        m_engine->setState(EngineState::recording);
        QQuickWindow *panel = m_controller->window();
        if (!panel || !QTest::qWaitForWindowExposed(panel) ||
            !QTest::qWaitFor([panel] { return panel->opacity() == 1.0; }))
            return nullptr;
        return panel;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(!qEnvironmentVariableIsEmpty("DISPLAY"));
        m_windowManager.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        QVERIFY2(m_windowManager.waitForStarted(), "openbox is missing: run scripts/install-deps.sh");
        QTRY_VERIFY(run(QStringLiteral("xprop"),
                        {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
                        .contains(QLatin1String("window id")));
        QDir().mkpath(QStringLiteral(VELMORA_SCREENSHOT_DIR));
    }

    void cleanupTestCase()
    {
        m_windowManager.terminate();
        QVERIFY(m_windowManager.waitForFinished(30000));
    }

    void init()
    {
        m_qml = new QQmlEngine;
        m_engine = new FakeEngine;
        m_recorder = new FakeAudioRecorder;
        m_controller = new RecordingIndicatorWindowController(m_qml, m_engine, m_recorder);
        QVERIFY(m_controller->followEngineState());
    }

    void cleanup()
    {
        stopCompositor();
        delete m_controller;
        delete m_recorder;
        delete m_engine;
        delete m_qml;
    }

    void shownOnceWhileDictatingAndHiddenOnceAtIdle()
    {
        QSignalSpy shown(m_controller, &RecordingIndicatorWindowController::panelShown);
        QSignalSpy hidden(m_controller, &RecordingIndicatorWindowController::panelHidden);
        QVERIFY(!m_controller->window()); // idle when followed: nothing to show

        QQuickWindow *panel = showRecording();
        QVERIFY(panel);
        QCOMPARE(shown.count(), 1);
        const Qt::WindowFlags flags = panel->flags();
        for (Qt::WindowType flag : {Qt::FramelessWindowHint, Qt::WindowStaysOnTopHint,
                                    Qt::WindowDoesNotAcceptFocus, Qt::WindowTransparentForInput})
            QVERIFY(flags.testFlag(flag));
        QCOMPARE(panel->color(), QColor(Qt::transparent));

        m_engine->setState(EngineState::transcribing);
        QCOMPARE(m_controller->window(), panel);
        QCOMPARE(shown.count(), 1);
        QVERIFY(panel->isVisible());

        QPointer<QQuickItem> pill = pillOf(panel);
        QPointer<QQuickWindow> kept(panel);
        const WId id = panel->winId();
        m_engine->setState(EngineState());
        QVERIFY(m_controller->isHiding());
        QTRY_COMPARE(hidden.count(), 1);
        QVERIFY(!m_controller->window());
        QVERIFY(!m_controller->isHiding());
        QTRY_VERIFY(!isViewable(id));
        QVERIFY(kept && !kept->isVisible()); // hidden, kept for the next showing
        QTRY_VERIFY(!pill);                  // the pill is dropped after every hiding
        QCOMPARE(shown.count(), 1);
        QCOMPARE(hidden.count(), 1);
    }

    // A new window costs a new graphics context, tens of milliseconds before
    // the first frame: every showing reuses the one window, with a new pill in
    // its first look.
    void everyShowingReusesTheWindowWithAFreshPill()
    {
        QQuickWindow *panel = showRecording();
        QVERIFY(panel);
        QQuickItem *first = pillOf(panel);
        m_engine->setState(EngineState::transcribing);
        QTRY_VERIFY(first->property("spinnerRotation").toReal() > 0);
        QTRY_VERIFY(first->property("dotOpacity").toReal() < 1);
        QSignalSpy hidden(m_controller, &RecordingIndicatorWindowController::panelHidden);
        m_engine->setState(EngineState());
        QVERIFY(hidden.wait());

        m_engine->setState(EngineState::recording);
        QCOMPARE(m_controller->window(), panel);
        QQuickItem *second = pillOf(panel);
        QVERIFY(second && second != first);
        QCOMPARE(second->property("dotOpacity").toReal(), 1.0);
        QCOMPARE(second->property("spinnerRotation").toReal(), 0.0);
        QCOMPARE(second->findChild<QObject *>(QStringLiteral("label"))->property("text").toString(),
                 QStringLiteral("Listening…"));
        QTRY_VERIFY(second->property("dotOpacity").toReal() < 0.9); // the pulse starts again
        QVERIFY(QTest::qWaitForWindowExposed(panel));
        QTRY_COMPARE(panel->opacity(), 1.0);
        QTRY_VERIFY(isViewable(panel->winId()));
        QCOMPARE(panel->geometry(), expectedPlace(QSize(140, panel->height())));
    }

    void showDuringFadeOutIsIgnored()
    {
        QSignalSpy shown(m_controller, &RecordingIndicatorWindowController::panelShown);
        QSignalSpy hidden(m_controller, &RecordingIndicatorWindowController::panelHidden);
        QQuickWindow *panel = showRecording();
        QVERIFY(panel);

        m_engine->setState(EngineState());
        QVERIFY(m_controller->isHiding());
        m_engine->setState(EngineState::recording); // arrives during the fade-out
        QCOMPARE(shown.count(), 1);
        QCOMPARE(m_controller->window(), panel);
        m_controller->hide(); // a second hide changes nothing either
        QTRY_COMPARE(hidden.count(), 1);
        QVERIFY(!m_controller->window());
        QTest::qWait(100);
        QVERIFY(!m_controller->window());
        QCOMPARE(hidden.count(), 1);

        // The next state change shows it again.
        m_engine->setState(EngineState::transcribing);
        QCOMPARE(shown.count(), 2);
        QVERIFY(m_controller->window());
    }

    // Without a compositing manager the X server shows a window's transparent
    // pixels black: the panel is cut to the pill's shape, and the cut is
    // dropped while a compositor blends the corners, and back when it stops.
    void cornersShowTheDesktopWithOrWithoutACompositor()
    {
        Backdrop backdrop;
        QVERIFY(QTest::qWaitForWindowExposed(&backdrop));
        QQuickWindow *panel = showRecording();
        QVERIFY(panel);
        QTRY_VERIFY(isViewable(panel->winId()));
        QTRY_VERIFY_WITH_TIMEOUT(cornersShowTheBackdrop(onScreen(panel)), 2000);
        QVERIFY(onScreen(panel).save(
            QStringLiteral(VELMORA_SCREENSHOT_DIR "/recording-pill-without-compositor.png")));
        QVERIFY(!panel->mask().isEmpty());

        QVERIFY2(startCompositor(), "xcompmgr is missing: run scripts/install-deps.sh");
        QTRY_VERIFY(panel->mask().isEmpty());
        QTRY_VERIFY(cornersShowTheBackdrop(onScreen(panel)));
        QVERIFY(onScreen(panel).save(
            QStringLiteral(VELMORA_SCREENSHOT_DIR "/recording-pill-with-compositor.png")));

        stopCompositor();
        QTRY_VERIFY(!panel->mask().isEmpty());
        QTRY_VERIFY(cornersShowTheBackdrop(onScreen(panel)));

        // The cut follows the pill's size.
        const int listeningHeight = panel->height();
        m_engine->setState(EngineState::failure(longError));
        QTRY_VERIFY(panel->width() == 400 && panel->height() > listeningHeight);
        QCOMPARE(panel->mask().boundingRect(), QRect(QPoint(), panel->size()));
        QTRY_VERIFY(cornersShowTheBackdrop(onScreen(panel)));
        QVERIFY(onScreen(panel).save(
            QStringLiteral(VELMORA_SCREENSHOT_DIR "/recording-pill-error-without-compositor.png")));
    }

    void aPanelMadeUnderARunningCompositorIsNotCut()
    {
        QVERIFY2(startCompositor(), "xcompmgr is missing: run scripts/install-deps.sh");
        QQuickWindow *panel = showRecording();
        QVERIFY(panel);
        QTRY_VERIFY(panel->mask().isEmpty()); // the compositor has taken the screen

        RecordingIndicatorWindowController later(m_qml, m_engine, m_recorder);
        QVERIFY(later.followEngineState()); // shows at once for the recording
        QVERIFY(later.window());
        QVERIFY(later.window()->mask().isEmpty());
    }

    void followingNeedsAnEngineState()
    {
        QObject plain;
        RecordingIndicatorWindowController controller(m_qml, &plain, m_recorder);
        QTest::ignoreMessage(QtCriticalMsg, "The recording pill cannot follow QObject: it has no notifying "
                                            "EngineState `state`");
        QVERIFY(!controller.followEngineState());
    }

    void sitsCentredAboveTheBottomAndStaysCentredWhenItGrows()
    {
        QQuickWindow *panel = showRecording();
        QVERIFY(panel);
        const int pillHeight = panel->height();
        QVERIFY(pillHeight > 20 && pillHeight < 50);
        QTRY_COMPARE(panel->geometry(), expectedPlace(QSize(140, pillHeight)));

        m_engine->setState(EngineState::failure(longError));
        QCOMPARE(panel->width(), 400);
        QVERIFY(panel->height() > pillHeight);
        QTRY_COMPARE(panel->geometry(), expectedPlace(QSize(400, panel->height())));
        // The window manager agrees on where the panel is.
        const QString where = xdotool({QStringLiteral("getwindowgeometry"), QString::number(panel->winId())});
        QVERIFY2(where.contains(QStringLiteral("Geometry: 400x%1").arg(panel->height())), qPrintable(where));

        m_engine->setState(EngineState::recording);
        QTRY_COMPARE(panel->geometry(), expectedPlace(QSize(140, pillHeight)));
    }

    void staysOnEveryWorkspaceAndOutOfTheWindowCycle()
    {
        QQuickWindow *panel = showRecording();
        QVERIFY(panel);
        const WId id = panel->winId();
        QTRY_VERIFY(isViewable(id));
        // Unmanaged: no frame of the window manager's and not in its list of clients.
        QCOMPARE(xprop(id, QStringLiteral("WM_STATE")), QStringLiteral("WM_STATE:  not found."));
        const QString clients =
            run(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_CLIENT_LIST")});
        QVERIFY2(!clients.contains(QStringLiteral("0x%1").arg(id, 0, 16)), qPrintable(clients));

        QCOMPARE(xdotool({QStringLiteral("get_num_desktops")}), QStringLiteral("4"));
        const QRect place = panel->geometry();
        for (const char *desktop : {"2", "0"}) {
            xdotool({QStringLiteral("set_desktop"), QLatin1String(desktop)});
            QTRY_COMPARE(xdotool({QStringLiteral("get_desktop")}), QLatin1String(desktop));
            QVERIFY(isViewable(id));
            QCOMPARE(panel->geometry(), place);
        }
    }

    void clicksGoThroughAndTheFieldBelowKeepsFocus()
    {
        // A real X text field along the bottom of the screen, under where the pill appears.
        ClickField field;
        field.setWindowTitle(QStringLiteral("Field under the pill"));
        const QRect area = availableArea();
        field.setGeometry(area.x(), area.y() + area.height() - 200, area.width(), 200);
        field.show();
        field.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&field));
        const QString fieldId = QString::number(field.winId());
        QTRY_COMPARE(xdotool({QStringLiteral("getactivewindow")}), fieldId);

        QSignalSpy focusChanges(qApp, &QGuiApplication::focusWindowChanged);
        QQuickWindow *panel = showRecording();
        QVERIFY(panel);
        MouseCounter panelClicks;
        panel->installEventFilter(&panelClicks);
        QTRY_VERIFY(isViewable(panel->winId()));
        QTest::qWait(100); // give the window manager its chance to move focus

        QVERIFY(!panel->isActive());
        QCOMPARE(QGuiApplication::focusWindow(), field.windowHandle());
        QCOMPARE(xdotool({QStringLiteral("getactivewindow")}), fieldId);
        QCOMPARE(xdotool({QStringLiteral("getwindowfocus")}), fieldId);

        const QPoint centre = panel->geometry().center();
        xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(centre.x()),
                 QString::number(centre.y()), QStringLiteral("click"), QStringLiteral("1")});
        QTRY_COMPARE(field.presses.size(), 1);
        QCOMPARE(field.presses.first(), centre);
        QCOMPARE(panelClicks.count, 0);

        xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"),
                 QStringLiteral("still here")});
        QTRY_COMPARE(field.text(), QStringLiteral("still here"));

        // The window manager raised the clicked window; the pill still covers it on screen.
        const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        const QPoint inside = panel->geometry().topLeft() + QPoint(12, panel->height() / 2);
        QVERIFY2(qGray(screen.pixel(inside)) < 40, qPrintable(screen.pixelColor(inside).name()));
        QVERIFY(qGray(screen.pixel(inside - QPoint(30, 0))) > 200); // the white field beside it

        m_engine->setState(EngineState::transcribing);
        QTest::qWait(50);
        QCOMPARE(xdotool({QStringLiteral("getactivewindow")}), fieldId);
        QCOMPARE(xdotool({QStringLiteral("getwindowfocus")}), fieldId);
        for (const QList<QVariant> &change : std::as_const(focusChanges))
            QVERIFY(change.first().value<QWindow *>() != panel);
        QVERIFY(!panel->isActive());
    }

    void screenshotsOfTheThreeLooks()
    {
        QQuickWindow *panel = showRecording();
        QVERIFY(panel);
        // A live level: the bars follow a few changing values.
        for (float level : {0.04f, 0.11f, 0.19f, 0.08f, 0.15f, 0.13f}) {
            m_recorder->setAudioLevel(level);
            QTest::qWait(40);
        }
        QTest::qWait(150);
        const QImage listening = panel->grabWindow();
        QVERIFY(listening.save(QStringLiteral(VELMORA_SCREENSHOT_DIR "/recording-pill-listening.png")));
        QCOMPARE(listening.size(), QSize(140, panel->height()));
        const int h = listening.height();
        QCOMPARE(qAlpha(listening.pixel(0, 0)), 0); // transparent around the rounded pill
        QCOMPARE(qAlpha(listening.pixel(139, h - 1)), 0);
        QVERIFY(qAlpha(listening.pixel(12, h / 2)) > 200); // the pill itself is nearly opaque and dark
        QVERIFY(qGray(listening.pixel(12, h / 2)) < 40);
        const int quiet = qGray(listening.pixel(12, h / 2));
        QVERIFY(brightest(listening, h - 3, 55, 85) > quiet + 15); // the waveform, faint, at the bottom

        m_engine->setState(EngineState::transcribing);
        QTest::qWait(300);
        const QImage processing = panel->grabWindow();
        QVERIFY(processing.save(QStringLiteral(VELMORA_SCREENSHOT_DIR "/recording-pill-processing.png")));
        QCOMPARE(processing.size(), listening.size());
        QVERIFY(brightest(processing, h - 3, 55, 85) < quiet + 10); // no waveform while processing

        m_engine->setState(EngineState::failure(longError));
        QTRY_COMPARE(panel->width(), 400);
        QTest::qWait(100);
        const QImage error = panel->grabWindow();
        QVERIFY(error.save(QStringLiteral(VELMORA_SCREENSHOT_DIR "/recording-pill-error.png")));
        QCOMPARE(error.width(), 400);
        QCOMPARE(qAlpha(error.pixel(0, 0)), 0);
        int orange = 0;
        for (int y = 0; y < error.height(); ++y) {
            for (int x = 0; x < error.width(); ++x) {
                const QColor c = error.pixelColor(x, y);
                if (c.alpha() > 200 && c.red() > 200 && c.green() > 100 && c.green() < 180 && c.blue() < 60)
                    ++orange;
            }
        }
        QVERIFY2(orange > 500, qPrintable(QString::number(orange))); // icon and four lines of text
    }
};

QTEST_MAIN(TestRecordingIndicatorWindowController)
#include "tst_recording_indicator_window_controller.moc"
