// How long the keyring operations take, and how long they hold the main
// thread (the longest gap in its event loop while they run; a frame is 16 ms;
// on a loaded machine the gap also holds waits for the processor, which the
// idle row shows),
// with a healthy keyring and with a locked one whose unlock prompt the user
// dismisses after a moment. Next to them, a bare D-Bus round trip to the same
// keyring. Runs its own gnome-keyring on a private bus.
#include "platform/secrets/libsecret_store.h"
#include "tests/account/auth_fixture.h"
#include "tests/support/private_keyring.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QCoroTimer>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace std::chrono_literals;

namespace {

constexpr int rounds = 30;
constexpr int lockedRounds = 10;
constexpr auto dismissAfter = 300ms;

// The longest time the main thread went without running its event loop
// while watched.
class StallWatch
{
public:
    StallWatch()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_longest = std::max(m_longest, now - m_last);
            m_last = now;
        });
    }
    void start()
    {
        m_longest = 0;
        m_clock.start();
        m_last = 0;
        m_timer.start();
    }
    double stopMs()
    {
        m_longest = std::max(m_longest, m_clock.nsecsElapsed() - m_last);
        m_timer.stop();
        return double(m_longest) / 1e6;
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

struct Figures {
    std::vector<double> wait;
    std::vector<double> stall;
};

void report(const char *what, Figures f)
{
    std::sort(f.wait.begin(), f.wait.end());
    std::sort(f.stall.begin(), f.stall.end());
    std::printf("%-42s %8.2f %8.2f   %8.2f %8.2f  (n=%zu)\n", what, f.wait[f.wait.size() / 2], f.wait.back(),
                f.stall[f.stall.size() / 2], f.stall.back(), f.wait.size());
}

// Runs one operation, waiting on the event loop, and notes both figures.
template <typename Start> void measure(Figures &figures, StallWatch &watch, Start start)
{
    QElapsedTimer t;
    watch.start();
    t.start();
    QCoro::waitFor(start());
    figures.wait.push_back(double(t.nsecsElapsed()) / 1e6);
    figures.stall.push_back(watch.stopMs());
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    PrivateKeyring keyring;
    if (!keyring.isRunning()) {
        std::fprintf(stderr, "bench_keyring: %s\n", qPrintable(keyring.error()));
        return 1;
    }
    LibsecretStore store;
    AuthHarness harness;
    auto manager = harness.manager(&store);
    QCoro::waitFor(manager->waitForSessionRestore());
    const QString service = QStringLiteral("com.velmora.bench.token");
    const QString token = QString(900, QLatin1Char('x')); // about the size of an identity token
    StallWatch watch;
    std::printf("%-42s %17s   %17s\n%-42s %8s %8s   %8s %8s\n", "ms", "operation", "main-thread stall", "",
                "median", "max", "median", "max");

    Figures ping;
    QDBusConnection bus = QDBusConnection::sessionBus();
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer t;
        t.start();
        bus.call(QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
            QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping")));
        ping.wait.push_back(double(t.nsecsElapsed()) / 1e6);
        ping.stall.push_back(ping.wait.back()); // a blocking call, for scale
    }
    report("D-Bus round trip to the keyring (blocking)", ping);

    // The machine's own noise: the same watch over an idle event loop.
    Figures idle;
    for (int i = 0; i < rounds; ++i) {
        measure(idle, watch, [] {
            return [](std::chrono::milliseconds wait) -> QCoro::Task<> {
                QTimer timer;
                timer.setSingleShot(true);
                timer.start(wait);
                co_await timer;
            }(20ms);
        });
    }
    report("idle event loop, 20 ms", idle);

    Figures save, overwrite, read, remove;
    for (int i = 0; i < rounds; ++i) {
        QCoro::waitFor(manager->deleteFromKeychain(service));
        measure(save, watch, [&] { return manager->saveToKeychain(service, token); });
        measure(overwrite, watch,
                [&] { return manager->saveToKeychain(service, token + QString::number(i)); });
        measure(read, watch, [&] { return manager->readFromKeychain(service); });
        measure(remove, watch, [&] { return manager->deleteFromKeychain(service); });
    }
    report("healthy: save (first)", save);
    report("healthy: save (overwrite)", overwrite);
    report("healthy: read", read);
    report("healthy: delete", remove);

    QCoro::waitFor(manager->saveToKeychain(service, token));
    keyring.lock();
    keyring.dismissPromptsAfter(dismissAfter);
    Figures lockedRead, lockedSave;
    for (int i = 0; i < lockedRounds; ++i) {
        measure(lockedRead, watch, [&] { return manager->readFromKeychain(service); });
        measure(lockedSave, watch, [&] { return manager->saveToKeychain(service, token); });
    }
    std::printf("locked keyring, unlock prompt dismissed after %lld ms (%d prompts for %d operations):\n",
                static_cast<long long>(dismissAfter.count()), keyring.promptsShown(), 2 * lockedRounds);
    report("locked: read", lockedRead);
    report("locked: save", lockedSave);
    keyring.dismissPromptsAfter(0ms);
    keyring.unlock();

    Figures refresh;
    QCoro::waitFor(manager->saveToKeychain(FirebaseAuthManager::uidService, QStringLiteral("uid-bench")));
    harness.server.setReply(
        QStringLiteral("/v1/token"),
        tokenReply(QStringLiteral("eyJ.bench.sig"), QStringLiteral("AOE-bench"), QStringLiteral("60")));
    for (int i = 0; i < rounds; ++i) {
        QCoro::waitFor(
            manager->saveToKeychain(FirebaseAuthManager::refreshTokenService, QStringLiteral("AOE-bench")));
        manager->invalidateCachedToken();
        measure(refresh, watch, [&] { return manager->getIdToken(); });
    }
    report("token refresh (loopback + keyring)", refresh);
    manager->signOut();
    QCoro::waitFor(manager->deleteFromKeychain(service));
    return 0;
}
