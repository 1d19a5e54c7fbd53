#pragma once

#include "platform/net/http_response.h"

#include <QCoroTask>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QObject>

#include <chrono>
#include <memory>

class Clock;

// The one way Velmora talks HTTP: a single QNetworkAccessManager on the main
// thread, awaited with QCoro. Every request carries its own timeout, kept by
// our clock so that a timeout is told apart from any other abort. Transport
// errors come back in the response, never as exceptions.
//
// Redirects are never followed: most requests carry a bearer token or a
// refresh token, which a redirect would hand to whatever address it names. A
// 3xx comes back as the reply it is. Requests still running when the client is
// destroyed end with an error.
class HttpClient : public QObject
{
    Q_OBJECT

public:
    explicit HttpClient(Clock &clock, QObject *parent = nullptr);
    ~HttpClient() override;

    // The application's client (system clock), made on first use.
    static HttpClient &shared();

    QCoro::Task<HttpResponse> send(QNetworkRequest request, QByteArray method, QByteArray body,
                                   std::chrono::milliseconds timeout);
    QCoro::Task<HttpResponse> get(QNetworkRequest request, std::chrono::milliseconds timeout);
    QCoro::Task<HttpResponse> post(QNetworkRequest request, QByteArray body,
                                   std::chrono::milliseconds timeout);

    // Replies longer than this end as TransportError::other instead of filling memory.
    void setMaxBodySize(qint64 bytes) { m_maxBodySize = bytes; }
    qint64 maxBodySize() const { return m_maxBodySize; }

private:
    struct InFlight;

    Clock &m_clock;
    QList<std::weak_ptr<InFlight>> m_inFlight;
    bool m_closing = false;
    QNetworkAccessManager m_manager;
    qint64 m_maxBodySize = 64LL * 1024 * 1024;
};
