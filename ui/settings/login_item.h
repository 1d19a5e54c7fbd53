#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

// Starting Velmora when the user logs in (QML: LoginItem.setLaunchAtLogin(on)).
// A failure is logged; the user's choice stays as it is.
class LoginItem : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    Q_INVOKABLE void setLaunchAtLogin(bool enabled);
};
