#pragma once

#include <QObject>

#include <memory>

// Tells when the machine has woken from sleep.
class WakeMonitor : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // logind's PrepareForSleep on the system bus; without a system bus it never fires.
    static std::unique_ptr<WakeMonitor> createSystem(QObject *parent = nullptr);

Q_SIGNALS:
    void woke();
};
