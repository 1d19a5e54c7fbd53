#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

// The one table from the symbol names the views use ("exclamationmark.triangle.fill")
// to the icons drawn for them: a freedesktop icon-theme name, an image of our
// own, or both (the theme's icon wins where the theme has it). Every image is
// one shape in one colour that the view tints. A symbol that can be drawn in
// two colours also has two layers: the primary (the glyph, in the first
// colour) drawn over the secondary (what surrounds it, whole, in the second),
// so no seam shows where the one-colour image has a hole.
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
        QUrl primaryLayer;
        QUrl secondaryLayer;
    };

    // An empty icon for a name that is not in the table.
    static Icon icon(const QString &symbol);
    static QStringList names();

    Q_INVOKABLE QString themeName(const QString &symbol) const { return icon(symbol).themeName; }
    Q_INVOKABLE QUrl source(const QString &symbol) const { return icon(symbol).source; }
    Q_INVOKABLE QUrl primaryLayer(const QString &symbol) const { return icon(symbol).primaryLayer; }
    Q_INVOKABLE QUrl secondaryLayer(const QString &symbol) const { return icon(symbol).secondaryLayer; }
};
