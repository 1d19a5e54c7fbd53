#pragma once

#include "engine/hotkey_manager.h"
#include "tests/support/fake_key_monitor.h"
#include "ui/ground/shared_instances.h"

#include <memory>

// A hotkey manager over a stand-in keymap that has an Fn key or not, provided
// to the views (HotkeyOptions asks it which keys this keyboard can press) for
// as long as it lives. Make it before the view.
class ProvidedHotkeyManager
{
public:
    ProvidedHotkeyManager(AppSettings *settings, bool keymapHasFn)
        : manager(settings, keymap(keymapHasFn), std::make_unique<FakeKeyMonitor>())
    {
        SharedInstances::provide(&manager);
    }
    ~ProvidedHotkeyManager() { SharedInstances::provide<HotkeyManager>(nullptr); }
    ProvidedHotkeyManager(const ProvidedHotkeyManager &) = delete;
    ProvidedHotkeyManager &operator=(const ProvidedHotkeyManager &) = delete;

    HotkeyManager manager;

private:
    static std::unique_ptr<KeyMonitor> keymap(bool hasFn)
    {
        auto monitor = std::make_unique<FakeKeyMonitor>();
        monitor->producesEveryModifier = hasFn;
        return monitor;
    }
};
