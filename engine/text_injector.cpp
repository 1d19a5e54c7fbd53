/*
 * Pastes transcripts into the focused application through the clipboard and a synthesized
 * Control+V, then restores what the clipboard held before. paste queues each text together with
 * whether input access was granted, then calls deliver. For a trusted paste, deliver first needs
 * the saved contents: either those a still-pending earlier paste saved, or a snapshot, waiting on
 * its finished signal while it is being read. Each delivery records the clipboard's change count
 * right after its write. The single-shot timer then runs restoreClipboard, which puts the saved
 * contents back only if that count has not moved.
 */
#include "engine/text_injector.h"

#include "engine/pastable_text.h"
#include "platform/x11/input_access.h"
#include "platform/x11/input_factory.h"
#include "platform/x11/key_codes.h"
#include "platform/x11/key_synthesizer.h"
#include "platform/core/log.h"

#include <QTextBoundaryFinder>

namespace {

// What a reader counts as characters: grapheme clusters, so an emoji is one.
long characterCount(const QString &text)
{
    // Counts the boundaries after the start. For "e", a combining accent and "x", boundaries fall
    // after the accent and after "x", giving 2.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    long count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

} // namespace

TextInjector::TextInjector(std::unique_ptr<InputAccess> inputAccess,
                           std::unique_ptr<KeySynthesizer> keySynthesizer,
                           std::unique_ptr<Clipboard> clipboard, QObject *parent)
    : QObject(parent)
    , m_inputAccess(inputAccess ? std::move(inputAccess) : InputFactory::createInputAccess())
    , m_keySynthesizer(keySynthesizer ? std::move(keySynthesizer) : InputFactory::createKeySynthesizer())
    , m_clipboard(clipboard ? std::move(clipboard) : InputFactory::createClipboard())
{
    // Single-shot, so each start schedules one restore; deliver stops and restarts it for every
    // paste.
    m_restoreTimer.setSingleShot(true);
    m_restoreTimer.setInterval(restoreDelay);
    connect(&m_restoreTimer, &QTimer::timeout, this, &TextInjector::restoreClipboard);
}

TextInjector::~TextInjector() = default;

bool TextInjector::paste(const QString &transcript)
{
    // Text that is empty after filtering returns true without touching the queue or the clipboard.
    const QString text = pastableText(transcript);
    if (text.isEmpty())
        return true;
    // Access is sampled when the paste is queued, so a paste that waits for a snapshot keeps the
    // decision made here.
    const bool trusted = m_inputAccess->isTrusted();
    vlog::info(lcInjector, "Pasting %ld chars - accessibility trusted: %s", characterCount(text),
               vlog::Public{trusted ? QStringLiteral("true") : QStringLiteral("false")});
    m_queue.append({text, trusted});
    deliver();
    return trusted;
}

void TextInjector::prepare()
{
    // Skips when a queued paste already drives the snapshot, when the clipboard still holds our
    // own text whose earlier contents a pending restore carries, or when a snapshot taken since
    // the last change exists.
    if (!m_queue.isEmpty() || pendingHoldsOurText() || snapshotIsCurrent())
        return;
    m_snapshot = m_clipboard->snapshot();
}

bool TextInjector::pendingHoldsOurText() const
{
    // Equal counts mean the last write was ours, since nothing has moved the count stored after
    // our setText.
    return m_pending && m_pending->changeCount == m_clipboard->changeCount();
}

bool TextInjector::snapshotIsCurrent() const
{
    return m_snapshot && m_snapshot->changeCount() == m_clipboard->changeCount();
}

void TextInjector::deliver()
{
    while (!m_queue.isEmpty()) {
        const Paste next = m_queue.first();
        // Without input access nothing is restored (the text stays for the
        // user), so nothing needs saving.
        ClipboardContents saved;
        if (next.trusted) {
            if (pendingHoldsOurText()) {
                // An earlier paste's restore is due and nobody else has touched
                // the clipboard: it holds our own transcript, and what must come
                // back is what the earlier paste saved.
                saved = m_pending->saved;
            } else {
                if (!snapshotIsCurrent())
                    m_snapshot = m_clipboard->snapshot();
                // An unfinished snapshot leaves the paste at the head of the queue.
                // UniqueConnection keeps repeated waits on the same snapshot from connecting
                // deliver more than once.
                if (!m_snapshot->isFinished()) {
                    connect(m_snapshot.get(), &ClipboardSnapshot::finished, this, &TextInjector::deliver,
                            Qt::UniqueConnection);
                    return;
                }
                saved = m_snapshot->contents();
            }
        }
        // Any earlier restore is cancelled here. Its saved contents were carried into saved when
        // still valid, so stacked pastes restore what was there before the first of them.
        m_queue.removeFirst();
        m_snapshot.reset();
        m_restoreTimer.stop();
        m_pending.reset();

        m_clipboard->setText(next.text);
        // Read right after the write, so restoreClipboard can tell whether anyone wrote after us.
        const quint64 changeCount = m_clipboard->changeCount();
        m_keySynthesizer->postKeyStroke(KeyCode::v, ModifierFlag::control);
        if (next.trusted) {
            m_pending = PendingRestore{changeCount, std::move(saved)};
            m_restoreTimer.start();
        }
    }
}

void TextInjector::restoreClipboard()
{
    if (!m_pending)
        return;
    // Cleared before restoring, so each pending restore runs at most once.
    const PendingRestore pending = std::move(*m_pending);
    m_pending.reset();
    if (m_clipboard->changeCount() != pending.changeCount) {
        vlog::info(lcInjector, "Clipboard changed externally, skipping restore");
        return;
    }
    m_clipboard->setContents(pending.saved);
}
