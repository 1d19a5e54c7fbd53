/*
 * Runs its own threaded PulseAudio main loop and context, subscribed only to source-output events.
 * Every libpulse callback runs on the loop thread and ends by signalling the main loop, which
 * wakes waitUntil() in the calling thread. Creation times of record streams go into a vector under
 * a separate std::mutex, so waitForOutputs() can block without holding the main loop's lock.
 * measureBareRecording() and the tone use the same context; startTone() must come before
 * tonePlayedMs(), and the destructor detaches each callback before disconnecting.
 */
#include "tests/support/sound_server_watch.h"

#include "tests/support/timing.h"

#include <pulse/pulseaudio.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// Two locks: the main loop's guards the context and the tone, the mutex guards created.
struct SoundServerWatch::Private {
    pa_threaded_mainloop *mainloop = nullptr;
    pa_context *context = nullptr;
    // Set only when the context is ready and the subscription succeeded; every measuring and tone
    // call checks it first.
    bool connected = false;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    // Steady-clock nanoseconds of each new source output in arrival order, so index n is the n-th
    // stream created.
    std::vector<qint64> created;

    // The tone, under the main loop's lock.
    pa_stream *tone = nullptr;
    // Mono 32-bit floats at 44,100 Hz: one frame is one float.
    pa_sample_spec toneSpec{PA_SAMPLE_FLOAT32NE, 44100, 1};
    qint64 toneFrames = 0; // written so far
    // The frame where the sine begins: toneStartMs 500 gives 500 * 44100 / 1000 = 22050 frames of
    // silence first.
    qint64 toneStartFrame = 0;
    double toneFrequency = 0;
    float toneAmplitude = 0;
    std::vector<float> toneBuffer;

    // Fills exactly as many bytes as the server asked for, e.g. 4096 bytes as 1024 samples;
    // toneFrames keeps counting across calls, so the sine continues without a phase jump.
    void writeTone(size_t bytes)
    {
        toneBuffer.resize(bytes / sizeof(float));
        for (float &sample : toneBuffer) {
            // Silent frames are counted too, so the phase comes from the absolute frame index.
            const qint64 frame = toneFrames++;
            sample =
                frame < toneStartFrame
                    ? 0.0f
                    : toneAmplitude *
                          float(std::sin(2 * M_PI * toneFrequency * double(frame) / double(toneSpec.rate)));
        }
        pa_stream_write(tone, toneBuffer.data(), toneBuffer.size() * sizeof(float), nullptr, 0,
                        PA_SEEK_RELATIVE);
    }

    // Under the main loop's lock.
    bool waitUntil(const std::function<bool()> &done, int timeoutMs)
    {
        bool timedOut = false;
        // Lives on this stack frame; the timer is freed before return, so its callback never sees
        // a dead Timeout.
        struct Timeout {
            Private *self;
            bool *timedOut;
        } timeout{this, &timedOut};
        pa_time_event *timer = pa_context_rttime_new(
            context, pa_rtclock_now() + pa_usec_t(timeoutMs) * PA_USEC_PER_MSEC,
            [](pa_mainloop_api *, pa_time_event *, const struct timeval *, void *userdata) {
                auto *t = static_cast<Timeout *>(userdata);
                *t->timedOut = true;
                // Wakes the wait below so the timeout is noticed even when no other event arrives.
                signal(t->self);
            },
            &timeout);
        bool ok = true;
        // done() is checked first, so a condition that already holds returns true even after the
        // timer fired.
        while (!done()) {
            if (timedOut || !PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) {
                ok = false;
                break;
            }
            // Any signal, even for an unrelated event, just leads to a re-check.
            pa_threaded_mainloop_wait(mainloop);
        }
        if (timer)
            pa_threaded_mainloop_get_api(mainloop)->time_free(timer);
        return ok;
    }

