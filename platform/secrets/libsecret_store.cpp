// glib's headers use "signals" as an identifier: include them before Qt's.
#include <libsecret/secret.h>

#include "platform/secrets/libsecret_store.h"

#include <QCoreApplication>

#include <coroutine>
#include <cstring>
#include <deque>
#include <functional>
#include <list>
#include <memory>

namespace {

// Items are written with the schema's name ("xdg:schema") but found by their
// attributes alone: gnome-keyring cannot match the name of items in a
// collection it loaded locked from disk, and other programs (secret-tool)
// store the same attributes without it.
const SecretSchema schema = {
    "com.velmora.app",
    SECRET_SCHEMA_DONT_MATCH_NAME,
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

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using ServiceRef = std::unique_ptr<SecretService, ObjectUnref>;
using ResultRef = std::unique_ptr<GAsyncResult, ObjectUnref>;

struct ItemsUnref {
    void operator()(GList *items) const { g_list_free_full(items, g_object_unref); }
};
using ItemList = std::unique_ptr<GList, ItemsUnref>;

struct ValueUnref {
    void operator()(SecretValue *value) const { secret_value_unref(value); }
};
using ValueRef = std::unique_ptr<SecretValue, ValueUnref>;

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

// Set while a keyring reply is handled: an operation started then continues
// the run of the one that just finished.
int completing = 0;

// Cancelled when the application quits, so that the calls under way end and
// their coroutines finish instead of waiting for replies nobody delivers.
GCancellable *quitCancellable()
{
    static GCancellable *const cancellable = g_cancellable_new();
    return cancellable;
}

// One call's state, apart from the coroutine frame: GIO may report back after
// the call was given up at quit and its frame is gone.
struct PendingCall {
    std::coroutine_handle<> handle;
    ResultRef result;
    bool suspended = false;
    bool abandoned = false; // resumed at quit without its reply
};
using PendingRef = std::shared_ptr<PendingCall>;

// The calls whose coroutine waits for GIO's report.
std::list<PendingRef> &suspendedCalls()
{
    static std::list<PendingRef> calls;
    return calls;
}

// Starts one of GIO's asynchronous calls and resumes the awaiting coroutine
// with its result, which GIO delivers through the thread's main context. The
// result is empty for a call given up at quit.
class AsyncCall
{
public:
    using Start = std::function<void(GAsyncReadyCallback, gpointer)>;

    explicit AsyncCall(Start start)
        : m_start(std::move(start))
        , m_call(std::make_shared<PendingCall>())
    {
    }

    bool await_ready() const noexcept { return false; }
    bool await_suspend(std::coroutine_handle<> handle)
    {
        m_call->handle = handle;
        // GIO's report owns one reference, however late it comes.
        m_start(&AsyncCall::finished, new PendingRef(m_call));
        if (m_call->result)
            return false; // completed during the start
        m_call->suspended = true;
        suspendedCalls().push_back(m_call);
        return true;
    }
    ResultRef await_resume() { return std::move(m_call->result); }

    // Resumes every waiting coroutine with an empty result.
    static void abandonAll()
    {
        const std::list<PendingRef> calls = std::exchange(suspendedCalls(), {});
        for (const PendingRef &call : calls) {
            call->suspended = false;
            call->abandoned = true;
            call->handle.resume();
        }
    }

private:
    static void finished(GObject *, GAsyncResult *result, gpointer data)
    {
        const std::unique_ptr<PendingRef> owned(static_cast<PendingRef *>(data));
        const PendingRef call = *owned;
        if (call->abandoned)
            return;
        call->result.reset(G_ASYNC_RESULT(g_object_ref(result)));
        if (call->suspended) {
            call->suspended = false;
            suspendedCalls().remove(call);
            ++completing;
            call->handle.resume();
            --completing;
        }
    }

    Start m_start;
    PendingRef m_call;
};

// One operation at a time, for the whole process: a write is never
// overtaken by a later read or removal, also across a prompt.
//
// Once the user dismisses an unlock prompt, the other operations of the same
// run do not ask again: they find the items locked. A run is what was queued
// meanwhile and what its replies start (the rest of a save, the other items
// of a sign-in or sign-out); an operation started on its own on an idle queue
// begins a new run, which may ask again.
class OperationQueue
{
public:
    class Turn
    {
    public:
        explicit Turn(OperationQueue *queue)
            : m_queue(queue)
        {
        }
        Turn(Turn &&other) noexcept
            : m_queue(std::exchange(other.m_queue, nullptr))
        {
        }
        Turn(const Turn &) = delete;
        Turn &operator=(const Turn &) = delete;
        Turn &operator=(Turn &&) = delete;
        ~Turn()
        {
            if (m_queue)
                m_queue->passOn();
        }

    private:
        OperationQueue *m_queue;
    };

    struct Wait {
        OperationQueue &queue;
        bool await_ready()
        {
            if (queue.m_busy)
                return false;
            queue.m_busy = true;
            if (completing == 0)
                queue.m_dismissed = false;
            return true;
        }
        void await_suspend(std::coroutine_handle<> handle) { queue.m_waiting.push_back(handle); }
        Turn await_resume() { return Turn(&queue); }
    };

    Wait next() { return Wait{*this}; }
    bool isBusy() const { return m_busy; }

    UnlockPrompt prompt(UnlockPrompt wanted) const { return m_dismissed ? UnlockPrompt::never : wanted; }
    void noteDismissed() { m_dismissed = true; }

    static OperationQueue &instance()
    {
        static OperationQueue queue;
        return queue;
    }

private:
    void passOn()
    {
        if (m_waiting.empty()) {
            m_busy = false;
            return;
        }
        const std::coroutine_handle<> next = m_waiting.front();
        m_waiting.pop_front();
        next.resume(); // the turn stays taken, now by next
    }

    bool m_busy = false;
    bool m_dismissed = false;
    std::deque<std::coroutine_handle<>> m_waiting;
};

struct Connection {
    ServiceRef service;
    SecretStatus status = SecretStatus::success;
};

// The session's Secret Service over D-Bus; never libsecret's file backend.
QCoro::Task<Connection> connectService()
{
    ResultRef result = co_await AsyncCall([](GAsyncReadyCallback done, gpointer data) {
        secret_service_get(SECRET_SERVICE_NONE, quitCancellable(), done, data);
    });
    Connection connection;
    if (!result) {
        connection.status = SecretStatus::unavailable;
        co_return connection;
    }
    GError *error = nullptr;
    connection.service.reset(secret_service_get_finish(result.get(), &error));
    if (!connection.service)
        connection.status = error ? statusOf(error) : SecretStatus::unavailable;
    else if (error)
        g_error_free(error);
    co_return connection;
}

QCoro::Task<ItemList> search(SecretService *service, const SecretQuery &query, SecretSearchFlags flags,
                             SecretStatus *status)
{
    Attributes attributes(query);
    ResultRef result = co_await AsyncCall([&](GAsyncReadyCallback done, gpointer data) {
        secret_service_search(service, &schema, attributes.table(), flags, quitCancellable(), done, data);
    });
    if (!result) {
        *status = SecretStatus::unavailable;
        co_return ItemList();
    }
    GError *error = nullptr;
    ItemList found(secret_service_search_finish(service, result.get(), &error));
    *status = error ? statusOf(error) : SecretStatus::success;
    co_return found;
}

// The value of the first matching item. With a prompt, locked items are
// offered to the Secret Service to unlock (the user may dismiss it).
QCoro::Task<SecretRead> lookup(SecretService *service, SecretQuery query, UnlockPrompt wanted)
{
    const UnlockPrompt prompt = OperationQueue::instance().prompt(wanted);
    const int flags = SECRET_SEARCH_LOAD_SECRETS | (prompt == UnlockPrompt::ask ? SECRET_SEARCH_UNLOCK : 0);
    SecretRead read;
    const ItemList found = co_await search(service, query, SecretSearchFlags(flags), &read.status);
    if (read.status != SecretStatus::success)
        co_return read;
    if (!found) {
        read.status = SecretStatus::notFound;
        co_return read;
    }
    auto *item = static_cast<SecretItem *>(found->data);
    SecretValue *secret = secret_item_get_secret(item);
    if (!secret) {
        read.status = secret_item_get_locked(item) ? SecretStatus::locked : SecretStatus::failed;
        if (read.status == SecretStatus::locked && prompt == UnlockPrompt::ask)
            OperationQueue::instance().noteDismissed();
        co_return read;
    }
    gsize length = 0;
    const gchar *data = secret_value_get(secret, &length);
    read.value = QByteArray(data, qsizetype(length));
    secret_value_unref(secret);
    co_return read;
}

// Whether the default collection, where new items go, takes an item without
// asking the user: libsecret's store unlocks a locked one, and creates a
// missing one with a password prompt.
QCoro::Task<SecretStatus> defaultCollectionOpen(SecretService *service)
{
    ResultRef result = co_await AsyncCall([service](GAsyncReadyCallback done, gpointer data) {
        secret_collection_for_alias(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE,
                                    quitCancellable(), done, data);
    });
    if (!result)
        co_return SecretStatus::unavailable;
    GError *error = nullptr;
    SecretCollection *collection = secret_collection_for_alias_finish(result.get(), &error);
    if (!collection)
        co_return error ? statusOf(error) : SecretStatus::locked;
    const bool locked = secret_collection_get_locked(collection);
    g_object_unref(collection);
    co_return locked ? SecretStatus::locked : SecretStatus::success;
}

QCoro::Task<SecretStatus> store(SecretService *service, SecretQuery item, QByteArray value)
{
    Attributes attributes(item);
    const ValueRef secret(secret_value_new(value.constData(), value.size(), "text/plain"));
    const QByteArray label = item.service.toUtf8();
    ResultRef result = co_await AsyncCall([&](GAsyncReadyCallback done, gpointer data) {
        secret_service_store(service, &schema, attributes.table(), SECRET_COLLECTION_DEFAULT,
                             label.constData(), secret.get(), quitCancellable(), done, data);
    });
    if (!result)
        co_return SecretStatus::unavailable;
    GError *error = nullptr;
    if (!secret_service_store_finish(service, result.get(), &error))
        co_return statusOf(error);
    co_return SecretStatus::success;
}

struct Found {
    SecretStatus status = SecretStatus::success;
    ItemList items;
    bool asked = false; // the locked items were offered for unlocking
};

// Every matching item, locked or not (notFound when there is none); locked
// ones are offered for unlocking when wanted, unless the user dismissed a
// prompt earlier in this run.
QCoro::Task<Found> searchAll(SecretService *service, SecretQuery query, UnlockPrompt wanted)
{
    Found found;
    found.asked = OperationQueue::instance().prompt(wanted) == UnlockPrompt::ask;
    const int flags = SECRET_SEARCH_ALL | (found.asked ? SECRET_SEARCH_UNLOCK : 0);
    found.items = co_await search(service, query, SecretSearchFlags(flags), &found.status);
    if (found.status == SecretStatus::success && !found.items)
        found.status = SecretStatus::notFound;
    co_return found;
}

bool anyLocked(GList *items)
{
    for (GList *node = items; node; node = node->next) {
        if (secret_item_get_locked(static_cast<SecretItem *>(node->data)))
            return true;
    }
    return false;
}

} // namespace

// Listens for the service's CollectionChanged signal (a collection locked,
// unlocked or otherwise changed).
struct LibsecretStore::Watch {
    ServiceRef service;
    gulong handler = 0;
};

namespace {

void onServiceSignal(GDBusProxy *, gchar *, gchar *signal, GVariant *, gpointer store)
{
    if (std::strcmp(signal, "CollectionChanged") == 0)
        QMetaObject::invokeMethod(static_cast<SecretStore *>(store), &SecretStore::collectionsChanged,
                                  Qt::QueuedConnection);
}

} // namespace

LibsecretStore::LibsecretStore(QObject *parent)
    : SecretStore(parent)
{
    if (QCoreApplication *application = QCoreApplication::instance())
        connect(application, &QCoreApplication::aboutToQuit, this, &LibsecretStore::endOperationsUnderWay);
}

void LibsecretStore::endOperationsUnderWay()
{
    g_cancellable_cancel(quitCancellable());
    const auto underWay = [] { return !suspendedCalls().empty() || OperationQueue::instance().isBusy(); };
    // What a resumed operation starts next fails at once, cancelled; a few
    // rounds end a whole save ladder.
    for (int round = 0; round < 16 && underWay(); ++round) {
        // The finished event loop no longer runs GLib's main context: its
        // reports are taken here. A call that does not report back in time
        // (a Secret Service slow to close its unlock prompt) is given up.
        bool expired = false;
        const guint limit = g_timeout_add(
            500,
            [](gpointer flag) {
                *static_cast<bool *>(flag) = true;
                return gboolean(G_SOURCE_REMOVE);
            },
            &expired);
        while (underWay() && !expired)
            g_main_context_iteration(nullptr, TRUE);
        if (!expired)
            g_source_remove(limit);
        AsyncCall::abandonAll();
    }
}

LibsecretStore::~LibsecretStore()
{
    if (m_watch)
        g_signal_handler_disconnect(m_watch->service.get(), m_watch->handler);
    delete m_watch;
}

void LibsecretStore::watch(void *service)
{
    if (m_watch && m_watch->service.get() == service)
        return;
    if (m_watch)
        g_signal_handler_disconnect(m_watch->service.get(), m_watch->handler);
    delete m_watch;
    m_watch = new Watch;
    m_watch->service.reset(SECRET_SERVICE(g_object_ref(service)));
    m_watch->handler = g_signal_connect(service, "g-signal", G_CALLBACK(onServiceSignal), this);
}

QCoro::Task<SecretStatus> LibsecretStore::add(SecretQuery item, QByteArray value, UnlockPrompt prompt)
{
    if (!item.account)
        co_return SecretStatus::failed;
    const auto turn = co_await OperationQueue::instance().next();
    const Connection connection = co_await connectService();
    if (!connection.service)
        co_return connection.status;
    // Storing replaces a matching item, so see first whether there is one.
    const SecretRead found = co_await lookup(connection.service.get(), item, prompt);
    if (found.status == SecretStatus::success)
        co_return SecretStatus::duplicate;
    if (found.status != SecretStatus::notFound)
        co_return found.status;
    if (prompt == UnlockPrompt::never) {
        const SecretStatus open = co_await defaultCollectionOpen(connection.service.get());
        if (open != SecretStatus::success)
            co_return open;
    }
    co_return co_await store(connection.service.get(), item, value);
}

QCoro::Task<SecretRead> LibsecretStore::copyMatching(SecretQuery query, UnlockPrompt prompt)
{
    QPointer<LibsecretStore> self(this);
    const auto turn = co_await OperationQueue::instance().next();
    const Connection connection = co_await connectService();
    if (!connection.service)
        co_return SecretRead{connection.status, {}};
    if (self)
        self->watch(connection.service.get());
    co_return co_await lookup(connection.service.get(), query, prompt);
}

QCoro::Task<SecretStatus> LibsecretStore::update(SecretQuery item, QByteArray value, UnlockPrompt prompt)
{
    if (!item.account)
        co_return SecretStatus::failed;
    const auto turn = co_await OperationQueue::instance().next();
    const Connection connection = co_await connectService();
    if (!connection.service)
        co_return connection.status;
    const Found found = co_await searchAll(connection.service.get(), item, prompt);
    if (found.status != SecretStatus::success)
        co_return found.status;
    // All or nothing: one item left locked changes none of them.
    if (anyLocked(found.items.get())) {
        if (found.asked)
            OperationQueue::instance().noteDismissed();
        co_return SecretStatus::locked;
    }
    // Each item keeps its place (its collection, its other attributes) and
    // takes the new value.
    const ValueRef secret(secret_value_new(value.constData(), value.size(), "text/plain"));
    for (GList *node = found.items.get(); node; node = node->next) {
        auto *matching = static_cast<SecretItem *>(node->data);
        ResultRef result = co_await AsyncCall([matching, &secret](GAsyncReadyCallback done, gpointer data) {
            secret_item_set_secret(matching, secret.get(), quitCancellable(), done, data);
        });
        if (!result)
            co_return SecretStatus::unavailable;
        GError *error = nullptr;
        if (!secret_item_set_secret_finish(matching, result.get(), &error))
            co_return statusOf(error);
    }
    co_return SecretStatus::success;
}

QCoro::Task<SecretStatus> LibsecretStore::remove(SecretQuery query, UnlockPrompt prompt)
{
    const auto turn = co_await OperationQueue::instance().next();
    const Connection connection = co_await connectService();
    if (!connection.service)
        co_return connection.status;
    const Found found = co_await searchAll(connection.service.get(), query, prompt);
    if (found.status != SecretStatus::success)
        co_return found.status;
    // Not offered for unlocking, a locked item keeps all of them.
    if (!found.asked && anyLocked(found.items.get()))
        co_return SecretStatus::locked;
    for (GList *node = found.items.get(); node; node = node->next) {
        auto *item = static_cast<SecretItem *>(node->data);
        ResultRef result = co_await AsyncCall([item](GAsyncReadyCallback done, gpointer data) {
            secret_item_delete(item, quitCancellable(), done, data);
        });
        if (!result)
            co_return SecretStatus::unavailable;
        GError *error = nullptr;
        if (!secret_item_delete_finish(item, result.get(), &error)) {
            const SecretStatus failure = statusOf(error);
            if (failure == SecretStatus::locked && found.asked)
                OperationQueue::instance().noteDismissed();
            co_return failure;
        }
    }
    co_return SecretStatus::success;
}

SecretStore &SecretStore::system()
{
    static LibsecretStore store;
    return store;
}
