#include "tests/support/fake_secret_store.h"

bool FakeSecretStore::scripted(Op op, SecretStatus *status)
{
    auto it = m_script.find(op);
    if (it == m_script.end() || it->isEmpty())
        return false;
    *status = it->takeFirst();
    return true;
}

SecretStatus FakeSecretStore::record(Op op, const SecretQuery &query, const QByteArray &value,
                                     SecretStatus status)
{
    m_calls.append({op, query, value, status});
    return status;
}

SecretStatus FakeSecretStore::add(const SecretQuery &item, const QByteArray &value)
{
    SecretStatus status;
    if (!scripted(Op::add, &status)) {
        const QPair<QString, QString> key{item.service, item.account.value_or(QString())};
        if (m_items.contains(key)) {
            status = SecretStatus::duplicate;
        } else {
            m_items[key] = value;
            status = SecretStatus::success;
        }
    }
    return record(Op::add, item, value, status);
}

SecretStatus FakeSecretStore::copyMatching(const SecretQuery &query, QByteArray *value)
{
    SecretStatus status;
    if (!scripted(Op::copyMatching, &status)) {
        status = SecretStatus::notFound;
        for (auto it = m_items.cbegin(); it != m_items.cend(); ++it) {
            if (it.key().first == query.service && (!query.account || it.key().second == *query.account)) {
                if (value)
                    *value = it.value();
                status = SecretStatus::success;
                break;
            }
        }
    }
    return record(Op::copyMatching, query, {}, status);
}

SecretStatus FakeSecretStore::update(const SecretQuery &item, const QByteArray &value)
{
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
    return record(Op::update, item, value, status);
}

SecretStatus FakeSecretStore::remove(const SecretQuery &query)
{
    SecretStatus status;
    if (!scripted(Op::remove, &status)) {
        status = SecretStatus::notFound;
        for (auto it = m_items.begin(); it != m_items.end();) {
            if (it.key().first == query.service && (!query.account || it.key().second == *query.account)) {
                it = m_items.erase(it);
                status = SecretStatus::success;
            } else {
                ++it;
            }
        }
    }
    return record(Op::remove, query, {}, status);
}
