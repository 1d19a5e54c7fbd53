#pragma once

#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <vector>

class QQmlComponent;
class QQmlEngine;
class QQuickItem;

// Makes the views that the application's windows host: by default the views
// of the QML module Velmora; tests give QML of their own per view name.
class ViewFactory
{
public:
    // The QML text of a component whose root is the named view.
    using Source = std::function<QByteArray(const QString &view)>;

    explicit ViewFactory(QQmlEngine *engine, Source source = {});
    ~ViewFactory();

    QQmlEngine *engine() const { return m_engine; }

    // A new view, given those of properties that its type declares; null (and
    // logged) when the view cannot be made. The caller owns it.
    QQuickItem *make(const QString &view, const QVariantMap &properties) const;

    // Starts loading the named view of the module (its imports, Qt Quick
    // Controls among them, and its compiled code) on the QML engine's loader
    // thread, so that make() finds it ready. Views of a source of the
    // caller's own are not preloaded. The component loading, or null.
    QQmlComponent *preload(const QString &view);

private:
    QQmlEngine *m_engine;
    Source m_source;
    bool m_ownSource;
    std::vector<std::unique_ptr<QQmlComponent>> m_preloaded;
};
