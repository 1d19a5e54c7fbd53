// What a hostile profile-picture address costs Velmora: a 60 MB "picture"
// from the test server on 127.0.0.1 (in a process of its own, so that its
// copies of the body are not counted), and a tiny picture of extreme shape
// painted into the menu's circle. Peak resident memory above the start of each
// case (VmHWM, reset before it) and the time until the download has ended.
// Side by side: the whole reply under the shared client's 64 MB cap (how the
// picture was fetched before) and the avatar's own download, which stops at
// its 4 MB limit; the strip scaled whole before cropping (as it was painted)
// and the avatar's paint.
// Also: replies without a length that pass a limit (a 70 MB version-check
// reply against the client's 64 MB, an endless picture against 4 MB), with
// the bytes read before the transfer stopped; and a 43-byte GIF whose
// logical screen is 8000 x 4000, decoded and painted as the view would.
// Build another commit and run it there for the figures before a change.
#include "platform/core/clock.h"
#include "platform/net/http_client.h"
#include "platform/net/url_cache.h"
#include "tests/support/process_memory.h"
#include "tests/support/test_http_server.h"
#include "ui/controls/avatar_picture.h"
#include "ui/ground/shared_instances.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <tuple>

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

qint64 statusKiB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Resets the peak and returns the resident size it starts from.
qint64 startPeak()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
    return statusKiB("VmRSS:");
}

double peakMiB(qint64 startKiB)
{
    return double(statusKiB("VmHWM:") - startKiB) / 1024.0;
}

// 43 bytes: one 2 x 2 frame on a logical screen of 8000 x 4000.
QByteArray hugeScreenGif()
{
    return QByteArray::fromBase64("R0lGODlhQB+gD4AAAAAAAP///yH5BAAKAAAALAAAAAACAAIAAAICRAEAOw==");
}

double mib(qint64 bytes)
{
    return double(bytes) / (1024.0 * 1024.0);
}

// Shows source in picture as a view would, and waits until it has been
// read or downloaded.
void loadPicture(AvatarPicture &picture, const QString &source)
{
    picture.setSource(source);
    picture.load();
    if (!QTest::qWaitFor([&picture] { return !picture.loading(); }, 60000))
        qFatal("the picture did not load");
}

QByteArray png(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::green);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "png");
    return bytes;
}

} // namespace

