#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Results of secret-store operations. success, notFound and duplicate carry
// the Keychain's numbers so log lines read alike on every platform.
enum class SecretStatus : int {
    success = 0,
    notFound = -25300,
    duplicate = -25299,
    unavailable = -25291, // no secret service reachable
    locked = -25308,      // the collection is locked
    failed = -1,          // any other failure
};

// Which items an operation addresses: one item (service and account), or
// every item of a service, whatever its account.
struct SecretQuery {
    QString service;
    std::optional<QString> account;

    static SecretQuery item(const QString &service, const QString &account) { return {service, account}; }
    static SecretQuery serviceWide(const QString &service) { return {service, std::nullopt}; }
};

// Generic passwords in the user's secret store. Operations are synchronous and
// never fall back to any other storage.
class SecretStore
{
public:
    virtual ~SecretStore() = default;

    // Creates the item; duplicate when it already exists.
    virtual SecretStatus add(const SecretQuery &item, const QByteArray &value) = 0;
    // Reads one matching item's value.
    virtual SecretStatus copyMatching(const SecretQuery &query, QByteArray *value) = 0;
    // Replaces the value of an existing item; notFound when there is none.
    virtual SecretStatus update(const SecretQuery &item, const QByteArray &value) = 0;
    // Removes every matching item; notFound when there was none.
    virtual SecretStatus remove(const SecretQuery &query) = 0;

    // The desktop's Secret Service.
    static SecretStore &system();
};
