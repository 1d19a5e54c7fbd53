// The desktop's settings for a permission: the first settings application on
// PATH is started, detached, with the arguments that show the pane; stand-in
// executables record how they were started.
#include "platform/desktop/desktop_settings_pane_opener.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A stand-in that adds its name and arguments as a line to <dir>/started.
void installStandIn(const QTemporaryDir &dir, const QString &program)
{
    const QString path = dir.filePath(program);
    QFile script(path);
    QVERIFY(script.open(QIODevice::WriteOnly));
    // Only shell built-ins: PATH holds nothing but the stand-ins.
    script.write("#!/bin/sh\necho \"${0##*/} $*\" >> \"${0%/*}/started\"\n");
    script.close();
    QVERIFY(script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
}

QString started(const QTemporaryDir &dir)
{
    QFile file(dir.filePath(QStringLiteral("started")));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed() : QString();
}

} // namespace

Q_DECLARE_METATYPE(SettingsPaneOpener::Pane)

class TestSettingsPaneOpener : public QObject
{
    Q_OBJECT

    QByteArray m_path;

private Q_SLOTS:
    void init() { m_path = qgetenv("PATH"); }

    void cleanup() { qputenv("PATH", m_path); }

    void microphoneOpensTheFirstSoundSettingsThatExist_data()
    {
        QTest::addColumn<QStringList>("installed");
        QTest::addColumn<QString>("expected");
        QTest::newRow("GNOME") << QStringList{"gnome-control-center", "systemsettings", "pavucontrol"}
                               << "gnome-control-center sound";
        QTest::newRow("Plasma 6") << QStringList{"systemsettings", "systemsettings5", "pavucontrol"}
                                  << "systemsettings kcm_pulseaudio";
        QTest::newRow("Plasma 5") << QStringList{"systemsettings5", "pavucontrol"}
                                  << "systemsettings5 kcm_pulseaudio";
        QTest::newRow("XFCE and others") << QStringList{"pavucontrol"} << "pavucontrol";
    }

    void microphoneOpensTheFirstSoundSettingsThatExist()
    {
        QFETCH(QStringList, installed);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        for (const QString &program : installed)
            installStandIn(dir, program);
        qputenv("PATH", QFile::encodeName(dir.path()));

        DesktopSettingsPaneOpener opener;
        QVERIFY(opener.canOpen(SettingsPaneOpener::Pane::microphone));
        opener.open(SettingsPaneOpener::Pane::microphone);
        QTRY_COMPARE(started(dir), expected);
    }

    // Nothing to start is no error: open() returns and nothing happens.
    void nothingToStart_data()
    {
        QTest::addColumn<SettingsPaneOpener::Pane>("pane");
        QTest::addColumn<QStringList>("installed");
        QTest::newRow("no sound settings")
            << SettingsPaneOpener::Pane::microphone << QStringList{"gnome-tweaks"};
        QTest::newRow("keyboard access")
            << SettingsPaneOpener::Pane::keyboardAccess
            << QStringList{"gnome-control-center", "systemsettings", "pavucontrol"};
    }

    void nothingToStart()
    {
        QFETCH(SettingsPaneOpener::Pane, pane);
        QFETCH(QStringList, installed);
        QTemporaryDir dir;
        for (const QString &program : installed)
            installStandIn(dir, program);
        qputenv("PATH", QFile::encodeName(dir.path()));

        DesktopSettingsPaneOpener opener;
        QVERIFY(!opener.canOpen(pane));
        opener.open(pane);
        // A stand-in started now would be found by the control run below first.
        installStandIn(dir, QStringLiteral("pavucontrol"));
        opener.open(SettingsPaneOpener::Pane::microphone);
        QTRY_VERIFY(!started(dir).isEmpty());
        QCOMPARE(started(dir), pane == SettingsPaneOpener::Pane::keyboardAccess
                                   ? QStringLiteral("gnome-control-center sound")
                                   : QStringLiteral("pavucontrol"));
    }
};

QTEST_GUILESS_MAIN(TestSettingsPaneOpener)
#include "tst_settings_pane_opener.moc"
