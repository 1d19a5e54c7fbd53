#pragma once

#include "platform/desktop/single_instance.h"

#include <QDBusConnection>

class ApplicationObject;

// The first process owns a well-known name on the session bus and serves the
// freedesktop Application interface (Activate, Open) under the name's path; a
// second process finds the name taken and calls the first through it. Calls
// from another user's processes are refused.
class DBusSingleInstance : public SingleInstance
{
    Q_OBJECT

public:
    DBusSingleInstance(const QDBusConnection &bus, const QString &name, QObject *parent = nullptr);
    ~DBusSingleInstance() override;

    Role claim() override;
    bool handOver(const QStringList &urls, const QString &activationToken) override;

    // "/com/velmora/app" for "com.velmora.app".
    static QString objectPath(const QString &name);

private:
    friend class ApplicationObject;

    QDBusConnection m_bus;
    QString m_name;
    ApplicationObject *m_object;
    bool m_registered = false;
};
