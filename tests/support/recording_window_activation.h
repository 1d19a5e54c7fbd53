#pragma once

#include "platform/x11/window_activation.h"

#include <QList>
#include <QGuiApplication>
#include <QPointer>
#include <QWindow>

// Brings windows to the front as Qt does, and records each request with its token.
class RecordingWindowActivation : public WindowActivation
{
public:
    struct Activation {
        QPointer<QWindow> window;
        QString token;
    };

    QList<Activation> activations;

    void activate(QWindow *window, const QString &activationToken) override
    {
        activations.append({window, activationToken});
        window->show();
        if (QGuiApplication::platformName() != QLatin1String("offscreen")) // which cannot raise
            window->raise();
        window->requestActivate();
    }
    int count(const QWindow *window) const
    {
        int n = 0;
        for (const Activation &a : activations)
            n += a.window == window ? 1 : 0;
        return n;
    }
};
