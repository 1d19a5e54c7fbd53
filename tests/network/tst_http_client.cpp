// The HTTP layer against a real server on 127.0.0.1.
#include "platform/core/clock.h"
#include "platform/net/http_client.h"
#include "platform/net/network_error.h"
#include "tests/support/manual_clock.h"
#include "tests/support/process_memory.h"
#include "tests/support/test_http_server.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QSemaphore>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <memory>

using namespace std::chrono_literals;

// Lets a ScriptedReply serve as a QTest data column.
Q_DECLARE_METATYPE(ScriptedReply)

namespace {

// TCP_NODELAY of this process's socket whose own end has that port; -1 when
// there is none.
int noDelayOfLocalPort(quint16 port)
{
    // Walks every open descriptor of this process. The entries . and .. read as 0 through atoi, so
    // they are skipped along with descriptors 0 to 2. Descriptors that are not sockets fail
    // getsockname and are skipped too. Only IPv4 sockets bound locally to the port count, and when
    // several match, the last one read wins.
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
    // Closed only when it was opened; if opendir failed, the loop never ran and the function
    // returns -1.
    if (descriptors)
        closedir(descriptors);
    return found;
}

// TCP_NODELAY of a socket this test owns.
int noDelayOf(const QTcpSocket &socket)
{
    // Stays -1 if getsockopt fails, for instance on a socket that has no descriptor.
    int on = -1;
    socklen_t length = sizeof(on);
    getsockopt(int(socket.socketDescriptor()), IPPROTO_TCP, TCP_NODELAY, &on, &length);
    return on;
}

// Shared between a test and getAndRetry, so the results stay readable however the coroutine ends.
// done is set only after both requests have settled.
struct Outcome {
    bool done = false;
    HttpResponse first;
    HttpResponse retry; // sent on the same client once the first failed
};

// Retries only when the first request failed, and on the same client; an HTTP error status does
// not count as a failure. The request and the shared pointer are taken by value, so the coroutine
// keeps its own copies across suspensions.
QCoro::Task<> getAndRetry(HttpClient *http, QNetworkRequest request, std::shared_ptr<Outcome> out)
{
    out->first = co_await http->get(request, 5s);
    if (out->first.failed())
        out->retry = co_await http->get(request, 5s);
    out->done = true;
}

// A test server on a thread of its own: it sends as fast as the client's
// network thread takes, whatever the client's own thread is doing.
class ServerThread : public QThread
{
public:
    // start() runs run() on the new thread. Acquiring the semaphore blocks until run() has set up
    // the server and its origin, so origin() is readable once the constructor returns.
    explicit ServerThread(std::function<void(TestHttpServer &)> script)
        : m_script(std::move(script))
    {
        start();
        m_ready.acquire();
    }
    // Ends the thread's event loop and waits for run() to return, which destroys the server on its
    // own thread.
    ~ServerThread() override
    {
        quit();
        wait();
    }
    // Read only after the constructor's acquire, when run() has already written it.
    QString origin() const { return m_origin; }

protected:
    // The server is created inside the thread, so its sockets belong to that thread and keep
    // serving while the main thread is blocked. The script runs before the origin is published.
    void run() override
    {
        TestHttpServer server;
        m_script(server);
        m_origin = server.origin();
        m_ready.release();
        exec();
    }

private:
    // Runs once, on the server thread, before the constructor returns.
    std::function<void(TestHttpServer &)> m_script;
    // Released once by run() and acquired once by the constructor.
    QSemaphore m_ready;
    QString m_origin;
};

} // namespace

// Every test starts its own local server and client, so nothing carries over between tests but the
// application's event loop.
class TestHttpClient : public QObject
{
    Q_OBJECT

    QNetworkRequest requestFor(TestHttpServer &server, const QString &pathAndQuery)
    {
        // The server's origin followed by a path, which may carry a query, exactly as given.
        return QNetworkRequest(QUrl(server.origin() + pathAndQuery));
    }

    // Writes the reply and then the flag through the pointers, so the caller must keep both alive
    // until done turns true. The 5 s timeout runs on the client's clock.
    static QCoro::Task<> collect(HttpClient *http, QNetworkRequest request, HttpResponse *out, bool *done)
    {
        *out = co_await http->get(request, 5s);
        *done = true;
    }

