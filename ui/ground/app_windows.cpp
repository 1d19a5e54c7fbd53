/*
 * Forwards each call to the application's free function of the same name.
 */
#include "ui/ground/app_windows.h"

#include "engine/app_delegate_interface.h"

void AppWindows::openLoginWindow()
{
    ::openLoginWindow();
}

void AppWindows::openSettingsWindow()
{
    ::openSettingsWindow();
}
