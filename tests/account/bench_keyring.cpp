// How long the synchronous secret-store calls hold the main thread, and how
// long a refresh round trip takes against a loopback server.
#include "platform/secrets/libsecret_store.h"
#include "tests/account/auth_fixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

void report(const char *what, std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    std::printf("%-34s median %7.3f ms   p90 %7.3f ms   max %7.3f ms   (n=%zu)\n", what, ms[ms.size() / 2],
                ms[ms.size() * 9 / 10], ms.back(), ms.size());
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    LibsecretStore store;
    AuthHarness harness;
    auto manager = harness.manager(&store);
    const QString service = QStringLiteral("com.velmora.bench.token");
    const QString token = QString(900, QLatin1Char('x')); // about the size of an identity token
    constexpr int rounds = 50;

    std::vector<double> save, overwrite, read, remove, refresh;
    QElapsedTimer t;
    for (int i = 0; i < rounds; ++i) {
        manager->deleteFromKeychain(service);
        t.start();
        manager->saveToKeychain(service, token);
        save.push_back(t.nsecsElapsed() / 1e6);
        t.start();
        manager->saveToKeychain(service, token + QString::number(i));
        overwrite.push_back(t.nsecsElapsed() / 1e6);
        t.start();
        manager->readFromKeychain(service);
        read.push_back(t.nsecsElapsed() / 1e6);
        t.start();
        manager->deleteFromKeychain(service);
        remove.push_back(t.nsecsElapsed() / 1e6);
    }
    report("keyring save (first)", save);
    report("keyring save (overwrite)", overwrite);
    report("keyring read", read);
    report("keyring delete", remove);

    manager->saveToKeychain(FirebaseAuthManager::uidService, QStringLiteral("uid-bench"));
    harness.server.setReply(
        QStringLiteral("/v1/token"),
        tokenReply(QStringLiteral("eyJ.bench.sig"), QStringLiteral("AOE-bench"), QStringLiteral("60")));
    for (int i = 0; i < rounds; ++i) {
        manager->saveToKeychain(FirebaseAuthManager::refreshTokenService, QStringLiteral("AOE-bench"));
        manager->invalidateCachedToken();
        t.start();
        QCoro::waitFor(manager->getIdToken());
        refresh.push_back(t.nsecsElapsed() / 1e6);
    }
    report("token refresh (loopback + keyring)", refresh);
    manager->signOut();
    return 0;
}
