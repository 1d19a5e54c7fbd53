#pragma once

#include <memory>

class AppSettings;
class FirebaseAuthManager;
class VelmoraEngine;

namespace EngineFactory {

// The application's engine with the system's services: the X keyboard and
// clipboard, the sound server, logind's wake signal and the cloud transcriber
// of session.
std::unique_ptr<VelmoraEngine> createSystemEngine(AppSettings *settings, FirebaseAuthManager *session);

} // namespace EngineFactory
