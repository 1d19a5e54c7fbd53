/*
 * Keeps the process's connection to the sound server on a threaded main loop and tracks its
 * default input source. Once the context is ready it subscribes to server and source events, and
 * each event asks again for the default source's name and then its details, publishing the result
 * as a Status under m_mutex for waiters and observers. Listeners, called on the loop thread, hear
 * of a lost server, a removed source and each default name the server reports. A failed context
 * marks the server unreachable and is replaced by a new one a second later. Callers hold lock()
 * around any work on the context or streams.
 */
#include "platform/audio/pulse_connection.h"

#include <algorithm>

namespace {

// One second, in microseconds as the main loop's timers take it.
constexpr pa_usec_t retryDelay = PA_USEC_PER_SEC;

std::mutex s_sharedMutex;
// A weak pointer: the connection ends with its last user, and a later shared() makes a fresh one.
std::weak_ptr<PulseConnection> s_shared;

// A stream dropped while the server was still making it: disconnected once it
// exists, released once it is gone.
void onReleasedStreamState(pa_stream *stream, void *)
{
    // Disconnecting a ready stream later brings it to TERMINATED, which is where it is released.
    switch (pa_stream_get_state(stream)) {
    case PA_STREAM_READY:
        pa_stream_disconnect(stream);
        break;
    case PA_STREAM_FAILED:
    case PA_STREAM_TERMINATED:
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_unref(stream);
        break;
    default:
        break;
    }
}

} // namespace

std::shared_ptr<PulseConnection> PulseConnection::shared()
{
    std::lock_guard lock(s_sharedMutex);
    std::shared_ptr<PulseConnection> connection = s_shared.lock();
    if (!connection) {
        // The constructor is private, so make_shared cannot reach it.
        connection.reset(new PulseConnection);
        s_shared = connection;
    }
    return connection;
}

PulseConnection::PulseConnection()
{
    m_mainloop = pa_threaded_mainloop_new();
    if (!m_mainloop) {
        // With no main loop, lock() and unlock() do nothing and no connection is ever attempted.
        setStatus({State::unreachable, std::nullopt});
        return;
    }
    pa_threaded_mainloop_set_name(m_mainloop, "velmora-audio");
    if (pa_threaded_mainloop_start(m_mainloop) < 0) {
        pa_threaded_mainloop_free(m_mainloop);
        m_mainloop = nullptr;
        setStatus({State::unreachable, std::nullopt});
        return;
    }
    // The loop thread is already running, so the context must be made under its lock.
    pa_threaded_mainloop_lock(m_mainloop);
    connectNow();
    pa_threaded_mainloop_unlock(m_mainloop);
}

PulseConnection::~PulseConnection()
{
    if (!m_mainloop)
        return;
    // Callbacks are detached under the lock so none runs on a half-destroyed object; the loop is
    // stopped only after unlocking, as the threaded main loop requires.
    pa_threaded_mainloop_lock(m_mainloop);
    if (m_retry)
        pa_threaded_mainloop_get_api(m_mainloop)->time_free(m_retry);
    if (m_context) {
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        pa_context_set_subscribe_callback(m_context, nullptr, nullptr);
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
        m_context = nullptr;
    }
    pa_threaded_mainloop_unlock(m_mainloop);
    pa_threaded_mainloop_stop(m_mainloop);
    pa_threaded_mainloop_free(m_mainloop);
}

PulseConnection::Status PulseConnection::status() const
{
    std::lock_guard lock(m_mutex);
    return m_status;
}

PulseConnection::Status PulseConnection::waitForFirstAnswer(std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_mutex);
    // Woken by setStatus; on timeout this returns the status as it stands, which may still be
    // connecting.
    m_answered.wait_for(lock, timeout, [this] { return m_status.state != State::connecting; });
    return m_status;
}

int PulseConnection::addObserver(Observer observer)
{
    // Observers are guarded by the loop's lock because notifyObservers runs on the loop thread.
    lock();
    const int id = m_nextObserver++;
    m_observers.emplace_back(id, std::move(observer));
    unlock();
    return id;
}

void PulseConnection::removeObserver(int id)
{
    lock();
    std::erase_if(m_observers, [id](const auto &entry) { return entry.first == id; });
    unlock();
}

void PulseConnection::lock()
{
    if (m_mainloop)
        pa_threaded_mainloop_lock(m_mainloop);
}

void PulseConnection::unlock()
{
    if (m_mainloop)
        pa_threaded_mainloop_unlock(m_mainloop);
}

void PulseConnection::addListener(Listener *listener)
{
    // Takes no lock itself: the caller must already hold the loop's lock.
    m_listeners.push_back(listener);
}

void PulseConnection::removeListener(Listener *listener)
{
    std::erase(m_listeners, listener);
}

void PulseConnection::release(pa_stream *stream)
{
    // No more reads reach the old owner's callback from here on.
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    // A stream still being made cannot be disconnected yet; its state callback finishes the
    // release.
    if (state == PA_STREAM_CREATING) {
        pa_stream_set_state_callback(stream, &onReleasedStreamState, nullptr);
        return;
    }
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    if (state == PA_STREAM_READY)
        pa_stream_disconnect(stream);
    pa_stream_unref(stream);
}

