// The HTTP layer against a real server on 127.0.0.1.
#include "platform/core/clock.h"
#include "platform/net/http_client.h"
#include "platform/net/network_error.h"
#include "tests/support/manual_clock.h"
#include "tests/support/test_http_server.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QTest>

#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <memory>

using namespace std::chrono_literals;

Q_DECLARE_METATYPE(ScriptedReply)

namespace {

// TCP_NODELAY of this process's socket whose own end has that port; -1 when
// there is none.
int noDelayOfLocalPort(quint16 port)
{
    int found = -1;
    DIR *descriptors = opendir("/proc/self/fd");
    while (const dirent *entry = descriptors ? readdir(descriptors) : nullptr) {
        const int fd = atoi(entry->d_name);
        sockaddr_in local{};
        socklen_t length = sizeof(local);
        if (fd <= 2 || getsockname(fd, reinterpret_cast<sockaddr *>(&local), &length) != 0 ||
            local.sin_family != AF_INET || ntohs(local.sin_port) != port)
            continue;
        int on = 0;
        length = sizeof(on);
        if (getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &length) == 0)
            found = on;
    }
    if (descriptors)
        closedir(descriptors);
    return found;
}

struct Outcome {
    bool done = false;
    HttpResponse first;
    HttpResponse retry; // sent on the same client once the first failed
};

QCoro::Task<> getAndRetry(HttpClient *http, QNetworkRequest request, std::shared_ptr<Outcome> out)
{
    out->first = co_await http->get(request, 5s);
    if (out->first.failed())
        out->retry = co_await http->get(request, 5s);
    out->done = true;
}

} // namespace

class TestHttpClient : public QObject
{
    Q_OBJECT

    QNetworkRequest requestFor(TestHttpServer &server, const QString &pathAndQuery)
    {
        return QNetworkRequest(QUrl(server.origin() + pathAndQuery));
    }

    static QCoro::Task<> collect(HttpClient *http, QNetworkRequest request, HttpResponse *out, bool *done)
    {
        *out = co_await http->get(request, 5s);
        *done = true;
    }

private Q_SLOTS:
    void repliesAndRecordedRequests()
    {
        TestHttpServer server;
        server.setReply(QStringLiteral("/v1/echo"),
                        ScriptedReply::json(201, QByteArrayLiteral(R"({"ok":true})")));
        HttpClient http(Clock::system());
        QNetworkRequest request = requestFor(server, QStringLiteral("/v1/echo?a=1&b=x%2By"));
        request.setRawHeader("Authorization", "Bearer abc");
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        const HttpResponse r = QCoro::waitFor(http.post(request, QByteArrayLiteral("{\"k\":1}"), 5s));
        QVERIFY(r.isHttp());
        QCOMPARE(r.status, 201);
        QCOMPARE(r.body, QByteArrayLiteral(R"({"ok":true})"));
        QCOMPARE(r.header("content-type"), QByteArrayLiteral("application/json"));

        QCOMPARE(server.count(QStringLiteral("/v1/echo")), 1);
        const RecordedRequest seen = server.requests().first();
        QCOMPARE(seen.method, QByteArrayLiteral("POST"));
        QCOMPARE(seen.rawQuery, QByteArrayLiteral("a=1&b=x%2By"));
        QCOMPARE(seen.queryValue(QStringLiteral("b")), QStringLiteral("x+y"));
        QCOMPARE(seen.header("authorization"), QByteArrayLiteral("Bearer abc"));
        QCOMPARE(seen.body, QByteArrayLiteral("{\"k\":1}"));

        const HttpResponse missing =
            QCoro::waitFor(http.get(requestFor(server, QStringLiteral("/nowhere")), 5s));
        QCOMPARE(missing.status, 404);
        QVERIFY(!missing.failed());
    }

    void transportErrors_data()
    {
        QTest::addColumn<ScriptedReply>("reply");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("seen");
        // Qt sends a request again, once, when its connection closes before any reply byte.
        QTest::addRow("dropped before a byte")
            << ScriptedReply::drop() << int(TransportError::connectionLost) << 2;
        QTest::addRow("dropped mid-body") << ScriptedReply::dropMidBody(200, QByteArray(4000, 'x'))
                                          << int(TransportError::connectionLost) << 1;
        QTest::addRow("server error is a reply")
            << ScriptedReply::text(503, "busy") << int(TransportError::none) << 1;
    }

