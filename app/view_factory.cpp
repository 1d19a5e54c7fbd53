/*
 * Builds view items from QML text. The default source wraps a view name in a one-line component
 * that imports the module, while a source given by the caller supplies its own text. make()
 * compiles the text and creates the root in two phases, so that only properties the root declares
 * are set before completion. preload() works only with the default source: it looks the view up in
 * the module's qmldir and starts an asynchronous component, which the factory keeps for its own
 * lifetime.
 */
#include "app/view_factory.h"

#include "platform/core/log.h"

#include <QFile>
#include <QMetaProperty>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>

ViewFactory::ViewFactory(QQmlEngine *engine, Source source)
    : m_engine(engine)
    , m_source(std::move(source))
    , m_ownSource(!m_source)
{
    if (!m_source)
        m_source = [](const QString &view) { return "import Velmora\n" + view.toUtf8() + " {}\n"; };
}

ViewFactory::~ViewFactory() = default;

QQmlComponent *ViewFactory::preload(const QString &view)
{
    if (!m_ownSource)
        return nullptr;
    // Where the module keeps the view, as its qmldir names it ("Name 1.0 folder/Name.qml").
    const QString module = QStringLiteral(":/qt-project.org/imports/Velmora/");
    QFile qmldir(module + QStringLiteral("qmldir"));
    if (!qmldir.open(QIODevice::ReadOnly))
        return nullptr;
    while (!qmldir.atEnd()) {
        // A matching line has three fields: the type name, a version, and the file path relative
        // to the module folder. Any other line fails the size test or the name test and is
        // skipped.
        const QList<QByteArray> fields = qmldir.readLine().simplified().split(' ');
        if (fields.size() == 3 && fields.first() == view.toUtf8()) {
            const QUrl file(QStringLiteral("qrc") + module + QString::fromUtf8(fields.last()));
            m_preloaded.push_back(
                std::make_unique<QQmlComponent>(m_engine, file, QQmlComponent::Asynchronous));
            return m_preloaded.back().get();
        }
    }
    vlog::error(lcApp, "The view %s is not in the module", vlog::Public{view});
    return nullptr;
}

QQuickItem *ViewFactory::make(const QString &view, const QVariantMap &properties) const
{
    QQmlComponent component(m_engine);
    component.setData(m_source(view), QUrl());
    QObject *object = component.isError() ? nullptr : component.beginCreate(m_engine->rootContext());
    if (!object) {
        vlog::error(lcApp, "Could not make the view %s: %s", vlog::Public{view},
                    vlog::Public{component.errorString()});
        return nullptr;
    }
    // Each view takes what it declares; the shared objects it does not take
    // it reaches as singletons.
    QVariantMap declared;
    for (auto it = properties.cbegin(); it != properties.cend(); ++it) {
        const int index = object->metaObject()->indexOfProperty(it.key().toUtf8().constData());
        // Only writable properties that the root declares are passed on. For example, {title,
        // extra} given to a root that declares only title passes title alone.
        if (index >= 0 && object->metaObject()->property(index).isWritable())
            declared.insert(it.key(), it.value());
    }
    component.setInitialProperties(object, declared);
    component.completeCreate();
    auto *item = qobject_cast<QQuickItem *>(object);
    if (!item) {
        vlog::error(lcApp, "The view %s is not a visual item", vlog::Public{view});
        delete object;
        return nullptr;
    }
    // C++ ownership keeps the engine's garbage collector from deleting the item, which the caller
    // now owns.
    QQmlEngine::setObjectOwnership(item, QQmlEngine::CppOwnership);
    return item;
}
