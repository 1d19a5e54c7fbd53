#pragma once

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

// The speech-language catalogue in QML (`SpeechLanguages`). Each entry is a
// speechLanguage value with code, name, flag and storageKey:
//   model: SpeechLanguages.search(query)                  // the rows a query keeps
//   (SpeechLanguages.lookup(key) ?? SpeechLanguages.first).name
// lookup gives undefined for a key no entry has.
class SpeechLanguages : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QVariantList all READ all CONSTANT)
    Q_PROPERTY(QVariant first READ first CONSTANT)

public:
    using QObject::QObject;

    QVariantList all() const;
    // The automatic-detection entry, shown for a key no entry has.
    QVariant first() const;
    Q_INVOKABLE QVariant lookup(const QString &storageKey) const;
    Q_INVOKABLE QVariantList search(const QString &query) const;
};
