#include "ui/controls/avatar_picture.h"

#include "platform/core/log.h"
#include "platform/net/http_client.h"
#include "platform/net/url_cache.h"
#include "platform/net/web_address.h"
#include "ui/ground/shared_instances.h"

#include <QBuffer>
#include <QCoroFuture>
#include <QImageReader>
#include <QNetworkRequest>
#include <QPainter>
#include <QQuickWindow>
#include <QtConcurrent>

using namespace std::chrono_literals;

namespace {

HttpClient &http()
{
    HttpClient *provided = SharedInstances::get<HttpClient>();
    return provided ? *provided : HttpClient::shared();
}

UrlCache &cache()
{
    UrlCache *provided = SharedInstances::get<UrlCache>();
    return provided ? *provided : UrlCache::shared();
}

// The logical screen of a GIF, which its decoder allocates whole whatever
// the size of the frames drawn on it; empty for any other data.
QSize gifScreenSize(const QByteArray &data)
{
    if (data.size() < 10 || !(data.startsWith("GIF87a") || data.startsWith("GIF89a")))
        return {};
    const auto byte = [&data](int at) { return int(uchar(data[at])); };
    return QSize(byte(6) | byte(7) << 8, byte(8) | byte(9) << 8);
}

bool withinSide(QSize size, int side)
{
    return size.width() <= side && size.height() <= side;
}

} // namespace

AvatarPicture::AvatarPicture(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void AvatarPicture::setSource(const QString &source)
{
    if (m_source == source)
        return;
    m_source = source;
    Q_EMIT sourceChanged();
    if (isComponentComplete() && m_shown)
        load();
}

void AvatarPicture::setShown(bool shown)
{
    if (m_shown == shown)
        return;
    m_shown = shown;
    Q_EMIT shownChanged();
    // Every appearance looks again: a picture cached meanwhile shows at once,
    // and one that could not be loaded last time is asked for once more.
    if (isComponentComplete() && m_shown)
        load();
}

void AvatarPicture::componentComplete()
{
    QQuickPaintedItem::componentComplete();
    if (m_shown)
        load();
}

void AvatarPicture::load()
{
    const quint64 generation = ++m_generation;
    // Only web addresses are fetched; anything else shows the placeholder.
    const QUrl url = webAddress(m_source);
    if (url.isEmpty()) {
        setImage({});
        return;
    }
    fetch(url, generation);
}

QCoro::Task<> AvatarPicture::fetch(QUrl url, quint64 generation)
{
    QPointer<AvatarPicture> self(this);
    if (++m_loads == 1)
        Q_EMIT loadingChanged();
    const QImage image = co_await picture(url);
    if (!self)
        co_return;
    // A later load (another address, or none) has the last word.
    if (!image.isNull() && self->m_generation == generation)
        self->setImage(image);
    if (--self->m_loads == 0)
        Q_EMIT self->loadingChanged();
}

QCoro::Task<QImage> AvatarPicture::picture(QUrl url)
{
    // The cached picture is decoded on the thread pool too: however small its
    // file, decoding it may take longer than a frame.
    if (const std::optional<QByteArray> cached = cache().data(url)) {
        const QImage image = co_await QtConcurrent::run(&AvatarPicture::decode, *cached);
        if (!image.isNull())
            co_return image;
    }
    co_return co_await download(url);
}

QCoro::Task<QImage> AvatarPicture::download(QUrl url)
{
    QPointer<UrlCache> store(&cache());
    // The picture's address carries no credential, so its redirects are followed.
    const HttpResponse response = co_await http().getAnonymous(url, 10s, maxBytes);
    // Cut off at the limit: as much a non-picture as a page of text.
    if (response.error == TransportError::tooLarge)
        co_return QImage();
    if (response.failed()) {
        vlog::error(lcAvatar, "Failed to load: %s", response.errorDescription);
        co_return QImage();
    }
    if (response.status != 200)
        co_return QImage();
    const QImage image = co_await QtConcurrent::run(&AvatarPicture::decode, response.body);
    // Only a picture is kept, so the cache never answers with anything else.
    if (!image.isNull() && store)
        store->store(url, response);
    co_return image;
}

QImage AvatarPicture::decode(const QByteArray &data)
{
    if (data.isEmpty() || data.size() > maxBytes)
        return {};
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // Raster formats only: their size is known before anything is decoded.
    static const QByteArrayList formats{"png", "jpeg", "jpg", "gif", "webp", "bmp"};
    if (!formats.contains(reader.format()))
        return {};
    // A GIF decodes into the whole of its logical screen, which the size of
    // its first frame does not tell: 43 bytes can ask for hundreds of megabytes.
    const QSize size = reader.size().expandedTo(gifScreenSize(data));
    if (!size.isValid() || size.isEmpty() || !withinSide(size, maxSide))
        return {};
    if (!withinSide(size, keptSide))
        reader.setScaledSize(size.scaled(keptSide, keptSide, Qt::KeepAspectRatio));
    QImage image;
    if (!reader.read(&image))
        return {};
    // Whatever the decoder made of it, no more than this is kept and painted.
    if (!withinSide(image.size(), maxSide))
        return {};
    if (!withinSide(image.size(), keptSide))
        image = image.scaled(keptSide, keptSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

void AvatarPicture::setImage(const QImage &image)
{
    const bool had = hasImage();
    m_image = image;
    m_scaled = {};
    update();
    if (had != hasImage())
        Q_EMIT hasImageChanged();
}

void AvatarPicture::paint(QPainter *painter)
{
    if (m_image.isNull())
        return;
    const QRectF bounds = boundingRect();
    const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    const QSize pixels = (bounds.size() * ratio).toSize();
    if (pixels.isEmpty())
        return;
    // Filled: the picture covers the circle and its overflow is cut away; the
    // circle is drawn with antialiasing into the image (a clip would be jagged).
    // The centred part of the circle's shape is cut out before scaling, so a
    // picture of extreme shape never grows into a strip far larger than the circle.
    if (m_scaled.size() != pixels) {
        const QSize part =
            QSizeF(pixels).scaled(m_image.size(), Qt::KeepAspectRatio).toSize().expandedTo({1, 1});
        const QImage centre = m_image.copy(QRect(
            QPoint((m_image.width() - part.width()) / 2, (m_image.height() - part.height()) / 2), part));
        const QImage filled = centre.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        m_scaled = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        m_scaled.fill(Qt::transparent);
        QPainter circle(&m_scaled);
        circle.setRenderHint(QPainter::Antialiasing);
        circle.setPen(Qt::NoPen);
        circle.setBrush(QBrush(filled));
        circle.drawEllipse(QRect(QPoint(0, 0), pixels));
    }
    painter->drawImage(bounds, m_scaled);
}
