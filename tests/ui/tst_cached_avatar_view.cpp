// The account picture against a real HTTP server: the cache answers first and
// saves a request, a download is kept only when it is a picture within the
// limits, failures are logged once, and an address change keeps the old
// picture until the new one is there.
#include "platform/net/http_client.h"
#include "platform/net/url_cache.h"
#include "tests/support/log_capture.h"
#include "tests/support/manual_clock.h"
#include "tests/support/test_http_server.h"
#include "tests/support/view_checks.h"
#include "tests/support/view_harness.h"
#include "ui/controls/avatar_picture.h"
#include "ui/ground/shared_instances.h"

#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QRandomGenerator>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <malloc.h>

using namespace std::chrono_literals;

// Registers ScriptedReply with Qt's meta-type system so that a QTest data column and QFETCH can
// carry it by value.
Q_DECLARE_METATYPE(ScriptedReply)

namespace {

// Saves the image into an in-memory buffer in the named format and returns the bytes. If saving
// fails, the array comes back empty.
QByteArray encoded(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// A single colour in RGB32 has no alpha and compresses to a small file even at large sizes. The
// "too many pixels" row relies on this: 5000 x 5000 is cheap to download but 25 million pixels to
// decode.
QByteArray solidPicture(QColor colour, QSize size = QSize(64, 64), const char *format = "png")
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return encoded(image, format);
}

// A PNG of noise: it does not compress, so it is as large as its pixels.
QByteArray noisePicture(int side)
{
    // ARGB32 gives every pixel four random bytes that PNG cannot shrink. At side 1100 that is
    // about 1100 * 1100 * 4 = 4.84 million bytes of pixel data.
    QImage image(side, side, QImage::Format_ARGB32);
    auto *random = QRandomGenerator::global();
    for (int y = 0; y < side; ++y) {
        // In this format each pixel is one quint32, so writing through the scan line as quint32
        // sets one random value per pixel.
        auto *line = reinterpret_cast<quint32 *>(image.scanLine(y));
        for (int x = 0; x < side; ++x)
            line[x] = random->generate();
    }
    return encoded(image, "png");
}

// Wraps the bytes in a 200 reply with a Content-Type header. The type defaults to PNG, and the SVG
// and GIF rows override it.
ScriptedReply picture(const QByteArray &bytes, const QByteArray &type = "image/png")
{
    ScriptedReply reply;
    reply.status = 200;
    reply.headers = {{"Content-Type", type}};
    reply.body = bytes;
    return reply;
}

// The process's peak resident memory since the last reset, in KiB; -1 when
// the kernel does not tell.
qint64 peakResidentKiB()
{
    // Scans /proc/self/status for the VmHWM line and takes the first number after its label. For
    // example, "VmHWM:   123456 kB" becomes "   123456 kB" after mid(6), and trimming and
    // splitting leaves "123456". It returns -1 when the file cannot be opened or has no such line.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

bool resetPeakResident()
{
    // Succeeds only when clear_refs opens for writing and the single byte is written. Callers
    // treat false as "the peak is not known".
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
}

// A 43-byte GIF with one 2 x 2 frame on a logical screen of the given size,
// which its decoder allocates whole.
QByteArray gifOnScreen(QSize screen)
{
    // The GIF header keeps the logical screen width and height as little-endian 16-bit values at
    // bytes 6 to 9. A width of 4097 (0x1001) is stored as 0x01 then 0x10. Only these four bytes
    // change and the frame stays 2 x 2, so sizes must fit in 16 bits.
    QByteArray gif = QByteArray::fromBase64("R0lGODlhQB+gD4AAAAAAAP///yH5BAAKAAAALAAAAAACAAIAAAICRAEAOw==");
    gif[6] = char(screen.width() & 0xff);
    gif[7] = char(screen.width() >> 8);
    gif[8] = char(screen.height() & 0xff);
    gif[9] = char(screen.height() >> 8);
    return gif;
}

// Takes every thread of the global pool until it goes out of scope.
class PoolHold
{
public:
    // Starts one task per pool thread. Each task releases m_taken and then blocks on m_release.
    // Acquiring m_count from m_taken waits until every task is actually running, so once the
    // constructor returns no pool thread is free.
    PoolHold()
    {
        for (int i = 0; i < m_count; ++i) {
            QThreadPool::globalInstance()->start([this] {
                m_taken.release();
                m_release.acquire();
            });
        }
        m_taken.acquire(m_count);
    }
    // Frees every blocked task, then waits for the pool to go idle. Only then can work queued
    // during the hold, such as a decode, run before the test goes on.
    ~PoolHold()
    {
        m_release.release(m_count);
        QThreadPool::globalInstance()->waitForDone();
    }

private:
    // The pool size as read at construction. m_count is declared before the semaphores, so it is
    // set before the constructor body loops over it.
    const int m_count = QThreadPool::globalInstance()->maxThreadCount();
    QSemaphore m_taken;
    QSemaphore m_release;
};

// An address where nothing listens.
QString closedAddress()
{
    // A server is started only to get a port from the system. It is destroyed at the end of the
    // block, so nothing listens on that port when the address is used.
    quint16 port = 0;
    {
        TestHttpServer gone;
        port = gone.port();
    }
    return QStringLiteral("http://127.0.0.1:%1/avatar.png").arg(port);
}

} // namespace

// Each test function gets a new server, cache directory and cache from init. The cache is handed
// to SharedInstances, so every view built by avatar() reads and writes it.
class TestCachedAvatarView : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestHttpServer> m_server;
    std::unique_ptr<QTemporaryDir> m_cacheDir;
    std::unique_ptr<UrlCache> m_cache;

