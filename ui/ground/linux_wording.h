#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <utility>

// Every text the user reads that names a place, key or setting of the desktop
// the views were first written for, with the words that are true on Linux:
// keyboard access comes with an X11 session, the microphone is in the desktop's
// sound settings, the command key is Super. A view writes the original text and
// shows what this gives for it:
//   text: LinuxWording.text("Accessibility access needed")  // "Keyboard access needed"
// Any other text comes back unchanged.
class LinuxWording : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    // Shown where a view would offer to open the settings for keyboard access:
    // no settings pane grants it, the session does.
    Q_PROPERTY(QString keyboardAccessAdvice READ keyboardAccessAdvice CONSTANT)

public:
    using QObject::QObject;

    // The table: original text, Linux wording.
    static const QList<std::pair<QString, QString>> &entries();
    static QString wording(const QString &original);
    static QString keyboardAccessAdvice() { return QStringLiteral("Log in to an X11 session"); }

    Q_INVOKABLE QString text(const QString &original) const { return wording(original); }
};
