// The velmora executable's launch as the X server and the service see it,
// with a gnome-keyring of the test's own (so that it can be locked): the
// recording pill's window is made and drawn once, off every screen, before
// the first press; and while the keyring's unlock prompt is up, the version
// check goes out and a press records with the pill shown. Its threads
// allocate from the process's one heap.
#include "tests/e2e/signed_in_service.h"
#include "tests/e2e/velmora_process.h"
#include "tests/support/event_loop_wait.h"
#include "tests/support/private_keyring.h"
#include "tests/support/window_map_watch.h"
#include "tests/support/xtest_keyboard.h"

#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>

#include <memory>

namespace {

const QString versionCheckPath = QStringLiteral("/v1/app/version-check");

// The unmanaged windows of a process mapped since the n-th of the watch's.
QList<WindowMapWatch::Mapped> unmanagedMappedOf(const WindowMapWatch &watch, qint64 pid, qsizetype from = 0)
{
    QList<WindowMapWatch::Mapped> found;
    const QList<WindowMapWatch::Mapped> all = watch.mapped();
    for (qsizetype i = from; i < all.size(); ++i) {
        if (all[i].pid == pid && all[i].overrideRedirect)
            found.append(all[i]);
    }
    return found;
}

bool isOnScreen(const QRect &rect)
{
    return QGuiApplication::primaryScreen()->geometry().intersects(rect);
}

// The heaps the C library made for threads of a process beyond its first:
// each one 64 MB of address space at a multiple of 64 MB, anonymous, its
// used start readable and writable and the rest reserved (---p). Other
// mappings may start at such a multiple by chance; none has that shape.
QStringList threadHeapsOf(qint64 pid)
{
    constexpr quint64 heapSize = quint64(64) << 20;
    struct Mapping {
        quint64 start = 0;
        quint64 end = 0;
        QByteArray access;
    };
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    if (!maps.open(QIODevice::ReadOnly))
        return {QStringLiteral("no map")};
    QList<Mapping> anonymous;
    for (const QByteArray &line : maps.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() != 5) // a file's mapping has a sixth
            continue;
        const QList<QByteArray> range = fields[0].split('-');
        anonymous.append(
            {range.value(0).toULongLong(nullptr, 16), range.value(1).toULongLong(nullptr, 16), fields[1]});
    }
    QStringList heaps;
    for (qsizetype i = 0; i < anonymous.size(); ++i) {
        const Mapping &used = anonymous[i];
        if (used.access != "rw-p" || used.start % heapSize != 0)
            continue;
        const bool whole = used.end == used.start + heapSize;
        const bool reservedRest = i + 1 < anonymous.size() && anonymous[i + 1].access == "---p" &&
                                  anonymous[i + 1].start == used.end &&
                                  anonymous[i + 1].end == used.start + heapSize;
        if (whole || reservedRest)
            heaps << QString::number(used.start, 16);
    }
    return heaps;
}

} // namespace

class TestLaunchE2E : public QObject
{
    Q_OBJECT

    PrivateKeyring m_keyring; // before anything reaches the session bus
    XTestKeyboard m_keyboard;

    std::unique_ptr<VelmoraProcess> startVelmora(SignedInService &service)
    {
        auto velmora = std::make_unique<VelmoraProcess>();
        service.prepare(*velmora);
        service.server.setReply(versionCheckPath, ScriptedReply::json(200, QJsonObject{}));
        if (!velmora->start())
            return {};
        return velmora;
    }

    // The process that maps velmora's first window (velmora's own, also
    // under a wrapper); 0 when none came in time.
    static qint64 firstWindowPid(WindowMapWatch &watch, VelmoraProcess &velmora)
    {
        const qint64 started = velmora.process().processId();
        EventLoopWait([&] { return watch.firstWindowOf(started).has_value(); })
            .on(&watch, &WindowMapWatch::windowMapped)
            .wait(20000);
        const auto window = watch.firstWindowOf(started);
        return window ? window->pid : 0;
    }

    // Holds the hotkey without speaking and lets go: a silent recording.
    bool pressAndRelease(VelmoraProcess &velmora)
    {
        const int started = velmora.countLog(QStringLiteral("Recording started"));
        const int silent = velmora.countLog(QStringLiteral("No speech detected"));
        m_keyboard.setKeyDown(QStringLiteral("Control_L"), true);
        const bool recorded =
            EventLoopWait([&] { return velmora.countLog(QStringLiteral("Recording started")) > started; })
                .on(&velmora.process(), &QProcess::readyReadStandardOutput)
                .wait(10000);
        m_keyboard.setKeyDown(QStringLiteral("Control_L"), false);
        return recorded &&
               EventLoopWait([&] { return velmora.countLog(QStringLiteral("No speech detected")) > silent; })
                   .on(&velmora.process(), &QProcess::readyReadStandardOutput)
                   .wait(10000);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(m_keyring.isRunning(), qPrintable(m_keyring.error()));
        QVERIFY(m_keyboard.isOpen());
    }

