/*
 * Strict readers shared by the reply decoders. parseObject is called first, then the member
 * readers on its object. Every reader treats an absent or null member the same way: optional
 * readers return none and requiredInteger throws valueMissing. A member of the wrong type throws
 * wrongFormat.
 */
#include "transcription/reply_json.h"

#include "transcription/reply_decoding_error.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <cmath>

namespace ReplyJson {

std::optional<QString> optionalString(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isString())
        throw ReplyDecodingError(ReplyDecodingError::wrongFormat);
    return value.toString();
}

std::optional<QJsonObject> optionalObject(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isObject())
        throw ReplyDecodingError(ReplyDecodingError::wrongFormat);
    return value.toObject();
}

qint64 requiredInteger(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        throw ReplyDecodingError(ReplyDecodingError::valueMissing);
    if (!value.isDouble())
        throw ReplyDecodingError(ReplyDecodingError::wrongFormat);
    const double number = value.toDouble();
    // QJsonValue::toInteger returns its default of 0 for a non-integral value, so 200 passes,
    // while for 200.5 the 0 differs from the number and the reply is rejected.
    const qint64 integer = value.toInteger();
    // 200.5, 1e300 and the like are numbers but no integer.
    if (!std::isfinite(number) || double(integer) != number)
        throw ReplyDecodingError(ReplyDecodingError::wrongFormat);
    return integer;
}

QJsonObject parseObject(const QByteArray &body)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    // Both a syntax error and a top-level non-object, such as "[1]", are reported as wrongFormat.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        throw ReplyDecodingError(ReplyDecodingError::wrongFormat);
    return document.object();
}

} // namespace ReplyJson
