#include "platform/audio/pulse_audio_input.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// How long a call waits for the local sound server before giving up.
constexpr pa_usec_t answerTimeout = 2 * PA_USEC_PER_SEC;

} // namespace

struct PulseAudioInput::Private {
    explicit Private(PulseAudioInput *q)
        : q(q)
    {
    }

    PulseAudioInput *q;
    pa_threaded_mainloop *mainloop = nullptr;
    pa_context *context = nullptr;
    pa_stream *stream = nullptr;

    bool queried = false;
    bool serverReachable = false;
    AudioFormat format;
    std::string sourceName;
    uint32_t sourceIndex = PA_INVALID_INDEX;
    QString description;
    QString lastError;

    // Touched on the audio thread, and elsewhere only under the main loop's lock.
    Tap tap;
    qsizetype framesPerBuffer = 1024;
    std::vector<float> pending;
    size_t pendingSamples = 0;
    bool started = false;
    bool changeReported = false;
    bool timedOut = false;

    void connect();
    template <typename Done> bool waitFor(Done done);
    bool runOperation(pa_operation *operation);
    void querySource();
    void reportChange();
    // Disconnects and releases the stream, if any. Under the main loop's lock.
    void dropStream();
    void feed(const float *samples, size_t count);
    QString errorText() const;

    static void signalMainloop(void *userdata);
    static void onOperationState(pa_operation *operation, void *userdata);
    static void onContextState(pa_context *c, void *userdata);
    static void onStreamState(pa_stream *s, void *userdata);
    static void onRead(pa_stream *s, size_t nbytes, void *userdata);
    static void onSubscription(pa_context *c, pa_subscription_event_type_t type, uint32_t index,
                               void *userdata);
    static void onServerChanged(pa_context *c, const pa_server_info *info, void *userdata);
};

void PulseAudioInput::Private::signalMainloop(void *userdata)
{
    pa_threaded_mainloop_signal(static_cast<Private *>(userdata)->mainloop, 0);
}

void PulseAudioInput::Private::onOperationState(pa_operation *, void *userdata)
{
    signalMainloop(userdata);
}

void PulseAudioInput::Private::onContextState(pa_context *c, void *userdata)
{
    auto *self = static_cast<Private *>(userdata);
    const pa_context_state_t state = pa_context_get_state(c);
    if (!PA_CONTEXT_IS_GOOD(state) && self->started)
        self->reportChange();
    signalMainloop(userdata);
}

void PulseAudioInput::Private::onStreamState(pa_stream *s, void *userdata)
{
    auto *self = static_cast<Private *>(userdata);
    const pa_stream_state_t state = pa_stream_get_state(s);
    // stop() clears `started` before it disconnects, so only a failure reaches here.
    if (!PA_STREAM_IS_GOOD(state) && self->started)
        self->reportChange();
    signalMainloop(userdata);
}

void PulseAudioInput::Private::onSubscription(pa_context *c, pa_subscription_event_type_t type,
                                              uint32_t index, void *userdata)
{
    auto *self = static_cast<Private *>(userdata);
    if (!self->started)
        return;
    const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    if (facility == PA_SUBSCRIPTION_EVENT_SOURCE && kind == PA_SUBSCRIPTION_EVENT_REMOVE &&
        index == self->sourceIndex) {
        self->reportChange();
    } else if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
        if (pa_operation *op = pa_context_get_server_info(c, &Private::onServerChanged, userdata))
            pa_operation_unref(op);
    }
}

void PulseAudioInput::Private::onServerChanged(pa_context *, const pa_server_info *info, void *userdata)
{
    auto *self = static_cast<Private *>(userdata);
    if (!self->started || !info)
        return;
    const char *name = info->default_source_name ? info->default_source_name : "";
    if (self->sourceName != name)
        self->reportChange();
}

void PulseAudioInput::Private::onRead(pa_stream *s, size_t, void *userdata)
{
    auto *self = static_cast<Private *>(userdata);
    while (pa_stream_readable_size(s) > 0) {
        const void *data = nullptr;
        size_t nbytes = 0;
        if (pa_stream_peek(s, &data, &nbytes) < 0 || nbytes == 0)
            return;
        // A hole (data missing from the server's buffer) carries no samples.
        if (data)
            self->feed(static_cast<const float *>(data), nbytes / sizeof(float));
        pa_stream_drop(s);
    }
}

