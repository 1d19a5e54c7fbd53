#pragma once

// Types of the engine library as QML sees them. The engine library knows
// nothing of QML; these declarations register its types in the Velmora module.
// Every shared object (settings, and the engine and its recorder when they
// come) is a singleton here whose create() hands out the object the application
// provided through SharedInstances, so QML never makes a second one.

#include "account/auth_state.h"
#include "engine/app_settings.h"
#include "engine/engine_state.h"
#include "engine/hotkey_option.h"
#include "engine/speech_language.h"
#include "ui/ground/shared_instances.h"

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

// AuthState in a view is the application's account state; hasUserName and its
// siblings tell a missing value from an empty one.
struct AuthStateForeign {
    Q_GADGET
    QML_FOREIGN(AuthState)
    QML_NAMED_ELEMENT(AuthState)
    QML_SINGLETON

public:
    static AuthState *create(QQmlEngine *, QJSEngine *engine)
    {
        return SharedInstances::forQml<AuthState>(engine, "AuthState");
    }
};

// A catalogue entry (SpeechLanguages): code, name, flag, storageKey.
struct SpeechLanguageForeign {
    Q_GADGET
    QML_FOREIGN(SpeechLanguage)
    QML_VALUE_TYPE(speechLanguage)
};

// A push-to-talk key (HotkeyOptions, AppSettings.selectedHotkey): rawValue, displayName.
struct HotkeyOptionForeign {
    Q_GADGET
    QML_FOREIGN(HotkeyOption)
    QML_VALUE_TYPE(hotkeyOption)
};
