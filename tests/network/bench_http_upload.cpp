// How long an upload takes from the start of the request to its last byte
// arriving at the service (the test server on 127.0.0.1), for bodies the size
// of 5, 10 and 60 s of speech, over a connection kept open from an earlier
// request and over a fresh one. Side by side: QNetworkAccessManager as Qt
// ships it, Velmora's HttpClient, and the same bytes written by a bare socket
// in one piece (the physical limit).
#include "platform/core/clock.h"
#include "platform/net/http_client.h"
#include "tests/support/test_http_server.h"

#include <QCoreApplication>
#include <QCoroAbstractSocket>
#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpSocket>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>

using namespace std::chrono_literals;

namespace {

constexpr int runs = 25;
const QString path = QStringLiteral("/v1/transcribe");

qint64 steadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double maximum(const std::vector<double> &values)
{
    return *std::max_element(values.begin(), values.end());
}

QNetworkRequest uploadRequest(const TestHttpServer &server)
{
    QNetworkRequest request(QUrl(server.origin() + path));
    request.setRawHeader("Authorization", "Bearer bench-token");
    request.setRawHeader("Content-Type", "audio/ogg");
    return request;
}

// Start -> whole request at the server, in ms, for one upload sent by send().
double timeOne(TestHttpServer &server, const std::function<QCoro::Task<>()> &send)
{
    const int before = server.count(path);
    const qint64 start = steadyNs();
    QCoro::waitFor(send());
    if (!server.waitForRequests(path, before + 1, 10000))
        qFatal("the upload did not arrive");
    return double(server.requests(path).last().completeNs - start) / 1e6;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    std::printf("Upload: request start -> last byte at the service (127.0.0.1), median / max of %d, ms\n\n",
                runs);
    std::printf("%-10s %-10s %22s %22s %22s\n", "body", "connection", "QNetworkAccessManager", "HttpClient",
                "one write, no Nagle");
    for (const int kib : {15, 30, 180}) { // about 5, 10 and 60 s of speech at 24 kbit/s
        const QByteArray body(kib * 1024, 'o');
        for (const bool keepAlive : {true, false}) {
            // One server each: HttpClient changes its connections to its server's port.
            TestHttpServer forQt, forOurs, forBare;
            for (TestHttpServer *server : {&forQt, &forOurs, &forBare}) {
                server->setKeepAlive(keepAlive);
                server->setReply(path, ScriptedReply::json(200, QByteArrayLiteral(R"({"text":"ok"})")));
            }
            QNetworkAccessManager plain;
            HttpClient http(Clock::system());
            std::vector<double> qt, ours, bare;
            for (int run = 0; run < runs; ++run) {
                qt.push_back(timeOne(forQt, [&]() -> QCoro::Task<> {
                    QNetworkReply *reply = plain.post(uploadRequest(forQt), body);
                    co_await reply;
                    reply->deleteLater();
                }));
                ours.push_back(timeOne(forOurs, [&]() -> QCoro::Task<> {
                    co_await http.post(uploadRequest(forOurs), body, 30s);
                }));
                bare.push_back(timeOne(forBare, [&]() -> QCoro::Task<> {
                    QTcpSocket socket;
                    socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
                    socket.connectToHost(QHostAddress::LocalHost, forBare.port());
                    co_await qCoro(socket).waitForConnected();
                    socket.write("POST " + path.toUtf8() +
                                 " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                 "Content-Type: audio/ogg\r\nContent-Length: " +
                                 QByteArray::number(body.size()) + "\r\n\r\n" + body);
                    co_await qCoro(socket).waitForReadyRead(10s);
                }));
            }
            std::printf("%6d KiB %-10s %11.2f / %7.2f %11.2f / %7.2f %11.2f / %7.2f\n", kib,
                        keepAlive ? "reused" : "fresh", median(qt), maximum(qt), median(ours), maximum(ours),
                        median(bare), maximum(bare));
        }
    }
    std::printf("\nreused: the connection of the previous request; fresh: the server closes each one.\n"
                "one write: a socket without Nagle's algorithm sends headers and body in one write,\n"
                "on a fresh connection.\n");
    return 0;
}