    void transportErrors()
    {
        QFETCH(ScriptedReply, reply);
        QFETCH(int, kind);
        QFETCH(int, seen);
        TestHttpServer server;
        server.setReply(QStringLiteral("/x"), reply);
        HttpClient http(Clock::system());
        const HttpResponse r =
            QCoro::waitFor(http.post(requestFor(server, QStringLiteral("/x")), "body", 5s));
        QCOMPARE(int(r.error), kind);
        QCOMPARE(server.count(QStringLiteral("/x")), seen);
        if (r.failed()) {
            QCOMPARE(r.status, 0);
            const NetworkError e(r);
            QCOMPARE(e.code(), kind == int(TransportError::connectionLost) ? -1005L : -1L);
            QCOMPARE(QString::fromUtf8(e.what()), r.errorDescription);
        }
    }

    void everyStatusIsAReply()
    {
        // Qt files these under content, protocol and server errors; each is still a reply.
        TestHttpServer server;
        HttpClient http(Clock::system());
        for (const int status : {200, 204, 301, 400, 401, 403, 404, 409, 429, 500, 502, 503}) {
            server.setReply(QStringLiteral("/s"),
                            ScriptedReply::text(status, "body " + QByteArray::number(status)));
            const HttpResponse r =
                QCoro::waitFor(http.post(requestFor(server, QStringLiteral("/s")), "x", 5s));
            QVERIFY2(r.isHttp(), qPrintable(QString::number(status) + QLatin1Char(' ') + r.errorDescription));
            QCOMPARE(r.status, status);
            if (status != 204 && status != 301)
                QCOMPARE(r.body, "body " + QByteArray::number(status));
        }
    }

    void refusedConnectionIsOther()
    {
        quint16 port = 0;
        {
            TestHttpServer closed;
            port = closed.port();
        }
        HttpClient http(Clock::system());
        const HttpResponse r = QCoro::waitFor(
            http.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/health").arg(port))), 5s));
        QCOMPARE(r.error, TransportError::other);
        QVERIFY(!r.errorDescription.isEmpty());
    }

    void ownTimerEndsASilentServer()
    {
        TestHttpServer server;
        server.setReply(QStringLiteral("/health"), ScriptedReply::never());
        ManualClock clock;
        HttpClient http(clock);
        bool done = false;
        HttpResponse result;
        auto task = collect(&http, requestFor(server, QStringLiteral("/health")), &result, &done);
        QVERIFY(server.waitForRequests(QStringLiteral("/health"), 1));
        clock.advance(4999ms);
        QTest::qWait(20);
        QVERIFY(!done);
        clock.advance(1ms);
        QTRY_VERIFY(done);
        QCOMPARE(result.error, TransportError::timedOut);
        QCOMPARE(NetworkError(result).code(), -1001L);
        QCOMPARE(result.errorDescription, QStringLiteral("The request timed out."));
        QCOMPARE(clock.pendingTimers(), 0);
    }

    void realTimerAndSlowReply()
    {
        TestHttpServer server;
        server.setReply(QStringLiteral("/slow"), ScriptedReply::text(200, "late").after(2s));
        server.setReply(QStringLiteral("/quick"), ScriptedReply::text(200, "soon").after(50ms));
        HttpClient http(Clock::system());
        const HttpResponse late =
            QCoro::waitFor(http.get(requestFor(server, QStringLiteral("/slow")), 200ms));
        QCOMPARE(late.error, TransportError::timedOut);
        const HttpResponse soon = QCoro::waitFor(http.get(requestFor(server, QStringLiteral("/quick")), 5s));
        QCOMPARE(soon.body, QByteArrayLiteral("soon"));
    }

    void compressedReplyIsWhole()
    {
        // The announced length is that of the compressed body, here longer than the text.
        const QByteArray text = QByteArrayLiteral(R"({"ok":true})");
        ScriptedReply deflated = ScriptedReply::json(200, qCompress(text).mid(4)); // zlib stream
        deflated.headers.append({QByteArrayLiteral("Content-Encoding"), QByteArrayLiteral("deflate")});
        QVERIFY(deflated.body.size() > text.size());
        TestHttpServer server;
        server.setReply(QStringLiteral("/v1/auth/me"), deflated);
        HttpClient http(Clock::system());
        const HttpResponse r =
            QCoro::waitFor(http.get(requestFor(server, QStringLiteral("/v1/auth/me")), 5s));
        QVERIFY2(r.isHttp(), qPrintable(r.errorDescription));
        QCOMPARE(r.body, text);
    }

    void redirectsAreNotFollowed_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<bool>("sameOrigin");
        for (const int status : {301, 302, 303, 307, 308}) {
            QTest::addRow("%d GET elsewhere", status) << status << QByteArrayLiteral("GET") << false;
            QTest::addRow("%d POST elsewhere", status) << status << QByteArrayLiteral("POST") << false;
        }
        QTest::addRow("307 POST same origin") << 307 << QByteArrayLiteral("POST") << true;
    }

