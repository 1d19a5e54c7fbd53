#pragma once

#include "engine/engine_state.h"

#include <QObject>

// Stands in for the dictation engine where only its published state matters
// (the recording pill and its panel): a test sets the state.
class FakeEngine : public QObject
{
    Q_OBJECT
    Q_PROPERTY(EngineState state READ state WRITE setState NOTIFY stateChanged)

public:
    using QObject::QObject;

    EngineState state() const { return m_state; }
    void setState(const EngineState &state)
    {
        if (state == m_state)
            return;
        m_state = state;
        Q_EMIT stateChanged();
    }

Q_SIGNALS:
    void stateChanged();

private:
    EngineState m_state;
};