    void init()
    {
        if (m_keyring.isLocked())
            QVERIFY(m_keyring.unlock());
        m_keyring.releasePrompts();
        m_keyring.dismissPromptsAfter(std::chrono::milliseconds(0));
    }

    // The first press must cost no more than a later one: the pill's window
    // exists and has drawn once before it, where no screen is, and the press
    // shows that same window.
    void thePillIsReadyBeforeTheFirstPress()
    {
        WindowMapWatch watch;
        QVERIFY(watch.isConnected());
        SignedInService service(QStringLiteral("Never pasted."));
        auto velmora = startVelmora(service);
        QVERIFY(velmora);
        const qint64 pid = firstWindowPid(watch, *velmora);
        QVERIFY(pid > 0);

        // Drawn off every screen, then unmapped again; nothing pressed yet.
        QVERIFY2(EventLoopWait([&] { return !unmanagedMappedOf(watch, pid).isEmpty(); })
                     .on(&watch, &WindowMapWatch::windowMapped)
                     .wait(20000),
                 qPrintable(velmora->log()));
        const WindowMapWatch::Mapped prepared = unmanagedMappedOf(watch, pid).first();
        QVERIFY2(!isOnScreen(prepared.geometry),
                 qPrintable(
                     QStringLiteral("drawn at %1,%2").arg(prepared.geometry.x()).arg(prepared.geometry.y())));
        const auto hidden = [&] {
            for (const WindowMapWatch::Mapped &w : watch.existingWindowsOf(pid)) {
                if (w.window == prepared.window)
                    return !w.viewable;
            }
            return false;
        };
        QVERIFY(EventLoopWait(hidden).on(&watch, &WindowMapWatch::windowUnmapped).wait(10000));
        QCOMPARE(velmora->countLog(QStringLiteral("Recording started")), 0);

        const qsizetype before = watch.mapped().size();
        QVERIFY2(pressAndRelease(*velmora), qPrintable(velmora->log()));
        QVERIFY(EventLoopWait([&] { return !unmanagedMappedOf(watch, pid, before).isEmpty(); })
                    .on(&watch, &WindowMapWatch::windowMapped)
                    .wait(10000));
        const QList<WindowMapWatch::Mapped> shown = unmanagedMappedOf(watch, pid, before);
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown.first().window, prepared.window);
        QVERIFY(isOnScreen(shown.first().geometry));
    }

    // Every thread allocates from the process's one heap: a heap of a
    // thread's own keeps what a window's graphics leave in it for good.
    void everyThreadAllocatesFromTheOneHeap()
    {
        WindowMapWatch watch;
        QVERIFY(watch.isConnected());
        SignedInService service(QStringLiteral("Never pasted."));
        auto velmora = startVelmora(service);
        QVERIFY(velmora);
        const qint64 pid = firstWindowPid(watch, *velmora);
        QVERIFY(pid > 0);
        QVERIFY2(pressAndRelease(*velmora), qPrintable(velmora->log()));
        QCOMPARE(threadHeapsOf(pid), QStringList());
    }

    // Only the decisions that read the signed-in flag wait for the restored
    // session: with the keyring's unlock prompt up, the version check is sent
    // and a press records with the pill on the screen, while no first window
    // has been chosen.
    void whileTheUnlockPromptIsUpThePillAndTheVersionCheckRun()
    {
        WindowMapWatch watch;
        QVERIFY(watch.isConnected());
        SignedInService service(QStringLiteral("Never pasted."));
        QVERIFY(m_keyring.lock());
        m_keyring.holdPrompts();
        const int prompts = m_keyring.promptsShown();
        auto velmora = startVelmora(service);
        QVERIFY(velmora);
        QVERIFY(velmora->waitForLog(QStringLiteral("Application launched")));
        QTRY_VERIFY_WITH_TIMEOUT(m_keyring.promptsShown() > prompts, 10000);
        QVERIFY2(service.server.waitForRequests(versionCheckPath, 1, 10000), qPrintable(velmora->log()));

        const qint64 pid = velmora->process().processId();
        QVERIFY2(pressAndRelease(*velmora), qPrintable(velmora->log()));
        QVERIFY2(EventLoopWait([&] { return !unmanagedMappedOf(watch, pid).isEmpty(); })
                     .on(&watch, &WindowMapWatch::windowMapped)
                     .wait(10000),
                 qPrintable(velmora->log()));
        const QList<WindowMapWatch::Mapped> pill = unmanagedMappedOf(watch, pid);
        QVERIFY(isOnScreen(pill.last().geometry));
        QVERIFY(!watch.firstWindowOf(pid)); // the prompt is still up
        m_keyring.releasePrompts();
    }
};

QTEST_MAIN(TestLaunchE2E)
#include "tst_launch_e2e.moc"
