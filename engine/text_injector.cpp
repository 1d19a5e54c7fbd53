#include "engine/text_injector.h"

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
    m_restoreTimer.setSingleShot(true);
    m_restoreTimer.setInterval(restoreDelay);
    connect(&m_restoreTimer, &QTimer::timeout, this, &TextInjector::restoreClipboard);
}

TextInjector::~TextInjector() = default;

bool TextInjector::paste(const QString &text)
{
    if (text.isEmpty())
        return true;
    const bool trusted = m_inputAccess->isTrusted();
    vlog::info(lcInjector, "Pasting %ld chars - accessibility trusted: %s", characterCount(text),
               vlog::Public{trusted ? QStringLiteral("true") : QStringLiteral("false")});

    // While an earlier paste's restore is due and nobody else has touched the
    // clipboard, it holds our own transcript: what must come back is what the
    // earlier paste saved.
    ClipboardContents saved = m_pending && m_pending->changeCount == m_clipboard->changeCount()
                                  ? m_pending->saved
                                  : m_clipboard->contents();
    m_restoreTimer.stop();
    m_pending.reset();

    m_clipboard->setText(text);
    const quint64 changeCount = m_clipboard->changeCount();
    m_keySynthesizer->postKeyStroke(KeyCode::v, ModifierFlag::control);

    if (trusted) {
        m_pending = PendingRestore{changeCount, std::move(saved)};
        m_restoreTimer.start();
    }
    return trusted;
}

void TextInjector::restoreClipboard()
{
    if (!m_pending)
        return;
    const PendingRestore pending = std::move(*m_pending);
    m_pending.reset();
    if (m_clipboard->changeCount() != pending.changeCount) {
        vlog::info(lcInjector, "Clipboard changed externally, skipping restore");
        return;
    }
    m_clipboard->setContents(pending.saved);
}
