/*
 * Parses the body as an object, then reads text, status and originalText through ReplyJson, so any
 * malformed reply throws ReplyDecodingError.
 */
#include "transcription/proxy_response.h"

#include "transcription/reply_json.h"

ProxyResponse ProxyResponse::decode(const QByteArray &body)
{
    const QJsonObject object = ReplyJson::parseObject(body);
    ProxyResponse response;
    response.text = ReplyJson::optionalString(object, QStringLiteral("text"));
    response.status = ReplyJson::requiredInteger(object, QStringLiteral("status"));
    response.originalText = ReplyJson::optionalString(object, QStringLiteral("originalText"));
    return response;
}
