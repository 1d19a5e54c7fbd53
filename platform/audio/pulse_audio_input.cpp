#include "platform/audio/pulse_audio_input.h"

#include "platform/audio/pulse_connection.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

struct PulseAudioInput::Private final : PulseConnection::Listener {
    explicit Private(PulseAudioInput *q, std::shared_ptr<PulseConnection> connection)
        : q(q)
        , connection(std::move(connection))
    {
    }

    PulseAudioInput *q;
    std::shared_ptr<PulseConnection> connection;

    bool queried = false;
    PulseConnection::Status status;

    // Touched on the audio thread, and elsewhere only under the main loop's lock.
    pa_stream *stream = nullptr;
    std::string recordedSource; // the source the server gave the stream
    uint32_t recordedIndex = PA_INVALID_INDEX;
    Tap tap;
    qsizetype framesPerBuffer = 1024;
    quint32 channelCount = 0;
    std::vector<float> pending;
    size_t pendingSamples = 0;
    bool started = false;
    bool changeReported = false;
    // A finish: waiting for the server's answer on how much it has captured,
    // then for the stream to have handed all of it over.
    pa_operation *timingQuery = nullptr;
    bool finishing = false;
    int64_t tailEnd = -1; // in the stream's read position, in bytes; -1 until known

    const PulseConnection::Status &query();
    void reportChange();
    // Under the main loop's lock.
    void dropStream();
    void feed(const float *samples, size_t count);
    // Under the main loop's lock; false when there is nothing to wait for.
    bool beginFinish();
    void checkTail(pa_stream *s);
    void completeFinish();
    void cancelFinish();

    void serverLost() override
    {
        if (started)
            reportChange();
    }
    void sourceRemoved(uint32_t index) override
    {
        if (started && index == recordedIndex)
            reportChange();
    }
    void defaultSourceIs(const std::string &name) override
    {
        // Until the stream exists it records whatever is the default then.
        if (started && !recordedSource.empty() && name != recordedSource)
            reportChange();
    }

    static void onStreamState(pa_stream *s, void *userdata);
    static void onRead(pa_stream *s, size_t nbytes, void *userdata);
    static void onTiming(pa_stream *s, int success, void *userdata);
};

const PulseConnection::Status &PulseAudioInput::Private::query()
{
    if (!queried) {
        queried = true;
        status = connection->waitForFirstAnswer(PulseConnection::firstAnswerTimeout);
    }
    return status;
}

void PulseAudioInput::Private::onStreamState(pa_stream *s, void *userdata)
{
    auto *self = static_cast<Private *>(userdata);
    const pa_stream_state_t state = pa_stream_get_state(s);
    if (state == PA_STREAM_READY) {
        const char *name = pa_stream_get_device_name(s);
        self->recordedSource = name ? name : "";
        self->recordedIndex = pa_stream_get_device_index(s);
    } else if (!PA_STREAM_IS_GOOD(state) && self->started) {
        // stop() clears `started` before it lets go of the stream, so only a failure reaches here.
        self->reportChange();
    }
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
    self->checkTail(s);
}

void PulseAudioInput::Private::onTiming(pa_stream *s, int success, void *userdata)
{
    auto *self = static_cast<Private *>(userdata);
    if (self->timingQuery) {
        pa_operation_unref(self->timingQuery);
        self->timingQuery = nullptr;
    }
    if (!self->finishing)
        return;
    const pa_timing_info *info = success ? pa_stream_get_timing_info(s) : nullptr;
    if (!info || info->write_index_corrupt || info->read_index_corrupt) {
        self->completeFinish();
        return;
    }
    // Captured so far: what the server has queued for this stream, and what
    // its source still holds (the device's buffer, data on its way).
    self->tailEnd =
        info->write_index + int64_t(pa_usec_to_bytes(info->source_usec, pa_stream_get_sample_spec(s)));
    self->checkTail(s);
}

bool PulseAudioInput::Private::beginFinish()
{
    if (!started || !stream || pa_stream_get_state(stream) != PA_STREAM_READY)
        return false;
    cancelFinish();
    timingQuery = pa_stream_update_timing_info(stream, &Private::onTiming, this);
    if (!timingQuery)
        return false;
    finishing = true;
    return true;
}

void PulseAudioInput::Private::checkTail(pa_stream *s)
{
    if (!finishing || tailEnd < 0)
        return;
    // The stream's read position advances with every drop.
    const pa_timing_info *info = pa_stream_get_timing_info(s);
    if (!info || info->read_index_corrupt || info->read_index >= tailEnd)
        completeFinish();
}

