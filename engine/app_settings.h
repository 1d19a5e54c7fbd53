#pragma once

#include "engine/hotkey_option.h"

#include <QObject>
#include <QSettings>

#include <memory>
#include <optional>

// The user's choices, read from and written to the settings store on every
// access so every reader sees the last write.
class AppSettings : public QObject
{
    Q_OBJECT
    Q_PROPERTY(
        HotkeyOption selectedHotkey READ selectedHotkey WRITE setSelectedHotkey NOTIFY selectedHotkeyChanged)
    Q_PROPERTY(QString selectedHotkeyRawValue READ selectedHotkeyRawValue WRITE setSelectedHotkeyRawValue
                   NOTIFY selectedHotkeyChanged)
    Q_PROPERTY(bool autoLaunch READ autoLaunch WRITE setAutoLaunch NOTIFY autoLaunchChanged)
    Q_PROPERTY(QString speechLanguageKey READ speechLanguageKey WRITE setSpeechLanguageKey NOTIFY
                   speechLanguageKeyChanged)
    Q_PROPERTY(bool translationEnabled READ translationEnabled WRITE setTranslationEnabled NOTIFY
                   translationEnabledChanged)
    Q_PROPERTY(QString outputLanguageKey READ outputLanguageKey WRITE setOutputLanguageKey NOTIFY
                   outputLanguageKeyChanged)
    Q_PROPERTY(bool hasCompletedOnboarding READ hasCompletedOnboarding WRITE setHasCompletedOnboarding NOTIFY
                   hasCompletedOnboardingChanged)

public:
    // Uses the given store (tests pass one in a temporary folder); without one,
    // the user's Velmora settings file under the XDG config folder.
    explicit AppSettings(std::unique_ptr<QSettings> store = {}, QObject *parent = nullptr);
    ~AppSettings() override;

    // The application's instance, made on first use.
    static AppSettings *shared();

    HotkeyOption selectedHotkey() const;
    void setSelectedHotkey(HotkeyOption option);
    QString selectedHotkeyRawValue() const { return selectedHotkey().rawValue(); }
    void setSelectedHotkeyRawValue(const QString &raw);
    bool autoLaunch() const;
    void setAutoLaunch(bool enabled);
    QString speechLanguageKey() const;
    void setSpeechLanguageKey(const QString &key);
    bool translationEnabled() const;
    void setTranslationEnabled(bool enabled);
    QString outputLanguageKey() const;
    void setOutputLanguageKey(const QString &key);
    bool hasCompletedOnboarding() const;
    void setHasCompletedOnboarding(bool completed);

    // The language code to send for recognition; none for automatic detection.
    std::optional<QString> speechLanguageCode() const;
    // The display name of the translation target; none when no translation is wanted.
    std::optional<QString> translationTargetLanguage() const;

    // The underlying store, for the few other keys that live beside the settings.
    QSettings *store() const { return m_store.get(); }

Q_SIGNALS:
    void selectedHotkeyChanged();
    void autoLaunchChanged();
    void speechLanguageKeyChanged();
    void translationEnabledChanged();
    void outputLanguageKeyChanged();
    void hasCompletedOnboardingChanged();

private:
    bool readBool(const QString &key, bool fallback) const;
    QString readString(const QString &key, const QString &fallback) const;
    bool write(const QString &key, const QVariant &value);

    std::unique_ptr<QSettings> m_store;
};
