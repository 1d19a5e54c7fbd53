#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

// Strict member readers for the transcription replies: a member that is absent
// or null is none; one of another type throws ReplyDecodingError(wrongFormat).
namespace ReplyJson {
std::optional<QString> optionalString(const QJsonObject &object, const QString &key);
std::optional<QJsonObject> optionalObject(const QJsonObject &object, const QString &key);
// Throws ReplyDecodingError(valueMissing) when absent or null.
qint64 requiredInteger(const QJsonObject &object, const QString &key);
// The body's top-level object; throws ReplyDecodingError(wrongFormat) when the
// body is not UTF-8 JSON holding an object.
QJsonObject parseObject(const QByteArray &body);
} // namespace ReplyJson