    // Like collect, but an anonymous GET of a URL with a 30 s timeout and a body limit in bytes.
    static QCoro::Task<> collectAnonymous(HttpClient *http, QUrl url, qint64 limit, HttpResponse *out,
                                          bool *done)
    {
        *out = co_await http->getAnonymous(url, 30s, limit);
        *done = true;
    }

private Q_SLOTS:
    // A POST is answered with the scripted status, body and headers, and the server records the
    // request as it was sent.
    void repliesAndRecordedRequests()
    {
        TestHttpServer server;
        server.setReply(QStringLiteral("/v1/echo"),
                        ScriptedReply::json(201, QByteArrayLiteral(R"({"ok":true})")));
        HttpClient http(Clock::system());
        // %2B stays encoded on the wire and decodes to + only when the query value is read.
        QNetworkRequest request = requestFor(server, QStringLiteral("/v1/echo?a=1&b=x%2By"));
        request.setRawHeader("Authorization", "Bearer abc");
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        // waitFor runs the event loop until the reply or the 5 s timeout.
        const HttpResponse r = QCoro::waitFor(http.post(request, QByteArrayLiteral("{\"k\":1}"), 5s));
        QVERIFY(r.isHttp());
        QCOMPARE(r.status, 201);
        QCOMPARE(r.body, QByteArrayLiteral(R"({"ok":true})"));
        // Looked up by its lower-case name.
        QCOMPARE(r.header("content-type"), QByteArrayLiteral("application/json"));

        QCOMPARE(server.count(QStringLiteral("/v1/echo")), 1);
        // The first and only request the server recorded.
        const RecordedRequest seen = server.requests().first();
        QCOMPARE(seen.method, QByteArrayLiteral("POST"));
        QCOMPARE(seen.rawQuery, QByteArrayLiteral("a=1&b=x%2By"));
        QCOMPARE(seen.queryValue(QStringLiteral("b")), QStringLiteral("x+y"));
        QCOMPARE(seen.header("authorization"), QByteArrayLiteral("Bearer abc"));
        QCOMPARE(seen.body, QByteArrayLiteral("{\"k\":1}"));

        // A path with no scripted reply.
        const HttpResponse missing =
            QCoro::waitFor(http.get(requestFor(server, QStringLiteral("/nowhere")), 5s));
        // The 404 is an HTTP reply with a status, not a failed request.
        QCOMPARE(missing.status, 404);
        QVERIFY(!missing.failed());
    }

    void transportErrors_data()
    {
        // The error kind is carried as an int, and seen is how many times the server received the
        // request.
        QTest::addColumn<ScriptedReply>("reply");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("seen");
        // Qt sends a request again, once, when its connection closes before any reply byte.
        QTest::addRow("dropped before a byte")
            << ScriptedReply::drop() << int(TransportError::connectionLost) << 2;
        // The connection closes partway through a 4000-byte body, after the status. The request
        // went through and is not sent again.
        QTest::addRow("dropped mid-body") << ScriptedReply::dropMidBody(200, QByteArray(4000, 'x'))
                                          << int(TransportError::connectionLost) << 1;
        // A 503 is a reply with no transport error.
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
        // Compared as ints, to match the column.
        QCOMPARE(int(r.error), kind);
        // Counts the attempts the server saw, including any resend.
        QCOMPARE(server.count(QStringLiteral("/x")), seen);
        if (r.failed()) {
            // A failed request carries no status.
            QCOMPARE(r.status, 0);
            const NetworkError e(r);
            // connectionLost becomes -1005 and the test expects -1 for any other kind; the error's
            // message is the response's description.
            QCOMPARE(e.code(), kind == int(TransportError::connectionLost) ? -1005L : -1L);
            QCOMPARE(QString::fromUtf8(e.what()), r.errorDescription);
        }
    }

    // One server and one client for all the statuses; the reply at /s is replaced before each
    // request.
    void everyStatusIsAReply()
    {
        // Qt files these under content, protocol and server errors; each is still a reply.
        TestHttpServer server;
        HttpClient http(Clock::system());
        // Covers success, no content, a redirect, and client and server errors.
        for (const int status : {200, 204, 301, 400, 401, 403, 404, 409, 429, 500, 502, 503}) {
            server.setReply(QStringLiteral("/s"),
                            ScriptedReply::text(status, "body " + QByteArray::number(status)));
            const HttpResponse r =
                QCoro::waitFor(http.post(requestFor(server, QStringLiteral("/s")), "x", 5s));
            // The status and the description go into the failure message.
            QVERIFY2(r.isHttp(), qPrintable(QString::number(status) + QLatin1Char(' ') + r.errorDescription));
            QCOMPARE(r.status, status);
            // In HTTP a 204 carries no body; the 301 body is not compared either.
            if (status != 204 && status != 301)
                QCOMPARE(r.body, "body " + QByteArray::number(status));
        }
    }

