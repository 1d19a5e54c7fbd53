#pragma once

#include "platform/core/log.h"

#include <QCoroTask>
#include <QString>
#include <QVector>

#include <exception>
#include <optional>

// What a transcriber yields for one recording.
struct TranscribeResult {
    QString text;                        // the translated text when translation was asked for
    std::optional<QString> originalText; // the transcript before translation
};

// A failure with the text the user sees. Transcribers throw it from transcribe().
class TranscriberError : public std::exception, public vlog::OwnWording
{
public:
    enum Kind { transcriptionFailed, modelNotFound, modelNotLoaded };
    // Whose words a message is: all ours (a fixed text), or holding a server's
    // or the user's words, which the log keeps private.
    enum class Wording { own, quoting };

    static TranscriberError failed(const QString &message, Wording wording = Wording::quoting)
    {
        return {transcriptionFailed, message, wording};
    }
    static TranscriberError notFound(const QString &path) { return {modelNotFound, path, Wording::quoting}; }
    static TranscriberError notLoaded() { return {modelNotLoaded, QString(), Wording::own}; }

    Kind kind() const { return m_kind; }
    QString payload() const { return m_payload; }
    QString description() const;
    const char *what() const noexcept override { return m_what.constData(); }
    bool isOwnWording() const noexcept override { return m_wording == Wording::own; }

private:
    TranscriberError(Kind kind, const QString &payload, Wording wording);

    Kind m_kind;
    QString m_payload;
    Wording m_wording;
    QByteArray m_what;
};

// The description of any error a transcriber may throw.
QString describeError(const std::exception &error);

// Turns the samples of one recording (mono float, 16 kHz) into text.
class Transcriber
{
public:
    virtual ~Transcriber() = default;
    // Called on the main thread; the result is delivered back there.
    virtual QCoro::Task<TranscribeResult> transcribe(QVector<float> samples) = 0;
};