    // The 0 means the signalling callback does not wait for the waiter to accept.
    static void signal(void *userdata)
    {
        pa_threaded_mainloop_signal(static_cast<Private *>(userdata)->mainloop, 0);
    }
};

SoundServerWatch::SoundServerWatch()
    : d(std::make_unique<Private>())
{
    d->mainloop = pa_threaded_mainloop_new();
    // On failure the context stays null and connected false, so every later call does nothing.
    if (!d->mainloop || pa_threaded_mainloop_start(d->mainloop) < 0)
        return;
    // libpulse objects on a threaded loop must be created and used under its lock.
    pa_threaded_mainloop_lock(d->mainloop);
    d->context = pa_context_new(pa_threaded_mainloop_get_api(d->mainloop), "Velmora test watch");
    pa_context_set_state_callback(
        d->context, [](pa_context *, void *userdata) { Private::signal(userdata); }, d.get());
    pa_context_set_subscribe_callback(
        d->context,
        [](pa_context *, pa_subscription_event_type_t type, uint32_t, void *userdata) {
            auto *self = static_cast<Private *>(userdata);
            // Only the creation of a source output is timestamped; other events merely wake
            // waiters.
            if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) == PA_SUBSCRIPTION_EVENT_SOURCE_OUTPUT &&
                (type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_NEW) {
                // Under the watch's own mutex with notify_all, so waitForOutputs() wakes without
                // the main loop's lock.
                std::lock_guard lock(self->mutex);
                self->created.push_back(steadyNs());
                self->changed.notify_all();
            }
            Private::signal(userdata);
        },
        d.get());
    // NOAUTOSPAWN: with no server running the connect fails rather than starting one; the context
    // gets up to 5 s to become ready.
    if (pa_context_connect(d->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0 &&
        d->waitUntil([this] { return pa_context_get_state(d->context) == PA_CONTEXT_READY; }, 5000)) {
        // Written by the success callback; stays false if the operation fails or times out.
        bool subscribed = false;
        pa_operation *op = pa_context_subscribe(
            d->context, PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT,
            [](pa_context *, int success, void *userdata) { *static_cast<bool *>(userdata) = success; },
            &subscribed);
        if (op) {
            d->waitUntil([op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; }, 5000);
            pa_operation_unref(op);
        }
        d->connected = subscribed;
    }
    pa_threaded_mainloop_unlock(d->mainloop);
}

SoundServerWatch::~SoundServerWatch()
{
    if (!d->mainloop)
        return;
    pa_threaded_mainloop_lock(d->mainloop);
    // Callbacks are cleared before disconnecting so none runs into a Private that is being
    // destroyed.
    if (d->tone) {
        pa_stream_set_write_callback(d->tone, nullptr, nullptr);
        pa_stream_set_state_callback(d->tone, nullptr, nullptr);
        pa_stream_disconnect(d->tone);
        pa_stream_unref(d->tone);
    }
    if (d->context) {
        pa_context_set_subscribe_callback(d->context, nullptr, nullptr);
        pa_context_set_state_callback(d->context, nullptr, nullptr);
        pa_context_disconnect(d->context);
        pa_context_unref(d->context);
    }
    pa_threaded_mainloop_unlock(d->mainloop);
    // Unlocked first: stopping waits for the loop thread, which cannot finish while this thread
    // holds the lock.
    pa_threaded_mainloop_stop(d->mainloop);
    pa_threaded_mainloop_free(d->mainloop);
}

bool SoundServerWatch::isConnected() const
{
    return d->connected;
}

int SoundServerWatch::outputCount() const
{
    std::lock_guard lock(d->mutex);
    return int(d->created.size());
}

qint64 SoundServerWatch::outputCreatedNs(int n) const
{
    std::lock_guard lock(d->mutex);
    // An n out of range gives 0 instead of failing.
    return n >= 0 && size_t(n) < d->created.size() ? d->created[size_t(n)] : 0;
}

