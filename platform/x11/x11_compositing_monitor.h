#pragma once

#include "platform/x11/compositing_monitor.h"

#include <memory>

class QSocketNotifier;
class X11Connection;

// Follows the owner of the _NET_WM_CM_S<screen> selection, which a compositing
// manager holds while it runs, through XFixes selection events on a private
// connection.
class X11CompositingMonitor : public CompositingMonitor
{
    Q_OBJECT

public:
    // Null when the server cannot be reached or lacks XFixes.
    static std::unique_ptr<X11CompositingMonitor> open(const QString &displayName, QObject *parent = nullptr);
    ~X11CompositingMonitor() override;

    bool isActive() const override { return m_active; }

private:
    X11CompositingMonitor(std::unique_ptr<X11Connection> connection, int xfixesEventBase, QObject *parent);
    void readEvents();

    std::unique_ptr<X11Connection> m_connection;
    int m_xfixesEventBase;
    unsigned long m_selection = 0;
    QSocketNotifier *m_notifier = nullptr;
    bool m_active = false;
};
