#pragma once

#include <QObject>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;
class UrlOpener;

// Pages of the maker's web site that views link to, shown in the default
// browser (QML: WebPages.open(WebPages.privacy)) through the platform's opener.
// Only http and https addresses with a host are opened, whoever supplied them.
class WebPages : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QUrl privacy READ privacy CONSTANT)
    Q_PROPERTY(QUrl terms READ terms CONSTANT)

public:
    explicit WebPages(UrlOpener &opener, QObject *parent = nullptr);

    // The instance the application provided through SharedInstances (tests
    // provide one over a browser stand-in); otherwise one over the default browser.
    static WebPages *create(QQmlEngine *, QJSEngine *);

    static QUrl privacy();
    static QUrl terms();

    // False when the address is not a web page or no browser could be started.
    Q_INVOKABLE bool open(const QUrl &url);

private:
    UrlOpener &m_opener;
};
