// The desktop entry that scripts/install-desktop-entry.sh installs: valid by
// the desktop-entry rules, and it starts the program with the URL of either
// scheme through GIO (as browsers hand URLs over), whatever characters the
// program's path holds.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString clientId = QStringLiteral("123456789012-abcdefghijklmnop.apps.googleusercontent.com");
const QString googleScheme = QStringLiteral("com.googleusercontent.apps.123456789012-abcdefghijklmnop");

// exitCode stays -1 when the process does not finish, so a check for exit code 0 then fails.
struct Run {
    int exitCode = -1;
    QString output;
};

Run run(const QString &program, const QStringList &arguments, const QProcessEnvironment &env)
{
    QProcess process;
    process.setProcessEnvironment(env);
    // Merging stderr into stdout lets a failure message show what the tool printed.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // After 20 seconds the result is the default Run: exit code -1 and no output.
    if (!process.waitForFinished(20000))
        return {};
    return {process.exitCode(), QString::fromUtf8(process.readAll())};
}

} // namespace

class TestDesktopEntry : public QObject
{
    Q_OBJECT

    QTemporaryDir m_home;
    // Copied from the system environment in init(), with HOME, the XDG data and config homes and
    // the argument file all pointed into m_home, so the install script, the validator and gio only
    // ever see the temporary home.
    QProcessEnvironment m_env;
    QString m_argsFile;

    // A stand-in velmora at path that writes its arguments, one a line.
    void makeProgram(const QString &path)
    {
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QFile program(path);
        QVERIFY(program.open(QIODevice::WriteOnly));
        // Writes each argument on its own line to the file named by VELMORA_TEST_ARGS, replacing
        // it on every start.
        program.write("#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$VELMORA_TEST_ARGS\"\n");
        program.close();
        // Without the owner execute bit the entry's Exec line could not start the program.
        QVERIFY(program.setPermissions(program.permissions() | QFileDevice::ExeOwner));
    }

    // The arguments the program was started with by opening url.
    QStringList open(const QString &url)
    {
        // Removes the previous run's file so that its arguments are not read again as this run's.
        QFile::remove(m_argsFile);
        const Run opened = run(QStringLiteral("gio"), {QStringLiteral("open"), url}, m_env);
        if (opened.exitCode != 0)
            return {QStringLiteral("gio open failed: ") + opened.output};
        QFile args(m_argsFile);
        QDeadlineTimer deadline(10000);
        // gio open can return before the program it starts has written anything, so this polls for
        // a non-empty file for up to 10 seconds.
        while (!(args.exists() && args.size() > 0) && !deadline.hasExpired())
            QTest::qWait(20);
        if (!args.open(QIODevice::ReadOnly))
            return {QStringLiteral("the program was not started")};
        // SkipEmptyParts drops the empty piece after the final newline.
        return QString::fromUtf8(args.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    QString entryText() const
    {
        QFile entry(m_home.filePath(QStringLiteral("data/applications/velmora.desktop")));
        return entry.open(QIODevice::ReadOnly) ? QString::fromUtf8(entry.readAll()) : QString();
    }

private Q_SLOTS:
    // Runs before every test function and every data row; m_home lives as long as the test object,
    // so files from earlier rows stay behind and are overwritten by each install.
    void init()
    {
        m_env = QProcessEnvironment::systemEnvironment();
        m_env.insert(QStringLiteral("HOME"), m_home.path());
        m_env.insert(QStringLiteral("XDG_DATA_HOME"), m_home.filePath(QStringLiteral("data")));
        m_env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral("config")));
        m_argsFile = m_home.filePath(QStringLiteral("args"));
        m_env.insert(QStringLiteral("VELMORA_TEST_ARGS"), m_argsFile);
    }

    void theEntryStartsTheProgramWithEachSchemesUrl_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::newRow("plain") << QStringLiteral("bin");
        QTest::newRow("space") << QStringLiteral("my programs");
        QTest::newRow("double quote") << QStringLiteral("say \"hi\"");
        QTest::newRow("single quote") << QStringLiteral("it's");
        QTest::newRow("dollar") << QStringLiteral("$HOME");
        QTest::newRow("backslash") << QStringLiteral("back\\slash");
        QTest::newRow("backquote") << QStringLiteral("`id`");
        // Combines all the characters from the rows above in a single folder name.
        QTest::newRow("all of them") << QStringLiteral("a b\"c'd$e\\f`g;h&i(j)");
    }

    void theEntryStartsTheProgramWithEachSchemesUrl()
    {
        QFETCH(QString, folder);
        // The folder name becomes part of the program path, so the Exec line must carry these
        // characters through to the started program.
        const QString program = m_home.filePath(folder + QStringLiteral("/velmora"));
        makeProgram(program);
        const Run installed = run(qEnvironmentVariable("VELMORA_SOURCE_DIR") +
                                      QStringLiteral("/scripts/install-desktop-entry.sh"),
                                  {program, clientId}, m_env);
        QVERIFY2(installed.exitCode == 0, qPrintable(installed.output));

        const QString entry = m_home.filePath(QStringLiteral("data/applications/velmora.desktop"));
        const Run valid = run(QStringLiteral("desktop-file-validate"), {entry}, m_env);
        // Warnings also fail: the validator must exit 0 and print nothing. The entry text is added
        // to the message.
        QVERIFY2(valid.exitCode == 0 && valid.output.isEmpty(), qPrintable(valid.output + entryText()));
        QVERIFY(entryText().contains(
            QStringLiteral("MimeType=x-scheme-handler/velmora;x-scheme-handler/%1;\n").arg(googleScheme)));
        QVERIFY(
            QFile::exists(m_home.filePath(QStringLiteral("data/icons/hicolor/scalable/apps/velmora.svg"))));

        const QString callback = QStringLiteral("velmora://auth/github-callback?name=Ada+L&uid=a%2Bb");
        // The URL must arrive as one argument, byte for byte, with its plus sign and percent
        // escape left as they are.
        QCOMPARE(open(callback), QStringList{callback});
        const QString google = googleScheme + QStringLiteral(":/oauth2callback?code=4/0Ab&scope=email");
        QCOMPARE(open(google), QStringList{google});
    }

    void withoutAClientIdOnlyTheVelmoraSchemeIsClaimed()
    {
        const QString program = m_home.filePath(QStringLiteral("bin/velmora"));
        makeProgram(program);
        const Run installed = run(qEnvironmentVariable("VELMORA_SOURCE_DIR") +
                                      QStringLiteral("/scripts/install-desktop-entry.sh"),
                                  {program}, m_env);
        QVERIFY2(installed.exitCode == 0, qPrintable(installed.output));
        QVERIFY2(entryText().contains(QStringLiteral("MimeType=x-scheme-handler/velmora;\n")),
                 qPrintable(entryText()));
        // With the plain bin folder the Exec line is just the path followed by %u.
        QVERIFY(entryText().contains(QStringLiteral("Exec=") + program + QStringLiteral(" %u\n")));
    }
};

QTEST_GUILESS_MAIN(TestDesktopEntry)
#include "tst_desktop_entry.moc"
