/*
 * Opens http and https addresses in the default browser, and rejects every other scheme before
 * anything starts. openUrl() hands the address to QDesktopServices and returns only whether a
 * launch began. openUrlWatched() runs xdg-open itself and reports a failure through the callback
 * instead.
 */
#include "platform/desktop/desktop_url_opener.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QProcess>

namespace {

bool isWebAddress(const QUrl &url)
{
    const QString scheme = url.scheme();
    return scheme == QLatin1String("https") || scheme == QLatin1String("http");
}

} // namespace

bool DesktopUrlOpener::openUrl(const QUrl &url)
{
    return isWebAddress(url) && QDesktopServices::openUrl(url);
}

void DesktopUrlOpener::openUrlWatched(const QUrl &url, Failure failed)
{
    // For other schemes the callback runs synchronously, before this returns.
    if (!isWebAddress(url)) {
        failed(QStringLiteral("not a web address"));
        return;
    }
    // Owned by the application, so quitting ends a wait that is still running.
    auto *process = new QProcess(QCoreApplication::instance());
    // As a browser started by the desktop: it and what it starts share
    // Velmora's own input and output.
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    // The child also reads our input, so it behaves like a browser the desktop started.
    process->setInputChannelMode(QProcess::ForwardedInputChannel);
    QObject::connect(process, &QProcess::errorOccurred, process,
                     [process, failed](QProcess::ProcessError error) {
                         // Other errors end in finished(), which reports and cleans up. A process
                         // that never started emits no finished(), so it is released here.
                         if (error != QProcess::FailedToStart)
                             return;
                         failed(QStringLiteral("xdg-open could not be started"));
                         process->deleteLater();
                     });
    // A zero exit is no failure, even when xdg-open only returns once the browser ends.
    QObject::connect(process, &QProcess::finished, process,
                     [process, failed](int exitCode, QProcess::ExitStatus exitStatus) {
                         if (exitStatus == QProcess::CrashExit)
                             failed(QStringLiteral("xdg-open ended abnormally"));
                         else if (exitCode != 0)
                             failed(QStringLiteral("xdg-open exited with status %1").arg(exitCode));
                         process->deleteLater();
                     });
    // The encoded form keeps the address as one unambiguous argument.
    process->start(QStringLiteral("xdg-open"), {url.toString(QUrl::FullyEncoded)});
}

UrlOpener &UrlOpener::system()
{
    static DesktopUrlOpener opener;
    return opener;
}