void PulseAudioInput::Private::feed(const float *samples, size_t count)
{
    const size_t bufferSamples = pending.size();
    if (bufferSamples == 0)
        return;
    while (count > 0) {
        const size_t n = std::min(count, bufferSamples - pendingSamples);
        std::memcpy(pending.data() + pendingSamples, samples, n * sizeof(float));
        pendingSamples += n;
        samples += n;
        count -= n;
        if (pendingSamples == bufferSamples) {
            pendingSamples = 0;
            if (tap)
                tap(AudioBuffer{pending.data(), framesPerBuffer, format.channelCount});
        }
    }
}

void PulseAudioInput::Private::dropStream()
{
    if (!stream)
        return;
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    pa_stream_disconnect(stream);
    pa_stream_unref(stream);
    stream = nullptr;
}

void PulseAudioInput::Private::reportChange()
{
    if (changeReported)
        return;
    changeReported = true;
    Q_EMIT q->configurationChanged();
}

QString PulseAudioInput::Private::errorText() const
{
    if (timedOut)
        return QStringLiteral("The sound server did not answer");
    if (!context)
        return QStringLiteral("No connection to the sound server");
    return QString::fromUtf8(pa_strerror(pa_context_errno(context)));
}

// Waits, with the main loop locked, until done() holds, the connection fails
// or the server has not answered in time.
template <typename Done> bool PulseAudioInput::Private::waitFor(Done done)
{
    timedOut = false;
    const pa_mainloop_api *api = pa_threaded_mainloop_get_api(mainloop);
    pa_time_event *timer = pa_context_rttime_new(
        context, pa_rtclock_now() + answerTimeout,
        [](pa_mainloop_api *, pa_time_event *, const struct timeval *, void *userdata) {
            auto *self = static_cast<Private *>(userdata);
            self->timedOut = true;
            signalMainloop(userdata);
        },
        this);
    bool ok = false;
    for (;;) {
        if (done()) {
            ok = true;
            break;
        }
        if (timedOut || !PA_CONTEXT_IS_GOOD(pa_context_get_state(context)))
            break;
        pa_threaded_mainloop_wait(mainloop);
    }
    if (timer)
        api->time_free(timer);
    return ok;
}

