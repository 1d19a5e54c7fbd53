#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

// A transcription reply that does not have the shape of its record: not JSON,
// a required member missing, or a member of another type.
class ReplyDecodingError : public std::exception
{
public:
    enum Kind { valueMissing, wrongFormat };

    explicit ReplyDecodingError(Kind kind);

    Kind kind() const { return m_kind; }
    QString description() const { return QString::fromUtf8(m_what); }
    const char *what() const noexcept override { return m_what.constData(); }

private:
    Kind m_kind;
    QByteArray m_what;
};
