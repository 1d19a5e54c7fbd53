#pragma once

#include <QPointer>

class QObject;

// What the engine and views may ask of the application delegate. The delegate
// registers itself once it has launched; until then every call does nothing.
class AppDelegateInterface
{
public:
    virtual ~AppDelegateInterface() = default;

    virtual void showPermissionsWindow(bool micGranted, bool accessibilityGranted) = 0;
    virtual void showLoginWindow() = 0;
    virtual void showSettingsWindow() = 0;

    static AppDelegateInterface *shared();
    // Pass nullptr to unregister (the delegate does so when it is destroyed).
    static void setShared(AppDelegateInterface *delegate);
};

void openLoginWindow();
void openSettingsWindow();
