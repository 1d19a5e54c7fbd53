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
// send(), get() and post() follow no redirect: most requests carry a bearer
// token or a refresh token, which a redirect would hand to whatever address it
// names. A 3xx comes back as the reply it is. getAnonymous() is the one way to
// follow redirects, and it takes an address, never a request with headers.
//
// A header value holding CR, LF or NUL would end its line and start another
// header of the sender's choosing: such a request is never sent and fails
// instead, whatever the value's source.
//
// Requests still running when the application quits or the client is
// destroyed end with an error, so no awaiter is left suspended.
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

    // A GET that carries no credential (a picture): up to maxRedirects
    // redirects are followed, to https addresses only (http only to this
    // machine); the timeout covers every hop, and the transfer stops as soon
    // as the reply is known to exceed maxBodySize.
    QCoro::Task<HttpResponse> getAnonymous(QUrl url, std::chrono::milliseconds timeout, qint64 maxBodySize);
    static constexpr int maxRedirects = 5;

    // Replies longer than this end as TransportError::tooLarge instead of filling memory.
    void setMaxBodySize(qint64 bytes) { m_maxBodySize = bytes; }
    qint64 maxBodySize() const { return m_maxBodySize; }

    // Ends every request under way with an error; later ones fail at once.
    void close();

private:
    struct InFlight;

    QCoro::Task<HttpResponse> exchange(QNetworkRequest request, QByteArray method, QByteArray body,
                                       std::chrono::milliseconds timeout, qint64 maxBody);

    Clock &m_clock;
    QList<std::weak_ptr<InFlight>> m_inFlight;
    bool m_closing = false;
    QNetworkAccessManager m_manager;
    qint64 m_maxBodySize = 64LL * 1024 * 1024;
};
