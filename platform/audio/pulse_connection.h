#pragma once

#include "platform/audio/audio_format.h"

#include <QString>

#include <pulse/pulseaudio.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// The process's one connection to the sound server (PulseAudio, or PipeWire's
// PulseAudio server) on PulseAudio's threaded main loop, the audio thread. It
// follows the default source through the server's own events, so what it knows
// can be read at any moment without asking the server, and it connects again
// when the server goes away and comes back. Recordings open their streams on
// it: a press of the hotkey costs one stream, not a connection.
class PulseConnection
{
public:
    enum class State {
        connecting,  // the server has not answered yet
        ready,       // connected; source is the default source, if there is one
        unreachable, // no server (trying again every second)
    };

    struct Source {
        std::string name;
        uint32_t index = PA_INVALID_INDEX;
        AudioFormat format;
        QString description;

        friend bool operator==(const Source &, const Source &) = default;
    };

    struct Status {
        State state = State::connecting;
        std::optional<Source> source;

        friend bool operator==(const Status &, const Status &) = default;
    };

    // A recording that must hear when its device goes. Called on the audio
    // thread with the main loop locked.
    class Listener
    {
    public:
        virtual void serverLost() = 0;
        virtual void sourceRemoved(uint32_t index) = 0;
        virtual void defaultSourceIs(const std::string &name) = 0;

    protected:
        ~Listener() = default;
    };

    // The process's connection, made on first use and kept while anyone holds it.
    static std::shared_ptr<PulseConnection> shared();
    ~PulseConnection();
    PulseConnection(const PulseConnection &) = delete;
    PulseConnection &operator=(const PulseConnection &) = delete;

    // How long the first user of a new connection may wait for the server's
    // first answer; later ones know it already.
    static constexpr std::chrono::milliseconds firstAnswerTimeout{2000};

    // What is known now. Never waits.
    Status status() const;
    // Waits at most timeout for the server's first answer; only ever waits
    // while the connection is new.
    Status waitForFirstAnswer(std::chrono::milliseconds timeout) const;

    // Called on the audio thread after every change of the status.
    using Observer = std::function<void()>;
    int addObserver(Observer observer);
    void removeObserver(int id);

    // Streams are made and dropped with the main loop locked.
    void lock();
    void unlock();
    // Under the lock; null while not connected.
    pa_context *context() const { return m_context; }
    void addListener(Listener *listener);
    void removeListener(Listener *listener);
    // Disconnects and lets go of a stream, also one the server is still
    // creating (it cannot be disconnected before it exists). Under the lock.
    static void release(pa_stream *stream);

private:
    PulseConnection();
    void connectNow();
    void lost();
    void queryDefaultSource();
    void setStatus(Status status);
    void notifyObservers();

    static void onContextState(pa_context *context, void *userdata);
    static void onSubscription(pa_context *context, pa_subscription_event_type_t type, uint32_t index,
                               void *userdata);

    pa_threaded_mainloop *m_mainloop = nullptr;
    pa_context *m_context = nullptr;
    pa_time_event *m_retry = nullptr;
    // Under the main loop's lock.
    std::vector<Listener *> m_listeners;
    std::vector<std::pair<int, Observer>> m_observers;
    int m_nextObserver = 1;
    bool m_sourceSeen = false;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_answered;
    Status m_status;
};
