#pragma once

#include "platform/desktop/url_opener.h"

#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;

// Web pages a view shows in the user's default browser:
//   onClicked: Browser.open(updateUrl)
// The addresses come from the service, so only http and https ones are ever
// opened; anything else (a file, a script, another program's scheme) is not.
class Browser : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit Browser(UrlOpener &opener, QObject *parent = nullptr);

    // The instance the application provided through SharedInstances (tests
    // provide one over a stand-in); otherwise one over the default browser.
    static Browser *create(QQmlEngine *, QJSEngine *);

    // The address as a URL when it is a well-formed http or https address
    // with a host; an empty URL otherwise.
    static QUrl webAddress(const QString &address);

    // False when the address was not opened.
    Q_INVOKABLE bool open(const QString &address);

private:
    UrlOpener &m_opener;
};
