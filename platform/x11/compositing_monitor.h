#pragma once

#include <QObject>

#include <memory>

// Whether a compositing manager draws the screen. Without one, a window's
// transparent pixels show black, so a window of another shape than a rectangle
// has to cut itself out.
class CompositingMonitor : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // The X server's compositing manager, followed as it starts and stops. Null
    // when the application does not show its windows through X11.
    static std::unique_ptr<CompositingMonitor> createSystem(QObject *parent = nullptr);

    virtual bool isActive() const = 0;

Q_SIGNALS:
    void activeChanged(bool active);
};