bool SoundServerWatch::waitForOutputs(int n, int timeoutMs) const
{
    std::unique_lock lock(d->mutex);
    // The predicate guards against spurious wakeups and returns at once when the count already
    // exceeds n: with n = 3 it waits for the fourth stream.
    return d->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                               [this, n] { return int(d->created.size()) > n; });
}

// Looks up the default source and its format, opens a record stream on it, and times the stream's
// creation and first data from the moment of the request.
std::optional<SoundServerWatch::BareRecording> SoundServerWatch::measureBareRecording()
{
    if (!d->connected)
        return std::nullopt;
    pa_threaded_mainloop_lock(d->mainloop);

    // The default source and its format, as Velmora records it.
    struct Source {
        std::string name;
        pa_sample_spec spec{};
        bool done = false;
    } source;
    // The name stays empty when the server reports no default source.
    pa_operation *op = pa_context_get_server_info(
        d->context,
        [](pa_context *, const pa_server_info *info, void *userdata) {
            if (info && info->default_source_name)
                static_cast<Source *>(userdata)->name = info->default_source_name;
        },
        &source);
    if (op) {
        d->waitUntil([op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; }, 5000);
        pa_operation_unref(op);
    }
    op = pa_context_get_source_info_by_name(
        d->context, source.name.c_str(),
        [](pa_context *, const pa_source_info *info, int eol, void *userdata) {
            // Only a real entry fills the spec; the end-of-list call is ignored, so done stays
            // false when the source is not found.
            if (eol == 0 && info) {
                auto *s = static_cast<Source *>(userdata);
                s->spec = info->sample_spec;
                s->done = true;
            }
        },
        &source);
    if (op) {
        d->waitUntil([op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; }, 5000);
        pa_operation_unref(op);
    }
    if (!source.done) {
        // Every return releases the lock taken above.
        pa_threaded_mainloop_unlock(d->mainloop);
        return std::nullopt;
    }

    // The source's rate and channels, but as floats.
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, source.spec.rate, source.spec.channels};
    struct Stream {
        qint64 firstFragmentNs = 0;
    } stream;
    pa_stream *s = pa_stream_new(d->context, "Velmora test floor", &spec, nullptr);
    pa_stream_set_state_callback(
        s, [](pa_stream *, void *userdata) { Private::signal(userdata); }, d.get());
    struct ReadContext {
        Stream *stream;
        Private *d;
    } readContext{&stream, d.get()};
    pa_stream_set_read_callback(
        s,
        [](pa_stream *st, size_t, void *userdata) {
            auto *c = static_cast<ReadContext *>(userdata);
            const void *data = nullptr;
            size_t bytes = 0;
            // Drains every readable fragment; only one with data sets the time, and holes (data
            // null) are still dropped so the stream moves on.
            while (pa_stream_readable_size(st) > 0 && pa_stream_peek(st, &data, &bytes) == 0 && bytes > 0) {
                if (data && c->stream->firstFragmentNs == 0)
                    c->stream->firstFragmentNs = steadyNs();
                pa_stream_drop(st);
            }
            Private::signal(c->d);
        },
        &readContext);
    pa_buffer_attr attr;
    // uint32_t(-1) leaves these to the server; fragsize is 1024 frames, e.g. 8192 bytes for stereo
    // floats.
    attr.maxlength = attr.tlength = attr.prebuf = attr.minreq = uint32_t(-1);
    attr.fragsize = uint32_t(1024 * pa_frame_size(&spec));
    // Taken before connecting, so this stream's creation is source output number before.
    const int before = outputCount();
    const qint64 requestedNs = steadyNs();
    std::optional<BareRecording> result;
    // DONT_MOVE makes the stream fail rather than move to another source; success needs a first
    // fragment, not just the wait ending.
    if (pa_stream_connect_record(s, source.name.c_str(), &attr,
                                 pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE)) >= 0 &&
        d->waitUntil(
            [&] { return stream.firstFragmentNs != 0 || !PA_STREAM_IS_GOOD(pa_stream_get_state(s)); },
            5000) &&
        stream.firstFragmentNs != 0) {
        // Unlocked while waiting: the creation event is handled on the loop thread, and the wait
        // is on the mutex, not the main loop.
        pa_threaded_mainloop_unlock(d->mainloop);
        if (waitForOutputs(before, 5000)) {
            // E.g. requested at 1,000,000,000 ns and created at 1,003,500,000 ns gives createdMs
            // 3.5.
            result = BareRecording{double(outputCreatedNs(before) - requestedNs) / 1e6,
                                   double(stream.firstFragmentNs - requestedNs) / 1e6};
        }
        // Locked again for the teardown below.
        pa_threaded_mainloop_lock(d->mainloop);
    }
    pa_stream_set_read_callback(s, nullptr, nullptr);
    pa_stream_set_state_callback(s, nullptr, nullptr);
    // Disconnected only when ready; a failed stream is just released.
    if (pa_stream_get_state(s) == PA_STREAM_READY)
        pa_stream_disconnect(s);
    pa_stream_unref(s);
    pa_threaded_mainloop_unlock(d->mainloop);
    return result;
}

