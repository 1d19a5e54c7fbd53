#pragma once

#include "platform/desktop/url_opener.h"

// The default browser through xdg-open (QDesktopServices, or xdg-open itself
// where its outcome matters). Only http and https addresses are opened.
class DesktopUrlOpener : public UrlOpener
{
public:
    bool openUrl(const QUrl &url) override;
    // Runs xdg-open and reports it failing to start or exiting with an error
    // (no browser found, the browser refused). xdg-open may stay until the
    // browser it started ends; that is no failure.
    void openUrlWatched(const QUrl &url, Failure failed) override;
};
