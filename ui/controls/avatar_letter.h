#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

// The letter an avatar shows without a picture (QML: AvatarLetter.of(name)):
// the first character as a reader sees it (a letter with its accents, a flag,
// an emoji), upper-cased; "" for "".
class AvatarLetter : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    Q_INVOKABLE static QString of(const QString &text);
};
