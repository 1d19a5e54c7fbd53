#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>

// The dictation engine's state: waiting, capturing, waiting for the
// transcriber, or showing a failure. Views read it through its properties.
class EngineState
{
    Q_GADGET
    Q_PROPERTY(Kind kind READ kind CONSTANT)
    Q_PROPERTY(QString message READ message CONSTANT)
    Q_PROPERTY(bool isIdle READ isIdle CONSTANT)
    Q_PROPERTY(bool isRecording READ isRecording CONSTANT)
    Q_PROPERTY(bool isTranscribing READ isTranscribing CONSTANT)
    Q_PROPERTY(bool isError READ isError CONSTANT)

public:
    enum Kind { idle, recording, transcribing, error };
    Q_ENUM(Kind)

    EngineState(Kind kind = idle)
        : m_kind(kind)
    {
    }
    // The error state with the text shown to the user.
    static EngineState failure(const QString &message);

    Kind kind() const { return m_kind; }
    // The text shown to the user in the error state; empty otherwise.
    QString message() const { return m_message; }
    bool isIdle() const { return m_kind == idle; }
    bool isRecording() const { return m_kind == recording; }
    bool isTranscribing() const { return m_kind == transcribing; }
    bool isError() const { return m_kind == error; }

    // Same kind, and for errors the same message.
    friend bool operator==(const EngineState &a, const EngineState &b)
    {
        return a.m_kind == b.m_kind && a.m_message == b.m_message;
    }

    // For logs and test failures: "idle", "error(message)".
    QString toString() const;

private:
    Kind m_kind;
    QString m_message;
};

Q_DECLARE_METATYPE(EngineState)
