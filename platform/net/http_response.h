#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

// How a request failed below HTTP. Callers retry on timedOut and
// connectionLost; everything else is final.
enum class TransportError {
    none,
    timedOut,       // our own per-request timer fired
    connectionLost, // the server closed or reset the connection
    tooLarge,       // the reply passed the size limit and was cut off
    other,          // refused, unknown host, a header that cannot be sent, ...
};

// The outcome of one request: an HTTP reply (status > 0) or a transport error.
struct HttpResponse {
    TransportError error = TransportError::none;
    QString errorDescription; // for a transport error: text fit for a log line or the user
    int status = 0;           // 0 when no HTTP reply arrived
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    bool failed() const { return error != TransportError::none; }
    bool isHttp() const { return !failed() && status > 0; }
    // The first header of that name (case-insensitive); empty when absent.
    QByteArray header(const QByteArray &name) const
    {
        for (const auto &h : headers) {
            if (h.first.compare(name, Qt::CaseInsensitive) == 0)
                return h.second;
        }
        return {};
    }
};
