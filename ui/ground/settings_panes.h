#pragma once

#include "platform/desktop/settings_pane_opener.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;

// The desktop's settings for a permission, as views reach them:
//   visible: SettingsPanes.canOpen(SettingsPanes.Microphone)
//   onClicked: SettingsPanes.open(SettingsPanes.Microphone)
// Keyboard access has no pane (canOpen is false): a view shows the state and
// LinuxWording.keyboardAccessAdvice instead of a button that does nothing.
class SettingsPanes : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    enum Pane { Microphone, KeyboardAccess };
    Q_ENUM(Pane)

    explicit SettingsPanes(SettingsPaneOpener &opener, QObject *parent = nullptr);

    // The instance the application provided through SharedInstances (tests
    // provide one over a stand-in); otherwise one over the desktop's own.
    static SettingsPanes *create(QQmlEngine *, QJSEngine *);

    Q_INVOKABLE bool canOpen(Pane pane) const;
    Q_INVOKABLE void open(Pane pane);

private:
    SettingsPaneOpener &m_opener;
};
