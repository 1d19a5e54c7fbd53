/*
 * Turns one recording into a transcript through the remote transcription service. run is the whole
 * path: it gets an identity token, builds the upload body with makeUploadFile on a QtConcurrent
 * worker, adds the query items, posts the Ogg Opus body, retries a fixed number of times, and maps
 * the final status to a TranscribeResult or a thrown error. The only state kept between calls is
 * lastTranscription in the shared Context. It is read when one request's context item is built and
 * written after a 200 reply with non-empty text.
 */
#include "transcription/cloud_transcriber.h"

#include "account/firebase_auth_error.h"
#include "engine/app_settings.h"
#include "engine/endpoints.h"
#include "engine/session_provider.h"
#include "engine/speech_language.h"
#include "platform/core/clock.h"
#include "platform/core/clock_sleep.h"
#include "platform/net/http_client.h"
#include "platform/core/log.h"
#include "platform/net/network_error.h"
#include "transcription/api_error.h"
#include "transcription/grapheme_tail.h"
#include "transcription/proxy_response.h"
#include "transcription/upload_file.h"

#include <QCoroFuture>
#include <QNetworkRequest>
#include <QStringDecoder>
#include <QtConcurrent>

#include <coroutine>
#include <exception>

using namespace std::chrono_literals;

namespace {

// The wait before the single resend that follows a 5xx reply to the first send.
constexpr auto serverErrorWait = 1s;
// The wait before the single resend that follows a timeout or lost connection.
constexpr auto networkErrorWait = 500ms;

// The upload body, or what stopped it, made on a worker thread.
struct PreparedUpload {
    QByteArray file;
    std::exception_ptr failure;
};

// Runs on a worker thread. Any exception from makeUploadFile is captured here and travels back as
// a value, so that run can rethrow it after the await.
PreparedUpload prepareUpload(QVector<float> samples)
{
    try {
        return {makeUploadFile(std::move(samples)), nullptr};
    } catch (...) {
        return {{}, std::current_exception()};
    }
}

// Every value is encoded but letters, digits and "-._~", so that "&", "=",
// "+", "#" and spaces reach the service as written whatever decoder it uses.
QString queryPart(const QString &value)
{
    // QUrl::toPercentEncoding leaves only unreserved characters as they are, so "a&b c" becomes
    // "a%26b%20c".
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

// The text of an error reply: the body as UTF-8, or the "message" of its JSON
// error object when it has one.
QString errorMessage(const QByteArray &body)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString message = decoder.decode(body);
    // Invalid UTF-8 gives a fixed text instead of garbled characters. A JSON "message", when
    // present, replaces the text in either case.
    if (decoder.hasError())
        message = QStringLiteral("Unknown error");
    if (const auto api = APIError::decode(body); api && api->error && api->error->message)
        message = *api->error->message;
    return message;
}

bool isRetryable(TransportError error)
{
    // Only timeouts and lost connections earn a resend. Every other transport failure is thrown as
    // a NetworkError at once.
    return error == TransportError::timedOut || error == TransportError::connectionLost;
}

} // namespace

struct CloudTranscriber::Context {
    SessionProvider *session;
    AppSettings *settings;
    HttpClient *http;
    Clock *clock;
    QUrl endpoint;
    std::optional<QString> lastTranscription;
};

// Each missing dependency falls back to a shared instance, except session: a null session makes
// every transcribe fail with notLoggedIn.
CloudTranscriber::CloudTranscriber(Dependencies deps)
    : m_context(std::make_shared<Context>(Context{
          deps.session,
          deps.settings ? deps.settings : AppSettings::shared(),
          deps.http ? deps.http : &HttpClient::shared(),
          deps.clock ? deps.clock : &Clock::system(),
          deps.endpoint.isEmpty() ? Endpoints::transcribeURL() : deps.endpoint,
          std::nullopt,
      }))
{
}

CloudTranscriber::~CloudTranscriber() = default;

std::optional<QString> CloudTranscriber::lastTranscription() const
{
    return m_context->lastTranscription;
}

QCoro::Task<TranscribeResult> CloudTranscriber::transcribe(QVector<float> samples)
{
    // run is static and takes the context by value, so the coroutine frame holds its own reference
    // across every suspension.
    return run(m_context, std::move(samples));
}

