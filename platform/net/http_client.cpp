#include "platform/net/http_client.h"

#include "platform/core/clock.h"
#include "platform/net/tcp_low_delay.h"

#include <QCoreApplication>
#include <QCoroNetworkReply>
#include <QHostAddress>
#include <QNetworkReply>
#include <QPointer>

#include <algorithm>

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

// A header line ends at CR or LF; NUL ends it for many servers.
bool holdsLineBreakOrNul(const QByteArray &value)
{
    return value.contains('\r') || value.contains('\n') || value.contains('\0');
}

bool hasUnsafeHeader(const QNetworkRequest &request)
{
    const QList<QByteArray> names = request.rawHeaderList();
    return std::any_of(names.begin(), names.end(), [&request](const QByteArray &name) {
        return holdsLineBreakOrNul(name) || holdsLineBreakOrNul(request.rawHeader(name));
    });
}

HttpResponse failure(TransportError kind, const QString &description)
{
    HttpResponse response;
    response.error = kind;
    response.errorDescription = description;
    return response;
}

HttpResponse cancelled()
{
    return failure(TransportError::other, QStringLiteral("The request was cancelled."));
}

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Where a redirect of a request without credentials may lead: https, or http
// to this machine (local test servers).
bool isRedirectTarget(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    if (url.scheme() == QLatin1String("https"))
        return true;
    if (url.scheme() != QLatin1String("http"))
        return false;
    return url.host() == QLatin1String("localhost") || QHostAddress(url.host()).isLoopback();
}

// How far the network thread may read ahead of the body taken so far. Kept
// small: a read-ahead as large as the limit held a second copy of a reply
// about to be refused, and read on past the limit by as much again.
constexpr qint64 readAhead = 64 * 1024;

} // namespace

// One request under way, and why it ended early.
struct HttpClient::InFlight {
    QPointer<QNetworkReply> reply;
    QByteArray body; // what has arrived so far
    bool timedOut = false;
    bool tooLarge = false;
    bool clientClosed = false;
};

HttpClient::HttpClient(Clock &clock, QObject *parent)
    : QObject(parent)
    , m_clock(clock)
{
    // Once the event loop has ended no reply can arrive: a request left
    // running would keep its awaiters' coroutine frames suspended for ever.
    if (QCoreApplication *application = QCoreApplication::instance())
        connect(application, &QCoreApplication::aboutToQuit, this, &HttpClient::close);
}

HttpClient::~HttpClient()
{
    // The manager deletes its replies without finishing them, which would
    // leave their awaiters suspended for ever.
    close();
}

void HttpClient::close()
{
    // Awaiters resume here and may call send() again, which then fails at once.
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
    co_return co_await exchange(std::move(request), std::move(method), std::move(body), timeout,
                                m_maxBodySize);
}

QCoro::Task<HttpResponse> HttpClient::getAnonymous(QUrl url, std::chrono::milliseconds timeout,
                                                   qint64 maxBodySize)
{
    const QDateTime deadline = m_clock.now().addMSecs(timeout.count());
    for (int hop = 0;; ++hop) {
        const std::chrono::milliseconds left(std::max<qint64>(0, m_clock.now().msecsTo(deadline)));
        const HttpResponse response = co_await exchange(QNetworkRequest(url), QByteArrayLiteral("GET"), {},
                                                        left, std::min(maxBodySize, m_maxBodySize));
        if (!response.isHttp() || !isRedirect(response.status) || hop == maxRedirects)
            co_return response;
        const QUrl next = url.resolved(QUrl::fromEncoded(response.header("Location"), QUrl::StrictMode));
        if (!isRedirectTarget(next))
            co_return response;
        url = next;
    }
}

QCoro::Task<HttpResponse> HttpClient::exchange(QNetworkRequest request, QByteArray method, QByteArray body,
                                               std::chrono::milliseconds timeout, qint64 maxBody)
{
    HttpResponse response;
    if (m_closing)
        co_return cancelled();
    if (hasUnsafeHeader(request))
        co_return failure(TransportError::other,
                          QStringLiteral("The request was not sent: a header holds a line break or NUL."));
    // Also over a request's own attribute: redirects are followed, if at all, by getAnonymous().
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    const QUrl server = request.url();

    QNetworkReply *raw = nullptr;
    if (method == "GET")
        raw = m_manager.get(request);
    else if (method == "POST")
        raw = m_manager.post(request, body);
    else
        raw = m_manager.sendCustomRequest(request, method, body);
    // A connection to the host that is reused, or being opened, sends this
    // request without waiting for an acknowledgement; every later one, too.
    setLowDelayOnConnectionsTo(server);
    connect(raw, &QNetworkReply::socketStartedConnecting, raw,
            [server] { setLowDelayOnConnectionsTo(server); });

    auto state = std::make_shared<InFlight>();
    state->reply = raw;
    m_inFlight.removeIf([](const std::weak_ptr<InFlight> &weak) { return weak.expired(); });
    m_inFlight.append(state);
    // The body is read as it arrives straight into one buffer, and never more
    // than one byte past the limit, so the transfer ends as soon as it passes
    // the limit and only one copy of it is ever held.
    raw->setReadBufferSize(std::min(maxBody + 1, readAhead));
    const auto take = [state, maxBody] {
        const qsizetype had = state->body.size();
        const qint64 wanted = std::min(state->reply->bytesAvailable(), maxBody + 1 - had);
        if (wanted > 0) {
            state->body.resize(had + wanted);
            const qint64 got = state->reply->read(state->body.data() + had, wanted);
            state->body.resize(had + std::max<qint64>(got, 0));
        }
    };
    const auto refuse = [state] {
        if (state->reply && state->reply->isRunning()) {
            state->tooLarge = true;
            state->reply->abort();
        }
    };
    connect(raw, &QNetworkReply::metaDataChanged, raw, [state, maxBody, refuse] {
        if (!state->reply)
            return;
        bool announced = false;
        const qint64 length = state->reply->rawHeader("Content-Length").toLongLong(&announced);
        if (announced && length > maxBody)
            refuse();
        else if (announced && length > state->body.capacity())
            state->body.reserve(length);
    });
    connect(raw, &QNetworkReply::readyRead, raw, [state, maxBody, take, refuse] {
        if (!state->reply || state->tooLarge)
            return;
        take();
        if (state->body.size() > maxBody)
            refuse();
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
        if (reply)
            reply->deleteLater();
        co_return cancelled();
    }
    setLowDelayOnConnectionsTo(server);
    if (reply->isOpen())
        take();
    const QNetworkReply::NetworkError error = reply->error();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (state->timedOut) {
        response.error = TransportError::timedOut;
        response.errorDescription = QStringLiteral("The request timed out.");
    } else if (state->tooLarge || state->body.size() > maxBody) {
        response.error = TransportError::tooLarge;
        response.errorDescription = QStringLiteral("The reply was too large.");
    } else if (isTransportError(error, status.isValid())) {
        response.error = classify(error);
        response.errorDescription = response.error == TransportError::connectionLost
                                        ? QStringLiteral("The network connection was lost.")
                                    : response.error == TransportError::timedOut
                                        ? QStringLiteral("The request timed out.")
                                        : reply->errorString();
    } else if (isCutShort(*reply, status.toInt(), state->body, method)) {
        // Qt at times finishes a reply whose connection broke mid-body as if
        // it were whole.
        response.error = TransportError::connectionLost;
        response.errorDescription = QStringLiteral("The network connection was lost.");
    } else {
        response.status = status.toInt();
        response.headers = reply->rawHeaderPairs();
        response.body = std::move(state->body);
    }
    reply->deleteLater();
    co_return response;
}
