#include "platform/x11/x11_connection_loss.h"

#include "platform/core/log.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include <unistd.h>

#include "platform/x11/x11_headers.h"

using namespace std::chrono_literals;

namespace {

std::atomic<bool> s_reported = false;
std::atomic<bool> s_ending = false;
std::mutex s_mutex;
std::vector<Display *> s_survivors;

#ifdef VELMORA_HAVE_XSETIOERROREXITHANDLER
bool isSurvivor(Display *display)
{
    std::lock_guard lock(s_mutex);
    return std::find(s_survivors.begin(), s_survivors.end(), display) != s_survivors.end();
}
#endif

int onIoError(Display *display)
{
    if (!s_reported.exchange(true))
        vlog::error(lcApp, "Lost the connection to the X server");
    const QCoreApplication *app = QCoreApplication::instance();
    const bool mainThread = !app || QThread::currentThread() == app->thread();
#ifdef VELMORA_HAVE_XSETIOERROREXITHANDLER
    // Its exit handler leaves it dead; Qt's event loop ends the application.
    if (mainThread && isSurvivor(display))
        return 0;
#else
    Q_UNUSED(display);
#endif
    if (mainThread) {
        // Ending already: no second run of the exit handlers.
        if (s_ending.exchange(true))
            _exit(1);
        std::exit(1);
    }
    // The main thread ends the process. Should it wait for this thread (a
    // render loop does), nothing would: after a while this thread ends it.
    std::this_thread::sleep_for(1s);
    std::fflush(nullptr);
    _exit(1);
}

#ifdef VELMORA_HAVE_XSETIOERROREXITHANDLER
void onIoErrorExit(Display *, void *lost)
{
    // Returning leaves the connection marked broken: later calls on it return at once.
    static_cast<std::atomic<bool> *>(lost)->store(true);
}
#endif

} // namespace

namespace X11ConnectionLoss {

void install()
{
    XSetIOErrorHandler(onIoError);
    // Once an exit that began elsewhere (Qt's, on finding its connection gone)
    // reaches what was set up before this, a loss met there ends the process at
    // once instead of starting a second exit.
    std::atexit([] { s_ending = true; });
}

void survive(Display *display, std::atomic<bool> *lost)
{
    // Qt installs its handler, which exits, when it connects; this one goes in after it.
    XSetIOErrorHandler(onIoError);
#ifdef VELMORA_HAVE_XSETIOERROREXITHANDLER
    {
        std::lock_guard lock(s_mutex);
        s_survivors.push_back(display);
    }
    XSetIOErrorExitHandler(display, onIoErrorExit, lost);
#else
    Q_UNUSED(display);
    Q_UNUSED(lost);
#endif
}

void forget(Display *display)
{
    std::lock_guard lock(s_mutex);
    s_survivors.erase(std::remove(s_survivors.begin(), s_survivors.end(), display), s_survivors.end());
}

} // namespace X11ConnectionLoss