    // A refused connection counts as other and comes with a description.
    void refusedConnectionIsOther()
    {
        // The port of a server that is gone by the time the request is made, so nothing listens
        // there.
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

    // The 5 s timeout is measured on a manual clock, so the test decides exactly when it ends.
    void ownTimerEndsASilentServer()
    {
        TestHttpServer server;
        server.setReply(QStringLiteral("/health"), ScriptedReply::never());
        ManualClock clock;
        HttpClient http(clock);
        bool done = false;
        HttpResponse result;
        auto task = collect(&http, requestFor(server, QStringLiteral("/health")), &result, &done);
        // The clock moves only once the request has reached the server, so the timeout is already
        // counting.
        QVERIFY(server.waitForRequests(QStringLiteral("/health"), 1));
        clock.advance(4999ms);
        // Lets events run, so a timer that fired early would already have finished the task.
        QTest::qWait(20);
        QVERIFY(!done);
        // 5000 ms in all: the request ends at its timeout, not a millisecond before.
        clock.advance(1ms);
        QTRY_VERIFY(done);
        QCOMPARE(result.error, TransportError::timedOut);
        // A timeout carries code -1001.
        QCOMPARE(NetworkError(result).code(), -1001L);
        QCOMPARE(result.errorDescription, QStringLiteral("The request timed out."));
        // No timer of the client is left on the clock after the request ends.
        QCOMPARE(clock.pendingTimers(), 0);
    }

    // With the system clock, a 200 ms timeout ends the request for the 2 s reply, and the client
    // still serves the next request.
    void realTimerAndSlowReply()
    {
        TestHttpServer server;
        server.setReply(QStringLiteral("/slow"), ScriptedReply::text(200, "late").after(2s));
        server.setReply(QStringLiteral("/quick"), ScriptedReply::text(200, "soon").after(50ms));
        HttpClient http(Clock::system());
        const HttpResponse late =
            QCoro::waitFor(http.get(requestFor(server, QStringLiteral("/slow")), 200ms));
        QCOMPARE(late.error, TransportError::timedOut);
        // The 50 ms reply arrives well inside the 5 s timeout.
        const HttpResponse soon = QCoro::waitFor(http.get(requestFor(server, QStringLiteral("/quick")), 5s));
        QCOMPARE(soon.body, QByteArrayLiteral("soon"));
    }

    void compressedReplyIsWhole()
    {
        // The announced length is that of the compressed body, here longer than the text.
        const QByteArray text = QByteArrayLiteral(R"({"ok":true})");
        // qCompress puts a 4-byte length before the zlib data, and mid(4) drops it.
        ScriptedReply deflated = ScriptedReply::json(200, qCompress(text).mid(4)); // zlib stream
        deflated.headers.append({QByteArrayLiteral("Content-Encoding"), QByteArrayLiteral("deflate")});
        // The eleven bytes of text compress to more than eleven, so the Content-Length is larger
        // than the decoded size.
        QVERIFY(deflated.body.size() > text.size());
        TestHttpServer server;
        server.setReply(QStringLiteral("/v1/auth/me"), deflated);
        HttpClient http(Clock::system());
        const HttpResponse r =
            QCoro::waitFor(http.get(requestFor(server, QStringLiteral("/v1/auth/me")), 5s));
        QVERIFY2(r.isHttp(), qPrintable(r.errorDescription));
        // The client returns the decoded text whole.
        QCOMPARE(r.body, text);
    }

    // Every redirect status, for GET and for POST, pointing to a second server, plus a 307 POST
    // back to the same server.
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
        // Decides where the redirect points and where /collect is scripted.
        TestHttpServer &target = sameOrigin ? service : elsewhere;
        ScriptedReply redirect = ScriptedReply::text(status, "moved");
        // An absolute Location on the target's origin.
        redirect.headers.append({"Location", (target.origin() + QStringLiteral("/collect")).toUtf8()});
        service.setReply(QStringLiteral("/v1/token"), redirect);
        target.setReply(QStringLiteral("/collect"), ScriptedReply::text(200, "thanks"));

        HttpClient http(Clock::system());
        QNetworkRequest request = requestFor(service, QStringLiteral("/v1/token"));
        // Even a request that asks for redirects gets none.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::NoLessSafeRedirectPolicy);
        // The request carries a token and, for POST, a form body; neither may reach the target.
        request.setRawHeader("Authorization", "Bearer id-token-secret");
        request.setHeader(QNetworkRequest::ContentTypeHeader,
                          QByteArrayLiteral("application/x-www-form-urlencoded"));
        // send() uses the row's method; a GET carries an empty body.
        const HttpResponse r = QCoro::waitFor(
            http.send(request, method,
                      method == "POST" ? QByteArray("refresh_token=refresh-secret") : QByteArray(), 5s));
        QVERIFY2(r.isHttp(), qPrintable(r.errorDescription));
        // The redirect itself comes back as the reply.
        QCOMPARE(r.status, status);
        QCOMPARE(r.body, QByteArrayLiteral("moved"));
        // Exactly one request reached the service.
        QCOMPARE(service.count(QStringLiteral("/v1/token")), 1);
        // Nothing, and so no credential, went to the address the redirect named.
        QCOMPARE(target.count(QStringLiteral("/collect")), 0);
    }

