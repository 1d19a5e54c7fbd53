#include "platform/net/http_client.h"

#include "platform/core/clock.h"
#include "platform/net/tcp_low_delay.h"

#include <QCoroNetworkReply>
#include <QNetworkReply>
#include <QPointer>

namespace {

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

// A plain body shorter than the length its headers announced. Replies to HEAD
// and statuses 1xx, 204 and 304 have no body, whatever their headers say.
bool isCutShort(const QNetworkReply &reply, int status, const QByteArray &body, const QByteArray &method)
{
    if (method == "HEAD" || status < 200 || status == 204 || status == 304)
        return false;
    bool announced = false;
    const qint64 length = reply.rawHeader("Content-Length").toLongLong(&announced);
    return announced && reply.rawHeader("Content-Encoding").isEmpty() && body.size() < length;
}

quint16 portOf(const QUrl &url)
{
    return quint16(url.port(url.scheme() == QLatin1String("https") ? 443 : 80));
}

} // namespace

// One request under way, and why it ended early.
struct HttpClient::InFlight {
    QPointer<QNetworkReply> reply;
    bool timedOut = false;
    bool tooLarge = false;
    bool clientClosed = false;
};

HttpClient::HttpClient(Clock &clock, QObject *parent)
    : QObject(parent)
    , m_clock(clock)
{
}

HttpClient::~HttpClient()
{
    // The manager deletes its replies without finishing them, which would
    // leave their awaiters suspended for ever: end each one first. Awaiters
    // resume here and may call send() again, which then fails at once.
    m_closing = true;
    const QList<std::weak_ptr<InFlight>> inFlight = std::exchange(m_inFlight, {});
    for (const std::weak_ptr<InFlight> &weak : inFlight) {
        if (const std::shared_ptr<InFlight> request = weak.lock(); request && request->reply) {
            request->clientClosed = true;
            request->reply->abort();
        }
    }
}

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
    HttpResponse response;
    if (m_closing) {
        response.error = TransportError::other;
        response.errorDescription = QStringLiteral("The request was cancelled.");
        co_return response;
    }
    // Also over a request's own attribute: no redirect for any request.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    const quint16 port = portOf(request.url());

    QNetworkReply *raw = nullptr;
    if (method == "GET")
        raw = m_manager.get(request);
    else if (method == "POST")
        raw = m_manager.post(request, body);
    else
        raw = m_manager.sendCustomRequest(request, method, body);
    // A connection to the host that is reused, or being opened, sends this
    // request without waiting for an acknowledgement; every later one, too.
    setLowDelayOnConnectionsTo(port);
    connect(raw, &QNetworkReply::socketStartedConnecting, raw, [port] { setLowDelayOnConnectionsTo(port); });

    auto state = std::make_shared<InFlight>();
    state->reply = raw;
    m_inFlight.removeIf([](const std::weak_ptr<InFlight> &weak) { return weak.expired(); });
    m_inFlight.append(state);
    const qint64 maxBody = m_maxBodySize;
    connect(raw, &QNetworkReply::downloadProgress, raw, [state, maxBody](qint64 received, qint64) {
        if (received > maxBody && state->reply && state->reply->isRunning()) {
            state->tooLarge = true;
            state->reply->abort();
        }
    });
    std::unique_ptr<Clock::Timer> timer = m_clock.singleShot(timeout, [state] {
        if (state->reply && state->reply->isRunning()) {
            state->timedOut = true;
            state->reply->abort();
        }
    });

    co_await raw;
    timer.reset();

    const QPointer<QNetworkReply> reply = state->reply;
    if (!reply || state->clientClosed) {
        response.error = TransportError::other;
        response.errorDescription = QStringLiteral("The request was cancelled.");
        if (reply)
            reply->deleteLater();
        co_return response;
    }
    setLowDelayOnConnectionsTo(port);
    const QNetworkReply::NetworkError error = reply->error();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (state->timedOut) {
        response.error = TransportError::timedOut;
        response.errorDescription = QStringLiteral("The request timed out.");
    } else if (state->tooLarge || reply->bytesAvailable() > maxBody) {
        response.error = TransportError::other;
        response.errorDescription = QStringLiteral("The reply was too large.");
    } else if (isTransportError(error, status.isValid())) {
        response.error = classify(error);
        response.errorDescription = response.error == TransportError::connectionLost
                                        ? QStringLiteral("The network connection was lost.")
                                    : response.error == TransportError::timedOut
                                        ? QStringLiteral("The request timed out.")
                                        : reply->errorString();
    } else if (const QByteArray body = reply->readAll(); isCutShort(*reply, status.toInt(), body, method)) {
        // Qt at times finishes a reply whose connection broke mid-body as if
        // it were whole.
        response.error = TransportError::connectionLost;
        response.errorDescription = QStringLiteral("The network connection was lost.");
    } else {
        response.status = status.toInt();
        response.headers = reply->rawHeaderPairs();
        response.body = body;
    }
    reply->deleteLater();
    co_return response;
}
