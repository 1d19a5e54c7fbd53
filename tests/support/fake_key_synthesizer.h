#pragma once

#include "platform/x11/key_synthesizer.h"

#include <QList>
#include <QPair>

// Records what it was asked to post and posts nothing.
class FakeKeySynthesizer : public KeySynthesizer
{
public:
    explicit FakeKeySynthesizer(bool succeeds = true)
        : succeeds(succeeds)
    {
    }
    bool postKeyStroke(int keyCode, quint64 modifierFlags) override
    {
        strokes.append({keyCode, modifierFlags});
        return succeeds;
    }

    bool succeeds;
    QList<QPair<int, quint64>> strokes;
};