QCoro::Task<TranscribeResult> CloudTranscriber::run(std::shared_ptr<Context> context, QVector<float> samples)
{
    // 1. The token, before any audio work.
    QString token;
    // The failure is recorded inside the catch and thrown after it, so both caught kinds leave as
    // a TranscriberError. Auth errors keep their own wording; other exceptions are quoted unless
    // vlog::isOwnWording says otherwise.
    std::optional<TranscriberError> tokenFailure;
    try {
        if (!context->session)
            throw FirebaseAuthError(FirebaseAuthError::notLoggedIn);
        token = co_await context->session->getIdToken();
    } catch (const FirebaseAuthError &e) {
        tokenFailure = TranscriberError::failed(e.errorDescription(), TranscriberError::Wording::own);
    } catch (const std::exception &e) {
        tokenFailure = TranscriberError::failed(QStringLiteral("Authentication error: ") + describeError(e),
                                                vlog::isOwnWording(e) ? TranscriberError::Wording::own
                                                                      : TranscriberError::Wording::quoting);
    }
    if (tokenFailure)
        throw *tokenFailure;
    vlog::registerSecret(token);

    // 2-7. Trim, normalise, encode and contain, off the main thread.
    const PreparedUpload upload = co_await QtConcurrent::run(prepareUpload, std::move(samples));
    if (upload.failure)
        std::rethrow_exception(upload.failure);

    // 8-10. The address with its query items, each only when present.
    QUrl url = context->endpoint;
    // This first check rejects a bad endpoint. The second check, below, is needed because setQuery
    // in StrictMode marks the URL invalid when the query data is not well formed.
    if (!url.isValid())
        throw TranscriberError::failed(QStringLiteral("Failed to construct API URL components"),
                                       TranscriberError::Wording::own);
    AppSettings &settings = *context->settings;
    QStringList items;
    if (const auto language = settings.speechLanguageCode())
        items.append(QStringLiteral("language=") + queryPart(*language));
    const SpeechLanguage speech =
        SpeechLanguage::lookup(settings.speechLanguageKey()).value_or(SpeechLanguage::all().constFirst());
    if (speech.spelling)
        items.append(QStringLiteral("spelling=") + queryPart(*speech.spelling));
    const std::optional<QString> target = settings.translationTargetLanguage();
    vlog::info(lcTranscriber, "Translation: enabled=%s, outputKey=%s, resolved=%s",
               vlog::Public{settings.translationEnabled() ? QStringLiteral("true") : QStringLiteral("false")},
               settings.outputLanguageKey(), vlog::Public{target.value_or(QStringLiteral("nil"))});
    if (target)
        items.append(QStringLiteral("outputLanguage=") + queryPart(*target));
    // The stored value is already a tail; cutting it again to maxContextChars changes nothing
    // unless the limits differ.
    if (context->lastTranscription && !context->lastTranscription->isEmpty())
        items.append(QStringLiteral("context=") +
                     queryPart(graphemeTail(*context->lastTranscription, maxContextChars)));
    if (!items.isEmpty())
        url.setQuery(items.join(QLatin1Char('&')), QUrl::StrictMode);
    if (!url.isValid())
        throw TranscriberError::failed(QStringLiteral("Failed to construct API URL"),
                                       TranscriberError::Wording::own);

    // 11. The request; every send uses it unchanged.
    QNetworkRequest request(url);
    // The request is built once, so every resend carries the same URL, token and content type.
    request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    request.setRawHeader("Content-Type", "audio/ogg");

    // 12. Send, with at most two more sends.
    HttpClient &http = *context->http;
    Clock &clock = *context->clock;
    // start is taken before the first send, so the logged duration includes any resends and waits.
    const QDateTime start = clock.now();
    HttpResponse response = co_await http.post(request, upload.file, requestTimeout);
    // A 5xx is resent only after the first send. For example, a 503, then a timeout, then a
    // success makes three sends. A 5xx on the second send is not resent and reaches the switch
    // below.
    if (response.isHttp() && response.status >= 500) {
        vlog::error(lcTranscriber, "Server error %ld on attempt 1, retrying in 1s...", long(response.status));
        co_await ClockSleep(clock, serverErrorWait);
        response = co_await http.post(request, upload.file, requestTimeout);
    }
    // This also catches a transport failure on the resend that followed a 5xx. That failure gets
    // its own single resend, which makes three sends in all.
    if (response.failed()) {
        if (!isRetryable(response.error))
            throw NetworkError(response);
        vlog::error(lcTranscriber, "Network error on attempt 1 (%ld), retrying...",
                    NetworkError(response).code());
        co_await ClockSleep(clock, networkErrorWait);
        response = co_await http.post(request, upload.file, requestTimeout);
        if (response.failed())
            // The client's or Qt's words, as a NetworkError's are.
            throw TranscriberError::failed(QStringLiteral("Network error after retry: ") +
                                               response.errorDescription,
                                           TranscriberError::Wording::own);
    }

    // 13. The final reply.
    const long status = response.isHttp() ? long(response.status) : -1L;
    switch (status) {
    case 200: {
        // A body of the wrong shape throws ReplyDecodingError, which leaves run as it is.
        const ProxyResponse reply = ProxyResponse::decode(response.body);
        const QString text = reply.text.value_or(QString()).trimmed();
        const double seconds = double(start.msecsTo(clock.now())) / 1000.0;
        vlog::info(lcTranscriber, "Transcribed in %ss (status: %ld): %s",
                   vlog::Public{QString::asprintf("%.1f", seconds)}, long(reply.status), text);
        // An empty transcript leaves the previous context in place for the next request.
        if (!text.isEmpty())
            context->lastTranscription = graphemeTail(text, maxContextChars);
        TranscribeResult result{text, std::nullopt};
        if (reply.originalText)
            result.originalText = reply.originalText->trimmed();
        co_return result;
    }
    case 429:
        throw TranscriberError::failed(QStringLiteral("Too many requests. Please wait a moment."),
                                       TranscriberError::Wording::own);
    case 502: {
        const QString message = errorMessage(response.body);
        vlog::error(lcTranscriber, "Got 502: %s", message);
        // Unlike the other cases, no wording is passed here, so the failed call's default wording
        // applies.
        throw TranscriberError::failed(QStringLiteral("Speech recognition error (502): ") + message);
    }
    case 401:
        vlog::info(lcTranscriber, "Got 401 from proxy, session may have expired");
        throw TranscriberError::failed(QStringLiteral("Session expired. Please log in again."),
                                       TranscriberError::Wording::own);
    default: {
        const QString message = errorMessage(response.body);
        vlog::error(lcTranscriber, "Proxy error %ld: %s", status, message);
        throw TranscriberError::failed(QStringLiteral("Transcription error (%1): ").arg(status) + message);
    }
    }
}
