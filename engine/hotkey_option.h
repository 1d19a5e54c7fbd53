#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

#include <optional>

// Modifier flag bits, as the hotkey options and the key monitor use them.
namespace ModifierFlag {
inline constexpr quint64 shift = 0x20000;
inline constexpr quint64 control = 0x40000;
inline constexpr quint64 option = 0x80000;
inline constexpr quint64 command = 0x100000;
inline constexpr quint64 function = 0x800000;
} // namespace ModifierFlag

// Key codes of the keys the hotkey monitor and the injector care about.
namespace KeyCode {
inline constexpr int v = 9;
inline constexpr int t = 17;
inline constexpr int returnKey = 36;
inline constexpr int space = 49;
inline constexpr int escape = 53;
} // namespace KeyCode

// One of the push-to-talk keys the user can choose.
class HotkeyOption
{
    Q_GADGET
    Q_PROPERTY(QString rawValue READ rawValue CONSTANT)
    Q_PROPERTY(QString displayName READ displayName CONSTANT)

public:
    enum Case { fn, optionKey, controlKey, controlShift };
    Q_ENUM(Case)

    constexpr HotkeyOption(Case c = fn) : m_case(c) {}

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

inline size_t qHash(HotkeyOption option, size_t seed = 0)
{
    return qHash(option.rawValue(), seed);
}

Q_DECLARE_METATYPE(HotkeyOption)