    // The path is appended to the origin as is, so it must begin with a slash.
    QString address(const QString &path) const { return m_server->origin() + path; }

    // Loads a CachedAvatarView from a two-line QML snippet, with the address, the fallback letter
    // and the size as initial properties, in a window of the size rounded up. For example, 28.5
    // gives a 29 x 29 window. When loading fails it prints the errors and returns null, so each
    // caller QVERIFYs the result before touching it.
    std::unique_ptr<ViewHarness> avatar(const QString &url, qreal size = 28,
                                        const QString &letter = QStringLiteral("A"))
    {
        auto view = std::make_unique<ViewHarness>();
        const bool loaded = view->load("import Velmora\nCachedAvatarView {}\n",
                                       {{QStringLiteral("urlString"), url},
                                        {QStringLiteral("fallbackLetter"), letter},
                                        {QStringLiteral("size"), size}},
                                       QSize(qCeil(size), qCeil(size)));
        if (!loaded)
            qWarning("%s", qPrintable(view->errors()));
        return loaded ? std::move(view) : nullptr;
    }

    // Finds the inner picture by object name. qobject_cast yields null if that item is missing or
    // is not an AvatarPicture.
    static AvatarPicture *pictureOf(const ViewHarness &view)
    {
        return qobject_cast<AvatarPicture *>(view.item(QStringLiteral("avatarPicture")));
    }

    // Samples the decoded picture rather than the rendered view, so the circle clip and the window
    // do not affect the colour. With no image it returns an invalid QColor, which no colour check
    // accepts.
    static QColor centreColour(const AvatarPicture *picture)
    {
        const QImage image = picture->image();
        return image.isNull() ? QColor() : image.pixelColor(image.width() / 2, image.height() / 2);
    }

private Q_SLOTS:
    // Runs before each test. The directory has to exist before the cache that stores into its
    // path.
    void init()
    {
        m_server = std::make_unique<TestHttpServer>();
        m_cacheDir = std::make_unique<QTemporaryDir>();
        m_cache = std::make_unique<UrlCache>(m_cacheDir->path());
        SharedInstances::provide(m_cache.get());
    }

    // Tears down in reverse order: the cache before the directory it writes into, and the server
    // last.
    void cleanup()
    {
        m_cache.reset();
        m_cacheDir.reset();
        m_server.reset();
    }

    // Each row is an address that must never cause a request: none at all, unparseable text, file
    // and javascript schemes, and https with an empty host.
    void placeholderWithoutAPictureAddress_data()
    {
        QTest::addColumn<QString>("url");
        QTest::newRow("none") << QString();
        QTest::newRow("not an address") << QStringLiteral("not a url");
        QTest::newRow("a file") << QStringLiteral("file:///etc/hostname");
        QTest::newRow("a script") << QStringLiteral("javascript:alert(1)");
        QTest::newRow("no host") << QStringLiteral("https:///avatar.png");
    }

