#pragma once

#include "platform/secrets/secret_store.h"

// The freedesktop Secret Service (gnome-keyring, KWallet, KeePassXC) through
// libsecret's D-Bus client, schema "com.velmora.app" with the attributes
// "service" and "account". libsecret's local-file backend is never used.
class LibsecretStore : public SecretStore
{
public:
    SecretStatus add(const SecretQuery &item, const QByteArray &value) override;
    SecretStatus copyMatching(const SecretQuery &query, QByteArray *value) override;
    SecretStatus update(const SecretQuery &item, const QByteArray &value) override;
    SecretStatus remove(const SecretQuery &query) override;

private:
    SecretStatus store(const SecretQuery &item, const QByteArray &value);
};
