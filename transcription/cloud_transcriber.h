#pragma once

#include "engine/transcriber.h"

#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

class AppSettings;
class Clock;
class HttpClient;
class SessionProvider;

// The production transcriber: fetches the identity token, prepares and encodes
// the recording on a worker thread, posts the Ogg Opus file to the maker's
// transcription service with the language, spelling hint, translation target
// and the tail of the previous transcript, retries on a fixed rule and maps the
// reply to a result or a TranscriberError. The network part runs on the main
// thread; one transcription at a time.
class CloudTranscriber : public Transcriber
{
public:
    static constexpr int maxContextChars = 200;
    static constexpr std::chrono::seconds requestTimeout{30};

    struct Dependencies {
        SessionProvider *session = nullptr; // the token source; none counts as signed out
        AppSettings *settings = nullptr;    // defaults to the shared settings
        HttpClient *http = nullptr;         // defaults to the shared client
        Clock *clock = nullptr;             // retry waits and timing; defaults to the system clock
        QUrl endpoint;                      // defaults to the service's transcription URL
    };

    explicit CloudTranscriber(Dependencies deps);
    ~CloudTranscriber() override;

    // The last non-empty transcript (its last 200 characters), sent as context.
    std::optional<QString> lastTranscription() const;

    QCoro::Task<TranscribeResult> transcribe(QVector<float> samples) override;

private:
    struct Context;
    static QCoro::Task<TranscribeResult> run(std::shared_ptr<Context> context, QVector<float> samples);

    // Shared with a transcription in flight, so that one outliving the
    // transcriber never touches freed memory.
    std::shared_ptr<Context> m_context;
};
