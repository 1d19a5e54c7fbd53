#pragma once

#include <QString>

#include <atomic>
#include <memory>

struct _XDisplay;

// A private Xlib connection, used only inside platform/. Xlib's default error
// handler ends the process, so callers check an extension here before they use it.
// Losing the server does not end the process (X11ConnectionLoss): the connection
// is then dead, every call on it returns at once, and isLost() says so.
class X11Connection
{
public:
    // displayName empty: $DISPLAY. Null when the server cannot be reached.
    static std::unique_ptr<X11Connection> open(const QString &displayName);
    ~X11Connection();
    X11Connection(const X11Connection &) = delete;
    X11Connection &operator=(const X11Connection &) = delete;

    _XDisplay *display() const { return m_display; }
    int fileDescriptor() const;
    bool isLost() const { return m_lost; }

    // The XInput major opcode when the server speaks XInput 2.1 or later (with
    // 2.0, raw events stop while another client grabs the keyboard); 0 otherwise.
    int xinput21Opcode() const;
    bool hasXTest() const;

    // The server's current time, from the timestamp of a property change on a
    // window of our own (one round trip). 0 when it cannot be had.
    quint32 serverTime();

private:
    explicit X11Connection(_XDisplay *display)
        : m_display(display)
    {
    }

    _XDisplay *m_display;
    unsigned long m_timeWindow = 0;
    std::atomic<bool> m_lost = false;
};