    // A value that ends its header line would let whoever chose it add headers
    // of their own (a token from a sign-in link, or read back from the keyring).
    void headerValuesThatEndTheLineAreNeverSent_data()
    {
        // The header to set, a value holding a line-ending or NUL byte, and the method.
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QByteArray>("method");
        QTest::addRow("CR LF in the bearer token")
            << QByteArrayLiteral("Authorization") << QByteArrayLiteral("Bearer h.p.s\r\nX-Injected: yes")
            << QByteArrayLiteral("POST");
        QTest::addRow("LF alone") << QByteArrayLiteral("Authorization")
                                  << QByteArrayLiteral("Bearer h.p.s\nX-Injected: yes")
                                  << QByteArrayLiteral("GET");
        QTest::addRow("CR alone") << QByteArrayLiteral("Authorization")
                                  << QByteArrayLiteral("Bearer h.p.s\rX-Injected: yes")
                                  << QByteArrayLiteral("GET");
        // The length 17 is given explicitly because building from a C string stops at the NUL: 12
        // bytes before it, the NUL itself, and 4 after.
        QTest::addRow("NUL") << QByteArrayLiteral("Authorization") << QByteArray("Bearer h.p.s\0tail", 17)
                             << QByteArrayLiteral("POST");
        // The same check holds for a header other than Authorization.
        QTest::addRow("in another header")
            << QByteArrayLiteral("Content-Type") << QByteArrayLiteral("audio/ogg\r\nX-Injected: yes")
            << QByteArrayLiteral("POST");
    }

    // Each row's value is refused before anything is sent. Then the same client sends the same
    // request with a clean value.
    void headerValuesThatEndTheLineAreNeverSent()
    {
        QFETCH(QByteArray, header);
        QFETCH(QByteArray, value);
        QFETCH(QByteArray, method);
        TestHttpServer server;
        server.setReply(QStringLiteral("/v1/transcribe"), ScriptedReply::json(200, QByteArrayLiteral("{}")));
        HttpClient http(Clock::system());
        QNetworkRequest request = requestFor(server, QStringLiteral("/v1/transcribe"));
        request.setRawHeader(header, value);
        const HttpResponse r = QCoro::waitFor(http.send(request, method, QByteArrayLiteral("audio"), 5s));
        // Refused locally, with kind other and a fixed message.
        QCOMPARE(r.error, TransportError::other);
        QCOMPARE(r.errorDescription,
                 QStringLiteral("The request was not sent: a header holds a line break or NUL."));
        // A request that had gone out would have been answered, and so recorded, by now.
        QVERIFY(server.requests().isEmpty());

        // A tab is part of a header value; the same client sends such a request.
        request.setRawHeader(header, QByteArrayLiteral("Bearer\th.p.s"));
        const HttpResponse clean = QCoro::waitFor(http.send(request, method, QByteArrayLiteral("audio"), 5s));
        QCOMPARE(clean.status, 200);
        QCOMPARE(server.requests().size(), 1);
        // The tab reaches the server unchanged.
        QCOMPARE(server.requests().first().header(header), QByteArrayLiteral("Bearer\th.p.s"));
        // No header was split off the value.
        QVERIFY(server.requests().first().header("X-Injected").isEmpty());
    }

