#pragma once

#include "platform/secrets/libsecret_store.h"
#include "tests/support/test_http_server.h"

class VelmoraProcess;

// The maker's service and the secure-token service on 127.0.0.1, with a
// signed-in session in the keyring that velmora restores at start. The
// transcription service answers every upload with text.
class SignedInService
{
public:
    static inline const QString transcribePath = QStringLiteral("/v1/transcribe");

    explicit SignedInService(const QString &text);
    ~SignedInService();

    // The environment that points a velmora at this service.
    void pointAtMe(VelmoraProcess &velmora);
    // A velmora past its onboarding, not starting at login, with Control as
    // its hotkey, pointed at this service.
    void prepare(VelmoraProcess &velmora);
    // The same for this process, before anything reads its build settings.
    void pointThisProcessAtMe();

    // Removes Velmora's session from the keyring.
    static void clearSession();

    TestHttpServer server;

private:
    LibsecretStore m_keyring;
};
