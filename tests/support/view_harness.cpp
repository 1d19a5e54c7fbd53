/*
 * Loads QML into a visible window so that view tests can find items, read pixels, click and save
 * screenshots. load() and loadUrl() create the root object with initial properties and pass it to
 * show(). show() adopts a root Window, or wraps a root Item in a window the harness owns, sized
 * from the given size or from the item. It then waits until the window is exposed and has drawn a
 * frame. Lookup, pixels and clicks all go through m_window, so before a successful show they give
 * null, an invalid colour or false.
 */
#include "tests/support/view_harness.h"

#include <QDir>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QSignalSpy>
#include <QTest>
#include <QtQuickTest/quicktest.h>
#include <QtMath>

#include <functional>

// A null engine makes the harness create and own one, destroyed after the destructor body has
// deleted the window and root.
ViewHarness::ViewHarness(QQmlEngine *engine)
    : m_engine(engine)
{
    if (!m_engine) {
        m_ownEngine = std::make_unique<QQmlEngine>();
        m_engine = m_ownEngine.get();
    }
}

// Both are QPointers, so an object that is already gone is not deleted again.
ViewHarness::~ViewHarness()
{
    if (m_ownsWindow)
        delete m_window.data();
    delete m_root.data();
}

bool ViewHarness::load(const QByteArray &qml, const QVariantMap &properties, QSize size)
{
    QQmlComponent component(m_engine);
    component.setData(qml, QUrl());
    // createWithInitialProperties() crashes on a component with errors.
    QObject *object = component.isError() ? nullptr : component.createWithInitialProperties(properties);
    if (!object) {
        // The component's errors are kept in m_errors for the test to report.
        m_errors = component.errorString();
        return false;
    }
    return show(object, size);
}

bool ViewHarness::loadUrl(const QUrl &url, const QVariantMap &properties, QSize size)
{
    QQmlComponent component(m_engine, url);
    QObject *object = component.isError() ? nullptr : component.createWithInitialProperties(properties);
    if (!object) {
        m_errors = component.errorString();
        return false;
    }
    return show(object, size);
}

bool ViewHarness::show(QObject *object, QSize size)
{
    // The root is tracked even when showing fails, so the destructor still deletes it.
    m_root = object;
    if (auto *window = qobject_cast<QQuickWindow *>(object)) {
        m_window = window;
        // An invalid size leaves the window at its own size.
        if (size.isValid())
            window->resize(size);
    } else if (auto *item = qobject_cast<QQuickItem *>(object)) {
        auto *window = new QQuickWindow;
        m_window = window;
        m_ownsWindow = true;
        // The wrapper is cleared to the palette's window colour, so pixels outside the item follow
        // the current scheme.
        window->setColor(QGuiApplication::palette().color(QPalette::Window));
        item->setParentItem(window->contentItem());
        if (!size.isValid()) {
            // An explicit size wins over the implicit one: width 0 with implicitWidth 120.4 gives
            // 121 after qCeil.
            const qreal width = item->width() > 0 ? item->width() : item->implicitWidth();
            const qreal height = item->height() > 0 ? item->height() : item->implicitHeight();
            size = QSize(qCeil(width), qCeil(height));
        }
        item->setSize(size);
        window->resize(size);
    } else {
        m_errors = QStringLiteral("The view's root is neither an Item nor a Window");
        return false;
    }
    m_window->show();
    // Waiting for exposure and then one frame means a grab sees drawn content.
    if (!QTest::qWaitForWindowExposed(m_window)) {
        m_errors = QStringLiteral("The window was not shown");
        return false;
    }
    return waitForFrame();
}

QQuickItem *ViewHarness::item(const QString &objectName) const
{
    if (!m_window)
        return nullptr;
    if (m_root && m_root->objectName() == objectName)
        return qobject_cast<QQuickItem *>(m_root.data());
    // Items a view makes belong to the view; popups and the like only to the window's scene.
    if (QQuickItem *found = m_root ? m_root->findChild<QQuickItem *>(objectName) : nullptr)
        return found;
    if (QQuickItem *found = m_window->contentItem()->findChild<QQuickItem *>(objectName))
        return found;
    // Delegates of views and repeaters belong to no object, only to the item
    // tree; popovers may be windows of their own.
    const std::function<QQuickItem *(QQuickItem *)> walk = [&](QQuickItem *parent) -> QQuickItem * {
        for (QQuickItem *child : parent->childItems()) {
            if (child->objectName() == objectName)
                return child;
            if (QQuickItem *found = walk(child))
                return found;
        }
        return nullptr;
    };
    if (QQuickItem *found = walk(m_window->contentItem()))
        return found;
    // Only windows whose transient parent is this window are searched, so items of unrelated
    // windows are not found.
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        auto *popup = qobject_cast<QQuickWindow *>(window);
        if (popup && popup != m_window && popup->transientParent() == m_window) {
            if (QQuickItem *found = walk(popup->contentItem()))
                return found;
        }
    }
    return nullptr;
}

