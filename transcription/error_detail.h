#pragma once

#include <QString>

#include <optional>

// The "error" object of a transcription service error reply.
struct ErrorDetail {
    std::optional<QString> code; // read, not used
    std::optional<QString> message;
};