void PulseAudioInput::Private::completeFinish()
{
    finishing = false;
    tailEnd = -1;
    // The samples of a buffer not yet full, as a shorter last buffer.
    if (pendingSamples > 0 && tap && channelCount > 0)
        tap(AudioBuffer{pending.data(), qsizetype(pendingSamples / channelCount), channelCount});
    pendingSamples = 0;
    Q_EMIT q->finished();
}

void PulseAudioInput::Private::cancelFinish()
{
    if (timingQuery) {
        pa_operation_cancel(timingQuery);
        pa_operation_unref(timingQuery);
        timingQuery = nullptr;
    }
    finishing = false;
    tailEnd = -1;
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
                tap(AudioBuffer{pending.data(), framesPerBuffer, channelCount});
        }
    }
}

void PulseAudioInput::Private::dropStream()
{
    cancelFinish();
    if (!stream)
        return;
    PulseConnection::release(stream);
    stream = nullptr;
    recordedSource.clear();
    recordedIndex = PA_INVALID_INDEX;
}

void PulseAudioInput::Private::reportChange()
{
    if (changeReported)
        return;
    changeReported = true;
    Q_EMIT q->configurationChanged();
}

PulseAudioInput::PulseAudioInput(std::shared_ptr<PulseConnection> connection, QObject *parent)
    : AudioInput(parent)
    , d(std::make_unique<Private>(this, std::move(connection)))
{
}

PulseAudioInput::~PulseAudioInput()
{
    stop();
    d->connection->lock();
    d->tap = nullptr;
    d->connection->unlock();
}

AudioFormat PulseAudioInput::nativeFormat()
{
    const PulseConnection::Status &status = d->query();
    return status.source ? status.source->format : AudioFormat{};
}

QString PulseAudioInput::deviceName()
{
    const PulseConnection::Status &status = d->query();
    return status.source ? status.source->description : QString();
}

void PulseAudioInput::installTap(qsizetype framesPerBuffer, Tap tap)
{
    d->connection->lock();
    d->framesPerBuffer = framesPerBuffer;
    d->tap = std::move(tap);
    d->connection->unlock();
}

void PulseAudioInput::removeTap()
{
    d->connection->lock();
    d->tap = nullptr;
    d->connection->unlock();
}

QString PulseAudioInput::start()
{
    const PulseConnection::Status &status = d->query();
    switch (status.state) {
    case PulseConnection::State::connecting:
        return QStringLiteral("The sound server did not answer");
    case PulseConnection::State::unreachable:
        return QStringLiteral("No connection to the sound server");
    case PulseConnection::State::ready:
        break;
    }
    if (!status.source || !status.source->format.isValid())
        return QStringLiteral("No input device");
    if (d->stream)
        return {};

    d->connection->lock();
    QString failure;
    const AudioFormat &format = status.source->format;
    const pa_sample_spec sampleSpec{PA_SAMPLE_FLOAT32NE, uint32_t(format.sampleRate),
                                    uint8_t(format.channelCount)};
    pa_context *context = d->connection->context();
    d->stream = context ? pa_stream_new(context, "Velmora recording", &sampleSpec, nullptr) : nullptr;
    if (!d->stream) {
        failure = context ? QString::fromUtf8(pa_strerror(pa_context_errno(context)))
                          : QStringLiteral("No connection to the sound server");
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
        // The default source as the server knows it now (what this process
        // last heard may be a moment old). The stream stays on it: a change of
        // default ends the recording instead of silently moving it.
        const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
        if (pa_stream_connect_record(d->stream, nullptr, &attr, flags) < 0) {
            failure = QString::fromUtf8(pa_strerror(pa_context_errno(context)));
            d->dropStream();
        }
    }
    if (failure.isEmpty()) {
        d->channelCount = format.channelCount;
        d->pending.assign(size_t(d->framesPerBuffer) * format.channelCount, 0.0f);
        d->pendingSamples = 0;
        d->changeReported = false;
        d->started = true;
        d->connection->addListener(d.get());
    }
    d->connection->unlock();
    return failure;
}

void PulseAudioInput::finish()
{
    d->connection->lock();
    if (!d->beginFinish())
        d->completeFinish();
    d->connection->unlock();
}

void PulseAudioInput::stop()
{
    d->connection->lock();
    if (d->started)
        d->connection->removeListener(d.get());
    d->started = false;
    d->dropStream();
    d->connection->unlock();
}
