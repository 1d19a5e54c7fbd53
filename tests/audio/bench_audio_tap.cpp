// Cost of the recorder's tap for one 1,024-frame buffer (convert + append +
// level) and the heap allocations it makes in the steady state. Every
// allocation in the process is counted: malloc, calloc, realloc and the
// aligned forms are replaced here, and operator new goes through malloc.
#include "audio_signals.h"
#include "engine/audio_recorder.h"
#include "platform/audio/audio_factory.h"
#include "tests/support/fake_audio_backend.h"

#include <QCoreApplication>
#include <QLoggingCategory>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <random>

namespace {
// Atomic, so calls from any thread are counted; relaxed order is enough because only totals are
// read.
std::atomic<long long> g_allocations = 0;
}

extern "C" {
// glibc's internal allocator entry points; the replacements below forward to them instead of
// calling themselves.
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *pointer, size_t size);
void *__libc_memalign(size_t alignment, size_t size);
void __libc_free(void *pointer);

// Each allocation function adds one to the count, then forwards it unchanged.
void *malloc(size_t size) noexcept
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}

void *calloc(size_t count, size_t size) noexcept
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}

void *realloc(void *pointer, size_t size) noexcept
{
    // Counted even when the call shrinks or frees the block.
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(pointer, size);
}

void *memalign(size_t alignment, size_t size) noexcept
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_memalign(alignment, size);
}

void *aligned_alloc(size_t alignment, size_t size) noexcept
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_memalign(alignment, size);
}

int posix_memalign(void **out, size_t alignment, size_t size) noexcept
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    *out = __libc_memalign(alignment, size);
    // Returns ENOMEM for a null block and zero otherwise.
    return *out ? 0 : ENOMEM;
}

// Replaced only to pair with the __libc allocator; it is not counted.
void free(void *pointer) noexcept
{
    __libc_free(pointer);
}
}

