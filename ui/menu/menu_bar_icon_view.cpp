#include "ui/menu/menu_bar_icon_view.h"

#include "ui/ground/system_colors.h"
#include "ui/ground/system_symbols.h"

#include <QIconEngine>
#include <QMetaProperty>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>
#include <QtMath>

namespace {

// The image is laid out in the points of a 22-point symbol.
constexpr qreal iconPoints = 22.0;
constexpr qreal dotPoints = 6.0;

// The symbol's shape in one colour.
QImage shape(const QString &symbol, const QRectF &box, QSize canvas, const QColor &colour)
{
    QImage image(canvas, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    const QUrl source = SystemSymbols::icon(symbol).source;
    QSvgRenderer svg(QLatin1Char(':') + source.path());
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    svg.setAspectRatioMode(Qt::KeepAspectRatio);
    svg.render(&painter, box);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), colour);
    return image;
}

// What lies within radius of the shape: the shape drawn around a circle.
QImage dilated(const QImage &shape, qreal radius)
{
    QImage grown(shape.size(), QImage::Format_ARGB32_Premultiplied);
    grown.fill(Qt::transparent);
    QPainter painter(&grown);
    constexpr int steps = 16;
    for (int i = 0; i < steps; ++i) {
        const qreal angle = 2 * M_PI * i / steps;
        painter.drawImage(QPointF(radius * qCos(angle), radius * qSin(angle)), shape);
    }
    painter.drawImage(QPointF(0, 0), shape);
    return grown;
}

} // namespace

// Draws the image at the size it is asked for, in device pixels, so that it is
// sharp in a tray slot of any size and on any pixel ratio.
class MenuBarIconView::Engine : public QIconEngine
{
public:
    Engine(QString symbol, bool dot, QColor accent)
        : m_symbol(std::move(symbol))
        , m_dot(dot)
        , m_accent(std::move(accent))
    {
    }

    QIconEngine *clone() const override { return new Engine(m_symbol, m_dot, m_accent); }
    QString key() const override { return QStringLiteral("velmora-tray"); }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override
    {
        QList<QSize> sizes;
        for (int pixels : standardSizes())
            sizes.append(QSize(pixels, pixels));
        return sizes;
    }

    // The whole slot: the image is centred in it here, on whole device pixels
    // (QIcon would centre a smaller size on whole logical ones).
    QSize actualSize(const QSize &size, QIcon::Mode, QIcon::State) override { return size; }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode, QIcon::State) override
    {
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatio() : 1.0;
        QImage slot = centred(QSize(qRound(rect.width() * ratio), qRound(rect.height() * ratio)));
        slot.setDevicePixelRatio(ratio);
        painter->drawImage(rect.topLeft(), slot);
    }

    // Asked for in device pixels too when the icon is wanted at a pixel ratio.
    QPixmap pixmap(const QSize &size, QIcon::Mode, QIcon::State) override
    {
        return QPixmap::fromImage(centred(size));
    }

private:
    QString m_symbol;
    bool m_dot;
    QColor m_accent;
    QImage m_cached;

    // The square image as large as fits, centred in a transparent canvas.
    QImage centred(QSize canvas)
    {
        const int side = qMax(1, qMin(canvas.width(), canvas.height()));
        if (m_cached.width() != side)
            m_cached = render(m_symbol, m_dot, side, m_accent);
        if (canvas == m_cached.size())
            return m_cached;
        QImage image(canvas, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter(&image).drawImage((canvas.width() - side) / 2, (canvas.height() - side) / 2, m_cached);
        return image;
    }
};

MenuBarIconView::MenuBarIconView(QObject *engine, QObject *updateState, QObject *parent)
    : QObject(parent)
    , m_engine(engine)
    , m_updateState(updateState)
{
    follow(engine, "state");
    follow(updateState, "updateAvailable");
    follow(updateState, "forceUpdate");
    connect(SystemColors::instance(), &SystemColors::changed, this, &MenuBarIconView::refresh);
    m_symbol = symbolFor(EngineState::idle);
    m_accent = SystemColors::instance()->accent();
    refresh();
}

void MenuBarIconView::follow(QObject *source, const char *property)
{
    if (!source)
        return;
    const QMetaObject *meta = source->metaObject();
    const int index = meta->indexOfProperty(property);
    if (index < 0 || !meta->property(index).hasNotifySignal()) {
        qCritical("The tray icon cannot follow %s: it has no notifying `%s`", meta->className(), property);
        return;
    }
    const QMetaMethod slot = staticMetaObject.method(staticMetaObject.indexOfSlot("refresh()"));
    // Several properties may share one change signal.
    connect(source, meta->property(index).notifySignal(), this, slot, Qt::UniqueConnection);
}

void MenuBarIconView::refresh()
{
    const EngineState state = m_engine ? m_engine->property("state").value<EngineState>() : EngineState();
    const bool dot = m_updateState && m_updateState->property("updateAvailable").toBool() &&
                     !m_updateState->property("forceUpdate").toBool();
    const QString symbol = symbolFor(state.kind());
    const QColor accent = SystemColors::instance()->accent();
    if (symbol == m_symbol && dot == m_showsUpdateDot && accent == m_accent)
        return;
    m_symbol = symbol;
    m_showsUpdateDot = dot;
    m_accent = accent;
    Q_EMIT changed();
}

QString MenuBarIconView::symbolFor(EngineState::Kind kind)
{
    switch (kind) {
    case EngineState::idle:
        break;
    case EngineState::recording:
        return QStringLiteral("waveform.circle.fill");
    case EngineState::transcribing:
        return QStringLiteral("text.bubble.fill");
    case EngineState::error:
        return QStringLiteral("waveform.slash");
    }
    return QStringLiteral("waveform.circle");
}

QIcon MenuBarIconView::icon() const
{
    return QIcon(new Engine(m_symbol, m_showsUpdateDot, m_accent));
}

QImage MenuBarIconView::render(const QString &symbol, bool updateDot, int pixels, const QColor &accent)
{
    const qreal unit = pixels / iconPoints;
    // One point of rim, never thinner than a pixel, inside the image.
    const qreal rim = qMax<qreal>(1.0, qRound(unit));
    const QSize canvas(pixels, pixels);
    const QRectF box(rim, rim, pixels - 2 * rim, pixels - 2 * rim);

    QImage image(canvas, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(rimColor().alphaF());
    painter.drawImage(0, 0, dilated(shape(symbol, box, canvas, QColor(rimColor().rgb())), rim));
    painter.setOpacity(1.0);
    painter.drawImage(0, 0, shape(symbol, box, canvas, symbolColor()));

    if (updateDot) {
        // In the corner, ringed by the rim so that it stands apart from the symbol it overlaps.
        const qreal diameter = dotPoints * unit;
        const QRectF dot(pixels - rim - diameter, rim, diameter, diameter);
        painter.setPen(Qt::NoPen);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.setBrush(rimColor());
        painter.drawEllipse(dot.adjusted(-rim, -rim, rim, rim));
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        QColor fill = accent;
        fill.setAlpha(255);
        painter.setBrush(fill);
        painter.drawEllipse(dot);
    }
    return image;
}
