#pragma once

#include "account/firebase_auth_manager.h"
#include "platform/secrets/libsecret_store.h"
#include "tests/e2e/velmora_process.h"
#include "tests/support/test_http_server.h"

#include <QCoroTask>

// The maker's service and the secure-token service on 127.0.0.1, with a
// signed-in session in the keyring that velmora restores at start. Every
// transcription is answered with text.
class SignedInService
{
public:
    static inline const QString transcribePath = QStringLiteral("/v1/transcribe");

    TestHttpServer server;

    explicit SignedInService(const QString &text)
    {
        server.setReply(QStringLiteral("/health"), ScriptedReply::text(200, "ok"));
        server.setReply(QStringLiteral("/v1/token"),
                        ScriptedReply::json(200, QJsonObject{{"id_token", "fresh-id-token-e2e"},
                                                             {"refresh_token", "rotated-refresh-e2e"},
                                                             {"expires_in", "3600"}}));
        server.setReply(transcribePath,
                        ScriptedReply::json(200, QJsonObject{{"text", text}, {"status", 200}}));
        const QString account = FirebaseAuthManager::keychainAccount;
        clearSession();
        LibsecretStore keyring;
        keyring.add(SecretQuery::item(FirebaseAuthManager::idTokenService, account), "stale-id-token-e2e");
        keyring.add(SecretQuery::item(FirebaseAuthManager::refreshTokenService, account),
                    "seeded-refresh-e2e");
        keyring.add(SecretQuery::item(FirebaseAuthManager::uidService, account), "uid-e2e");
    }
    ~SignedInService() { clearSession(); }

    void pointAtMe(VelmoraProcess &velmora)
    {
        velmora.setEnv(QStringLiteral("VELMORA_SERVICE_BASE_URL"), server.origin());
        velmora.setEnv(QStringLiteral("VELMORA_SECURE_TOKEN_HOST"), server.origin());
        velmora.setEnv(QStringLiteral("VELMORA_IDENTITY_API_KEY"), QStringLiteral("test-api-key"));
    }

    // Removes Velmora's session from the keyring.
    static void clearSession()
    {
        LibsecretStore keyring;
        for (const QString &service :
             {FirebaseAuthManager::idTokenService, FirebaseAuthManager::refreshTokenService,
              FirebaseAuthManager::uidService})
            QCoro::waitFor(keyring.remove(SecretQuery::serviceWide(service)));
    }
};