    void placeholderWithoutAPictureAddress()
    {
        QFETCH(QString, url);
        SchemeScope light(false);
        auto view = avatar(url, 28, QStringLiteral("K"));
        QVERIFY(view);
        QVERIFY(!view->root()->property("hasImage").toBool());
        QQuickItem *letter = view->item(QStringLiteral("avatarLetter"));
        // The fallback letter passed to avatar() is shown unchanged.
        QCOMPARE(letter->property("text").toString(), QStringLiteral("K"));
        // 0.43 of 28 is 12.04; Qt sizes text in whole pixels.
        QCOMPARE(letter->property("font").value<QFont>().pixelSize(), 12);
        QCOMPARE(letter->property("font").value<QFont>().weight(), QFont::DemiBold);

        // The circle: the accent at 0.15 over the window, its corners clear.
        const QColor window = ViewHarness::scheme(false).color(QPalette::Window);
        const QColor accent = ViewHarness::scheme(false).color(QPalette::Highlight);
        // (14, 3) lies inside the 28-pixel circle near its top edge, clear of the letter, so it
        // shows the pure tint. (0, 0) lies outside the circle and shows the window.
        QVERIFY2(colourNear(view->pixel(14, 3), over(withAlpha(accent, 0.15f), window), 5),
                 qPrintable(view->pixel(14, 3).name()));
        QVERIFY(colourNear(view->pixel(0, 0), window, 5));
        // Spaces in the data tag become dashes, so "not an address" saves as
        // "avatar-placeholder-not-an-address".
        view->saveScreenshot(
            QStringLiteral("avatar-placeholder-%1").arg(QTest::currentDataTag()).replace(u' ', u'-'));

        // The placeholder must come without any request reaching the server.
        QVERIFY(m_server->requests().isEmpty());
    }

