#pragma once

#include "platform/x11/key_synthesizer.h"

#include <QString>

#include <memory>

class X11Connection;

// Synthesises keys through XTEST on a private connection. The posted keys are
// recorded in SyntheticKeyLog so the key monitors do not take them for the user's.
class X11KeySynthesizer : public KeySynthesizer
{
public:
    // displayName empty: $DISPLAY.
    explicit X11KeySynthesizer(QString displayName = {});
    ~X11KeySynthesizer() override;

    // Fails without a reachable display, without XTEST, or when the keyboard
    // map has no key for keyCode or a modifier.
    bool postKeyStroke(int keyCode, quint64 modifierFlags) override;

private:
    QString m_displayName;
    std::unique_ptr<X11Connection> m_connection;
};
