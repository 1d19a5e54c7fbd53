/*
 * Wraps the SpeechLanguage catalogue as QVariants for QML. Each method converts what
 * SpeechLanguage returns, and all() builds its list once.
 */
#include "ui/ground/speech_languages.h"

#include "engine/speech_language.h"

namespace {

QVariantList toVariants(const QList<SpeechLanguage> &languages)
{
    QVariantList list;
    list.reserve(languages.size());
    for (const SpeechLanguage &language : languages)
        list.append(QVariant::fromValue(language));
    return list;
}

} // namespace

QVariantList SpeechLanguages::all() const
{
    // Built on the first call and reused, so later calls return the same shared list.
    static const QVariantList catalogue = toVariants(SpeechLanguage::all());
    return catalogue;
}

QVariant SpeechLanguages::first() const
{
    return QVariant::fromValue(SpeechLanguage::all().first());
}

QVariant SpeechLanguages::lookup(const QString &storageKey) const
{
    const std::optional<SpeechLanguage> language = SpeechLanguage::lookup(storageKey);
    // An empty QVariant, which is undefined in QML, when no entry has the key.
    return language ? QVariant::fromValue(*language) : QVariant();
}

QVariantList SpeechLanguages::search(const QString &query) const
{
    return toVariants(SpeechLanguage::search(query));
}
