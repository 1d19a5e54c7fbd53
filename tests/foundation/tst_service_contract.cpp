// The transcriber seam, the service endpoints and launch at login.
#include "engine/endpoints.h"
#include "engine/launch_at_login.h"
#include "engine/mock_transcriber.h"
#include "platform/core/build_settings.h"
#include "platform/desktop/xdg_autostart_login_item.h"
#include "tests/support/log_capture.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QUrlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

class FailingLoginItem : public LoginItemService
{
public:
    QString registerItem() override { return QStringLiteral("Operation not permitted"); }
    QString unregisterItem() override { return QStringLiteral("No such item"); }
};

class TestServiceContract : public QObject
{
    Q_OBJECT

    QTemporaryDir m_home;

private Q_SLOTS:
    void initTestCase()
    {
        qputenv("XDG_CONFIG_HOME", m_home.filePath(QStringLiteral("config")).toUtf8());
        qputenv("VELMORA_SERVICE_BASE_URL", "https://svc.example.test");
        qputenv("VELMORA_WEBSITE_URL", "https://web.example.test");
    }

    void mockTranscriber_data()
    {
        QTest::addColumn<int>("samples");
        QTest::addColumn<QString>("text");
        QTest::addRow("1.5 s") << 24000 << "Hello, this is a test transcription (1.5s)";
        QTest::addRow("no samples") << 0 << "Hello, this is a test transcription (0.0s)";
    }

    void mockTranscriber()
    {
        QFETCH(int, samples);
        QFETCH(QString, text);
        MockTranscriber mock;
        const TranscribeResult result = QCoro::waitFor(mock.transcribe(QVector<float>(samples, 0.1f)));
        QCOMPARE(result.text, text);
        QCOMPARE(result.originalText, std::nullopt);
    }

    void errorDescriptions()
    {
        QCOMPARE(TranscriberError::failed(QStringLiteral("  Server error (500)  ")).description(),
                 QStringLiteral("Transcription failed:   Server error (500)  "));
        QCOMPARE(TranscriberError::notFound(QStringLiteral("/m.bin")).description(),
                 QStringLiteral("Model not found at: /m.bin"));
        QCOMPARE(TranscriberError::notLoaded().description(), QStringLiteral("Speech model is not loaded"));
        const std::exception &e = TranscriberError::failed(QStringLiteral("x"));
        QCOMPARE(describeError(e), QStringLiteral("Transcription failed: x"));
    }

    void endpoints()
    {
        QCOMPARE(Endpoints::transcribeURL().toString(),
                 QStringLiteral("https://svc.example.test/v1/transcribe"));
        QCOMPARE(Endpoints::authSyncURL().toString(),
                 QStringLiteral("https://svc.example.test/v1/auth/sync"));
        QCOMPARE(Endpoints::authMeURL().toString(), QStringLiteral("https://svc.example.test/v1/auth/me"));
        QCOMPARE(Endpoints::authTimezoneURL().toString(),
                 QStringLiteral("https://svc.example.test/v1/auth/timezone"));
        QCOMPARE(Endpoints::healthURL().toString(), QStringLiteral("https://svc.example.test/health"));
        QCOMPARE(Endpoints::websiteURL().toString(), QStringLiteral("https://web.example.test"));
        QCOMPARE(Endpoints::privacyURL().toString(), QStringLiteral("https://web.example.test/privacy"));
        QCOMPARE(Endpoints::termsURL().toString(), QStringLiteral("https://web.example.test/terms"));
    }

