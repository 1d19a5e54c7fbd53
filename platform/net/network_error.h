#pragma once

#include "platform/core/log.h"
#include "platform/net/http_response.h"

#include <QByteArray>
#include <QString>

#include <exception>

// A transport failure thrown by network code. code() gives the numbers that
// log lines carry: -1001 timed out, -1005 connection lost, -1 anything else.
// Its description is the HTTP client's or Qt's wording ("Connection refused"),
// never a server's, so the log shows it.
class NetworkError : public std::exception, public vlog::OwnWording
{
public:
    explicit NetworkError(const HttpResponse &failed);
    NetworkError(TransportError kind, const QString &description);

    TransportError kind() const { return m_kind; }
    long code() const;
    QString description() const { return m_description; }
    const char *what() const noexcept override { return m_what.constData(); }
    bool isOwnWording() const noexcept override { return true; }

private:
    TransportError m_kind;
    QString m_description;
    QByteArray m_what;
};
