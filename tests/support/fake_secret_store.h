#pragma once

#include "platform/secrets/secret_store.h"

#include <QList>
#include <QMap>
#include <QPair>

#include <coroutine>
#include <deque>

// An in-memory secret store whose operations can be made to answer any
// status, or held back until the test releases them (a slow or prompting
// keyring). Operations take effect in the order they were started, and every
// call is recorded when it takes effect.
class FakeSecretStore : public SecretStore
{
    Q_OBJECT

public:
    enum class Op { add, copyMatching, update, remove };

    struct Call {
        Op op;
        SecretQuery query;
        QByteArray value;
        SecretStatus status;
        UnlockPrompt prompt = UnlockPrompt::ask;
    };

    QCoro::Task<SecretStatus> add(SecretQuery item, QByteArray value, UnlockPrompt prompt) override;
    QCoro::Task<SecretRead> copyMatching(SecretQuery query, UnlockPrompt prompt) override;
    QCoro::Task<SecretStatus> update(SecretQuery item, QByteArray value, UnlockPrompt prompt) override;
    QCoro::Task<SecretStatus> remove(SecretQuery query, UnlockPrompt prompt) override;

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

    // While held, operations wait, in order; release() lets them take effect.
    void hold() { m_held = true; }
    void release();
    int waitingOperations() const { return int(m_waiting.size()); }

private:
    struct Turn {
        FakeSecretStore &store;
        bool await_ready() const { return !store.m_held && store.m_waiting.empty(); }
        void await_suspend(std::coroutine_handle<> handle) { store.m_waiting.push_back(handle); }
        void await_resume() const {}
    };

    bool scripted(Op op, SecretStatus *status);
    SecretStatus record(Op op, const SecretQuery &query, const QByteArray &value, SecretStatus status,
                        UnlockPrompt prompt);

    QMap<QPair<QString, QString>, QByteArray> m_items;
    QMap<Op, QList<SecretStatus>> m_script;
    QList<Call> m_calls;
    bool m_held = false;
    std::deque<std::coroutine_handle<>> m_waiting;
};
