#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QPalette>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>

// One view on screen in a test: loads QML with initial properties into a
// window (offscreen, or on the headless test desktop under xcb), waits until it
// has been drawn, grabs it, saves screenshots, reads pixels and clicks items
// through mouse events delivered to the window.
//
//   ViewHarness view;
//   QVERIFY2(view.load("import Velmora\nPermissionsRequiredView {}", {{"micGranted", true}}), view.errors());
//   QVERIFY(view.click("openSettings"));
//   QCOMPARE(view.pixel(10, 10), QColor(...));
//   view.saveScreenshot("permissions-light");
class ViewHarness
{
public:
    // Views made here share engine when given, otherwise the harness has its own.
    explicit ViewHarness(QQmlEngine *engine = nullptr);
    ~ViewHarness();

    // Makes the view and shows it. A root Window is shown as it is; any other
    // root item goes into a window of the item's size (its implicit size when
    // it has none, or size when given). False on a QML error (see errors()) or
    // when the window is not drawn in time.
    bool load(const QByteArray &qml, const QVariantMap &properties = {}, QSize size = {});
    bool loadUrl(const QUrl &url, const QVariantMap &properties = {}, QSize size = {});
    QString errors() const { return m_errors; }

    QQmlEngine *engine() const { return m_engine; }
    QQuickWindow *window() const { return m_window; }
    // The view's root object (the window itself for a root Window).
    QObject *root() const { return m_root; }
    // The first object named objectName under the root, or null.
    QQuickItem *item(const QString &objectName) const;

    // Waits until a frame drawn after now has reached the window.
    bool waitForFrame();
    // The window as drawn now, in device pixels.
    QImage grab();
    // The colour at a point in the window's coordinates.
    QColor pixel(int x, int y) { return pixel(QPointF(x, y)); }
    QColor pixel(QPointF point);
    // The colour at a point of an item, in the item's coordinates (its centre by default).
    QColor pixelOf(const QString &objectName, std::optional<QPointF> at = {});
    // Saves the window as <screenshot dir>/<name>.png and returns the path.
    QString saveScreenshot(const QString &name);
    static QString screenshotDir();

    // Puts the window at a place of the screen and makes it the active one,
    // for tests that click through the X server (XPointer).
    bool bringToFront(QPoint at = QPoint(100, 100));

    // Presses and releases the left button at the centre of the named item
    // (or at a point of it): the events reach the window as a user's would,
    // through hit-testing, hover and grabs. False when no such item is visible.
    bool click(const QString &objectName, std::optional<QPointF> at = {});

    // The desktop schemes the tests use: the application palette is what the
    // views follow for light and dark.
    static QPalette scheme(bool dark);
    static void setDark(bool dark);

private:
    bool show(QObject *object, QSize size);

    std::unique_ptr<QQmlEngine> m_ownEngine;
    QQmlEngine *m_engine;
    QPointer<QObject> m_root;
    QPointer<QQuickWindow> m_window;
    bool m_ownsWindow = false;
    QString m_errors;
};