bool SoundServerWatch::startTone(double toneStartMs, double frequency, float amplitude)
{
    // One tone per watch: d->tone stays set even when its connection fails, so a second call
    // returns false.
    if (!d->connected || d->tone)
        return false;
    pa_threaded_mainloop_lock(d->mainloop);
    // E.g. toneStartMs 250 gives 11025 frames of silence.
    d->toneStartFrame = qint64(toneStartMs * d->toneSpec.rate / 1000.0);
    d->toneFrequency = frequency;
    d->toneAmplitude = amplitude;
    d->tone = pa_stream_new(d->context, "Velmora test tone", &d->toneSpec, nullptr);
    pa_stream_set_state_callback(
        d->tone, [](pa_stream *, void *userdata) { Private::signal(userdata); }, d.get());
    pa_stream_set_write_callback(
        d->tone,
        [](pa_stream *, size_t bytes, void *userdata) { static_cast<Private *>(userdata)->writeTone(bytes); },
        d.get());
    // A short buffer: what the server has taken is played soon after.
    pa_buffer_attr attr;
    attr.maxlength = attr.prebuf = attr.minreq = attr.fragsize = uint32_t(-1);
    // 50 ms at 44,100 Hz of 4-byte frames: 2205 frames, 8820 bytes.
    attr.tlength = uint32_t(pa_usec_to_bytes(50 * PA_USEC_PER_MSEC, &d->toneSpec));
    const bool ok =
        pa_stream_connect_playback(d->tone, nullptr, &attr, PA_STREAM_ADJUST_LATENCY, nullptr, nullptr) >=
            0 &&
        d->waitUntil([this] { return pa_stream_get_state(d->tone) != PA_STREAM_CREATING; }, 5000) &&
        pa_stream_get_state(d->tone) == PA_STREAM_READY;
    pa_threaded_mainloop_unlock(d->mainloop);
    return ok;
}

double SoundServerWatch::tonePlayedMs()
{
    if (!d->tone)
        return -1;
    pa_threaded_mainloop_lock(d->mainloop);
    double played = -1;
    // Asks the server for fresh timing, one round trip; the callback only wakes the wait.
    pa_operation *op = pa_stream_update_timing_info(
        d->tone, [](pa_stream *, int, void *userdata) { Private::signal(userdata); }, d.get());
    if (op) {
        const bool answered =
            d->waitUntil([op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; }, 5000);
        pa_operation_unref(op);
        // Without interpolation: the position the sink played at the server's answer.
        pa_usec_t usec = 0;
        if (answered && pa_stream_get_time(d->tone, &usec) == 0)
            played = double(usec) / 1000.0;
    }
    pa_threaded_mainloop_unlock(d->mainloop);
    return played;
}
