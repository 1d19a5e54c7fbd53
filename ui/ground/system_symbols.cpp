/*
 * Maps the symbol names views use to the application's own SVG icon resources, in a table built
 * once and only read afterwards. Entries set just the source image; two aliases reuse another
 * symbol's image, and one symbol adds primary and secondary layers.
 */
#include "ui/ground/system_symbols.h"

#include <QHash>

#include <utility>

namespace {

QUrl ownIcon(const QString &file)
{
    // A name such as "gear" becomes the file gear.svg in the module's icons resource folder.
    return QUrl(QStringLiteral("qrc:/qt-project.org/imports/Velmora/icons/") + file + QStringLiteral(".svg"));
}

// Our own images, named after their symbols: theme icons differ from one
// desktop to the next, and many are coloured, which tinting turns into blots.
const QHash<QString, SystemSymbols::Icon> &table()
{
    // A function-local static, so the lambda runs once, on the first call.
    static const QHash<QString, SystemSymbols::Icon> symbols = [] {
        const char *const own[] = {
            "accessibility",
            "arrow.clockwise",
            "arrow.down.circle.fill",
            "arrow.triangle.2.circlepath",
            "character.bubble",
            "checkmark",
            "checkmark.circle.fill",
            "chevron.up.chevron.down",
            "doc.on.doc",
            "exclamationmark.circle",
            "exclamationmark.triangle.fill",
            "gear",
            "globe",
            "info.circle",
            "keyboard",
            "lightbulb.max",
            "lock.shield",
            "magnifyingglass",
            "mic",
            "person.crop.circle",
            "person.wave.2",
            "power",
            "slider.horizontal.3",
            "text.bubble.fill",
            "text.quote",
            "waveform",
            "waveform.circle",
            "waveform.circle.fill",
            "waveform.slash",
            "xmark.circle.fill",
        };
        // Symbols that look alike here.
        const std::pair<const char *, const char *> alike[] = {
            {"gearshape", "gear"},
            {"person.circle", "person.crop.circle"},
        };
        QHash<QString, SystemSymbols::Icon> entries;
        // The braces follow Icon's field order, so only source is set; themeName and both layers
        // stay empty.
        for (const char *name : own)
            entries.insert(QLatin1String(name), {{}, ownIcon(QLatin1String(name)), {}, {}});
        // Each alias keeps its own name but points at the image file of the symbol it looks like.
        for (const auto &[name, image] : alike)
            entries.insert(QLatin1String(name), {{}, ownIcon(QLatin1String(image)), {}, {}});
        // The one entry that also has both layer images.
        entries.insert(QStringLiteral("lock.circle.fill"),
                       {{},
                        ownIcon(QStringLiteral("lock.circle.fill")),
                        ownIcon(QStringLiteral("lock.circle.fill.primary")),
                        ownIcon(QStringLiteral("lock.circle.fill.secondary"))});
        return entries;
    }();
    return symbols;
}

} // namespace

SystemSymbols::Icon SystemSymbols::icon(const QString &symbol)
{
    const auto it = table().constFind(symbol);
    // An unknown name logs a warning and yields an Icon whose fields are all empty, so the QML
    // accessors return empty values.
    if (it == table().constEnd()) {
        qWarning("No icon for the symbol %s", qPrintable(symbol));
        return {};
    }
    return *it;
}

QStringList SystemSymbols::names()
{
    // A QHash's keys come in no defined order, so the list is sorted to give a stable result.
    QStringList all = table().keys();
    all.sort();
    return all;
}
