#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

// The windows a view may ask the application for (QML: AppWindows.openLoginWindow()).
// Nothing happens until the application has launched and registered itself.
class AppWindows : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    Q_INVOKABLE void openLoginWindow();
    Q_INVOKABLE void openSettingsWindow();
};
