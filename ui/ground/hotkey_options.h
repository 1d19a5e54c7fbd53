#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

class HotkeyManager;

// The push-to-talk keys in QML (`HotkeyOptions`). Each is a hotkeyOption value
// with rawValue and displayName, in the order the pickers list them:
//   model: HotkeyOptions.all
//   checked: modelData.rawValue === AppSettings.selectedHotkeyRawValue
//   onClicked: AppSettings.selectedHotkeyRawValue = modelData.rawValue
// The chosen key's name is AppSettings.selectedHotkey.displayName.
// A key this keyboard cannot press (most PC keyboards never report Fn) stays
// choosable; the pickers say so beside it:
//   visible: HotkeyOptions.unavailable.includes(modelData.rawValue)
//   text: HotkeyOptions.unavailableCaption
class HotkeyOptions : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QVariantList all READ all CONSTANT)
    Q_PROPERTY(QStringList unavailable READ unavailable NOTIFY unavailableChanged)
    Q_PROPERTY(QString unavailableCaption READ unavailableCaption CONSTANT)

public:
    // Asks the application's hotkey manager (the one provided through
    // SharedInstances, else the engine's) which keys the keymap can produce;
    // without one every key counts as available.
    explicit HotkeyOptions(QObject *parent = nullptr);

    QVariantList all() const;
    QStringList unavailable() const;
    static QString unavailableCaption() { return QStringLiteral("Not available on this keyboard"); }
    // "" for a raw value no option has.
    Q_INVOKABLE QString displayName(const QString &rawValue) const;

Q_SIGNALS:
    void unavailableChanged();

private:
    QPointer<HotkeyManager> m_manager;
};