    // Requests without a credential (pictures) follow redirects: to https
    // anywhere, to http only on this machine, a few hops at most.
    void anonymousRequestsFollowSafeRedirects_data()
    {
        // Each entry is the Location of one hop, and an empty entry is the hop that serves the
        // picture. OTHER and PORT in an entry are replaced with the second server's origin and
        // port before use.
        QTest::addColumn<QStringList>("locations"); // the Location of each hop; "" for the picture
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("requests");
        const QString other = QStringLiteral("OTHER");
        // One redirect on the same server, then the picture: two requests.
        QTest::addRow("relative") << QStringList{QStringLiteral("/b.png"), QString()} << 200 << 2;
        // A redirect to /b.png on the second server, which serves the picture.
        QTest::addRow("to another local server")
            << QStringList{other + QStringLiteral("/b.png"), QString()} << 200 << 2;
        // The statuses come from the test's list by hop: 302, 301, 307, then the picture on the
        // fourth request.
        QTest::addRow("302, 301, 307") << QStringList{QStringLiteral("/b.png"), QStringLiteral("/c.png"),
                                                      QStringLiteral("/d.png"), QString()}
                                       << 200 << 4;
        // Five redirects are followed: six requests, the last of them for the picture.
        QTest::addRow("five hops") << QStringList{QStringLiteral("/1"), QStringLiteral("/2"),
                                                  QStringLiteral("/3"), QStringLiteral("/4"),
                                                  QStringLiteral("/5"), QString()}
                                   << 200 << 6;
        // The sixth redirect is not followed; it comes back as the reply after six requests.
        QTest::addRow("six hops: the sixth redirect is the reply") << QStringList{QStringLiteral("/1"),
                                                                                  QStringLiteral("/2"),
                                                                                  QStringLiteral("/3"),
                                                                                  QStringLiteral("/4"),
                                                                                  QStringLiteral("/5"),
                                                                                  QStringLiteral("/6"),
                                                                                  QString()}
                                                                   << 302 << 6;
        // 0.0.0.0 reaches this machine's servers but is no loopback address:
        // a request there would be recorded by the other server.
        QTest::addRow("http elsewhere")
            << QStringList{QStringLiteral("http://0.0.0.0:PORT/b.png"), QString()} << 302 << 1;
        // A file Location is not followed.
        QTest::addRow("a file") << QStringList{QStringLiteral("file:///etc/passwd")} << 302 << 1;
        // Nor is any scheme other than http and https.
        QTest::addRow("another scheme") << QStringList{QStringLiteral("ftp://127.0.0.1/b.png")} << 302 << 1;
    }

    // Builds the redirect chain from the row, asks anonymously for /a.png with a 1024-byte limit,
    // and counts the requests on both servers.
    void anonymousRequestsFollowSafeRedirects()
    {
        QFETCH(QStringList, locations);
        QFETCH(int, status);
        QFETCH(int, requests);
        TestHttpServer server;
        TestHttpServer other;
        // The status for each hop index; seven entries cover the longest row.
        const QList<int> statuses{302, 301, 307, 308, 303, 302, 302};
        // Each hop's path is the previous Location's path.
        QString path = QStringLiteral("/a.png");
        for (int hop = 0; hop < locations.size(); ++hop) {
            QString location = locations[hop];
            location.replace(QStringLiteral("OTHER"), other.origin());
            location.replace(QStringLiteral("PORT"), QString::number(other.port()));
            // A hop is scripted on the second server when the previous Location pointed at it. In
            // the "to another local server" row, hop 0 on the first server redirects to
            // OTHER/b.png, and hop 1, being empty, puts the picture at /b.png on the second
            // server.
            TestHttpServer &at =
                hop > 0 && locations[hop - 1].startsWith(QStringLiteral("OTHER")) ? other : server;
            if (location.isEmpty()) {
                at.setReply(path, ScriptedReply::text(200, "picture"));
                // Rows that end on an unfollowed Location have no empty entry, so their chain ends
                // with that redirect.
                break;
            }
            ScriptedReply redirect = ScriptedReply::text(statuses[hop], "moved");
            redirect.headers.append({"Location", location.toUtf8()});
            at.setReply(path, redirect);
            // For a relative Location such as /b.png, this is the Location itself.
            path = QUrl(location).path();
        }
        // /b.png on the second server always answers, so a hop wrongly followed there would be
        // recorded.
        other.setReply(QStringLiteral("/b.png"), ScriptedReply::text(200, "picture"));

        HttpClient http(Clock::system());
        const HttpResponse r =
            QCoro::waitFor(http.getAnonymous(QUrl(server.origin() + QStringLiteral("/a.png")), 5s, 1024));
        QVERIFY2(r.isHttp(), qPrintable(r.errorDescription));
        QCOMPARE(r.status, status);
        // A redirect that comes back as the reply keeps its own body.
        QCOMPARE(r.body, status == 200 ? QByteArrayLiteral("picture") : QByteArrayLiteral("moved"));
        QCOMPARE(server.requests().size() + other.requests().size(), requests);
        // Every request, on either server, is a GET without Authorization, 303, 307 and 308 hops
        // included.
        for (const RecordedRequest &seen : server.requests() + other.requests()) {
            QCOMPARE(seen.method, QByteArrayLiteral("GET"));
            QVERIFY(seen.header("Authorization").isEmpty());
        }
    }

