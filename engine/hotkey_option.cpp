/*
 * Maps each push-to-talk case to its stored name, its label and the modifier bits that count as
 * holding it, and parses a stored name back into a case.
 */
#include "engine/hotkey_option.h"

QString HotkeyOption::rawValue() const
{
    switch (m_case) {
    case fn:
        return QStringLiteral("fn");
    case optionKey:
        return QStringLiteral("option");
    case controlKey:
        return QStringLiteral("control");
    case controlShift:
        return QStringLiteral("controlShift");
    }
    // Reached only for a value outside the four cases.
    return {};
}

QString HotkeyOption::displayName() const
{
    switch (m_case) {
    case fn:
        return QStringLiteral("Globe (Fn)");
    case optionKey:
        return QStringLiteral("Option");
    case controlKey:
        return QStringLiteral("Control");
    case controlShift:
        return QStringLiteral("Control + Shift");
    }
    return {};
}

bool HotkeyOption::isHeld(quint64 flags) const
{
    switch (m_case) {
    case fn:
        return flags & ModifierFlag::function;
    case optionKey:
        return flags & ModifierFlag::option;
    case controlKey:
        return flags & ModifierFlag::control;
    case controlShift:
        // Both bits must be set; Control alone does not count.
        return (flags & ModifierFlag::control) && (flags & ModifierFlag::shift);
    }
    // An unknown case is never held.
    return false;
}

std::optional<HotkeyOption> HotkeyOption::fromRawValue(const QString &raw)
{
    // Exact, case-sensitive match: "option" gives optionKey, while "Option" or any unknown text
    // gives nullopt.
    for (HotkeyOption option : allCases()) {
        if (option.rawValue() == raw)
            return option;
    }
    return std::nullopt;
}

QList<HotkeyOption> HotkeyOption::allCases()
{
    return {fn, optionKey, controlKey, controlShift};
}
