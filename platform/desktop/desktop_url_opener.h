#pragma once

#include "platform/desktop/url_opener.h"

// The default browser through QDesktopServices (xdg-open). Only http and https
// addresses are opened.
class DesktopUrlOpener : public UrlOpener
{
public:
    bool openUrl(const QUrl &url) override;
};
