/*
 * Maps symbol names to icons through one static table built on first use; an unknown name is
 * logged and gives an empty Icon.
 */
#include "ui/system_symbols.h"

#include <QHash>

namespace {

// Builds the address of a bundled image under the module's Qt resource icon folder.
QUrl ownIcon(const char *file)
{
    return QUrl(QStringLiteral("qrc:/qt-project.org/imports/Velmora/icons/") + QLatin1String(file));
}

} // namespace

SystemSymbols::Icon SystemSymbols::icon(const QString &symbol)
{
    static const QHash<QString, Icon> table{
        {QStringLiteral("exclamationmark.triangle.fill"), {{}, ownIcon("exclamationmark.triangle.fill.svg")}},
    };
    const auto it = table.constFind(symbol);
    if (it == table.constEnd()) {
        qWarning("No icon for the symbol %s", qPrintable(symbol));
        return {};
    }
    return *it;
}
