/*
 * Stands up a local HTTP server with scripted replies for the health check, token refresh and
 * transcription, and stores a signed-in session in the keyring before any velmora starts. The
 * constructor blocks until each keyring write finishes, and the destructor removes the session
 * again. pointAtMe sets the environment of a velmora about to start, prepare adds its settings,
 * and pointThisProcessAtMe does the same for this process.
 */
#include "tests/e2e/signed_in_service.h"

#include "account/firebase_auth_manager.h"
#include "tests/e2e/velmora_process.h"

#include <utility>

SignedInService::SignedInService(const QString &text)
{
    server.setReply(QStringLiteral("/health"), ScriptedReply::text(200, "ok"));
    server.setReply(QStringLiteral("/v1/token"),
                    ScriptedReply::json(200, QJsonObject{{"id_token", "eyJ.fresh-id-token-e2e.sig"},
                                                         {"refresh_token", "rotated-refresh-e2e"},
                                                         {"expires_in", "3600"}}));
    server.setReply(transcribePath, ScriptedReply::json(200, QJsonObject{{"text", text}, {"status", 200}}));
    const QString account = FirebaseAuthManager::keychainAccount;
    // Clearing first leaves only the three seeded items, not ones left behind by an earlier run.
    clearSession();
    // Stored before anything reads them: a velmora started while they are on
    // their way would find no session.
    const std::pair<QString, QByteArray> seeds[] = {
        {FirebaseAuthManager::idTokenService, "stale-id-token-e2e"},
        {FirebaseAuthManager::refreshTokenService, "seeded-refresh-e2e"},
        {FirebaseAuthManager::uidService, "uid-e2e"}};
    for (const auto &[service, value] : seeds) {
        // QCoro::waitFor blocks until the keyring answers; a failed write only warns, so the
        // constructor still finishes and velmora may then start signed out.
        if (QCoro::waitFor(m_keyring.add(SecretQuery::item(service, account), value, UnlockPrompt::ask)) !=
            SecretStatus::success)
            qWarning("SignedInService: the keyring did not store %s", qPrintable(service));
    }
}

SignedInService::~SignedInService()
{
    // Without this, the seeded session would outlive the test in the user's keyring.
    clearSession();
}

void SignedInService::pointAtMe(VelmoraProcess &velmora)
{
    velmora.setEnv(QStringLiteral("VELMORA_SERVICE_BASE_URL"), server.origin());
    velmora.setEnv(QStringLiteral("VELMORA_SECURE_TOKEN_HOST"), server.origin());
    velmora.setEnv(QStringLiteral("VELMORA_IDENTITY_API_KEY"), QStringLiteral("test-api-key"));
}

void SignedInService::prepare(VelmoraProcess &velmora)
{
    velmora.setSetting(QStringLiteral("selectedHotkey"), QStringLiteral("control"));
    velmora.setSetting(QStringLiteral("hasCompletedOnboarding"), QStringLiteral("true"));
    velmora.setSetting(QStringLiteral("autoLaunch"), QStringLiteral("false"));
    // prepare always ends with pointAtMe, so a prepared velmora also talks to this server.
    pointAtMe(velmora);
}

void SignedInService::pointThisProcessAtMe()
{
    // qputenv changes this process's own environment, so processes it starts later inherit these
    // values too.
    qputenv("VELMORA_SERVICE_BASE_URL", server.origin().toUtf8());
    qputenv("VELMORA_SECURE_TOKEN_HOST", server.origin().toUtf8());
    qputenv("VELMORA_IDENTITY_API_KEY", "test-api-key");
}

void SignedInService::clearSession()
{
    LibsecretStore keyring;
    // The service-wide query removes items for any account under each service name, not only the
    // seeded account.
    for (const QString &service : {FirebaseAuthManager::idTokenService,
                                   FirebaseAuthManager::refreshTokenService, FirebaseAuthManager::uidService})
        QCoro::waitFor(keyring.remove(SecretQuery::serviceWide(service), UnlockPrompt::ask));
}
