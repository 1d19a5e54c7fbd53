#pragma once

#include "platform/secrets/secret_store.h"

// The freedesktop Secret Service (gnome-keyring, KWallet, KeePassXC) through
// libsecret's asynchronous D-Bus client, schema "com.velmora.app" with the
// attributes "service" and "account"; items are found by those two alone, in
// any collection, whoever stored them. libsecret's local-file backend is never
// used. Every operation of every instance shares one queue, so operations take
// effect one at a time, in the order they were started. Needs the thread's
// event loop to run GLib's main context (Qt's default on Linux).
class LibsecretStore : public SecretStore
{
    Q_OBJECT

public:
    explicit LibsecretStore(QObject *parent = nullptr);
    ~LibsecretStore() override;

    QCoro::Task<SecretStatus> add(SecretQuery item, QByteArray value, UnlockPrompt prompt) override;
    QCoro::Task<SecretRead> copyMatching(SecretQuery query, UnlockPrompt prompt) override;
    QCoro::Task<SecretStatus> update(SecretQuery item, QByteArray value, UnlockPrompt prompt) override;
    QCoro::Task<SecretStatus> remove(SecretQuery query, UnlockPrompt prompt) override;

private:
    // At quit: every operation under way or queued ends, unavailable.
    void endOperationsUnderWay();

    struct Watch;
    void watch(void *service);

    Watch *m_watch = nullptr;
};
