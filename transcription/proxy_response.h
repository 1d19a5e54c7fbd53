#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The transcription service's success reply.
struct ProxyResponse {
    std::optional<QString> text;
    qint64 status = 0;                   // required
    std::optional<QString> originalText; // the transcript before translation

    // Reads the body strictly: it must be a JSON object with an integer
    // "status"; "text" and "originalText" are strings, null or absent. Throws
    // ReplyDecodingError otherwise.
    static ProxyResponse decode(const QByteArray &body);
};
