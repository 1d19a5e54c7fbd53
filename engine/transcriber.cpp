/*
 * Builds the user-facing text of transcriber failures and describes any exception, preferring a
 * TranscriberError's own description over what().
 */
#include "engine/transcriber.h"

TranscriberError::TranscriberError(Kind kind, const QString &payload, Wording wording)
    : m_kind(kind)
    , m_payload(payload)
    , m_wording(wording)
    , m_what(description().toUtf8())
{
}

QString TranscriberError::description() const
{
    switch (m_kind) {
    case transcriptionFailed:
        return QStringLiteral("Transcription failed: ") + m_payload;
    case modelNotFound:
        return QStringLiteral("Model not found at: ") + m_payload;
    case modelNotLoaded:
        return QStringLiteral("Speech model is not loaded");
    }
    // Reached only for a value outside the enum; yields an empty text.
    return {};
}

QString describeError(const std::exception &error)
{
    if (const auto *t = dynamic_cast<const TranscriberError *>(&error))
        return t->description();
    return QString::fromUtf8(error.what());
}
