#pragma once

#include <QString>
#include <QUrl>

#include <functional>

// Shows a web page in the user's default browser.
class UrlOpener
{
public:
    // Why no browser could show a page, in the application's own words.
    using Failure = std::function<void(const QString &cause)>;

    virtual ~UrlOpener() = default;
    // False when nothing could be started; a browser that fails later goes unnoticed.
    virtual bool openUrl(const QUrl &url) = 0;
    // Opens url and calls failed, at once or later, when it becomes known
    // that no browser could show it. A page left open is never reported.
    virtual void openUrlWatched(const QUrl &url, Failure failed)
    {
        if (!openUrl(url))
            failed(QStringLiteral("no browser could be started"));
    }

    // The desktop's default browser.
    static UrlOpener &system();
};
