/*
 * Keeps the user's choices in a QSettings store, reading the store on every get and syncing it on
 * every changed write. Each setter reads the old value, writes, and emits its signal only when
 * that old value differs from the new one. The read helpers turn text or wrongly typed values into
 * a per-key default, and the two language helpers turn stored keys into what recognition and
 * translation need.
 */
#include "engine/app_settings.h"

#include "engine/speech_language.h"
#include "platform/core/log.h"

namespace {

const QString keySelectedHotkey = QStringLiteral("selectedHotkey");
const QString keyAutoLaunch = QStringLiteral("autoLaunch");
const QString keySpeechLanguage = QStringLiteral("speechLanguage");
const QString keyTranslationEnabled = QStringLiteral("translationEnabled");
const QString keyOutputLanguage = QStringLiteral("outputLanguage");
const QString keyHasCompletedOnboarding = QStringLiteral("hasCompletedOnboarding");

} // namespace

AppSettings::AppSettings(std::unique_ptr<QSettings> store, QObject *parent)
    : QObject(parent)
    , m_store(store ? std::move(store)
                    : std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                                  QStringLiteral("Velmora"), QStringLiteral("Velmora")))
{
    // An unreadable file is only logged, and every getter then falls back to its default.
    if (m_store->status() != QSettings::NoError)
        vlog::error(lcSettings, "Settings file %s could not be read; using defaults", m_store->fileName());
}

AppSettings::~AppSettings() = default;

AppSettings *AppSettings::shared()
{
    // A function-local static, so the instance is made once, on the first call.
    static AppSettings *instance = new AppSettings();
    return instance;
}

bool AppSettings::readBool(const QString &key, bool fallback) const
{
    const QVariant v = m_store->value(key);
    // INI files keep booleans as text, so the value is also matched as text: " True " reads as
    // true, "0" as false, and "yes" or an absent key gives the fallback.
    if (v.typeId() == QMetaType::Bool)
        return v.toBool();
    const QString text = v.toString().trimmed().toLower();
    if (text == QLatin1String("true") || text == QLatin1String("1"))
        return true;
    if (text == QLatin1String("false") || text == QLatin1String("0"))
        return false;
    return fallback; // absent or unreadable
}

QString AppSettings::readString(const QString &key, const QString &fallback) const
{
    const QVariant v = m_store->value(key);
    // A list is rejected even though it converts to text, so a value stored as a list reads as the
    // fallback.
    if (!v.isValid() || !v.canConvert<QString>() || v.typeId() == QMetaType::QStringList)
        return fallback;
    return v.toString();
}

bool AppSettings::write(const QString &key, const QVariant &value)
{
    // An unchanged value that is already in the store is neither rewritten nor synced, and the
    // false return tells the caller that nothing was written.
    if (m_store->value(key) == value && m_store->contains(key))
        return false;
    m_store->setValue(key, value);
    // Synced at once so the file holds the value when the call returns. A write failure is logged,
    // not reported, and the call still returns true.
    m_store->sync();
    if (m_store->status() == QSettings::AccessError)
        vlog::error(lcSettings, "Could not write settings file %s", m_store->fileName());
    return true;
}

HotkeyOption AppSettings::selectedHotkey() const
{
    // A missing or unrecognised stored value reads as fn.
    return HotkeyOption::fromRawValue(readString(keySelectedHotkey, QString())).value_or(HotkeyOption::fn);
}

void AppSettings::setSelectedHotkey(HotkeyOption option)
{
    const HotkeyOption before = selectedHotkey();
    write(keySelectedHotkey, option.rawValue());
    if (before != option)
        Q_EMIT selectedHotkeyChanged();
}

void AppSettings::setSelectedHotkeyRawValue(const QString &raw)
{
    // A raw value that names no option is ignored, and no signal is sent.
    if (const auto option = HotkeyOption::fromRawValue(raw))
        setSelectedHotkey(*option);
}

bool AppSettings::autoLaunch() const
{
    return readBool(keyAutoLaunch, true);
}

void AppSettings::setAutoLaunch(bool enabled)
{
    const bool before = autoLaunch();
    write(keyAutoLaunch, enabled);
    if (before != enabled)
        Q_EMIT autoLaunchChanged();
}

QString AppSettings::speechLanguageKey() const
{
    return readString(keySpeechLanguage, QStringLiteral("en_us"));
}

void AppSettings::setSpeechLanguageKey(const QString &key)
{
    const QString before = speechLanguageKey();
    write(keySpeechLanguage, key);
    if (before != key)
        Q_EMIT speechLanguageKeyChanged();
}

bool AppSettings::translationEnabled() const
{
    return readBool(keyTranslationEnabled, false);
}

void AppSettings::setTranslationEnabled(bool enabled)
{
    const bool before = translationEnabled();
    write(keyTranslationEnabled, enabled);
    if (before != enabled)
        Q_EMIT translationEnabledChanged();
}

QString AppSettings::outputLanguageKey() const
{
    return readString(keyOutputLanguage, QStringLiteral("es"));
}

void AppSettings::setOutputLanguageKey(const QString &key)
{
    const QString before = outputLanguageKey();
    write(keyOutputLanguage, key);
    if (before != key)
        Q_EMIT outputLanguageKeyChanged();
}

bool AppSettings::hasCompletedOnboarding() const
{
    return readBool(keyHasCompletedOnboarding, false);
}

void AppSettings::setHasCompletedOnboarding(bool completed)
{
    const bool before = hasCompletedOnboarding();
    write(keyHasCompletedOnboarding, completed);
    if (before != completed)
        Q_EMIT hasCompletedOnboardingChanged();
}

std::optional<QString> AppSettings::speechLanguageCode() const
{
    const SpeechLanguage language =
        SpeechLanguage::lookup(speechLanguageKey()).value_or(SpeechLanguage::all().constFirst());
    if (language.code == QLatin1String("auto"))
        return std::nullopt;
    return language.code;
}

std::optional<QString> AppSettings::translationTargetLanguage() const
{
    if (!translationEnabled())
        return std::nullopt;
    const auto language = SpeechLanguage::lookup(outputLanguageKey());
    // Unlike the recognition language, an unknown output key gives no target instead of a
    // fallback. The display name is returned, not the code.
    if (!language || language->code == QLatin1String("auto"))
        return std::nullopt;
    return language->name;
}
