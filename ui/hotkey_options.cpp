/*
 * Wraps the HotkeyOption cases as QVariants for QML and maps a raw value to its display name.
 */
#include "ui/hotkey_options.h"

#include "engine/hotkey_option.h"

QVariantList HotkeyOptions::all() const
{
    QVariantList list;
    for (HotkeyOption option : HotkeyOption::allCases())
        list.append(QVariant::fromValue(option));
    return list;
}

QString HotkeyOptions::displayName(const QString &rawValue) const
{
    const std::optional<HotkeyOption> option = HotkeyOption::fromRawValue(rawValue);
    // Empty when the raw value matches no option.
    return option ? option->displayName() : QString();
}
