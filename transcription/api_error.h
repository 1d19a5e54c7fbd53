#pragma once

#include "transcription/error_detail.h"

#include <QByteArray>

#include <optional>

// The transcription service's error reply: {"error": {"code": "...", "message": "..."}}.
struct APIError {
    std::optional<ErrorDetail> error;

    // The body read as this record; none when it is not JSON of that shape
    // (members of another type included).
    static std::optional<APIError> decode(const QByteArray &body);
};