    // A redirect to https is followed, even to a closed port.
    void anonymousRequestsFollowRedirectsToHttps()
    {
        // Nothing listens there: the hop is made, and fails, instead of the
        // redirect coming back as the reply.
        quint16 closed = 0;
        {
            TestHttpServer gone;
            closed = gone.port();
        }
        TestHttpServer server;
        ScriptedReply redirect = ScriptedReply::text(302, "moved");
        redirect.headers.append(
            {"Location", QStringLiteral("https://127.0.0.1:%1/b.png").arg(closed).toUtf8()});
        server.setReply(QStringLiteral("/a.png"), redirect);
        HttpClient http(Clock::system());
        const HttpResponse r =
            QCoro::waitFor(http.getAnonymous(QUrl(server.origin() + QStringLiteral("/a.png")), 5s, 1024));
        // The failed hop ends the request with kind other, not with the 302.
        QCOMPARE(r.error, TransportError::other);
        // The first server saw only the one request.
        QCOMPARE(server.count(QStringLiteral("/a.png")), 1);
    }

    // The anonymous request's 30 s is counted once on the manual clock, from the start, across
    // both hops.
    void anonymousRedirectsShareOneTimeout()
    {
        TestHttpServer server;
        ScriptedReply redirect = ScriptedReply::text(302, "moved");
        redirect.headers.append({QByteArrayLiteral("Location"), QByteArrayLiteral("/slow.png")});
        server.setReply(QStringLiteral("/a.png"), redirect);
        server.setReply(QStringLiteral("/slow.png"), ScriptedReply::never());
        ManualClock clock;
        HttpClient http(clock);
        bool done = false;
        HttpResponse result;
        auto task =
            collectAnonymous(&http, QUrl(server.origin() + QStringLiteral("/a.png")), 1024, &result, &done);
        // Waits until the second hop has reached the server before the clock moves.
        QVERIFY(server.waitForRequests(QStringLiteral("/slow.png"), 1));
        // 1 ms short of 30 s, so the request is still waiting.
        clock.advance(29999ms);
        QCoreApplication::processEvents();
        QVERIFY(!done);
        clock.advance(1ms);
        QTRY_VERIFY(done);
        // The shared timeout ends it.
        QCOMPARE(result.error, TransportError::timedOut);
    }

    // The transfer stops as soon as the reply is known to pass the limit, not
    // when the server has sent it all (here it never does).
    void transferStopsAtTheLimit_data()
    {
        // The bytes the server sends before stalling, and the Content-Length it announces, with -1
        // for none. The limit is 4 MiB, 4194304 bytes.
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<qint64>("announced");
        const qint64 limit = 4 * 1024 * 1024;
        // A 60 MiB length with only 64 KiB sent: the header alone is enough to stop.
        QTest::addRow("60 MB announced") << QByteArray(64 * 1024, 'p') << 60 * 1024 * 1024LL;
        // No length, and 512 KiB more than the limit sent: the transfer stops once the count
        // passes the limit.
        QTest::addRow("no length, more than the limit sent") << QByteArray(limit + 512 * 1024, 'p') << -1LL;
        // A length of 4194305, one byte over the limit.
        QTest::addRow("one byte over the limit announced") << QByteArray(1024, 'p') << limit + 1;
    }

    void transferStopsAtTheLimit()
    {
        QFETCH(QByteArray, sent);
        QFETCH(qint64, announced);
        const qint64 limit = 4 * 1024 * 1024;
        TestHttpServer server;
        // The server stalls after sending, so only the limit can end this request.
        server.setReply(QStringLiteral("/big.png"), ScriptedReply::stallMidBody(200, sent, announced));
        ManualClock clock; // the request's own timeout never ends it
        HttpClient http(clock);
        bool done = false;
        HttpResponse result;
        auto task = collectAnonymous(&http, QUrl(server.origin() + QStringLiteral("/big.png")), limit,
                                     &result, &done);
        // Allows up to 20 s of wall time for the stop.
        QTRY_VERIFY_WITH_TIMEOUT(done, 20000);
        QCOMPARE(result.error, TransportError::tooLarge);
        QCOMPARE(result.errorDescription, QStringLiteral("The reply was too large."));
        // The request was sent once and not retried.
        QCOMPARE(server.count(QStringLiteral("/big.png")), 1);
    }

