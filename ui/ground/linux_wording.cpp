/*
 * Maps texts written for another desktop to Linux wording through a fixed table of exact-text
 * pairs. entries() builds the table once as a function-local static, and wording() builds a hash
 * from it on its first call. Lookups need an exact match, so a text that differs by one character,
 * space or punctuation mark is not translated. A text without an entry comes back unchanged, and
 * one that names a place the table is meant to cover is logged as a warning.
 */
#include "ui/ground/linux_wording.h"

#include <QHash>

const QList<std::pair<QString, QString>> &LinuxWording::entries()
{
    // Keys must match the views' strings character for character, including the arrow and the ">"
    // in the two settings paths. If an original appeared twice, the lookup would keep only its
    // last wording, since QHash::insert replaces the value.
    static const QList<std::pair<QString, QString>> table{
        // The permission itself, as rows and titles name it.
        {QStringLiteral("Accessibility"), QStringLiteral("Keyboard access")},
        {QStringLiteral("Accessibility is required for the push-to-talk hotkey."),
         QStringLiteral("Keyboard access is required for the push-to-talk hotkey.")},
        {QStringLiteral("Accessibility access needed"), QStringLiteral("Keyboard access needed")},
        {QStringLiteral("Enable Accessibility to type into apps"),
         QStringLiteral("Enable keyboard access to type into apps")},
        // Where to grant a permission.
        {QStringLiteral("Velmora needs Accessibility access to type transcribed text into other apps. Please "
                        "enable it in System Settings."),
         QStringLiteral(
             "Velmora needs keyboard access to type transcribed text into other apps. Please log in "
             "to an X11 session.")},
        {QStringLiteral(
             "Velmora needs Microphone access to capture your voice for transcription. Please enable "
             "it in System Settings."),
         QStringLiteral(
             "Velmora needs Microphone access to capture your voice for transcription. Please enable "
             "it in your desktop's Sound settings.")},
        {QStringLiteral(
             "Velmora needs Microphone and Accessibility permissions to capture your voice and type "
             "into other apps. Please enable them in System Settings."),
         QStringLiteral(
             "Velmora needs Microphone and keyboard access to capture your voice and type into other "
             "apps. Please enable the microphone in your desktop's Sound settings and log in to an X11 "
             "session.")},
        {QStringLiteral("Your transcription was saved to the clipboard. To auto-type into other apps, enable "
                        "Velmora in System Settings → Privacy & Security → Accessibility."),
         QStringLiteral(
             "Your transcription was saved to the clipboard. To auto-type into other apps, log in to "
             "an X11 session, where Velmora has keyboard access.")},
        // The engine's error, shown in the recording pill.
        {QStringLiteral("Enable Accessibility in System Settings > Privacy & Security > Accessibility, then "
                        "restart."),
         QStringLiteral("Enable keyboard access: log in to an X11 session, then restart.")},
        // Keys.
        {QStringLiteral("Press CMD+SHIFT+T to toggle between original and translated text."),
         QStringLiteral("Press SUPER+SHIFT+T to toggle between original and translated text.")},
    };
    return table;
}

QString LinuxWording::wording(const QString &original)
{
    // The lambda runs only on the first call; later calls reuse the same hash.
    static const QHash<QString, QString> lookup = [] {
        QHash<QString, QString> hash;
        for (const auto &[from, to] : entries())
            hash.insert(from, to);
        return hash;
    }();
    const auto it = lookup.constFind(original);
    if (it != lookup.constEnd())
        return *it;
    // A text that reads like one of the table's but is not in it (a typo, a new
    // text) would send the user looking for something Linux does not have.
    for (const char *place : {"System Settings", "CMD", "⌘", "Accessibility"}) {
        if (original.contains(QString::fromUtf8(place))) {
            // Only one warning is logged per call, however many markers the text contains, and the
            // text is still returned as it is.
            qWarning("No Linux wording for the text \"%s\"", qPrintable(original));
            break;
        }
    }
    return original;
}
