#pragma once

#include <QtGlobal>

#include <memory>
#include <optional>

// A connection of the test's own to the sound server, noting on the steady
// clock when the server creates each record stream (a source output): from that
// moment the server captures samples for whoever asked. It can also play a
// tone and say how much of it the microphone has had.
class SoundServerWatch
{
public:
    SoundServerWatch();
    ~SoundServerWatch();
    SoundServerWatch(const SoundServerWatch &) = delete;
    SoundServerWatch &operator=(const SoundServerWatch &) = delete;

    bool isConnected() const;
    // Record streams created since the watch connected.
    int outputCount() const;
    // When the n-th one (from 0) was created, in steady-clock nanoseconds.
    qint64 outputCreatedNs(int n) const;
    // Waits on the watch's own thread (no event loop needed) until more than n
    // record streams were created, or timeoutMs passed.
    bool waitForOutputs(int n, int timeoutMs) const;

    // The server's own floor for starting a recording on a connection that is
    // already open: a stream of the default source as Velmora opens it (its
    // format, fragments of 1,024 frames), from the request to the stream being
    // created and to its first fragment.
    struct BareRecording {
        double createdMs = 0;
        double firstFragmentMs = 0;
    };
    std::optional<BareRecording> measureBareRecording();

    // Plays into the default sink on this connection: silence, then from
    // toneStartMs on a sine tone, until the watch goes. What the sink has
    // played, its monitor (the test desktop's microphone) has had.
    bool startTone(double toneStartMs, double frequency, float amplitude);
    // How much of that playback the sink had played when the server answered
    // (asked now, one round trip), in milliseconds; -1 when unknown.
    double tonePlayedMs();

private:
    struct Private;
    std::unique_ptr<Private> d;
};
