#pragma once

// Types of the engine library as QML sees them. The engine library knows
// nothing of QML; these declarations register its types in the Velmora module.
// Every shared object (settings, and the engine and its recorder when they
// come) is a singleton here whose create() hands out the object the application
// provided through SharedInstances, so QML never makes a second one.

#include "engine/app_settings.h"
#include "engine/engine_state.h"
#include "ui/shared_instances.h"

#include <QObject>
#include <QQmlEngine>

// engine.state in a view: read its kind, message and isIdle/isRecording/
// isTranscribing/isError.
struct EngineStateForeign {
    Q_GADGET
    QML_FOREIGN(EngineState)
    QML_VALUE_TYPE(engineState)
};

// AppSettings in a view is the application's one settings object.
struct AppSettingsForeign {
    Q_GADGET
    QML_FOREIGN(AppSettings)
    QML_NAMED_ELEMENT(AppSettings)
    QML_SINGLETON

public:
    static AppSettings *create(QQmlEngine *, QJSEngine *engine)
    {
        return SharedInstances::forQml<AppSettings>(engine, "AppSettings");
    }
};
