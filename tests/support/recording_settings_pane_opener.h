#pragma once

#include "platform/desktop/settings_pane_opener.h"

#include <QList>

// A settings stand-in: records every pane it is asked to open.
class RecordingSettingsPaneOpener : public SettingsPaneOpener
{
public:
    bool canOpen(Pane pane) const override { return pane == Pane::microphone && m_hasSoundSettings; }
    void open(Pane pane) override { m_opened.append(pane); }

    void setHasSoundSettings(bool has) { m_hasSoundSettings = has; }
    QList<Pane> opened() const { return m_opened; }

private:
    QList<Pane> m_opened;
    bool m_hasSoundSettings = true;
};
