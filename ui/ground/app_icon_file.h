#pragma once

#include <QIcon>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

// Velmora's mark (resources/velmora.svg) as compiled into the QML module, for
// the window icons and the tray's fallback; views use AppIcon.
class AppIconFile : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QUrl url READ url CONSTANT)

public:
    using QObject::QObject;

    static QString resourcePath() { return QStringLiteral(":/qt-project.org/imports/Velmora/velmora.svg"); }
    static QUrl url() { return QUrl(QStringLiteral("qrc") + resourcePath()); }
    static QIcon icon() { return QIcon(resourcePath()); }
};
