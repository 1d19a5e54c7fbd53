#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

#include <optional>

// One entry of the catalogue of languages the user can speak or translate into.
struct SpeechLanguage {
    Q_GADGET
    Q_PROPERTY(QString code MEMBER code CONSTANT)
    Q_PROPERTY(QString name MEMBER name CONSTANT)
    Q_PROPERTY(QString flag MEMBER flag CONSTANT)
    Q_PROPERTY(QString storageKey READ storageKey CONSTANT)

public:
    QString code;
    QString name;
    QString flag;
    std::optional<QString> prompt;
    std::optional<QString> spelling;

    // The key settings store; a stored format, so it must never change.
    QString storageKey() const;
    QString identity() const;

    bool operator==(const SpeechLanguage &other) const = default;

    static const QList<SpeechLanguage> &all();
    static std::optional<SpeechLanguage> lookup(const QString &storageKey);
    static QList<SpeechLanguage> search(const QString &query);
};

size_t qHash(const SpeechLanguage &language, size_t seed = 0);

Q_DECLARE_METATYPE(SpeechLanguage)