void PulseConnection::connectNow()
{
    m_context = pa_context_new(pa_threaded_mainloop_get_api(m_mainloop), "Velmora");
    if (!m_context) {
        lost();
        return;
    }
    pa_context_set_state_callback(m_context, &PulseConnection::onContextState, this);
    pa_context_set_subscribe_callback(m_context, &PulseConnection::onSubscription, this);
    // PA_CONTEXT_NOAUTOSPAWN: an absent server counts as unreachable rather than being started.
    if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        lost();
}

void PulseConnection::onContextState(pa_context *context, void *userdata)
{
    auto *self = static_cast<PulseConnection *>(userdata);
    switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY:
        // Server events report default changes, and source events report added, changed and
        // removed sources; the first query then sets the ready status.
        if (pa_operation *op = pa_context_subscribe(
                context, pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SOURCE),
                nullptr, nullptr))
            pa_operation_unref(op);
        self->queryDefaultSource();
        break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
        self->lost();
        break;
    default:
        break;
    }
}

void PulseConnection::lost()
{
    // Iterates a copy so a listener that adds or removes listeners during the call leaves the loop
    // valid.
    for (Listener *listener : std::vector<Listener *>(m_listeners))
        listener->serverLost();
    setStatus({State::unreachable, std::nullopt});
    // At most one retry is pending, so a connect failure followed by the context's own failure
    // schedules only one.
    if (m_retry)
        return;
    // The failed context is let go outside its own callbacks, when trying again.
    pa_mainloop_api *api = pa_threaded_mainloop_get_api(m_mainloop);
    struct timeval when;
    pa_timeval_add(pa_gettimeofday(&when), retryDelay);
    // The timer frees itself, drops the old context and connects again; a new failure schedules
    // the next retry through lost().
    m_retry = api->time_new(
        api, &when,
        [](pa_mainloop_api *api, pa_time_event *event, const struct timeval *, void *userdata) {
            auto *self = static_cast<PulseConnection *>(userdata);
            api->time_free(event);
            self->m_retry = nullptr;
            if (self->m_context) {
                pa_context_set_state_callback(self->m_context, nullptr, nullptr);
                pa_context_set_subscribe_callback(self->m_context, nullptr, nullptr);
                pa_context_unref(self->m_context);
                self->m_context = nullptr;
            }
            self->connectNow();
        },
        this);
}

void PulseConnection::onSubscription(pa_context *, pa_subscription_event_type_t type, uint32_t index,
                                     void *userdata)
{
    auto *self = static_cast<PulseConnection *>(userdata);
    const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    // Listeners hear the removed index before the default source is asked for again.
    if (facility == PA_SUBSCRIPTION_EVENT_SOURCE && kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
        for (Listener *listener : std::vector<Listener *>(self->m_listeners))
            listener->sourceRemoved(index);
    }
    // A new default, or a change of the default source's format or name.
    self->queryDefaultSource();
}

// Asks for the default source's name, then for the source. The server answers
// in the order it was asked, so the newest answer is also the last.
void PulseConnection::queryDefaultSource()
{
    auto onServer = [](pa_context *context, const pa_server_info *info, void *userdata) {
        auto *self = static_cast<PulseConnection *>(userdata);
        if (!info)
            return;
        // An empty name means no default source: the status becomes ready with no source.
        const std::string name = info->default_source_name ? info->default_source_name : "";
        for (Listener *listener : std::vector<Listener *>(self->m_listeners))
            listener->defaultSourceIs(name);
        auto onSource = [](pa_context *, const pa_source_info *info, int eol, void *userdata) {
            auto *self = static_cast<PulseConnection *>(userdata);
            // The callback runs once per entry and then once with eol set; m_sourceSeen tells a
            // found source from none at the end, and is reset for the next query.
            if (eol == 0 && info) {
                self->m_sourceSeen = true;
                Source source;
                source.name = info->name;
                source.index = info->index;
                source.format = AudioFormat{double(info->sample_spec.rate), info->sample_spec.channels};
                source.description = QString::fromUtf8(info->description ? info->description : info->name);
                self->setStatus({State::ready, std::move(source)});
                return;
            }
            // The end of the answer: without an entry there is no such source.
            if (!self->m_sourceSeen)
                self->setStatus({State::ready, std::nullopt});
            self->m_sourceSeen = false;
        };
        pa_operation *op = name.empty()
                               ? nullptr
                               : pa_context_get_source_info_by_name(context, name.c_str(), onSource, self);
        if (op)
            pa_operation_unref(op);
        else
            self->setStatus({State::ready, std::nullopt});
    };
    if (pa_operation *op = pa_context_get_server_info(m_context, onServer, this))
        pa_operation_unref(op);
}

void PulseConnection::setStatus(Status status)
{
    {
        std::lock_guard lock(m_mutex);
        // An unchanged status wakes no waiters and notifies no observers, so repeated events about
        // the same source stay silent.
        if (status == m_status)
            return;
        m_status = std::move(status);
    }
    // Waiters are woken after the mutex is released, so they can take it at once.
    m_answered.notify_all();
    notifyObservers();
}

void PulseConnection::notifyObservers()
{
    // A copy lets an observer remove itself while being called.
    for (const auto &[id, observer] : std::vector<std::pair<int, Observer>>(m_observers))
        observer();
}
