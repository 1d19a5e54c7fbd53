// The HTTP layer against a real server on 127.0.0.1.
#include "platform/core/clock.h"
#include "platform/net/http_client.h"
#include "platform/net/network_error.h"
#include "tests/support/manual_clock.h"
#include "tests/support/test_http_server.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QTest>

using namespace std::chrono_literals;

Q_DECLARE_METATYPE(ScriptedReply)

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