int main(int argc, char *argv[])
{
    int ports[2];
    if (pipe(ports) != 0)
        qFatal("no pipe");
    const pid_t serverProcess = fork();
    if (serverProcess == 0) {
        QCoreApplication serverApp(argc, argv);
        TestHttpServer server;
        ScriptedReply huge = ScriptedReply::text(200, QByteArray(60 * 1024 * 1024, 'p'));
        huge.headers = {{"Content-Type", "image/png"}};
        server.setReply(QStringLiteral("/huge.png"), huge);
        server.setReply(QStringLiteral("/stream.png"),
                        ScriptedReply::stallMidBody(200, QByteArray(60 * 1024 * 1024, 'p')));
        server.setReply(QStringLiteral("/version"),
                        ScriptedReply::stallMidBody(200, QByteArray(70 * 1024 * 1024, 'v')));
        server.setReply(QStringLiteral("/endless.png"), ScriptedReply::endless(200));
        ScriptedReply screen = ScriptedReply::text(200, hugeScreenGif());
        screen.headers = {{"Content-Type", "image/gif"}};
        server.setReply(QStringLiteral("/screen.gif"), screen);
        const quint16 port = server.port();
        if (write(ports[1], &port, sizeof(port)) != sizeof(port))
            return 1;
        return serverApp.exec();
    }
    quint16 port = 0;
    if (read(ports[0], &port, sizeof(port)) != sizeof(port))
        qFatal("the server did not start");

    // Every large block straight from the kernel, so that none hides in
    // memory that an earlier case left resident.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QTemporaryDir cacheDir;
    UrlCache cache(cacheDir.path());
    SharedInstances::provide(&cache);
    HttpClient http(Clock::system());
    SharedInstances::provide(&http);

    const QString origin = QStringLiteral("http://127.0.0.1:%1").arg(port);
    const QUrl announced(origin + QStringLiteral("/huge.png"));
    const QUrl stream(origin + QStringLiteral("/stream.png"));

    std::printf("A 60 MB reply to a picture address (127.0.0.1): peak resident memory above the start, MiB; "
                "time to the end of the download, ms\n\n");
    std::printf("%-52s %10s %10s\n", "", "peak MiB", "ms");
    {
        const qint64 start = startPeak();
        QElapsedTimer timer;
        timer.start();
        const HttpResponse r = QCoro::waitFor(http.get(QNetworkRequest(announced), 30s));
        std::printf("%-52s %10.1f %10lld  (%lld bytes kept)\n", "whole reply, 64 MB cap (the avatar before)",
                    peakMiB(start), timer.elapsed(), qint64(r.body.size()));
    }
    for (const auto &[name, url] : {std::pair{"avatar download, length announced", announced},
                                    std::pair{"avatar download, no length (stream)", stream}}) {
        for (int appearance = 1; appearance <= 2; ++appearance) {
            const qint64 start = startPeak();
            QElapsedTimer timer;
            timer.start();
            AvatarPicture picture;
            loadPicture(picture, url.toString());
            std::printf(
                "%-52s %10.1f %10lld\n",
                qPrintable(QStringLiteral("%1, appearance %2").arg(QLatin1String(name)).arg(appearance)),
                peakMiB(start), timer.elapsed());
        }
    }

    std::printf("\nA reply without a length past the limit: peak resident memory above the start, MiB; "
                "bytes read by the client, MiB\n\n");
    std::printf("%-52s %10s %10s\n", "", "peak MiB", "read MiB");
    for (const auto &[name, path, limit] :
         {std::tuple{"endless picture, 4 MB avatar limit", "/endless.png", AvatarPicture::maxBytes},
          std::tuple{"70 MB version-check reply, 64 MB client limit", "/version", qint64(0)}}) {
        const QUrl url(origin + QLatin1String(path));
        const qint64 start = startPeak();
        const qint64 read = ProcessMemory::bytesRead(QCoreApplication::applicationPid());
        const HttpResponse r = QCoro::waitFor(limit > 0 ? http.getAnonymous(url, 30s, limit)
                                                        : http.get(QNetworkRequest(url), 30s));
        std::printf("%-52s %10.1f %10.1f  (%s)\n", name, peakMiB(start),
                    mib(ProcessMemory::bytesRead(QCoreApplication::applicationPid()) - read),
                    qPrintable(r.errorDescription));
    }

    std::printf("\nA 43-byte GIF on a screen of 8000 x 4000: peak resident memory above the start, MiB; "
                "time, ms\n\n");
    std::printf("%-52s %10s %10s\n", "", "peak MiB", "ms");
    {
        const qint64 start = startPeak();
        QElapsedTimer timer;
        timer.start();
        const QImage decoded = AvatarPicture::decode(hugeScreenGif());
        std::printf("%-52s %10.1f %10lld  (%d x %d kept)\n", "decoded", peakMiB(start), timer.elapsed(),
                    decoded.width(), decoded.height());
    }
    {
        const qint64 start = startPeak();
        QElapsedTimer timer;
        timer.start();
        AvatarPicture picture;
        loadPicture(picture, origin + QStringLiteral("/screen.gif"));
        std::printf("%-52s %10.1f %10lld\n", "downloaded and decoded by the view", peakMiB(start),
                    timer.elapsed());
        picture.setSize(QSizeF(28, 28));
        QImage canvas(28, 28, QImage::Format_ARGB32_Premultiplied);
        const qint64 paintStart = startPeak();
        timer.restart();
        QPainter painter(&canvas);
        picture.paint(&painter);
        std::printf("%-52s %10.1f %10lld  (%s)\n", "painted into the 28 px circle", peakMiB(paintStart),
                    timer.elapsed(), picture.hasImage() ? "a picture" : "the letter");
    }

    std::printf("\nA 1 x 512 picture painted into the circle: peak resident memory above the start, MiB\n\n");
    std::printf("%-52s %10s %10s\n", "", "64 px", "200 px");
    const QUrl strip(origin + QStringLiteral("/strip.png"));
    HttpResponse stored;
    stored.status = 200;
    stored.body = png(QSize(1, 512));
    cache.store(strip, stored);
    double whole[2] = {}, painted[2] = {};
    for (int i = 0; i < 2; ++i) {
        const int side = i == 0 ? 64 : 200;
        {
            const QImage image = AvatarPicture::decode(stored.body);
            const qint64 start = startPeak();
            const QImage filled =
                image.scaled(QSize(side, side), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
            whole[i] = peakMiB(start);
        }
        AvatarPicture picture;
        loadPicture(picture, strip.toString());
        picture.setSize(QSizeF(side, side));
        QImage canvas(side, side, QImage::Format_ARGB32_Premultiplied);
        const qint64 start = startPeak();
        QPainter painter(&canvas);
        picture.paint(&painter);
        painted[i] = peakMiB(start);
    }
    std::printf("%-52s %10.1f %10.1f\n", "strip scaled whole, then cropped (the paint before)", whole[0],
                whole[1]);
    std::printf("%-52s %10.1f %10.1f\n", "avatar paint (centre cut out first)", painted[0], painted[1]);
    kill(serverProcess, SIGTERM);
    waitpid(serverProcess, nullptr, 0);
    return 0;
}
