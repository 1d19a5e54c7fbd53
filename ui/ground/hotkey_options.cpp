/*
 * Exposes the hotkey options to QML and reports Fn as unavailable while the hotkey manager says
 * the Fn key is not available. The manager is looked up once, at construction, and unavailable is
 * re-read whenever it signals a change.
 */
#include "ui/ground/hotkey_options.h"

#include "engine/audio_recorder.h"
#include "engine/hotkey_manager.h"
#include "engine/hotkey_option.h"
#include "engine/text_injector.h"
#include "engine/velmora_engine.h"
#include "ui/ground/shared_instances.h"

HotkeyOptions::HotkeyOptions(QObject *parent)
    : QObject(parent)
    , m_manager(SharedInstances::get<HotkeyManager>())
{
    // m_manager is a QPointer, so if the manager is destroyed, unavailable() falls back to
    // reporting every key as available.
    if (!m_manager && VelmoraEngine::shared())
        m_manager = VelmoraEngine::shared()->hotkeyManager();
    if (m_manager)
        connect(m_manager, &HotkeyManager::isFnKeyAvailableChanged, this, &HotkeyOptions::unavailableChanged);
}

QVariantList HotkeyOptions::all() const
{
    QVariantList list;
    for (HotkeyOption option : HotkeyOption::allCases())
        list.append(QVariant::fromValue(option));
    return list;
}

QStringList HotkeyOptions::unavailable() const
{
    if (!m_manager || m_manager->isFnKeyAvailable())
        return {};
    return {HotkeyOption(HotkeyOption::fn).rawValue()};
}

QString HotkeyOptions::displayName(const QString &rawValue) const
{
    const std::optional<HotkeyOption> option = HotkeyOption::fromRawValue(rawValue);
    return option ? option->displayName() : QString();
}
