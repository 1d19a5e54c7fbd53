#pragma once

#include "platform/x11/clipboard.h"
#include "platform/x11/clipboard_snapshot.h"
#include "platform/x11/input_access.h"
#include "platform/x11/key_synthesizer.h"

#include <QList>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <memory>
#include <optional>

// Types a transcript into the application in front: puts it on the clipboard,
// presses Control+V (and nothing else, whatever modifiers the user holds) and,
// restoreDelay later, puts back what the clipboard held before, unless another
// application has changed the clipboard meanwhile. What comes back is the
// plain text always and the other formats within the clipboard's size and time
// limits; it is read in the background, at best while the user still speaks
// (prepare), so that the paste need not wait for the clipboard's owner.
// Main thread only.
class TextInjector : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds restoreDelay{800};

    // Null services: the platform's.
    explicit TextInjector(std::unique_ptr<InputAccess> inputAccess = {},
                          std::unique_ptr<KeySynthesizer> keySynthesizer = {},
                          std::unique_ptr<Clipboard> clipboard = {}, QObject *parent = nullptr);
    ~TextInjector() override;

    // Returns whether Velmora had input access for the paste; empty text does
    // nothing and returns true. Control characters never reach the clipboard
    // (see pastableText). Without access the keystroke cannot arrive, so
    // the text stays on the clipboard for the user to paste by hand.
    // The keystroke follows once what the clipboard held has been read.
    Q_INVOKABLE bool paste(const QString &transcript);
    // A paste is likely soon: starts reading what the clipboard holds now.
    void prepare();

private:
    // No one has written to the clipboard since our last paste.
    bool pendingHoldsOurText() const;
    // No one has written to the clipboard since the snapshot was taken.
    bool snapshotIsCurrent() const;
    void deliver();
    void restoreClipboard();

    std::unique_ptr<InputAccess> m_inputAccess;
    std::unique_ptr<KeySynthesizer> m_keySynthesizer;
    std::unique_ptr<Clipboard> m_clipboard;

    // The restore that is due: the change count right after our write and what
    // the clipboard held before the first of the pastes it covers.
    struct PendingRestore {
        quint64 changeCount = 0;
        ClipboardContents saved;
    };
    std::optional<PendingRestore> m_pending;
    QTimer m_restoreTimer;

    // Pastes in order; the first may wait for the snapshot.
    struct Paste {
        QString text;
        bool trusted;
    };
    QList<Paste> m_queue;
    std::shared_ptr<ClipboardSnapshot> m_snapshot;
};
