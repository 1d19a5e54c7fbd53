#pragma once

#include <QUrl>

// Shows a web page in the user's default browser.
class UrlOpener
{
public:
    virtual ~UrlOpener() = default;
    // False when nothing could be started; a browser that fails later goes unnoticed.
    virtual bool openUrl(const QUrl &url) = 0;

    // The desktop's default browser.
    static UrlOpener &system();
};
