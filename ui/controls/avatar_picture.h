#pragma once

#include <QImage>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

class HttpClient;
class UrlCache;

// The picture of CachedAvatarView: loads `source` from the URL cache or the
// network and paints it filled into a circle. `hasImage` is false while there
// is nothing to paint (the view then shows its placeholder). It loads each
// time `shown` becomes true and when `source` changes while shown.
class AvatarPicture : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(bool hasImage READ hasImage NOTIFY hasImageChanged)
    // The view is on the screen: visible, in a window that is shown.
    Q_PROPERTY(bool shown READ shown WRITE setShown NOTIFY shownChanged)
    // A picture is being read from the cache or downloaded.
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)

public:
    // Pictures larger than these are refused: a hostile address must not make
    // Velmora download or decode without bound.
    static constexpr qint64 maxBytes = 4 * 1024 * 1024;
    static constexpr int maxSide = 2048;
    // Pictures are kept in memory at most this large (the views draw them far smaller).
    static constexpr int keptSide = 512;

    explicit AvatarPicture(QQuickItem *parent = nullptr);

    QString source() const { return m_source; }
    void setSource(const QString &source);
    bool hasImage() const { return !m_image.isNull(); }
    bool shown() const { return m_shown; }
    void setShown(bool shown);
    bool loading() const { return m_loads > 0; }
    QImage image() const { return m_image; }

    // Shows the cached picture of `source` once decoded, or else keeps what is
    // shown and downloads it.
    Q_INVOKABLE void load();

    // The picture in data, decoded within the limits above (never on the GUI
    // thread: it may take long); null when data is not a picture or is too large.
    static QImage decode(const QByteArray &data);

    void paint(QPainter *painter) override;

Q_SIGNALS:
    void sourceChanged();
    void hasImageChanged();
    void shownChanged();
    void loadingChanged();

protected:
    void componentComplete() override;

private:
    QCoro::Task<> fetch(QUrl url, quint64 generation);
    // The picture at url from the URL cache, or else downloaded; null on any failure.
    static QCoro::Task<QImage> picture(QUrl url);
    // The picture at url, stored in the URL cache; null on any failure.
    static QCoro::Task<QImage> download(QUrl url);
    void setImage(const QImage &image);

    QString m_source;
    bool m_shown = true;
    QImage m_image;
    QImage m_scaled; // m_image at the size last painted
    // Each load counts up; a download that is no longer the latest is not shown.
    quint64 m_generation = 0;
    int m_loads = 0;
};