    void redirectsAreNotFollowed()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, method);
        QFETCH(bool, sameOrigin);
        TestHttpServer service;
        TestHttpServer elsewhere;
        TestHttpServer &target = sameOrigin ? service : elsewhere;
        ScriptedReply redirect = ScriptedReply::text(status, "moved");
        redirect.headers.append({"Location", (target.origin() + QStringLiteral("/collect")).toUtf8()});
        service.setReply(QStringLiteral("/v1/token"), redirect);
        target.setReply(QStringLiteral("/collect"), ScriptedReply::text(200, "thanks"));

        HttpClient http(Clock::system());
        QNetworkRequest request = requestFor(service, QStringLiteral("/v1/token"));
        // Even a request that asks for redirects gets none.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::NoLessSafeRedirectPolicy);
        request.setRawHeader("Authorization", "Bearer id-token-secret");
        request.setHeader(QNetworkRequest::ContentTypeHeader,
                          QByteArrayLiteral("application/x-www-form-urlencoded"));
        const HttpResponse r = QCoro::waitFor(
            http.send(request, method,
                      method == "POST" ? QByteArray("refresh_token=refresh-secret") : QByteArray(), 5s));
        QVERIFY2(r.isHttp(), qPrintable(r.errorDescription));
        QCOMPARE(r.status, status);
        QCOMPARE(r.body, QByteArrayLiteral("moved"));
        QCOMPARE(service.count(QStringLiteral("/v1/token")), 1);
        // Nothing, and so no credential, went to the address the redirect named.
        QCOMPARE(target.count(QStringLiteral("/collect")), 0);
    }

    void destroyingTheClientEndsItsRequests()
    {
        TestHttpServer server;
        server.setReply(QStringLiteral("/v1/auth/me"), ScriptedReply::never());
        auto http = std::make_unique<HttpClient>(Clock::system());
        auto outcome = std::make_shared<Outcome>();
        getAndRetry(http.get(), requestFor(server, QStringLiteral("/v1/auth/me")), outcome);
        QVERIFY(server.waitForRequests(QStringLiteral("/v1/auth/me"), 1));
        QVERIFY(!outcome->done);

        http.reset();
        QTRY_VERIFY(outcome->done);
        QCOMPARE(outcome->first.error, TransportError::other);
        QCOMPARE(outcome->first.errorDescription, QStringLiteral("The request was cancelled."));
        // A request made while the client goes fails at once and sends nothing.
        QCOMPARE(outcome->retry.error, TransportError::other);
        QCOMPARE(server.count(QStringLiteral("/v1/auth/me")), 1);
    }

    void requestsAreSentWithoutNagle()
    {
        // Qt writes a body over 16 KB in pieces; with Nagle's algorithm on a
        // kept-alive connection, the last piece waits for the server's
        // delayed acknowledgement.
        TestHttpServer server;
        server.setKeepAlive(true);
        server.setReply(QStringLiteral("/v1/transcribe"), ScriptedReply::json(200, QByteArrayLiteral("{}")));
        HttpClient http(Clock::system());
        const QByteArray upload(40 * 1024, 'o');
        QNetworkRequest request = requestFor(server, QStringLiteral("/v1/transcribe"));
        request.setRawHeader("Content-Type", "audio/ogg");
        for (int i = 0; i < 2; ++i) {
            const HttpResponse r = QCoro::waitFor(http.post(request, upload, 5s));
            QCOMPARE(r.status, 200);
        }
        const QList<RecordedRequest> seen = server.requests(QStringLiteral("/v1/transcribe"));
        QCOMPARE(seen.size(), 2);
        QCOMPARE(seen[1].body.size(), upload.size());
        QCOMPARE(seen[1].clientPort, seen[0].clientPort); // one kept-alive connection
        QCOMPARE(noDelayOfLocalPort(seen[1].clientPort), 1);
    }

    void oversizedReplyIsCutOff()
    {
        TestHttpServer server;
        server.setReply(QStringLiteral("/big"), ScriptedReply::text(200, QByteArray(3 * 1024 * 1024, 'a')));
        HttpClient http(Clock::system());
        http.setMaxBodySize(1024 * 1024);
        const HttpResponse r = QCoro::waitFor(http.get(requestFor(server, QStringLiteral("/big")), 5s));
        QCOMPARE(r.error, TransportError::other);
        QCOMPARE(r.errorDescription, QStringLiteral("The reply was too large."));
        http.setMaxBodySize(8 * 1024 * 1024);
        const HttpResponse whole = QCoro::waitFor(http.get(requestFor(server, QStringLiteral("/big")), 5s));
        QCOMPARE(whole.body.size(), 3 * 1024 * 1024);
    }
};

QTEST_GUILESS_MAIN(TestHttpClient)
#include "tst_http_client.moc"