bool ViewHarness::waitForFrame()
{
    if (!m_window)
        return false;
    // The spy is set up before update(), so an immediate swap is not missed; the wait lasts at
    // most 5 seconds.
    QSignalSpy swapped(m_window.data(), &QQuickWindow::frameSwapped);
    m_window->update();
    return swapped.wait(5000);
}

QImage ViewHarness::grab()
{
    return m_window ? m_window->grabWindow() : QImage();
}

QColor ViewHarness::pixel(QPointF point)
{
    const QImage image = grab();
    // Scene points are logical; at ratio 2 the point (10.6, 3.2) reads the physical pixel (21, 6).
    const qreal ratio = image.devicePixelRatio();
    return image.pixelColor(QPoint(qFloor(point.x() * ratio), qFloor(point.y() * ratio)));
}

QColor ViewHarness::pixelOf(const QString &objectName, std::optional<QPointF> at)
{
    const QQuickItem *target = item(objectName);
    if (!target)
        return {};
    // Without at, the item's centre is read.
    return pixel(target->mapToScene(at.value_or(QPointF(target->width() / 2, target->height() / 2))));
}

QString ViewHarness::screenshotDir()
{
    const QByteArray fromEnvironment = qgetenv("VELMORA_SCREENSHOT_DIR");
    // A set but empty variable falls back to the build-time directory.
    return fromEnvironment.isEmpty() ? QStringLiteral(VELMORA_SCREENSHOT_DIR)
                                     : QString::fromLocal8Bit(fromEnvironment);
}

QString ViewHarness::saveScreenshot(const QString &name)
{
    // mkpath also creates missing parents; a failed save only warns, and the path is returned
    // anyway.
    QDir().mkpath(screenshotDir());
    const QString path = QDir(screenshotDir()).filePath(name + QStringLiteral(".png"));
    if (!grab().save(path))
        qWarning("Could not save the screenshot %s", qPrintable(path));
    return path;
}

bool ViewHarness::bringToFront(QPoint at)
{
    if (!m_window)
        return false;
    m_window->setPosition(at);
    m_window->requestActivate();
    // True only when the window became active within QTest's wait.
    return QTest::qWaitForWindowActive(m_window);
}

bool ViewHarness::click(const QString &objectName, std::optional<QPointF> at)
{
    // An item shown or hidden by the last event is placed at the next polish;
    // until then another item may lie where the target will be.
    if (m_window && !QQuickTest::qWaitForPolish(m_window.data()))
        return false;
    const QQuickItem *target = item(objectName);
    // Missing or invisible items are not clicked and report false.
    if (!target || !target->isVisible())
        return false;
    const QPointF local = at.value_or(QPointF(target->width() / 2, target->height() / 2));
    const QPoint point = target->mapToScene(local).toPoint();
    // The move comes first so hover-aware items see the pointer before the press and release.
    QTest::mouseMove(m_window, point);
    QTest::mouseClick(m_window, Qt::LeftButton, Qt::NoModifier, point);
    return true;
}

QPalette ViewHarness::scheme(bool dark)
{
    // Breeze and Breeze Dark, the schemes a Plasma desktop hands Qt.
    struct Colours {
        QColor window, text, base, alternateBase, button, highlight, highlightedText, link, placeholder;
    };
    const Colours c =
        dark ? Colours{QColor(0x20, 0x23, 0x26), QColor(0xfc, 0xfc, 0xfc), QColor(0x14, 0x16, 0x18),
                       QColor(0x1d, 0x1f, 0x22), QColor(0x29, 0x2c, 0x30), QColor(0x3d, 0xae, 0xe9),
                       QColor(0xfc, 0xfc, 0xfc), QColor(0x1d, 0x99, 0xf3), QColor(0xa1, 0xa9, 0xb1)}
             : Colours{QColor(0xef, 0xf0, 0xf1), QColor(0x23, 0x26, 0x29), QColor(0xff, 0xff, 0xff),
                       QColor(0xf7, 0xf7, 0xf7), QColor(0xfc, 0xfc, 0xfc), QColor(0x3d, 0xae, 0xe9),
                       QColor(0xff, 0xff, 0xff), QColor(0x29, 0x80, 0xb9), QColor(0x70, 0x7d, 0x8a)};
    // The two-colour constructor derives the other roles from the button and window colours; the
    // roles set below override those.
    QPalette palette(c.button, c.window);
    palette.setColor(QPalette::WindowText, c.text);
    palette.setColor(QPalette::Text, c.text);
    palette.setColor(QPalette::ButtonText, c.text);
    palette.setColor(QPalette::Base, c.base);
    palette.setColor(QPalette::AlternateBase, c.alternateBase);
    palette.setColor(QPalette::Highlight, c.highlight);
    palette.setColor(QPalette::HighlightedText, c.highlightedText);
    palette.setColor(QPalette::Link, c.link);
    palette.setColor(QPalette::PlaceholderText, c.placeholder);
    palette.setColor(QPalette::ToolTipBase, c.base);
    palette.setColor(QPalette::ToolTipText, c.text);
    return palette;
}

void ViewHarness::setDark(bool dark)
{
    // Applies to the whole application, not only to this harness's window.
    QGuiApplication::setPalette(scheme(dark));
}
