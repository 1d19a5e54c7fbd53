/*
 * Turns an error reply body into an APIError, or no value when the body is not a JSON object or
 * its fields have the wrong types.
 */
#include "transcription/api_error.h"

#include "transcription/reply_decoding_error.h"
#include "transcription/reply_json.h"

std::optional<APIError> APIError::decode(const QByteArray &body)
{
    try {
        const QJsonObject object = ReplyJson::parseObject(body);
        APIError error;
        // Without an "error" object, the default APIError is returned, so "{}" still decodes.
        if (const auto detail = ReplyJson::optionalObject(object, QStringLiteral("error"))) {
            error.error = ErrorDetail{ReplyJson::optionalString(*detail, QStringLiteral("code")),
                                      ReplyJson::optionalString(*detail, QStringLiteral("message"))};
        }
        return error;
    } catch (const ReplyDecodingError &) {
        return std::nullopt;
    }
}