    void versionCheckURL_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("url");
        QTest::addRow("dotted")
            << "1.2.3"
            << "https://svc.example.test/v1/app/version-check?platform=macos&version=1.2.3";
        QTest::addRow("space")
            << "1.2 beta"
            << "https://svc.example.test/v1/app/version-check?platform=macos&version=1.2%20beta";
        QTest::addRow("reserved") << "1&x=2+3#4"
                                  << "https://svc.example.test/v1/app/version-check?platform=macos&version="
                                     "1%26x%3D2%2B3%234";
    }

    void versionCheckURL()
    {
        QFETCH(QString, version);
        QFETCH(QString, url);
        const QUrl built = Endpoints::versionCheckURL(version);
        QCOMPARE(built.toString(QUrl::FullyEncoded), url);
        QCOMPARE(QUrlQuery(built).queryItemValue(QStringLiteral("version"), QUrl::FullyDecoded), version);
    }

    void buildSettingsValidation_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("ok");
        QTest::addRow("https origin") << "https://api.example.com" << true;
        QTest::addRow("https with port") << "https://api.example.com:8443" << true;
        QTest::addRow("loopback http") << "http://127.0.0.1:8080" << true;
        QTest::addRow("plain http elsewhere") << "http://api.example.com" << false;
        QTest::addRow("trailing slash") << "https://api.example.com/" << false;
        QTest::addRow("not a url") << "not a url" << false;
        QTest::addRow("empty") << "" << false;
    }

    void buildSettingsValidation()
    {
        QFETCH(QString, value);
        QFETCH(bool, ok);
        QCOMPARE(BuildSettings::isAcceptableOrigin(value), ok);
    }

    void badBuildSettingStopsTheStartWithAClearMessage()
    {
        QProcess velmora;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VELMORA_SERVICE_BASE_URL"), QStringLiteral("api.example.com/v1"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        velmora.setProcessEnvironment(env);
        velmora.start(QStringLiteral(VELMORA_BINARY), {});
        QVERIFY(velmora.waitForFinished(20000));
        QCOMPARE(velmora.exitCode(), 2);
        const QString err = QString::fromUtf8(velmora.readAllStandardError());
        QVERIFY2(err.contains(
                     QStringLiteral("VELMORA_SERVICE_BASE_URL=\"api.example.com/v1\" is not a valid URL")),
                 qPrintable(err));
    }

    void launchAtLoginWritesAndRemovesTheAutostartEntry()
    {
        LogCapture log;
        const QString path = XdgAutostartLoginItem::entryPath();
        QVERIFY(path.startsWith(m_home.path()));
        setLaunchAtLogin(true);
        setLaunchAtLogin(true); // again at every launch: still registers and logs
        QCOMPARE(log.count(QStringLiteral("Registered as login item"), QStringLiteral("loginItem")), 2);
        QFile entry(path);
        QVERIFY(entry.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(entry.readAll());
        QVERIFY(text.startsWith(QLatin1String("[Desktop Entry]\n")));
        QVERIFY(text.contains(QStringLiteral("Exec=\"%1\"").arg(QCoreApplication::applicationFilePath())));
        entry.close();
        setLaunchAtLogin(false);
        QVERIFY(!QFile::exists(path));
        QVERIFY(log.has(QtInfoMsg, QStringLiteral("loginItem"), QStringLiteral("Unregistered login item")));
    }

    // The entry must name the program exactly, whatever its path holds: the
    // desktop's own tools accept it, and starting it starts that program.
    void autostartEntryStartsTheProgramAtItsPath_data()
    {
        // No "%": the entry writes it as "%%", but GLib looks the program up
        // before it reads "%%", so no entry can start a path that holds one.
        QTest::addColumn<QString>("folder");
        QTest::addRow("plain") << "bin";
        QTest::addRow("space") << "My Programs";
        QTest::addRow("backslash") << "back\\slash";
        QTest::addRow("double quote") << "say \"hi\"";
        QTest::addRow("single quote") << "it's";
        QTest::addRow("backquote") << "`touch injected`";
        QTest::addRow("dollar") << "$HOME and ${PATH} $(touch injected)";
        QTest::addRow("shell characters") << "a;b&c|d<e>f*g?h#i(j)k~l=m";
        QTest::addRow("line break and tab") << "two\nlines\tand a tab";
        QTest::addRow("backslash before n") << "C:\\new\\s";
        QTest::addRow("non-ASCII") << "Dokumente Ünïcødé ✓";
        QTest::addRow("everything") << "\\\" ` $ ' \\\\ \\$ \\n";
    }

    void autostartEntryStartsTheProgramAtItsPath()
    {
        QFETCH(QString, folder);
        QTemporaryDir root;
        QVERIFY(QDir(root.path()).mkpath(folder));
        const QString program = root.filePath(folder + QStringLiteral("/velmora"));
        const QString started = root.filePath(QStringLiteral("started"));
        {
            QFile script(program);
            QVERIFY(script.open(QIODevice::WriteOnly));
            script.write("#!/bin/sh\nprintf '%s' \"$0\" > \"$VELMORA_STARTED_FILE\"\n");
            script.setPermissions(script.permissions() | QFileDevice::ExeOwner);
        }

        XdgAutostartLoginItem item(program);
        QCOMPARE(item.registerItem(), QString());
        const QString entry = XdgAutostartLoginItem::entryPath();

        QProcess validate;
        validate.setProcessChannelMode(QProcess::MergedChannels);
        validate.start(QStringLiteral("desktop-file-validate"), {entry});
        QVERIFY2(validate.waitForFinished(20000),
                 "desktop-file-validate is missing: run scripts/install-deps.sh");
        const QString complaints = QString::fromUtf8(validate.readAll());
        QVERIFY2(validate.exitCode() == 0 && !complaints.contains(QLatin1String("error")),
                 qPrintable(complaints));

        QProcess launch;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VELMORA_STARTED_FILE"), started);
        launch.setProcessEnvironment(env);
        launch.setProcessChannelMode(QProcess::MergedChannels);
        launch.start(QStringLiteral("gio"), {QStringLiteral("launch"), entry});
        QVERIFY2(launch.waitForFinished(20000), "gio is missing: run scripts/install-deps.sh");
        QVERIFY2(launch.exitCode() == 0, launch.readAll().constData());
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(started).size() > 0, 20000);
        QFile startedFile(started);
        QVERIFY(startedFile.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(startedFile.readAll()), program);
        QVERIFY(!QFile::exists(root.filePath(folder + QStringLiteral("/injected"))));
        QVERIFY(!QFile::exists(QStringLiteral("injected")));
        QCOMPARE(item.unregisterItem(), QString());
    }

    void autostartEntryRefusesAPathItCannotHold()
    {
        XdgAutostartLoginItem item(QStringLiteral("/opt/bell\a/velmora"));
        QCOMPARE(item.unregisterItem(), QString());
        QVERIFY(!item.registerItem().isEmpty());
        QVERIFY(!QFile::exists(XdgAutostartLoginItem::entryPath()));
    }

    void launchAtLoginFailuresAreOnlyLogged()
    {
        LogCapture log;
        FailingLoginItem failing;
        setLaunchAtLogin(true, failing);
        setLaunchAtLogin(false, failing);
        QVERIFY(log.has(QtCriticalMsg, QStringLiteral("loginItem"),
                        QStringLiteral("Failed to register: Operation not permitted")));
        QVERIFY(log.has(QtCriticalMsg, QStringLiteral("loginItem"),
                        QStringLiteral("Failed to unregister: No such item")));
    }
};

QTEST_GUILESS_MAIN(TestServiceContract)
#include "tst_service_contract.moc"