    // A reply without end is read no further than the limit: the body is
    // held once, with no second copy of it waiting to be taken.
    void aReplyWithoutEndIsReadOnlyToTheLimit_data()
    {
        // Whether the limit is passed to getAnonymous or set on the client for get.
        QTest::addColumn<bool>("picture");
        QTest::addRow("a picture's own limit") << true;
        QTest::addRow("the client's limit") << false;
    }

    void aReplyWithoutEndIsReadOnlyToTheLimit()
    {
        QFETCH(bool, picture);
        // 32 MiB, which is 33554432 bytes.
        const qint64 limit = 32 * 1024 * 1024;
        const qint64 pid = QCoreApplication::applicationPid();
        // Without the kernel's count of bytes read, the claim about how much is read cannot be
        // checked.
        if (ProcessMemory::bytesRead(pid) < 0)
            QSKIP("the kernel does not count the bytes a process reads");
        // Served from its own thread, so it keeps sending while this thread waits.
        ServerThread server(
            [](TestHttpServer &s) { s.setReply(QStringLiteral("/endless"), ScriptedReply::endless(200)); });
        const QUrl url(server.origin() + QStringLiteral("/endless"));
        HttpClient http(Clock::system());
        // The picture row passes the limit with the call instead.
        if (!picture)
            http.setMaxBodySize(limit);
        const qint64 before = ProcessMemory::bytesRead(pid);
        // The picture row uses getAnonymous with the limit; the other row uses get under the
        // client's limit.
        const HttpResponse result = QCoro::waitFor(picture ? http.getAnonymous(url, 60s, limit)
                                                           : http.get(QNetworkRequest(url), 60s));
        // The bytes this process read during the request.
        const qint64 read = ProcessMemory::bytesRead(pid) - before;
        QCOMPARE(result.error, TransportError::tooLarge);
        // A reply that is too large keeps no body.
        QVERIFY(result.body.isEmpty());
        // What the network thread reads ahead, and what Qt's socket takes of
        // the kernel's buffers (a few MB): far less than the limit over again.
        const qint64 slack = limit / 4;
        QVERIFY2(read > limit && read <= limit + slack,
                 qPrintable(QStringLiteral("read %1 bytes for a limit of %2").arg(read).arg(limit)));
    }

    // Only the service's own connections get the option: a socket of this
    // process to the same port on another address keeps Nagle's algorithm.
    void otherConnectionsKeepNagle()
    {
        TestHttpServer server;
        server.setReply(QStringLiteral("/health"), ScriptedReply::text(200, "ok"));
        QTcpServer elsewhere;
        // Skipped where that address and port cannot be bound.
        if (!elsewhere.listen(QHostAddress(QStringLiteral("127.0.0.2")), server.port()))
            QSKIP("127.0.0.2 cannot take the test server's port here");
        QTcpSocket unrelated;
        unrelated.connectToHost(QHostAddress(QStringLiteral("127.0.0.2")), server.port());
        QVERIFY(unrelated.waitForConnected(5000));
        // A fresh socket starts with Nagle's algorithm on.
        QCOMPARE(noDelayOf(unrelated), 0);

        HttpClient http(Clock::system());
        const HttpResponse r = QCoro::waitFor(http.get(requestFor(server, QStringLiteral("/health")), 5s));
        QCOMPARE(r.status, 200);
        // Still unchanged after the client connected to the same port number on 127.0.0.1.
        QCOMPARE(noDelayOf(unrelated), 0);
    }

    // Destroying the client while a request waits ends that request as cancelled, and a retry made
    // then sends nothing.
    void destroyingTheClientEndsItsRequests()
    {
        TestHttpServer server;
        server.setReply(QStringLiteral("/v1/auth/me"), ScriptedReply::never());
        auto http = std::make_unique<HttpClient>(Clock::system());
        auto outcome = std::make_shared<Outcome>();
        // The coroutine runs on its own after this call, and the shared Outcome lets the test read
        // its results later.
        getAndRetry(http.get(), requestFor(server, QStringLiteral("/v1/auth/me")), outcome);
        QVERIFY(server.waitForRequests(QStringLiteral("/v1/auth/me"), 1));
        QVERIFY(!outcome->done);

        // At this point the first request is still waiting on the silent server.
        http.reset();
        QTRY_VERIFY(outcome->done);
        QCOMPARE(outcome->first.error, TransportError::other);
        QCOMPARE(outcome->first.errorDescription, QStringLiteral("The request was cancelled."));
        // A request made while the client goes fails at once and sends nothing.
        QCOMPARE(outcome->retry.error, TransportError::other);
        // Still only the first request reached the server.
        QCOMPARE(server.count(QStringLiteral("/v1/auth/me")), 1);
    }

