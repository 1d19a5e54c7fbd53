/*
 * Keeps one delegate pointer for the process. The free functions forward to it and do nothing
 * while no delegate is registered.
 */
#include "engine/app_delegate_interface.h"

namespace {
AppDelegateInterface *s_delegate = nullptr; // main thread only
}

AppDelegateInterface *AppDelegateInterface::shared()
{
    return s_delegate;
}

void AppDelegateInterface::setShared(AppDelegateInterface *delegate)
{
    s_delegate = delegate;
}

void openLoginWindow()
{
    if (auto *delegate = AppDelegateInterface::shared())
        delegate->showLoginWindow();
}

void openSettingsWindow()
{
    if (auto *delegate = AppDelegateInterface::shared())
        delegate->showSettingsWindow();
}
