/*
 * Each operation first waits its turn in the queue that Turn keeps. It then either takes the next
 * scripted status or acts on the item map, keyed by service and account, and records the call
 * last. While the store is held, operations are parked, and release() resumes them in the order
 * they began, so tests can overlap calls in a fixed order.
 */
#include "tests/support/fake_secret_store.h"

// Resumes parked operations oldest first; if a resumed operation calls hold(), the loop stops and
// the rest stay queued until the next release().
void FakeSecretStore::release()
{
    m_held = false;
    while (!m_held && !m_waiting.empty()) {
        const std::coroutine_handle<> next = m_waiting.front();
        m_waiting.pop_front();
        next.resume();
    }
}

bool FakeSecretStore::scripted(Op op, SecretStatus *status)
{
    auto it = m_script.find(op);
    // A missing or used-up script falls through to the real behaviour; each call consumes one
    // scripted status.
    if (it == m_script.end() || it->isEmpty())
        return false;
    *status = it->takeFirst();
    return true;
}

SecretStatus FakeSecretStore::record(Op op, const SecretQuery &query, const QByteArray &value,
                                     SecretStatus status, UnlockPrompt prompt)
{
    m_calls.append({op, query, value, status, prompt});
    return status;
}

QCoro::Task<SecretStatus> FakeSecretStore::add(SecretQuery item, QByteArray value, UnlockPrompt prompt)
{
    co_await Turn{*this};
    SecretStatus status;
    if (!scripted(Op::add, &status)) {
        // An item without an account is stored under an empty account, so it collides with one
        // added with an empty account.
        const QPair<QString, QString> key{item.service, item.account.value_or(QString())};
        if (m_items.contains(key)) {
            status = SecretStatus::duplicate;
        } else {
            m_items[key] = value;
            status = SecretStatus::success;
        }
    }
    co_return record(Op::add, item, value, status, prompt);
}

QCoro::Task<SecretRead> FakeSecretStore::copyMatching(SecretQuery query, UnlockPrompt prompt)
{
    co_await Turn{*this};
    SecretRead read;
    if (!scripted(Op::copyMatching, &read.status)) {
        read.status = SecretStatus::notFound;
        // Without an account, any item of the service matches, and since the map is sorted by
        // account, the first account is read. A scripted success leaves the value empty.
        for (auto it = m_items.cbegin(); it != m_items.cend(); ++it) {
            if (it.key().first == query.service && (!query.account || it.key().second == *query.account)) {
                read.value = it.value();
                read.status = SecretStatus::success;
                break;
            }
        }
    }
    // Only the status is recorded, not the value read.
    record(Op::copyMatching, query, {}, read.status, prompt);
    co_return read;
}

QCoro::Task<SecretStatus> FakeSecretStore::update(SecretQuery item, QByteArray value, UnlockPrompt prompt)
{
    co_await Turn{*this};
    SecretStatus status;
    if (!scripted(Op::update, &status)) {
        const QPair<QString, QString> key{item.service, item.account.value_or(QString())};
        if (m_items.contains(key)) {
            m_items[key] = value;
            status = SecretStatus::success;
        } else {
            status = SecretStatus::notFound;
        }
    }
    co_return record(Op::update, item, value, status, prompt);
}

QCoro::Task<SecretStatus> FakeSecretStore::remove(SecretQuery query, UnlockPrompt prompt)
{
    co_await Turn{*this};
    SecretStatus status;
    if (!scripted(Op::remove, &status)) {
        status = SecretStatus::notFound;
        // Without an account, every item of the service is erased, not just the first.
        for (auto it = m_items.begin(); it != m_items.end();) {
            if (it.key().first == query.service && (!query.account || it.key().second == *query.account)) {
                it = m_items.erase(it);
                status = SecretStatus::success;
            } else {
                ++it;
            }
        }
    }
    co_return record(Op::remove, query, {}, status, prompt);
}
