#pragma once

#include <QJSEngine>
#include <QPointer>
#include <QtGlobal>

// The application's shared objects (settings, engine, recorder), as views
// reach them. The application creates each one and provides it here before it
// loads any view; a QML singleton of that type hands out exactly this object
// and never makes one of its own.
class SharedInstances
{
public:
    template <typename T> static void provide(T *instance) { slot<T>() = instance; }

    template <typename T> static T *get() { return slot<T>().data(); }

    // For a QML singleton's create(): the provided object, left owned by C++.
    template <typename T> static T *forQml(QJSEngine *engine, const char *typeName)
    {
        T *instance = get<T>();
        if (!instance) {
            qCritical("%s was used by a view before the application provided it", typeName);
            return nullptr;
        }
        Q_ASSERT(engine->thread() == instance->thread());
        QJSEngine::setObjectOwnership(instance, QJSEngine::CppOwnership);
        return instance;
    }

private:
    template <typename T> static QPointer<T> &slot()
    {
        static QPointer<T> instance;
        return instance;
    }
};
