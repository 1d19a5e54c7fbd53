#include "platform/x11/input_factory.h"

#include "platform/x11/x11_clipboard.h"
#include "platform/x11/x11_global_key_monitor.h"
#include "platform/x11/x11_input_access.h"
#include "platform/x11/x11_key_synthesizer.h"
#include "platform/x11/x11_local_key_monitor.h"

namespace InputFactory {

std::unique_ptr<KeyMonitor> createGlobalKeyMonitor()
{
    return std::make_unique<X11GlobalKeyMonitor>();
}

std::unique_ptr<KeyMonitor> createLocalKeyMonitor()
{
    return std::make_unique<X11LocalKeyMonitor>();
}

std::unique_ptr<InputAccess> createInputAccess()
{
    return std::make_unique<X11InputAccess>();
}

std::unique_ptr<KeySynthesizer> createKeySynthesizer()
{
    return std::make_unique<X11KeySynthesizer>();
}

std::unique_ptr<Clipboard> createClipboard()
{
    return std::make_unique<X11Clipboard>();
}

} // namespace InputFactory