bool PulseAudioInput::Private::runOperation(pa_operation *operation)
{
    if (!operation)
        return false;
    pa_operation_set_state_callback(operation, &Private::onOperationState, this);
    const bool ok =
        waitFor([operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
    if (!ok)
        pa_operation_cancel(operation);
    const bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
    pa_operation_unref(operation);
    return ok && done;
}

void PulseAudioInput::Private::connect()
{
    mainloop = pa_threaded_mainloop_new();
    if (!mainloop)
        return;
    pa_threaded_mainloop_set_name(mainloop, "velmora-audio");
    if (pa_threaded_mainloop_start(mainloop) < 0) {
        pa_threaded_mainloop_free(mainloop);
        mainloop = nullptr;
        return;
    }
    pa_threaded_mainloop_lock(mainloop);
    context = pa_context_new(pa_threaded_mainloop_get_api(mainloop), "Velmora");
    if (context) {
        pa_context_set_state_callback(context, &Private::onContextState, this);
        if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
            serverReachable = waitFor([this] { return pa_context_get_state(context) == PA_CONTEXT_READY; });
        }
    }
    pa_threaded_mainloop_unlock(mainloop);
}

// With the main loop locked: the default source's name, index and format.
void PulseAudioInput::Private::querySource()
{
    std::string defaultName;
    auto onServer = [](pa_context *, const pa_server_info *info, void *userdata) {
        if (info && info->default_source_name)
            *static_cast<std::string *>(userdata) = info->default_source_name;
    };
    if (!runOperation(pa_context_get_server_info(context, onServer, &defaultName)) || defaultName.empty())
        return;

    struct Found {
        bool valid = false;
        uint32_t index = PA_INVALID_INDEX;
        AudioFormat format;
        QString description;
    } found;
    auto onSource = [](pa_context *, const pa_source_info *info, int eol, void *userdata) {
        if (eol != 0 || !info)
            return;
        auto *f = static_cast<Found *>(userdata);
        f->valid = true;
        f->index = info->index;
        f->format = AudioFormat{double(info->sample_spec.rate), info->sample_spec.channels};
        f->description = QString::fromUtf8(info->description ? info->description : info->name);
    };
    if (!runOperation(pa_context_get_source_info_by_name(context, defaultName.c_str(), onSource, &found)) ||
        !found.valid) {
        return;
    }
    sourceName = defaultName;
    sourceIndex = found.index;
    format = found.format;
    description = found.description;
}

PulseAudioInput::PulseAudioInput(QObject *parent)
    : AudioInput(parent)
    , d(std::make_unique<Private>(this))
{
}

PulseAudioInput::~PulseAudioInput()
{
    stop();
    if (!d->mainloop)
        return;
    pa_threaded_mainloop_lock(d->mainloop);
    d->tap = nullptr;
    if (d->context) {
        pa_context_set_state_callback(d->context, nullptr, nullptr);
        pa_context_set_subscribe_callback(d->context, nullptr, nullptr);
        pa_context_disconnect(d->context);
        pa_context_unref(d->context);
        d->context = nullptr;
    }
    pa_threaded_mainloop_unlock(d->mainloop);
    pa_threaded_mainloop_stop(d->mainloop);
    pa_threaded_mainloop_free(d->mainloop);
}

AudioFormat PulseAudioInput::nativeFormat()
{
    if (!d->queried) {
        d->queried = true;
        d->connect();
        if (d->serverReachable) {
            pa_threaded_mainloop_lock(d->mainloop);
            d->querySource();
            pa_threaded_mainloop_unlock(d->mainloop);
        }
    }
    return d->format;
}

QString PulseAudioInput::deviceName()
{
    nativeFormat();
    return d->description;
}

bool PulseAudioInput::isServerReachable()
{
    nativeFormat();
    return d->serverReachable;
}

void PulseAudioInput::installTap(qsizetype framesPerBuffer, Tap tap)
{
    if (!d->mainloop) {
        d->framesPerBuffer = framesPerBuffer;
        d->tap = std::move(tap);
        return;
    }
    pa_threaded_mainloop_lock(d->mainloop);
    d->framesPerBuffer = framesPerBuffer;
    d->tap = std::move(tap);
    pa_threaded_mainloop_unlock(d->mainloop);
}

void PulseAudioInput::removeTap()
{
    if (!d->mainloop) {
        d->tap = nullptr;
        return;
    }
    pa_threaded_mainloop_lock(d->mainloop);
    d->tap = nullptr;
    pa_threaded_mainloop_unlock(d->mainloop);
}

QString PulseAudioInput::start()
{
    nativeFormat();
    if (!d->serverReachable)
        return d->errorText();
    if (!d->format.isValid())
        return QStringLiteral("No input device");
    if (d->stream)
        return {};

    pa_threaded_mainloop_lock(d->mainloop);
    QString failure;
    const pa_sample_spec sampleSpec{PA_SAMPLE_FLOAT32NE, uint32_t(d->format.sampleRate),
                                    uint8_t(d->format.channelCount)};
    d->stream = pa_stream_new(d->context, "Velmora recording", &sampleSpec, nullptr);
    if (!d->stream) {
        failure = d->errorText();
    } else {
        pa_stream_set_state_callback(d->stream, &Private::onStreamState, d.get());
        pa_stream_set_read_callback(d->stream, &Private::onRead, d.get());
        // Fragments of about one tap buffer keep the latency near one buffer.
        pa_buffer_attr attr;
        attr.maxlength = uint32_t(-1);
        attr.tlength = uint32_t(-1);
        attr.prebuf = uint32_t(-1);
        attr.minreq = uint32_t(-1);
        attr.fragsize = uint32_t(d->framesPerBuffer * pa_frame_size(&sampleSpec));
        // The stream stays on the source it started with; a change of default
        // source ends the recording instead of silently moving it.
        const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
        if (pa_stream_connect_record(d->stream, d->sourceName.c_str(), &attr, flags) < 0 ||
            !d->waitFor([this] {
                const pa_stream_state_t state = pa_stream_get_state(d->stream);
                return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
            }) ||
            pa_stream_get_state(d->stream) != PA_STREAM_READY) {
            failure = d->errorText();
        }
    }
    if (failure.isEmpty()) {
        pa_context_set_subscribe_callback(d->context, &Private::onSubscription, d.get());
        if (pa_operation *op = pa_context_subscribe(
                d->context, pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SOURCE),
                nullptr, nullptr)) {
            pa_operation_unref(op);
        }
        d->pending.assign(size_t(d->framesPerBuffer) * d->format.channelCount, 0.0f);
        d->pendingSamples = 0;
        d->changeReported = false;
        d->started = true;
    } else {
        d->dropStream();
    }
    pa_threaded_mainloop_unlock(d->mainloop);
    return failure;
}

void PulseAudioInput::stop()
{
    if (!d->mainloop)
        return;
    pa_threaded_mainloop_lock(d->mainloop);
    d->started = false;
    d->dropStream();
    pa_threaded_mainloop_unlock(d->mainloop);
}
