#include "platform/net/http_client.h"

#include "platform/core/clock.h"

#include <QCoroNetworkReply>
#include <QNetworkReply>
#include <QPointer>

#include <memory>

namespace {

struct Outcome {
    bool timedOut = false;
    bool tooLarge = false;
};

TransportError classify(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::ProxyConnectionClosedError:
        return TransportError::connectionLost;
    case QNetworkReply::TimeoutError:
    case QNetworkReply::ProxyTimeoutError:
        return TransportError::timedOut;
    default:
        return TransportError::other;
    }
}

// Errors below HTTP: network and proxy failures, and protocol failures without
// a status line. Every reply with a status (Qt files 400 under protocol errors)
// is an ordinary reply.
bool isTransportError(QNetworkReply::NetworkError error, bool hasStatus)
{
    const int code = int(error);
    return (code > 0 && code < 200) || (code >= 300 && code < 400 && !hasStatus);
}

} // namespace

HttpClient::HttpClient(Clock &clock, QObject *parent)
    : QObject(parent)
    , m_clock(clock)
{
}

HttpClient::~HttpClient() = default;

HttpClient &HttpClient::shared()
{
    static HttpClient *client = new HttpClient(Clock::system());
    return *client;
}

QCoro::Task<HttpResponse> HttpClient::get(QNetworkRequest request, std::chrono::milliseconds timeout)
{
    co_return co_await send(std::move(request), QByteArrayLiteral("GET"), {}, timeout);
}

QCoro::Task<HttpResponse> HttpClient::post(QNetworkRequest request, QByteArray body,
                                           std::chrono::milliseconds timeout)
{
    co_return co_await send(std::move(request), QByteArrayLiteral("POST"), std::move(body), timeout);
}

QCoro::Task<HttpResponse> HttpClient::send(QNetworkRequest request, QByteArray method, QByteArray body,
                                           std::chrono::milliseconds timeout)
{
    QNetworkReply *raw = nullptr;
    if (method == "GET")
        raw = m_manager.get(request);
    else if (method == "POST")
        raw = m_manager.post(request, body);
    else
        raw = m_manager.sendCustomRequest(request, method, body);
    QPointer<QNetworkReply> reply(raw);

    auto outcome = std::make_shared<Outcome>();
    const qint64 maxBody = m_maxBodySize;
    connect(raw, &QNetworkReply::downloadProgress, raw, [reply, outcome, maxBody](qint64 received, qint64) {
        if (received > maxBody && reply && reply->isRunning()) {
            outcome->tooLarge = true;
            reply->abort();
        }
    });
    std::unique_ptr<Clock::Timer> timer = m_clock.singleShot(timeout, [reply, outcome] {
        if (reply && reply->isRunning()) {
            outcome->timedOut = true;
            reply->abort();
        }
    });

    co_await raw;
    timer.reset();

    HttpResponse response;
    if (!reply) {
        response.error = TransportError::other;
        response.errorDescription = QStringLiteral("The request was cancelled.");
        co_return response;
    }
    const QNetworkReply::NetworkError error = reply->error();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (outcome->timedOut) {
        response.error = TransportError::timedOut;
        response.errorDescription = QStringLiteral("The request timed out.");
    } else if (outcome->tooLarge || reply->bytesAvailable() > maxBody) {
        response.error = TransportError::other;
        response.errorDescription = QStringLiteral("The reply was too large.");
    } else if (isTransportError(error, status.isValid())) {
        response.error = classify(error);
        response.errorDescription = response.error == TransportError::connectionLost
                                        ? QStringLiteral("The network connection was lost.")
                                    : response.error == TransportError::timedOut
                                        ? QStringLiteral("The request timed out.")
                                        : reply->errorString();
    } else {
        response.status = status.toInt();
        response.headers = reply->rawHeaderPairs();
        response.body = reply->readAll();
    }
    reply->deleteLater();
    co_return response;
}
