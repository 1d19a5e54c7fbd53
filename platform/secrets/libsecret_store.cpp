// glib's headers use "signals" as an identifier: include them before Qt's.
#include <libsecret/secret.h>

#include "platform/secrets/libsecret_store.h"

namespace {

const SecretSchema schema = {
    "com.velmora.app",
    SECRET_SCHEMA_NONE,
    {
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// The attribute table of a query; the byte arrays must outlive it.
class Attributes
{
public:
    explicit Attributes(const SecretQuery &query)
        : m_service(query.service.toUtf8())
        , m_account(query.account.value_or(QString()).toUtf8())
        , m_table(g_hash_table_new(g_str_hash, g_str_equal))
    {
        g_hash_table_insert(m_table, const_cast<char *>("service"), m_service.data());
        if (query.account)
            g_hash_table_insert(m_table, const_cast<char *>("account"), m_account.data());
    }
    ~Attributes() { g_hash_table_unref(m_table); }
    Attributes(const Attributes &) = delete;
    Attributes &operator=(const Attributes &) = delete;

    GHashTable *table() const { return m_table; }

private:
    QByteArray m_service;
    QByteArray m_account;
    GHashTable *m_table;
};

SecretStatus statusOf(GError *error)
{
    if (!error)
        return SecretStatus::failed;
    SecretStatus status = SecretStatus::failed;
    if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED)
        status = SecretStatus::locked;
    else if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_NO_SUCH_OBJECT)
        status = SecretStatus::notFound;
    else if (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR)
        status = SecretStatus::unavailable;
    g_error_free(error);
    return status;
}

// The session's Secret Service over D-Bus; never libsecret's file backend.
SecretService *connectService(SecretStatus *status)
{
    GError *error = nullptr;
    SecretService *service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    if (!service)
        *status = error ? statusOf(error) : SecretStatus::unavailable;
    return service;
}

// Looks the item up; success with the value, notFound, or the failure.
SecretStatus lookup(const SecretQuery &query, QByteArray *value)
{
    SecretStatus status = SecretStatus::success;
    SecretService *service = connectService(&status);
    if (!service)
        return status;
    Attributes attributes(query);
    GError *error = nullptr;
    SecretValue *secret = secret_service_lookup_sync(service, &schema, attributes.table(), nullptr, &error);
    g_object_unref(service);
    if (error)
        return statusOf(error);
    if (!secret)
        return SecretStatus::notFound;
    if (value) {
        gsize length = 0;
        const gchar *data = secret_value_get(secret, &length);
        *value = QByteArray(data, qsizetype(length));
    }
    secret_value_unref(secret);
    return SecretStatus::success;
}

} // namespace

SecretStatus LibsecretStore::store(const SecretQuery &item, const QByteArray &value)
{
    SecretStatus status = SecretStatus::success;
    SecretService *service = connectService(&status);
    if (!service)
        return status;
    Attributes attributes(item);
    SecretValue *secret = secret_value_new(value.constData(), value.size(), "text/plain");
    const QByteArray label = item.service.toUtf8();
    GError *error = nullptr;
    const gboolean stored =
        secret_service_store_sync(service, &schema, attributes.table(), SECRET_COLLECTION_DEFAULT,
                                  label.constData(), secret, nullptr, &error);
    secret_value_unref(secret);
    g_object_unref(service);
    if (!stored)
        return statusOf(error);
    return SecretStatus::success;
}

SecretStatus LibsecretStore::add(const SecretQuery &item, const QByteArray &value)
{
    if (!item.account)
        return SecretStatus::failed;
    // Storing replaces a matching item, so tell an existing one apart first.
    const SecretStatus status = lookup(item, nullptr);
    if (status == SecretStatus::success)
        return SecretStatus::duplicate;
    if (status != SecretStatus::notFound)
        return status;
    return store(item, value);
}

SecretStatus LibsecretStore::copyMatching(const SecretQuery &query, QByteArray *value)
{
    return lookup(query, value);
}

SecretStatus LibsecretStore::update(const SecretQuery &item, const QByteArray &value)
{
    if (!item.account)
        return SecretStatus::failed;
    const SecretStatus status = lookup(item, nullptr);
    if (status != SecretStatus::success)
        return status;
    return store(item, value);
}

SecretStatus LibsecretStore::remove(const SecretQuery &query)
{
    SecretStatus status = SecretStatus::success;
    SecretService *service = connectService(&status);
    if (!service)
        return status;
    Attributes attributes(query);
    GError *error = nullptr;
    const gboolean removed = secret_service_clear_sync(service, &schema, attributes.table(), nullptr, &error);
    g_object_unref(service);
    if (error)
        return statusOf(error);
    return removed ? SecretStatus::success : SecretStatus::notFound;
}

SecretStore &SecretStore::system()
{
    static LibsecretStore store;
    return store;
}