    void requestsAreSentWithoutNagle()
    {
        // Qt writes a body over 16 KB in pieces; with Nagle's algorithm on a
        // kept-alive connection, the last piece waits for the server's
        // delayed acknowledgement.
        TestHttpServer server;
        // Keep-alive, so both uploads use one connection.
        server.setKeepAlive(true);
        server.setReply(QStringLiteral("/v1/transcribe"), ScriptedReply::json(200, QByteArrayLiteral("{}")));
        HttpClient http(Clock::system());
        // 40 KiB, above the 16 KB at which Qt writes in pieces.
        const QByteArray upload(40 * 1024, 'o');
        QNetworkRequest request = requestFor(server, QStringLiteral("/v1/transcribe"));
        request.setRawHeader("Content-Type", "audio/ogg");
        // Two uploads; the second runs on the connection the first left open.
        for (int i = 0; i < 2; ++i) {
            const HttpResponse r = QCoro::waitFor(http.post(request, upload, 5s));
            QCOMPARE(r.status, 200);
        }
        // Every request the server recorded for the path, in order.
        const QList<RecordedRequest> seen = server.requests(QStringLiteral("/v1/transcribe"));
        QCOMPARE(seen.size(), 2);
        // The second upload arrived whole.
        QCOMPARE(seen[1].body.size(), upload.size());
        QCOMPARE(seen[1].clientPort, seen[0].clientPort); // one kept-alive connection
        // The socket of this process bound to that port has TCP_NODELAY set.
        QCOMPARE(noDelayOfLocalPort(seen[1].clientPort), 1);
    }

    // A limit set on the client applies to later requests and can be raised again.
    void oversizedReplyIsCutOff()
    {
        TestHttpServer server;
        // 3 MiB, three times the first limit.
        server.setReply(QStringLiteral("/big"), ScriptedReply::text(200, QByteArray(3 * 1024 * 1024, 'a')));
        HttpClient http(Clock::system());
        http.setMaxBodySize(1024 * 1024);
        const HttpResponse r = QCoro::waitFor(http.get(requestFor(server, QStringLiteral("/big")), 5s));
        // Over the 1 MiB limit, the request ends as tooLarge with its fixed message.
        QCOMPARE(r.error, TransportError::tooLarge);
        QCOMPARE(r.errorDescription, QStringLiteral("The reply was too large."));
        http.setMaxBodySize(8 * 1024 * 1024);
        const HttpResponse whole = QCoro::waitFor(http.get(requestFor(server, QStringLiteral("/big")), 5s));
        // The same client now takes all 3145728 bytes.
        QCOMPARE(whole.body.size(), 3 * 1024 * 1024);
    }

    // Last: it ends the application's event loop. Once it has ended no reply
    // can arrive, so the requests under way end with an error and their
    // awaiters finish instead of staying suspended.
    void quittingEndsTheRequestsUnderWay()
    {
        TestHttpServer server;
        server.setReply(QStringLiteral("/v1/auth/me"), ScriptedReply::never());
        HttpClient http(Clock::system());
        // Shared with the coroutine, so its results are readable after the loop has ended.
        auto outcome = std::make_shared<Outcome>();
        getAndRetry(&http, requestFor(server, QStringLiteral("/v1/auth/me")), outcome);
        QVERIFY(server.waitForRequests(QStringLiteral("/v1/auth/me"), 1));
        QVERIFY(!outcome->done);

        // The quit is queued to run inside the exec() below, which then returns.
        QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
        QCoreApplication::exec();
        // Finished without anything awaiting it.
        QVERIFY(outcome->done);
        QCOMPARE(outcome->first.errorDescription, QStringLiteral("The request was cancelled."));
        // The retry, made after the loop ended, also fails and sends nothing.
        QCOMPARE(outcome->retry.error, TransportError::other);
        QCOMPARE(server.count(QStringLiteral("/v1/auth/me")), 1);
    }
};

// Runs the tests with only a core application and no GUI.
QTEST_GUILESS_MAIN(TestHttpClient)
#include "tst_http_client.moc"
