#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QUrl>
#include <QUrlQuery>

#include <chrono>
#include <functional>

class QTcpSocket;

// One request as the server received it.
struct RecordedRequest {
    QByteArray method;
    QByteArray target;   // the request line's target exactly as sent
    QString path;        // as sent, percent-encoding kept
    QByteArray rawQuery; // as sent, without "?"
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // When the request's first and last bytes arrived, in std::chrono::steady_clock nanoseconds.
    qint64 firstByteNs = 0;
    qint64 completeNs = 0;
    quint16 clientPort = 0; // the client's end of the connection

    QByteArray header(const QByteArray &name) const;
    QUrlQuery query() const { return QUrlQuery(QString::fromLatin1(rawQuery)); }
    // The first value of a query item, fully decoded ("+" left alone).
    QString queryValue(const QString &name) const { return query().queryItemValue(name, QUrl::FullyDecoded); }
    QJsonObject jsonBody() const { return QJsonDocument::fromJson(body).object(); }
};

// What the server does with a request.
struct ScriptedReply {
    enum class Kind {
        respond,        // status, headers and body, then close
        dropConnection, // close without sending a byte (Qt then sends the request once more)
        dropMidBody,    // headers announcing the whole body, half of it, then close
        neverAnswer,    // keep the connection open and say nothing
        held,           // wait for releaseHeld(), then answer with status, headers and body
        stallMidBody,   // headers and the body's first bytes, then silence with the connection open
        endless,        // headers without a length, then body bytes for as long as the client takes them
    };

    Kind kind = Kind::respond;
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    std::chrono::milliseconds delay{0};
    qint64 announcedLength = -1; // stallMidBody: the Content-Length sent, none when negative

    static ScriptedReply json(int status, const QJsonObject &object);
    static ScriptedReply json(int status, const QByteArray &rawJson);
    static ScriptedReply text(int status, const QByteArray &body);
    static ScriptedReply drop();
    static ScriptedReply dropMidBody(int status, const QByteArray &body);
    static ScriptedReply never();
    // Sends the headers and sent, announcing announcedLength bytes (no length
    // when negative: the body would end with the connection), then says no more.
    static ScriptedReply stallMidBody(int status, const QByteArray &sent, qint64 announcedLength = -1);
    // A body without end, sent as fast as the client reads it, until it
    // closes the connection (the server holds a few chunks at a time).
    static ScriptedReply endless(int status);
    // This reply, sent only when the test calls releaseHeld().
    ScriptedReply held() const;
    ScriptedReply after(std::chrono::milliseconds wait) const;
};

// A real HTTP/1.1 server on 127.0.0.1 (random port) that plays the maker's
// service and the identity providers. Replies are scripted per path (the
// path without its query); every request is recorded.
class TestHttpServer : public QObject
{
    Q_OBJECT

public:
    using Handler = std::function<ScriptedReply(const RecordedRequest &)>;

    explicit TestHttpServer(QObject *parent = nullptr);
    ~TestHttpServer() override;

    // "http://127.0.0.1:<port>"
    QUrl url() const;
    QString origin() const { return url().toString(); }
    quint16 port() const;

    // Queued replies answer first, one each, in order; then the handler; then
    // the standing reply; a path with none of these answers 404.
    void enqueue(const QString &path, const ScriptedReply &reply);
    void setReply(const QString &path, const ScriptedReply &reply);
    void setHandler(const QString &path, Handler handler);

    QList<RecordedRequest> requests() const { return m_requests; }
    QList<RecordedRequest> requests(const QString &path) const;
    int count(const QString &path) const { return int(requests(path).size()); }
    // Waits (running the event loop) until path has seen at least n requests.
    bool waitForRequests(const QString &path, int n, int timeoutMs = 5000);
    // Sends every held reply, in the order their requests arrived.
    void releaseHeld();
    int heldCount() const { return int(m_held.size()); }
    // With keep-alive, connections stay open after a reply and carry the
    // client's next requests; otherwise every reply closes its connection.
    void setKeepAlive(bool keepAlive) { m_keepAlive = keepAlive; }

    // Forgets every script and request. Open connections are left to finish:
    // cutting one would make Qt send its request again.
    void reset();

Q_SIGNALS:
    void requestReceived(const QString &path);

private:
    struct Connection {
        QByteArray buffer;
        qint64 firstByteNs = 0; // of the request being read
    };

    void onNewConnection();
    void onReadyRead(QTcpSocket *socket);
    void answer(QTcpSocket *socket, const RecordedRequest &request);
    void deliver(QTcpSocket *socket, const ScriptedReply &reply);

    QTcpServer m_server;
    QList<QPointer<QTcpSocket>> m_sockets;
    QHash<QTcpSocket *, Connection> m_connections;
    QHash<QString, QList<ScriptedReply>> m_queued;
    QHash<QString, ScriptedReply> m_standing;
    QHash<QString, Handler> m_handlers;
    QList<RecordedRequest> m_requests;
    QList<QPair<QPointer<QTcpSocket>, ScriptedReply>> m_held;
    bool m_keepAlive = false;
};
