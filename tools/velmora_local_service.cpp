// A stand-in of the maker's service on 127.0.0.1, for trying Velmora without
// the real one: the health check, the transcription endpoint (it decodes the
// upload and says how much audio it heard) and the secure-token refresh, which
// keeps a seeded session alive. Prints its origin on the first line of stdout.
//
//   velmora_local_service [--seed-session]
//
// --seed-session stores a local session in the keyring when none is stored,
// so that Velmora starts signed in.
#include "account/firebase_auth_manager.h"
#include "platform/secrets/libsecret_store.h"
#include "tests/support/ogg_opus_upload.h"
#include "tests/support/test_http_server.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QUrlQuery>

#include <cstdio>

namespace {

void note(const QString &line)
{
    std::fprintf(stderr, "velmora_local_service: %s\n", qUtf8Printable(line));
}

ScriptedReply errorReply(int status, const QString &code, const QString &message)
{
    return ScriptedReply::json(
        status, QJsonObject{{QStringLiteral("error"), QJsonObject{{QStringLiteral("code"), code},
                                                                  {QStringLiteral("message"), message}}}});
}

ScriptedReply transcribe(const RecordedRequest &request)
{
    if (request.method != "POST")
        return errorReply(405, QStringLiteral("method"), QStringLiteral("Use POST"));
    const QByteArray authorization = request.header("Authorization");
    if (!authorization.startsWith("Bearer ") || authorization.size() <= 7) {
        note(QStringLiteral("transcription without a bearer token: 401"));
        return errorReply(401, QStringLiteral("unauthenticated"), QStringLiteral("Missing bearer token"));
    }
    const OggOpusUpload upload = OggOpusUpload::decode(request.body);
    if (!upload.ok) {
        note(QStringLiteral("undecodable upload (%1 bytes): %2").arg(request.body.size()).arg(upload.error));
        return errorReply(400, QStringLiteral("bad_audio"),
                          QStringLiteral("Could not decode the Ogg Opus upload: ") + upload.error);
    }
    const QString seconds = QString::number(upload.seconds(), 'f', 1);
    note(QStringLiteral("transcription: %1 s of audio in %2 bytes, query \"%3\"")
             .arg(seconds)
             .arg(request.body.size())
             .arg(QUrl::fromPercentEncoding(request.rawQuery)));
    return ScriptedReply::json(
        200,
        QJsonObject{{QStringLiteral("text"),
                     QStringLiteral("The local stand-in service decoded %1 seconds of audio.").arg(seconds)},
                    {QStringLiteral("status"), 200}});
}

ScriptedReply refreshToken(const RecordedRequest &request)
{
    static int issued = 0;
    const QUrlQuery form(QString::fromLatin1(request.body));
    const QString refresh = form.queryItemValue(QStringLiteral("refresh_token"), QUrl::FullyDecoded);
    if (request.method != "POST" ||
        form.queryItemValue(QStringLiteral("grant_type")) != QLatin1String("refresh_token") ||
        refresh.isEmpty())
        return errorReply(400, QStringLiteral("INVALID_GRANT_TYPE"), QStringLiteral("INVALID_REFRESH_TOKEN"));
    note(QStringLiteral("token refreshed"));
    // The same refresh token comes back, so a real session that reaches this
    // service is not replaced by a local one. The identity token has a JSON
    // Web Token's three pieces, as Velmora takes no other.
    return ScriptedReply::json(200, QJsonObject{{QStringLiteral("id_token"),
                                                 QStringLiteral("local.id-token-%1.unsigned").arg(++issued)},
                                                {QStringLiteral("refresh_token"), refresh},
                                                {QStringLiteral("expires_in"), QStringLiteral("3600")},
                                                {QStringLiteral("token_type"), QStringLiteral("Bearer")}});
}

// Stores a local session unless the keyring already holds one.
bool seedSession()
{
    LibsecretStore keyring;
    const QString account = FirebaseAuthManager::keychainAccount;
    const SecretRead existing = QCoro::waitFor(keyring.copyMatching(
        SecretQuery::item(FirebaseAuthManager::refreshTokenService, account), UnlockPrompt::ask));
    if (existing.status == SecretStatus::success && !existing.value.isEmpty()) {
        note(QStringLiteral("the keyring holds a session already; keeping it"));
        return true;
    }
    const SecretStatus refresh =
        QCoro::waitFor(keyring.add(SecretQuery::item(FirebaseAuthManager::refreshTokenService, account),
                                   QByteArrayLiteral("local-refresh-token"), UnlockPrompt::ask));
    const SecretStatus uid =
        QCoro::waitFor(keyring.add(SecretQuery::item(FirebaseAuthManager::uidService, account),
                                   QByteArrayLiteral("local-user"), UnlockPrompt::ask));
    if (refresh != SecretStatus::success || uid != SecretStatus::success) {
        note(QStringLiteral("could not store a local session in the keyring (status %1, %2)")
                 .arg(int(refresh))
                 .arg(int(uid)));
        return false;
    }
    note(QStringLiteral("stored a local session in the keyring"));
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments().mid(1);
    for (const QString &argument : arguments) {
        if (argument != QLatin1String("--seed-session")) {
            std::fprintf(stderr, "usage: velmora_local_service [--seed-session]\n");
            return 64;
        }
    }
    if (arguments.contains(QLatin1String("--seed-session")) && !seedSession())
        return 1;

    TestHttpServer server; // 127.0.0.1 only, on a free port
    server.setReply(QStringLiteral("/health"), ScriptedReply::text(200, "ok"));
    server.setHandler(QStringLiteral("/v1/transcribe"), transcribe);
    server.setHandler(QStringLiteral("/v1/token"), refreshToken);
    // The account's profile and the launch's other calls, so that a local run
    // logs no failure of its own.
    const QJsonObject profile{
        {QStringLiteral("user"), QJsonObject{{QStringLiteral("email"), QStringLiteral("you@localhost")},
                                             {QStringLiteral("name"), QStringLiteral("Local user")}}}};
    server.setReply(QStringLiteral("/v1/auth/sync"), ScriptedReply::json(200, profile));
    server.setReply(QStringLiteral("/v1/auth/me"), ScriptedReply::json(200, profile));
    server.setReply(QStringLiteral("/v1/auth/timezone"), ScriptedReply::json(200, QJsonObject{}));
    server.setReply(QStringLiteral("/v1/app/version-check"),
                    ScriptedReply::json(200, QJsonObject{{QStringLiteral("updateAvailable"), false},
                                                         {QStringLiteral("forceUpdate"), false}}));

    std::printf("%s\n", qUtf8Printable(server.origin()));
    std::fflush(stdout);
    return app.exec();
}
