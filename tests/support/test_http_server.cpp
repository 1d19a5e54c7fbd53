/*
 * Runs a scripted HTTP/1.1 server on loopback for tests. Replies are built with the ScriptedReply
 * factories, held() and after(), and stored per path as a queue, a handler or a standing reply.
 * Each connection gets a buffer in m_connections. onReadyRead cuts complete requests out of it,
 * records them and calls answer(). answer() picks a reply and holds it, delays it, or passes it to
 * deliver(), which writes or withholds bytes by the reply's kind. A socket leaves m_connections
 * when it disconnects, and deferred replies check for that before sending.
 */
#include "tests/support/test_http_server.h"

#include "tests/support/timing.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTcpSocket>
#include <QTimer>

#include <chrono>

// The name is matched without regard to case; the first match wins, and a missing header gives an
// empty array.
QByteArray RecordedRequest::header(const QByteArray &name) const
{
    for (const auto &h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    return {};
}

ScriptedReply ScriptedReply::json(int status, const QJsonObject &object)
{
    // Serialises compactly, then reuses the raw-bytes overload for the status and header.
    return json(status, QJsonDocument(object).toJson(QJsonDocument::Compact));
}

ScriptedReply ScriptedReply::json(int status, const QByteArray &rawJson)
{
    ScriptedReply r;
    r.status = status;
    r.headers = {{"Content-Type", "application/json"}};
    r.body = rawJson;
    return r;
}

ScriptedReply ScriptedReply::text(int status, const QByteArray &body)
{
    ScriptedReply r;
    r.status = status;
    r.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
    r.body = body;
    return r;
}

ScriptedReply ScriptedReply::drop()
{
    ScriptedReply r;
    r.kind = Kind::dropConnection;
    return r;
}

ScriptedReply ScriptedReply::dropMidBody(int status, const QByteArray &body)
{
    ScriptedReply r = text(status, body);
    r.kind = Kind::dropMidBody;
    return r;
}

// Only the given bytes are kept as the body; deliver() adds the length header and the close.
ScriptedReply ScriptedReply::stallMidBody(int status, const QByteArray &sent, qint64 announcedLength)
{
    ScriptedReply r;
    r.kind = Kind::stallMidBody;
    r.status = status;
    r.body = sent;
    r.announcedLength = announcedLength;
    return r;
}

ScriptedReply ScriptedReply::endless(int status)
{
    ScriptedReply r;
    r.kind = Kind::endless;
    r.status = status;
    return r;
}

ScriptedReply ScriptedReply::never()
{
    ScriptedReply r;
    r.kind = Kind::neverAnswer;
    return r;
}

// A copy with its kind replaced; releaseHeld() later turns it into respond, so the earlier kind is
// not kept.
ScriptedReply ScriptedReply::held() const
{
    ScriptedReply r = *this;
    r.kind = Kind::held;
    return r;
}

ScriptedReply ScriptedReply::after(std::chrono::milliseconds wait) const
{
    ScriptedReply r = *this;
    r.delay = wait;
    return r;
}

TestHttpServer::TestHttpServer(QObject *parent)
    : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, &TestHttpServer::onNewConnection);
    // Port 0 lets the system choose a free port, which port() reads back; failing to listen aborts
    // the test run.
    if (!m_server.listen(QHostAddress::LocalHost, 0))
        qFatal("TestHttpServer: cannot listen on 127.0.0.1: %s", qPrintable(m_server.errorString()));
}

TestHttpServer::~TestHttpServer()
{
    m_server.close();
    // The lists are copied and cleared first, and this object's slots are disconnected before
    // abort(), so the disconnected handler neither edits m_connections nor schedules deleteLater
    // on a socket deleted here.
    const QList<QPointer<QTcpSocket>> sockets = m_sockets;
    m_sockets.clear();
    m_connections.clear();
    for (const QPointer<QTcpSocket> &socket : sockets) {
        // The QPointer is null when the socket was already destroyed through deleteLater.
        if (!socket)
            continue;
        QObject::disconnect(socket.data(), nullptr, this, nullptr);
        socket->abort();
        delete socket.data();
    }
}

QUrl TestHttpServer::url() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port()));
}

quint16 TestHttpServer::port() const
{
    return m_server.serverPort();
}

void TestHttpServer::enqueue(const QString &path, const ScriptedReply &reply)
{
    m_queued[path].append(reply);
}

