#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

// The one table from the symbol names the views use ("exclamationmark.triangle.fill")
// to the icons drawn for them: a freedesktop icon-theme name, an image of our
// own, or both (the theme's icon wins where the theme has it).
class SystemSymbols : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    struct Icon {
        QString themeName;
        QUrl source;
    };

    // An empty icon for a name that is not in the table.
    static Icon icon(const QString &symbol);

    Q_INVOKABLE QString themeName(const QString &symbol) const { return icon(symbol).themeName; }
    Q_INVOKABLE QUrl source(const QString &symbol) const { return icon(symbol).source; }
};
