/*
 * Lets QML ask whether the desktop can open a permission's settings, and open them, by passing
 * each call to a SettingsPaneOpener held by reference.
 */
#include "ui/ground/settings_panes.h"

#include "ui/ground/shared_instances.h"

#include <QCoreApplication>
#include <QJSEngine>

namespace {

SettingsPaneOpener::Pane toPane(SettingsPanes::Pane pane)
{
    // Any Pane other than Microphone maps to keyboardAccess.
    return pane == SettingsPanes::Microphone ? SettingsPaneOpener::Pane::microphone
                                             : SettingsPaneOpener::Pane::keyboardAccess;
}

} // namespace

SettingsPanes::SettingsPanes(SettingsPaneOpener &opener, QObject *parent)
    : QObject(parent)
    , m_opener(opener)
{
}

SettingsPanes *SettingsPanes::create(QQmlEngine *, QJSEngine *engine)
{
    // The system opener is used only when nothing was provided first; forQml then hands out that
    // shared object, left owned by C++.
    if (!SharedInstances::get<SettingsPanes>())
        SharedInstances::provide(new SettingsPanes(SettingsPaneOpener::system(), qApp));
    return SharedInstances::forQml<SettingsPanes>(engine, "SettingsPanes");
}

bool SettingsPanes::canOpen(Pane pane) const
{
    return m_opener.canOpen(toPane(pane));
}

void SettingsPanes::open(Pane pane)
{
    m_opener.open(toPane(pane));
}
