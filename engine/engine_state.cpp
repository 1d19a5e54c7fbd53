/*
 * Builds the error state and turns each kind into a short lowercase label, with the message in
 * parentheses for errors.
 */
#include "engine/engine_state.h"

EngineState EngineState::failure(const QString &message)
{
    EngineState state;
    state.m_kind = error;
    state.m_message = message;
    return state;
}

QString EngineState::toString() const
{
    switch (m_kind) {
    case idle:
        return QStringLiteral("idle");
    case recording:
        return QStringLiteral("recording");
    case transcribing:
        return QStringLiteral("transcribing");
    case error:
        return QStringLiteral("error(%1)").arg(m_message);
    }
    // Reached only for a value outside the four kinds.
    return {};
}
