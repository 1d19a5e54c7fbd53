#pragma once

#include "platform/secrets/secret_store.h"

#include <QList>
#include <QMap>
#include <QPair>

// An in-memory secret store whose operations can be made to answer any
// status. Every call is recorded.
class FakeSecretStore : public SecretStore
{
public:
    enum class Op { add, copyMatching, update, remove };

    struct Call {
        Op op;
        SecretQuery query;
        QByteArray value;
        SecretStatus status;
    };

    SecretStatus add(const SecretQuery &item, const QByteArray &value) override;
    SecretStatus copyMatching(const SecretQuery &query, QByteArray *value) override;
    SecretStatus update(const SecretQuery &item, const QByteArray &value) override;
    SecretStatus remove(const SecretQuery &query) override;

    // The next calls of op answer these statuses, in order, without touching
    // the items; afterwards op works on the items again.
    void script(Op op, QList<SecretStatus> statuses) { m_script[op] += statuses; }
    // Puts an item in place directly.
    void put(const QString &service, const QString &account, const QByteArray &value)
    {
        m_items[{service, account}] = value;
    }
    bool has(const QString &service, const QString &account) const
    {
        return m_items.contains({service, account});
    }
    QByteArray value(const QString &service, const QString &account) const
    {
        return m_items.value({service, account});
    }
    int itemCount() const { return int(m_items.size()); }

    const QList<Call> &calls() const { return m_calls; }
    void clearCalls() { m_calls.clear(); }

private:
    bool scripted(Op op, SecretStatus *status);
    SecretStatus record(Op op, const SecretQuery &query, const QByteArray &value, SecretStatus status);

    QMap<QPair<QString, QString>, QByteArray> m_items;
    QMap<Op, QList<SecretStatus>> m_script;
    QList<Call> m_calls;
};