    void theLetterReadsLikeALabel_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QColor>("accent"); // invalid: the scheme's own
        QTest::newRow("light") << false << QColor();
        QTest::newRow("dark") << true << QColor();
        // GNOME's blue, deeper than Plasma's.
        QTest::newRow("light, a deeper accent") << false << QColor(0x35, 0x84, 0xe4);
        QTest::newRow("dark, a deeper accent") << true << QColor(0x35, 0x84, 0xe4);
    }

    // The letter stands out from its tinted circle as text must to be read
    // (WCAG's 4.5:1; the labels have more), whatever the desktop's accent.
    void theLetterReadsLikeALabel()
    {
        QFETCH(bool, dark);
        QFETCH(QColor, accent);
        SchemeScope scheme(dark);
        QPalette colours = ViewHarness::scheme(dark);
        // A row's accent replaces Highlight in a copy of the scheme palette, which is then
        // installed application-wide. The expected circle colour below uses the same palette, so
        // it follows the accent.
        if (accent.isValid()) {
            colours.setColor(QPalette::Highlight, accent);
            QGuiApplication::setPalette(colours);
        }
        auto view = avatar(QString(), 28, QStringLiteral("A"));
        QVERIFY(view);
        const QImage image = view->grab();
        // (14, 2) sits inside the circle above the glyph, so it reads the tint alone.
        const QColor circle = view->pixel(14, 2);
        QVERIFY2(colourNear(circle,
                            over(withAlpha(colours.color(QPalette::Highlight), 0.15f),
                                 colours.color(QPalette::Window)),
                            5),
                 qPrintable(circle.name()));
        const QQuickItem *letter = view->item(QStringLiteral("avatarLetter"));
        // toAlignedRect rounds outward to whole pixels, so the search covers every pixel the glyph
        // can touch.
        const QColor ink = strongestInk(
            image, letter->mapRectToScene(QRectF(0, 0, letter->width(), letter->height())).toAlignedRect(),
            circle);
        // The tag "light, a deeper accent" becomes "avatar-letter-light-a-deeper-accent": spaces
        // turn to dashes and commas are dropped.
        view->saveScreenshot(QStringLiteral("avatar-letter-") +
                             QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-').remove(u','));
        const double ratio = contrastRatio(ink, circle);
        // The labels' ratio only appears in the failure message for comparison. It is not
        // asserted.
        const double labels =
            contrastRatio(colours.color(QPalette::WindowText), colours.color(QPalette::Window));
        QVERIFY2(ratio >= 4.5, qPrintable(QStringLiteral("the letter %1 on %2: %3:1 (labels: %4:1)")
                                              .arg(ink.name(), circle.name())
                                              .arg(ratio, 0, 'f', 2)
                                              .arg(labels, 0, 'f', 2)));
    }

    void letterScalesWithTheCircle()
    {
        auto view = avatar(QString(), 100);
        QVERIFY(view);
        // The letter is 0.43 of the size: 0.43 * 100 = 43 pixels.
        QCOMPARE(view->item(QStringLiteral("avatarLetter"))->property("font").value<QFont>().pixelSize(), 43);
    }

    void downloadedOnceThenShownFromTheCache()
    {
        SchemeScope light(false);
        m_server->setReply(QStringLiteral("/a.png"), picture(solidPicture(Qt::red)));
        const QString url = address(QStringLiteral("/a.png"));
        {
            auto view = avatar(url);
            QVERIFY(view);
            AvatarPicture *shown = pictureOf(*view);
            QTRY_VERIFY(!shown->loading());
            QVERIFY(shown->hasImage());
            QVERIFY(view->root()->property("hasImage").toBool());
            QVERIFY(view->waitForFrame());
            // The middle of a 28-pixel view falls inside the circle, where the picture is drawn.
            QVERIFY2(colourNear(view->pixel(14, 14), Qt::red), qPrintable(view->pixel(14, 14).name()));
            // Outside the circle the window shows through.
            QVERIFY(colourNear(view->pixel(0, 0), ViewHarness::scheme(false).color(QPalette::Window), 30));
            view->saveScreenshot(QStringLiteral("avatar-picture"));
            // The download is already in the cache by the time loading has finished.
            QVERIFY(m_cache->contains(QUrl(url)));
        }
        // Counted after the first view is gone: exactly one request.
        QCOMPARE(m_server->count(QStringLiteral("/a.png")), 1);

        // The next view (the menu opened again) asks nobody.
        m_server->setReply(QStringLiteral("/a.png"), picture(solidPicture(Qt::blue)));
        auto again = avatar(url);
        QVERIFY(again);
        QTRY_VERIFY(pictureOf(*again)->hasImage());
        QVERIFY(colourNear(centreColour(pictureOf(*again)), Qt::red));
        // Appearing again reads the cache again, still without a request.
        again->root()->setProperty("visible", false);
        again->root()->setProperty("visible", true);
        QVERIFY(pictureOf(*again)->hasImage());
        QTRY_VERIFY(!pictureOf(*again)->loading());
        QVERIFY(pictureOf(*again)->hasImage());
        QCOMPARE(m_server->count(QStringLiteral("/a.png")), 1);
    }

    void pictureStoredByAnotherRunIsShownWithoutARequest()
    {
        const QString url = address(QStringLiteral("/stored.png"));
        HttpResponse stored;
        stored.status = 200;
        stored.headers = {{"Content-Type", "image/jpeg"}};
        stored.body = solidPicture(Qt::green, QSize(40, 40), "jpeg");
        {
            // A separate cache on the same directory writes the entry and is destroyed first, so
            // the view must read the entry back from disk. The tolerance is 12 because JPEG is
            // lossy.
            UrlCache earlier(m_cacheDir->path());
            QVERIFY(earlier.store(QUrl(url), stored));
        }
        auto view = avatar(url);
        QVERIFY(view);
        QTRY_VERIFY(pictureOf(*view)->hasImage());
        QVERIFY(colourNear(centreColour(pictureOf(*view)), Qt::green, 12));
        QVERIFY(m_server->requests().isEmpty());
    }

    void refusedRepliesLeaveThePlaceholder_data()
    {
        // Each row is a reply that must end with no picture, no cache entry, no log line and
        // exactly one request.
        QTest::addColumn<ScriptedReply>("reply");
        QTest::newRow("404") << ScriptedReply::text(404, "not found");
        // The lambda builds a row that differs from a helper's reply in one field. Here the status
        // is 500 while the body is still a valid picture.
        QTest::newRow("500 with a picture") << [] {
            ScriptedReply r = picture(solidPicture(Qt::red));
            r.status = 500;
            return r;
        }();
        QTest::newRow("redirect") << [] {
            ScriptedReply r = ScriptedReply::text(302, "");
            r.headers.append(qMakePair(QByteArray("Location"), QByteArray("/nowhere.png")));
            return r;
        }();
        QTest::newRow("not a picture") << ScriptedReply::text(200, "<html><body>Hello</body></html>");
        QTest::newRow("empty") << picture(QByteArray());
        QTest::newRow("cut short") << picture(solidPicture(Qt::red).left(60));
        QTest::newRow("drawing, not a picture")
            << picture("<svg xmlns='http://www.w3.org/2000/svg' width='64' height='64'>"
                       "<rect width='64' height='64' fill='red'/></svg>",
                       "image/svg+xml");
        // Small to download, huge to decode.
        QTest::newRow("too many pixels") << picture(solidPicture(Qt::red, QSize(5000, 5000)));
        QTest::newRow("too wide") << picture(solidPicture(Qt::red, QSize(4000, 10)));
        // Large to download.
        QTest::newRow("too many bytes") << picture(noisePicture(1100));
        // Tiny, with a first frame far smaller than the screen it is drawn on.
        QTest::newRow("GIF on a screen of 8000 x 4000")
            << picture(QByteArray::fromBase64("R0lGODlhQB+gD4AAAAAAAP///yH5BAAKAAAALAAAAAACAAIAAAICRAEAOw=="),
                       "image/gif");
        QTest::newRow("GIF on a screen too wide")
            << picture(gifOnScreen(QSize(AvatarPicture::maxSide + 1, 10)), "image/gif");
        QTest::newRow("GIF on a screen too high")
            << picture(gifOnScreen(QSize(10, AvatarPicture::maxSide + 1)), "image/gif");
    }

    void refusedRepliesLeaveThePlaceholder()
    {
        QFETCH(ScriptedReply, reply);
        // Every large block straight from the kernel, so that the peak sees it.
        mallopt(M_MMAP_THRESHOLD, 256 * 1024);
        // When the peak cannot be reset or read, the memory check below is skipped instead of
        // failing.
        const bool peakKnown = resetPeakResident() && peakResidentKiB() >= 0;
        const qint64 before = peakResidentKiB();
        LogCapture log;
        m_server->setReply(QStringLiteral("/a.png"), reply);
        const QString url = address(QStringLiteral("/a.png"));
        auto view = avatar(url);
        QVERIFY(view);
        QTRY_VERIFY_WITH_TIMEOUT(!pictureOf(*view)->loading(), 10000);
        // Nothing refused was decoded at the size it would have taken.
        const qint64 grownKiB = peakResidentKiB() - before;
        // A 5000 x 5000 picture at 4 bytes per pixel is 100,000,000 bytes, about 95 MiB. Decoding
        // it whole would therefore break this 32 MiB bound.
        QVERIFY2(!peakKnown || grownKiB < 32 * 1024,
                 qPrintable(QStringLiteral("peak grew by %1 KiB").arg(grownKiB)));
        QVERIFY(!pictureOf(*view)->hasImage());
        QVERIFY(view->item(QStringLiteral("avatarLetter"))->isVisible());
        QVERIFY(!m_cache->contains(QUrl(url)));
        // Refusing a reply must not remove the cache directory.
        QVERIFY(m_cacheDir->isValid());
        // A refused reply is silent under "avatar", unlike a failed connection, which logs one
        // line.
        QVERIFY2(log.messages(QStringLiteral("avatar")).isEmpty(), qPrintable(log.dump()));
        // Exactly one request, so no retry follows a refusal.
        QCOMPARE(m_server->count(QStringLiteral("/a.png")), 1);
    }

    void largestAcceptedPictureIsKeptSmall()
    {
        // At the limits: shown, and held in memory no larger than needed.
        const QByteArray bytes = solidPicture(Qt::red, QSize(AvatarPicture::maxSide, 1000));
        // The encoded picture itself fits the byte limit, so only the pixel limits are being
        // tested here.
        QVERIFY(bytes.size() < AvatarPicture::maxBytes);
        const QImage decoded = AvatarPicture::decode(bytes);
        // Both expected heights, 250 and 256 below, are a quarter of their source height. That
        // matches the width shrinking from maxSide to keptSide, so the aspect ratio is kept.
        QCOMPARE(decoded.size(), QSize(AvatarPicture::keptSide, 250));
        // One pixel over maxSide in width is refused outright with a null image.
        QVERIFY(AvatarPicture::decode(solidPicture(Qt::red, QSize(AvatarPicture::maxSide + 1, 10))).isNull());
        // A GIF decodes into its whole screen, whatever its first frame says.
        QCOMPARE(AvatarPicture::decode(gifOnScreen(QSize(AvatarPicture::maxSide, 1024))).size(),
                 QSize(AvatarPicture::keptSide, 256));
    }

    // The cached picture is decoded on the thread pool, never on the GUI
    // thread, at the first showing and at every one after it: with every pool
    // thread taken, the view goes on showing what it showed.
    void cachedPictureIsDecodedOffTheGuiThread()
    {
        // The entry is in the cache before the view exists. The view starts with no address, so
        // nothing loads until urlString is set while the hold is in place.
        const QString url = address(QStringLiteral("/cached.png"));
        HttpResponse stored;
        stored.status = 200;
        stored.body = solidPicture(Qt::green);
        QVERIFY(m_cache->store(QUrl(url), stored));
        auto view = avatar(QString(), 28, QStringLiteral("G"));
        QVERIFY(view);
        AvatarPicture *shown = pictureOf(*view);
        {
            PoolHold hold;
            view->root()->setProperty("urlString", url);
            // With every pool thread blocked, the item must still be loading with no image and the
            // letter showing. A decode on the GUI thread would already have produced the picture.
            QVERIFY(shown->loading());
            QVERIFY(!shown->hasImage());
            QVERIFY(view->item(QStringLiteral("avatarLetter"))->isVisible());
        }
        QTRY_VERIFY(shown->hasImage());
        QVERIFY(colourNear(centreColour(shown), Qt::green));
        QTRY_VERIFY(!shown->loading());

        // The picture is hidden here and shown again under a second hold. While the reload waits
        // for the pool, the earlier image stays up and loading is true.
        view->root()->setProperty("visible", false);
        {
            PoolHold hold;
            view->root()->setProperty("visible", true);
            QVERIFY(shown->loading());
            QVERIFY(shown->hasImage());
        }
        QTRY_VERIFY(!shown->loading());
        QVERIFY(shown->hasImage());
        // Both showings came from the cache, so the server saw nothing.
        QVERIFY(m_server->requests().isEmpty());
    }

    // A hostile or broken address serving a huge "picture": the transfer ends
    // at the limit, not when the server has sent it all (here it never does).
    void hugePictureStopsAtTheLimit_data()
    {
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<qint64>("announced");
        // Only 64 KiB is sent while the header announces 60 MB, so the announced length alone has
        // to end the transfer.
        QTest::newRow("60 MB announced") << QByteArray(64 * 1024, 'p') << 60 * 1024 * 1024LL;
        // With no Content-Length, only counting the received bytes can stop the transfer, and it
        // gets 512 KiB past maxBytes.
        QTest::newRow("no length") << QByteArray(AvatarPicture::maxBytes + 512 * 1024, 'p') << -1LL;
    }

    void hugePictureStopsAtTheLimit()
    {
        QFETCH(QByteArray, sent);
        QFETCH(qint64, announced);
        ManualClock clock; // the download's own 10 s never end it
        HttpClient client(clock);
        // The view's downloads go through this client, whose timer follows a clock that is never
        // advanced.
        SharedInstances::provide(&client);
        LogCapture log;
        m_server->setReply(QStringLiteral("/huge.png"), ScriptedReply::stallMidBody(200, sent, announced));
        const QString url = address(QStringLiteral("/huge.png"));
        auto view = avatar(url);
        QVERIFY(view);
        // Since the clock never moves, only the byte limit can end loading within these 20 s.
        QTRY_VERIFY_WITH_TIMEOUT(!pictureOf(*view)->loading(), 20000);
        QVERIFY(!pictureOf(*view)->hasImage());
        // Transfers cut at the limit leave no cache entry and no log line.
        QVERIFY(!m_cache->contains(QUrl(url)));
        QVERIFY2(log.messages(QStringLiteral("avatar")).isEmpty(), qPrintable(log.dump()));
        QCOMPARE(m_server->count(QStringLiteral("/huge.png")), 1);
    }

    // Hosted pictures often answer with a redirect to where the file is.
    void redirectedPictureIsShown()
    {
        ScriptedReply moved = ScriptedReply::text(302, "");
        // The redirect points to a path on the same server that serves a real picture.
        moved.headers.append({QByteArrayLiteral("Location"), QByteArrayLiteral("/files/a.png")});
        m_server->setReply(QStringLiteral("/a.png"), moved);
        m_server->setReply(QStringLiteral("/files/a.png"), picture(solidPicture(Qt::red)));
        const QString url = address(QStringLiteral("/a.png"));
        auto view = avatar(url);
        QVERIFY(view);
        QTRY_VERIFY(pictureOf(*view)->hasImage());
        QVERIFY(colourNear(centreColour(pictureOf(*view)), Qt::red));
        // Kept under the address the account names, so the next view asks nobody.
        QVERIFY(m_cache->contains(QUrl(url)));
        // Two requests: the redirect and its target.
        QCOMPARE(m_server->requests().size(), 2);
    }

    // A tiny picture of extreme shape is painted from its centre, never
    // scaled up whole into a strip much larger than the circle.
    void extremeShapesPaintWithinTheCircle_data()
    {
        QTest::addColumn<QSize>("shape");
        QTest::addColumn<int>("side");
        QTest::newRow("1x512 at 64") << QSize(1, 512) << 64;   // 8 MB when scaled whole
        QTest::newRow("1x512 at 200") << QSize(1, 512) << 200; // 80 MB
        QTest::newRow("512x1 at 200") << QSize(512, 1) << 200;
        QTest::newRow("3x512 at 200") << QSize(3, 512) << 200;
        QTest::newRow("square at 200") << QSize(64, 64) << 200;
    }

    // The entry is loaded into a bare AvatarPicture with no view and painted straight onto a
    // canvas, so the memory peak measures only the paint.
    void extremeShapesPaintWithinTheCircle()
    {
        QFETCH(QSize, shape);
        QFETCH(int, side);
        const QString url = address(QStringLiteral("/strip.png"));
        HttpResponse stored;
        stored.status = 200;
        stored.body = solidPicture(Qt::green, shape);
        QVERIFY(m_cache->store(QUrl(url), stored));
        AvatarPicture item;
        item.setSource(url);
        item.load();
        QTRY_VERIFY(item.hasImage());
        // The size is set after the image arrives, so the paint uses the row's side.
        item.setSize(QSizeF(side, side));

        // Every large block straight from the kernel: glibc would otherwise
        // serve it from freed memory that is resident already, unseen by the peak.
        mallopt(M_MMAP_THRESHOLD, 256 * 1024);
        if (!resetPeakResident() || peakResidentKiB() < 0)
            QSKIP("the kernel does not tell the peak resident memory");
        const qint64 before = peakResidentKiB();
        // At side 200 the canvas is 200 * 200 * 4 = 160,000 bytes, about 156 KiB, well under the 4
        // MiB bound.
        QImage canvas(side, side, QImage::Format_ARGB32_Premultiplied);
        canvas.fill(Qt::transparent);
        {
            QPainter painter(&canvas);
            item.paint(&painter);
        }
        const qint64 grownKiB = peakResidentKiB() - before;
        // Scaling a 1 x 512 strip whole to 200 wide would make it 200 x 102,400 pixels, 81,920,000
        // bytes. The bound is far below that.
        QVERIFY2(grownKiB < 4 * 1024, qPrintable(QStringLiteral("peak grew by %1 KiB").arg(grownKiB)));
        QVERIFY(colourNear(canvas.pixelColor(side / 2, side / 2), Qt::green));
        // The canvas started transparent, so an untouched corner proves the paint was clipped to
        // the circle.
        QCOMPARE(canvas.pixelColor(0, 0).alpha(), 0); // outside the circle
        QCOMPARE(m_server->requests().size(), 0);
    }

    void failedRequestIsLoggedOnce()
    {
        LogCapture log;
        // Nothing listens on this port, so the request fails instead of returning a reply.
        auto view = avatar(closedAddress());
        QVERIFY(view);
        QTRY_VERIFY_WITH_TIMEOUT(!pictureOf(*view)->loading(), 10000);
        QVERIFY(!pictureOf(*view)->hasImage());
        const QStringList lines = log.messages(QStringLiteral("avatar"));
        // Exactly one line under "avatar", holding the fixed prefix followed by a reason that is
        // not empty.
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().startsWith(QStringLiteral("Failed to load: ")), qPrintable(lines.first()));
        QVERIFY(lines.first().size() > QStringLiteral("Failed to load: ").size());
        // The first captured line overall is logged at critical level.
        QCOMPARE(log.lines().first().type, QtCriticalMsg);
    }

    void downloadGivesUpAfterTenSeconds()
    {
        ManualClock clock;
        HttpClient client(clock);
        SharedInstances::provide(&client);
        LogCapture log;
        m_server->setReply(QStringLiteral("/slow.png"), ScriptedReply::never());
        auto view = avatar(address(QStringLiteral("/slow.png")));
        QVERIFY(view);
        // Waiting until the request reaches the server makes sure the download's timer is running
        // before the clock moves.
        QVERIFY(m_server->waitForRequests(QStringLiteral("/slow.png"), 1));
        // At 9.9 s the download must still be loading. processEvents lets any due timer fire
        // before the check.
        clock.advance(9900ms);
        QCoreApplication::processEvents();
        QVERIFY(pictureOf(*view)->loading());
        // This step brings the total to exactly 10 s, which must end the download.
        clock.advance(100ms);
        QTRY_VERIFY(!pictureOf(*view)->loading());
        QCOMPARE(log.messages(QStringLiteral("avatar")),
                 QStringList{QStringLiteral("Failed to load: The request timed out.")});
    }

    void newAddressKeepsThePictureUntilItsOwnArrives()
    {
        m_server->setReply(QStringLiteral("/old.png"), picture(solidPicture(Qt::red)));
        // The new reply is held back for 1.5 s, leaving time to see that the old picture is still
        // shown.
        m_server->setReply(QStringLiteral("/new.png"), picture(solidPicture(Qt::blue)).after(1500ms));
        auto view = avatar(address(QStringLiteral("/old.png")));
        QVERIFY(view);
        AvatarPicture *shown = pictureOf(*view);
        QTRY_VERIFY(shown->hasImage());

        view->root()->setProperty("urlString", address(QStringLiteral("/new.png")));
        QVERIFY(m_server->waitForRequests(QStringLiteral("/new.png"), 1));
        QVERIFY(shown->hasImage());
        // The new request has reached the server, yet the old red picture stays until the blue one
        // arrives.
        QVERIFY(colourNear(centreColour(shown), Qt::red));
        QTRY_VERIFY(colourNear(centreColour(shown), Qt::blue));

        // No address, or one that is not fetched, shows the placeholder at once.
        view->root()->setProperty("urlString", QString());
        QVERIFY(!shown->hasImage());
        // /new.png was cached a moment ago, so the picture returns without waiting on the server.
        view->root()->setProperty("urlString", address(QStringLiteral("/new.png")));
        QTRY_VERIFY(shown->hasImage()); // from the cache
        // A file address is not fetched, so the placeholder shows before the event loop runs.
        view->root()->setProperty("urlString", QStringLiteral("file:///tmp/new.png"));
        QVERIFY(!shown->hasImage());
    }

    void aSupersededDownloadIsNotShown()
    {
        // The first reply is held back for 1 s and the second answers at once. The address changes
        // only after the first request has arrived.
        m_server->setReply(QStringLiteral("/first.png"), picture(solidPicture(Qt::red)).after(1000ms));
        m_server->setReply(QStringLiteral("/second.png"), picture(solidPicture(Qt::blue)));
        auto view = avatar(address(QStringLiteral("/first.png")));
        QVERIFY(view);
        AvatarPicture *shown = pictureOf(*view);
        QVERIFY(m_server->waitForRequests(QStringLiteral("/first.png"), 1));
        view->root()->setProperty("urlString", address(QStringLiteral("/second.png")));
        QVERIFY(m_server->waitForRequests(QStringLiteral("/second.png"), 1));
        QTRY_VERIFY(!shown->loading());
        // The blue of the later address wins even though the red download was started first.
        QVERIFY(colourNear(centreColour(shown), Qt::blue));
        // The first one still reached the cache for its own address.
        QVERIFY(m_cache->contains(QUrl(address(QStringLiteral("/first.png")))));
    }

    // The view is destroyed while its request is still outstanding. The reply still reaches the
    // cache afterwards.
    void viewGoneBeforeTheReply()
    {
        m_server->setReply(QStringLiteral("/a.png"), picture(solidPicture(Qt::red)).after(300ms));
        {
            auto view = avatar(address(QStringLiteral("/a.png")));
            QVERIFY(view);
            QVERIFY(m_server->waitForRequests(QStringLiteral("/a.png"), 1));
        }
        QTRY_VERIFY(m_cache->contains(QUrl(address(QStringLiteral("/a.png")))));
    }

    void darkPlaceholder()
    {
        // This repeats the placeholder's circle check under the dark scheme.
        SchemeScope dark(true);
        auto view = avatar(QString(), 28, QStringLiteral("M"));
        QVERIFY(view);
        const QColor window = ViewHarness::scheme(true).color(QPalette::Window);
        const QColor accent = ViewHarness::scheme(true).color(QPalette::Highlight);
        QVERIFY2(colourNear(view->pixel(14, 3), over(withAlpha(accent, 0.15f), window), 5),
                 qPrintable(view->pixel(14, 3).name()));
        view->saveScreenshot(QStringLiteral("avatar-placeholder-dark"));
    }
};

// QTEST_MAIN builds the application object and runs each private slot as a test, with init and
// cleanup around each one. The moc include is needed because the Q_OBJECT class is defined in this
// source file.
QTEST_MAIN(TestCachedAvatarView)
#include "tst_cached_avatar_view.moc"
