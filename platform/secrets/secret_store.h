#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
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

// A read: its status, and the value when the status is success.
struct SecretRead {
    SecretStatus status = SecretStatus::failed;
    QByteArray value;
};

// Whether an operation that meets locked items, or a locked collection to
// store into, may ask the user to unlock them (the desktop's own unlock
// prompt); never: it reports them locked instead.
enum class UnlockPrompt { ask, never };

// Generic passwords in the user's secret store. The operations never block the
// calling thread: each completes later on the caller's event loop, and they
// take effect one at a time in the order they were started, so a read started
// after a write sees it. Nothing ever falls back to any other storage.
class SecretStore : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // Creates the item; duplicate when it already exists.
    virtual QCoro::Task<SecretStatus> add(SecretQuery item, QByteArray value, UnlockPrompt prompt) = 0;
    // Reads one matching item's value; locked when the item exists but stays locked.
    virtual QCoro::Task<SecretRead> copyMatching(SecretQuery query, UnlockPrompt prompt) = 0;
    // Replaces the value of every matching item in place, all or none: the
    // earlier value stays when it fails. notFound when there is none.
    virtual QCoro::Task<SecretStatus> update(SecretQuery item, QByteArray value, UnlockPrompt prompt) = 0;
    // Removes every matching item; notFound when there was none.
    virtual QCoro::Task<SecretStatus> remove(SecretQuery query, UnlockPrompt prompt) = 0;

    // The desktop's Secret Service.
    static SecretStore &system();

Q_SIGNALS:
    // A collection of the store changed, for instance it was unlocked: a read
    // that found it locked may succeed now.
    void collectionsChanged();
};
