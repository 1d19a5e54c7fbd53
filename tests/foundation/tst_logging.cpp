#include "platform/core/log.h"
#include "tests/support/log_capture.h"

#include <QTest>

#include <stdexcept>

class TestLogging : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void formatting_data()
    {
        QTest::addColumn<QString>("full");
        QTest::addColumn<QString>("shown");
        const auto f = vlog::format("No speech detected RMS=%s — silently returning to idle",
                                    {vlog::Public{QString::number(0.0012, 'f', 4)}});
        QTest::addRow("public string") << f.full << f.shown;
        const auto g = vlog::format("Token refresh failed: HTTP %d - %s", {400, QStringLiteral("bad body")});
        QTest::addRow("number and private string") << g.full << g.shown;
        const auto h = vlog::format("%.2f%% of %lu, %zu, %x", {12.345, 7ul, size_t(8), 255});
        QTest::addRow("numeric conversions") << h.full << h.shown;
    }

    void formatting()
    {
        QFETCH(QString, full);
        QFETCH(QString, shown);
        const QString tag = QString::fromLatin1(QTest::currentDataTag());
        if (tag == QLatin1String("public string")) {
            QCOMPARE(full, QStringLiteral("No speech detected RMS=0.0012 — silently returning to idle"));
            QCOMPARE(shown, full);
        } else if (tag == QLatin1String("number and private string")) {
            QCOMPARE(full, QStringLiteral("Token refresh failed: HTTP 400 - bad body"));
            QCOMPARE(shown, QStringLiteral("Token refresh failed: HTTP 400 - <private>"));
        } else {
            QCOMPARE(full, QStringLiteral("12.35% of 7, 8, ff"));
            QCOMPARE(shown, full);
        }
    }

    // An error's text is shown only when the error says it is all our own words.
    void errorsArePrivateUnlessTheirWordsAreOurs_data()
    {
        QTest::addColumn<int>("wording"); // -1: an error that does not say
        QTest::addColumn<QString>("shown");
        QTest::addRow("our words") << 1 << "Failed: Please sign in";
        QTest::addRow("quoting a server") << 0 << "Failed: <private>";
        QTest::addRow("any other error") << -1 << "Failed: <private>";
    }

    void errorsArePrivateUnlessTheirWordsAreOurs()
    {
        QFETCH(int, wording);
        QFETCH(QString, shown);
        struct Worded : std::runtime_error, vlog::OwnWording {
            Worded(bool own)
                : std::runtime_error("Please sign in")
                , own(own)
            {
            }
            bool isOwnWording() const noexcept override { return own; }
            bool own;
        };
        const std::runtime_error plain("Please sign in");
        const Worded worded(wording == 1);
        const std::exception &error = wording < 0 ? static_cast<const std::exception &>(plain) : worded;
        const vlog::Formatted text = vlog::format("Failed: %s", {error});
        QCOMPARE(text.full, QStringLiteral("Failed: Please sign in"));
        QCOMPARE(text.shown, shown);
    }

    void captureSeesLevelCategoryAndFullText()
    {
        LogCapture log;
        vlog::info(lcEngine, "Recording started");
        vlog::error(lcAuth, "Token refresh failed: HTTP %d - %s", 400, QStringLiteral("{\"error\":\"x\"}"));
        vlog::debug(lcEngine, "[Engine] ✅ Transcribed: %s", QStringLiteral("hello"));
        QVERIFY(log.has(QtInfoMsg, QStringLiteral("engine"), QStringLiteral("Recording started")));
        QVERIFY(log.has(QtCriticalMsg, QStringLiteral("auth"),
                        QStringLiteral("Token refresh failed: HTTP 400 - {\"error\":\"x\"}")));
        QVERIFY(
            log.has(QtDebugMsg, QStringLiteral("engine"), QStringLiteral("[Engine] ✅ Transcribed: hello")));
        QCOMPARE(log.lines().size(), 3);
    }

    void credentialsAreRedacted_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("secret");
        QTest::addRow("bearer") << "Authorization: Bearer abc.DEF-123_x"
                                << "abc.DEF-123_x";
        QTest::addRow("query code") << "velmora://auth/cb?code=4%2F0AbCdEf&scope=email"
                                    << "4%2F0AbCdEf";
        QTest::addRow("query token") << "velmora://auth/github-callback?token=aa.bb.cc&name=Jo"
                                     << "aa.bb.cc";
        QTest::addRow("form refresh token") << "grant_type=refresh_token&refresh_token=AOEOulZ-x_y"
                                            << "AOEOulZ-x_y";
        QTest::addRow("json member") << R"({"idToken": "secret-id-token", "email":"a@b"})"
                                     << "secret-id-token";
        QTest::addRow("jwt") << "got eyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl here"
                             << "eyJhbGciOiJSUzI1NiJ9";
    }

    void credentialsAreRedacted()
    {
        QFETCH(QString, text);
        QFETCH(QString, secret);
        LogCapture log;
        vlog::error(lcAuth, "Saw %s", text);
        QVERIFY2(!log.dump().contains(secret), qPrintable(log.dump()));
        QVERIFY(log.dump().contains(QStringLiteral("<redacted>")));
    }

    void registeredSecretsAreRedactedEverywhere()
    {
        const QString token = QStringLiteral("opaque-refresh-token-value");
        vlog::registerSecret(token);
        LogCapture log;
        vlog::info(lcAuth, "body was %s and %s", QStringLiteral("x ") + token, vlog::Public{token});
        QVERIFY(!log.dump().contains(token));
        vlog::forgetSecret(token);
        vlog::info(lcAuth, "%s", token);
        QVERIFY(log.dump().contains(token));
    }

    void journalTextHidesPrivateArgumentsOnly()
    {
        // The handler writes currentShownText() for messages that came through write().
        QString seen;
        static QString *sink = nullptr;
        sink = &seen;
        QtMessageHandler previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext &, const QString &) { *sink = vlog::currentShownText(); });
        vlog::info(lcEngine, "Recording too short (%ss) — %s for %d", vlog::Public{QStringLiteral("0.31")},
                   QStringLiteral("alice@example.com"), 3);
        qInstallMessageHandler(previous);
        QCOMPARE(seen, QStringLiteral("Recording too short (0.31s) — <private> for 3"));
    }
};

QTEST_GUILESS_MAIN(TestLogging)
#include "tst_logging.moc"