namespace {

struct Result {
    double meanMicros = 0;
    double medianMicros = 0;
    double p99Micros = 0;
    double maxMicros = 0;
    double allocationsPerBuffer = 0;
    double stopMillis = 0;
};

// Feeds buffers through a fake input into a real recorder: a warm-up, then timed and counted
// pushes, then a timed stop.
Result measure(AudioFormat format, int buffers)
{
    auto backend = std::make_shared<FakeAudioBackend>();
    backend->format = format;
    AudioRecorder recorder(backend);
    recorder.startRecording();
    // The recorder's tap runs on each push, so the time taken by push is the cost of the tap.
    FakeAudioInput &input = *backend->lastInput;
    const qsizetype frames = AudioRecorder::tapBufferFrames;

    // Speech-like enough: a few tones and noise, different in every buffer.
    constexpr int distinct = 64;
    // Fixed seed, so the noise and the results repeat from run to run.
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    QVector<QVector<float>> sources;
    for (int b = 0; b < distinct; ++b) {
        // Buffer b holds a 180 + 7b Hz tone, e.g. 621 Hz for b = 63, starting at frame b * frames.
        QVector<float> buffer = audio_signals::sine(frames, format.sampleRate, 180.0 + 7 * b,
                                                    QVector<float>(format.channelCount, 0.3f), b * frames);
        for (float &s : buffer)
            s += noise(random);
        sources.append(buffer);
    }
    // Allocated before the counted loop, so storing a timing never allocates inside it.
    std::vector<double> micros(size_t(buffers), 0.0);

    for (int b = 0; b < 200; ++b) // warm-up: first conversion buffer, resampler start
        input.push(sources[b % distinct]);

    // Only pushes between the two reads count; the sources and the warm-up are left out.
    const long long before = g_allocations.load();
    for (int b = 0; b < buffers; ++b) {
        const auto start = std::chrono::steady_clock::now();
        input.push(sources[b % distinct]);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        micros[size_t(b)] = std::chrono::duration<double, std::micro>(elapsed).count();
    }
    const long long allocations = g_allocations.load() - before;

    const auto stopStart = std::chrono::steady_clock::now();
    const QVector<float> samples = recorder.stopRecording();
    Result r;
    const auto stopElapsed = std::chrono::steady_clock::now() - stopStart;
    r.stopMillis = std::chrono::duration<double, std::milli>(stopElapsed).count();
    // After 70 s the ring should be full; a different count is printed but does not fail the run.
    if (samples.size() != AudioRingBuffer::defaultCapacity)
        std::fprintf(stderr, "unexpected sample count %lld\n", static_cast<long long>(samples.size()));

    double sum = 0;
    for (double m : micros)
        sum += m;
    std::sort(micros.begin(), micros.end());
    r.meanMicros = sum / double(buffers);
    // Index size/2 after sorting: with 3,281 buffers, the median is index 1,640 and p99 is index
    // 3,248.
    r.medianMicros = micros[micros.size() / 2];
    r.p99Micros = micros[micros.size() * 99 / 100];
    r.maxMicros = micros.back();
    r.allocationsPerBuffer = double(allocations) / double(buffers);
    return r;
}

// Takes the vector by value, so sorting leaves the caller's order alone.
double medianMillis(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// What the main thread waits for on the sound server: the hotkey path starts
// and stops a recording, and the permission poll checks the microphone.
void measureServerCalls()
{
    auto authorization = createMicrophoneAuthorization();
    // Without an authorised default source, the server timings are skipped.
    if (authorization->status() != MicrophoneAuthorizationStatus::authorized) {
        std::printf("sound server calls: skipped (no sound server with a default source)\n");
        return;
    }
    constexpr int rounds = 20;
    std::vector<double> status, start, stop;
    AudioRecorder recorder;
    for (int i = 0; i < rounds; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        authorization->status();
        auto t1 = std::chrono::steady_clock::now();
        recorder.startRecording();
        auto t2 = std::chrono::steady_clock::now();
        // Runs pending events between start and stop; their time counts toward stop.
        QCoreApplication::processEvents();
        recorder.stopRecording();
        auto t3 = std::chrono::steady_clock::now();
        status.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        start.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
        stop.push_back(std::chrono::duration<double, std::milli>(t3 - t2).count());
    }
    std::printf("sound server calls on the main thread, median of %d: microphone status %.2f ms, "
                "startRecording %.2f ms, stopRecording %.2f ms\n",
                rounds, medianMillis(status), medianMillis(start), medianMillis(stop));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Silences the recorder's info messages so they do not break up the printed table.
    QLoggingCategory::setFilterRules(QStringLiteral("com.velmora.app.recorder.info=false"));

    // The counter must see an allocation, or "none" below would prove nothing.
    const long long probe = g_allocations.load();
    // new goes through malloc, so the counter must move; volatile keeps the allocation from being
    // optimised away.
    delete new (std::nothrow) volatile int(1);
    if (g_allocations.load() == probe) {
        std::printf("bench_audio_tap: allocations are not being counted\n");
        return 1;
    }
    const struct {
        const char *name;
        AudioFormat format;
    } cases[] = {
        {"48 kHz stereo", {48000, 2}},
        {"44.1 kHz stereo", {44100, 2}},
        {"44.1 kHz mono", {44100, 1}},
        {"16 kHz mono", {16000, 1}},
    };
    // 70 s of audio at every rate, so that the ring wraps during the measurement.
    std::printf("bench_audio_tap: one 1,024-frame tap buffer (convert + append + level)\n");
    std::printf("%-16s %9s %9s %9s %9s %12s %14s %10s\n", "input", "mean us", "median us", "p99 us", "max us",
                "buffer us", "allocs/buffer", "stop ms");
    bool allocationFree = true;
    for (const auto &c : cases) {
        // 70 s worth of buffers, e.g. 70 × 48,000 / 1,024 = 3,281, or 1,093 at 16 kHz.
        const int buffers = int(70.0 * c.format.sampleRate / double(AudioRecorder::tapBufferFrames));
        const Result r = measure(c.format, buffers);
        // The real time one buffer spans, e.g. 1,024 / 48,000 s ≈ 21,333 µs; the tap must take far
        // less to keep up.
        const double bufferMicros = double(AudioRecorder::tapBufferFrames) / c.format.sampleRate * 1e6;
        std::printf("%-16s %9.2f %9.2f %9.2f %9.2f %12.0f %14.4f %10.2f\n", c.name, r.meanMicros,
                    r.medianMicros, r.p99Micros, r.maxMicros, bufferMicros, r.allocationsPerBuffer,
                    r.stopMillis);
        // A nonzero average in any format marks the whole run as allocating.
        allocationFree = allocationFree && r.allocationsPerBuffer == 0;
    }
    std::printf("steady-state heap allocations in the tap: %s\n",
                allocationFree ? "none" : "SOME (regression)");
    measureServerCalls();
    // Exits with 1 on any steady-state allocation; the server timings do not affect the result.
    return allocationFree ? 0 : 1;
}