void TestHttpServer::setReply(const QString &path, const ScriptedReply &reply)
{
    m_standing[path] = reply;
}

void TestHttpServer::setHandler(const QString &path, Handler handler)
{
    m_handlers[path] = std::move(handler);
}

QList<RecordedRequest> TestHttpServer::requests(const QString &path) const
{
    QList<RecordedRequest> out;
    for (const RecordedRequest &r : m_requests) {
        if (r.path == path)
            out.append(r);
    }
    return out;
}

bool TestHttpServer::waitForRequests(const QString &path, int n, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    // The count is recomputed after every wake-up, because a request on any path, or the timer,
    // ends the inner loop.
    while (count(path) < n) {
        if (deadline.hasExpired())
            return false;
        QEventLoop loop;
        connect(this, &TestHttpServer::requestReceived, &loop, &QEventLoop::quit);
        // At least 1 ms, so the timer always has a positive delay even when the deadline has just
        // run out.
        QTimer::singleShot(std::max<qint64>(1, deadline.remainingTime()), &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

void TestHttpServer::releaseHeld()
{
    // m_held is emptied before any reply is sent.
    const auto held = std::exchange(m_held, {});
    for (const auto &[socket, reply] : held) {
        // Replies for sockets that were deleted or disconnected since are dropped.
        if (!socket || !m_connections.contains(socket.data()))
            continue;
        ScriptedReply answer = reply;
        // deliver() is called directly, so a delay set with after() is not applied here.
        answer.kind = ScriptedReply::Kind::respond;
        deliver(socket.data(), answer);
    }
}

// Held replies and the keep-alive setting survive a reset.
void TestHttpServer::reset()
{
    m_queued.clear();
    m_standing.clear();
    m_handlers.clear();
    m_requests.clear();
}

void TestHttpServer::onNewConnection()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        // Entries of sockets already destroyed are pruned before each append.
        m_sockets.removeAll(nullptr);
        m_sockets.append(socket);
        m_connections.insert(socket, {});
        // The raw socket pointer stays valid here because the disconnected handler removes it from
        // m_connections before deleteLater.
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_connections.remove(socket);
            socket->deleteLater();
        });
    }
}

void TestHttpServer::onReadyRead(QTcpSocket *socket)
{
    auto it = m_connections.find(socket);
    if (it == m_connections.end())
        return;
    const QByteArray data = socket->readAll();
    // A new request's first-byte time is stamped only when nothing was left buffered.
    if (it->buffer.isEmpty() && !data.isEmpty())
        it->firstByteNs = steadyNs();
    it->buffer += data;
    for (;;) {
        // Looked up again on each pass, because answer() and the signal can change m_connections.
        QByteArray &buffer = m_connections[socket].buffer;
        const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return;
        // Split on LF only; trimming each line removes the CR.
        const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        RecordedRequest request;
        request.method = requestLine.value(0);
        request.target = requestLine.value(1);
        const QByteArray &target = request.target;
        const qsizetype q = target.indexOf('?');
        request.path = QString::fromLatin1(q < 0 ? target : target.left(q));
        request.rawQuery = q < 0 ? QByteArray() : target.mid(q + 1);
        qsizetype contentLength = 0;
        // Lines without a name before a colon are skipped; when Content-Length repeats, the last
        // value counts.
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0)
                continue;
            const QByteArray name = line.left(colon).trimmed();
            const QByteArray value = line.mid(colon + 1).trimmed();
            request.headers.append({name, value});
            if (name.compare("Content-Length", Qt::CaseInsensitive) == 0)
                contentLength = value.toLongLong();
        }
        // Headers ending at offset 100 with Content-Length 20 need 124 buffered bytes; fewer
        // returns and waits for more data.
        const qsizetype total = headerEnd + 4 + contentLength;
        if (buffer.size() < total)
            return;
        request.body = buffer.mid(headerEnd + 4, contentLength);
        request.firstByteNs = m_connections[socket].firstByteNs;
        request.completeNs = steadyNs();
        request.clientPort = socket->peerPort();
        buffer.remove(0, total);
        // Bytes of a following pipelined request have already arrived, so its first-byte time is
        // stamped now.
        if (!buffer.isEmpty())
            m_connections[socket].firstByteNs = steadyNs();
        m_requests.append(request);
        // The request is recorded before answering, so handlers and waiters see it counted.
        answer(socket, request);
        Q_EMIT requestReceived(request.path);
        // When answer() or the signal removed the socket from m_connections, its buffer is gone
        // and parsing stops.
        if (!m_connections.contains(socket))
            return;
    }
}

