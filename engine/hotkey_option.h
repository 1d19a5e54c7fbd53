/*
 * A small copyable value naming one of four push-to-talk choices; its raw value and display name
 * are exposed through the meta-object system as constant properties.
 */
#pragma once

#include "platform/x11/key_codes.h"

#include <QList>
#include <QMetaType>
#include <QString>

#include <optional>

// One of the push-to-talk keys the user can choose.
class HotkeyOption
{
    Q_GADGET
    Q_PROPERTY(QString rawValue READ rawValue CONSTANT)
    Q_PROPERTY(QString displayName READ displayName CONSTANT)

public:
    enum Case { fn, optionKey, controlKey, controlShift };
    Q_ENUM(Case)

    constexpr HotkeyOption(Case c = fn)
        : m_case(c)
    {
    }

    Case value() const { return m_case; }
    QString rawValue() const;
    QString displayName() const;
    bool isHeld(quint64 modifierFlags) const;

    static std::optional<HotkeyOption> fromRawValue(const QString &raw);
    static QList<HotkeyOption> allCases();

    friend bool operator==(HotkeyOption a, HotkeyOption b) { return a.m_case == b.m_case; }

private:
    Case m_case;
};

// Hashing the raw value agrees with operator==, since each case has its own distinct raw value.
inline size_t qHash(HotkeyOption option, size_t seed = 0)
{
    return qHash(option.rawValue(), seed);
}

Q_DECLARE_METATYPE(HotkeyOption)
