#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

// The push-to-talk keys in QML (`HotkeyOptions`). Each is a hotkeyOption value
// with rawValue and displayName, in the order the pickers list them:
//   model: HotkeyOptions.all
//   checked: modelData.rawValue === AppSettings.selectedHotkeyRawValue
//   onClicked: AppSettings.selectedHotkeyRawValue = modelData.rawValue
// The chosen key's name is AppSettings.selectedHotkey.displayName.
class HotkeyOptions : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QVariantList all READ all CONSTANT)

public:
    using QObject::QObject;

    QVariantList all() const;
    // "" for a raw value no option has.
    Q_INVOKABLE QString displayName(const QString &rawValue) const;
};
