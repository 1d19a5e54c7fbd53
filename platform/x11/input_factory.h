#pragma once

#include <memory>

class Clipboard;
class InputAccess;
class KeyMonitor;
class KeySynthesizer;

// The one place that picks the keyboard and clipboard implementations of this
// platform (X11). Everything needs a QGuiApplication on the main thread.
namespace InputFactory {

std::unique_ptr<KeyMonitor> createGlobalKeyMonitor();
std::unique_ptr<KeyMonitor> createLocalKeyMonitor();
std::unique_ptr<InputAccess> createInputAccess();
std::unique_ptr<KeySynthesizer> createKeySynthesizer();
std::unique_ptr<Clipboard> createClipboard();

} // namespace InputFactory