void TestHttpServer::answer(QTcpSocket *socket, const RecordedRequest &request)
{
    ScriptedReply reply;
    // takeFirst consumes a queued reply; an emptied queue falls through to the handler, then the
    // standing reply.
    if (auto q = m_queued.find(request.path); q != m_queued.end() && !q->isEmpty())
        reply = q->takeFirst();
    else if (auto h = m_handlers.find(request.path); h != m_handlers.end())
        reply = (*h)(request);
    else if (auto s = m_standing.find(request.path); s != m_standing.end())
        reply = *s;
    else
        reply = ScriptedReply::text(404, "not found");

    // Held replies skip their delay and wait in arrival order for releaseHeld().
    if (reply.kind == ScriptedReply::Kind::held) {
        m_held.append({QPointer<QTcpSocket>(socket), reply});
        return;
    }
    if (reply.delay.count() > 0) {
        // The QPointer and the membership check skip delivery when the socket was deleted or
        // disconnected during the wait.
        QPointer<QTcpSocket> guard(socket);
        QTimer::singleShot(reply.delay, this, [this, guard, reply] {
            if (guard && m_connections.contains(guard.data()))
                deliver(guard.data(), reply);
        });
    } else {
        deliver(socket, reply);
    }
}

void TestHttpServer::deliver(QTcpSocket *socket, const ScriptedReply &reply)
{
    switch (reply.kind) {
    // Nothing is written and the connection stays open.
    case ScriptedReply::Kind::neverAnswer:
        return;
    case ScriptedReply::Kind::dropConnection:
        socket->abort();
        return;
    case ScriptedReply::Kind::respond:
    case ScriptedReply::Kind::dropMidBody:
    case ScriptedReply::Kind::held:
    case ScriptedReply::Kind::stallMidBody:
    case ScriptedReply::Kind::endless:
        break;
    }
    // Every status line carries the reason phrase "Scripted"; the reply's headers follow verbatim
    // and in order.
    QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + " Scripted\r\n";
    for (const auto &h : reply.headers)
        out += h.first + ": " + h.second + "\r\n";
    if (reply.kind == ScriptedReply::Kind::endless) {
        // Without Content-Length the body ends only when the connection closes.
        socket->write(out + "Connection: close\r\n\r\n");
        // Topped up as the kernel takes it, so what the client has not read
        // waits in the socket buffers, not here.
        const auto topUp = [socket] {
            // One static chunk of 64 KiB, shared by every endless reply.
            static const QByteArray chunk(64 * 1024, 'e');
            // Refills until at least four chunks (256 KiB) wait in the write buffer, then stops
            // until bytesWritten fires again.
            while (socket->state() == QAbstractSocket::ConnectedState &&
                   socket->bytesToWrite() < 4 * chunk.size())
                socket->write(chunk);
        };
        // The socket is the connection's context, so the refill stops when the socket is
        // destroyed.
        connect(socket, &QTcpSocket::bytesWritten, socket, topUp);
        topUp();
        return;
    }
    if (reply.kind == ScriptedReply::Kind::stallMidBody) {
        // A negative length sends no Content-Length header.
        if (reply.announcedLength >= 0)
            out += "Content-Length: " + QByteArray::number(reply.announcedLength) + "\r\n";
        // The socket is left open, so the client waits for the rest.
        socket->write(out + "Connection: close\r\n\r\n" + reply.body);
        return;
    }
    out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    // With keep-alive no Connection header is sent, and HTTP/1.1 keeps the connection open by
    // default.
    out += m_keepAlive ? "\r\n" : "Connection: close\r\n\r\n";
    if (reply.kind == ScriptedReply::Kind::dropMidBody) {
        // Half the body, rounded down: a 5-byte body sends 2 bytes against an announced 5; flush
        // pushes them out before abort() discards the socket.
        socket->write(out + reply.body.left(reply.body.size() / 2));
        socket->flush();
        socket->abort();
        return;
    }
    socket->write(out + reply.body);
    // disconnectFromHost() closes only after the pending bytes are written.
    if (!m_keepAlive)
        socket->disconnectFromHost();
}
