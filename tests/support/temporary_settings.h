#pragma once

#include "engine/app_settings.h"

#include <QSettings>
#include <QTemporaryDir>

#include <memory>

// Settings files in a folder that goes away with the test, a fresh one each call.
class TemporarySettings
{
public:
    QString newFile() { return m_dir.filePath(QStringLiteral("s%1.ini").arg(++m_files)); }
    std::unique_ptr<AppSettings> newSettings()
    {
        return std::make_unique<AppSettings>(std::make_unique<QSettings>(newFile(), QSettings::IniFormat));
    }

private:
    QTemporaryDir m_dir;
    int m_files = 0;
};
