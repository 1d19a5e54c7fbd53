#include "engine/app_settings.h"
#include "tests/support/log_capture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QTest>

class TestAppSettings : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    std::unique_ptr<AppSettings> makeSettings(const QString &name = QStringLiteral("settings.ini"))
    {
        return std::make_unique<AppSettings>(
            std::make_unique<QSettings>(m_dir.filePath(name), QSettings::IniFormat));
    }

private Q_SLOTS:
    void freshDefaults()
    {
        auto s = makeSettings(QStringLiteral("fresh.ini"));
        QCOMPARE(s->selectedHotkey(), HotkeyOption(HotkeyOption::fn));
        QCOMPARE(s->autoLaunch(), true);
        QCOMPARE(s->speechLanguageKey(), QStringLiteral("en_us"));
        QCOMPARE(s->translationEnabled(), false);
        QCOMPARE(s->outputLanguageKey(), QStringLiteral("es"));
        QCOMPARE(s->hasCompletedOnboarding(), false);
        QCOMPARE(s->speechLanguageCode(), std::optional<QString>(QStringLiteral("en")));
        QCOMPARE(s->translationTargetLanguage(), std::nullopt);
    }

    void writesAreStoredAtOnceUnderTheirKeys()
    {
        auto s = makeSettings(QStringLiteral("keys.ini"));
        s->setSelectedHotkey(HotkeyOption::controlShift);
        s->setAutoLaunch(false);
        s->setSpeechLanguageKey(QStringLiteral("fr_59c4"));
        s->setTranslationEnabled(true);
        s->setOutputLanguageKey(QStringLiteral("de"));
        s->setHasCompletedOnboarding(true);

        // A second reader of the same file sees every write without a restart.
        QSettings raw(m_dir.filePath(QStringLiteral("keys.ini")), QSettings::IniFormat);
        QCOMPARE(raw.value(QStringLiteral("selectedHotkey")).toString(), QStringLiteral("controlShift"));
        QCOMPARE(raw.value(QStringLiteral("autoLaunch")).toBool(), false);
        QCOMPARE(raw.value(QStringLiteral("speechLanguage")).toString(), QStringLiteral("fr_59c4"));
        QCOMPARE(raw.value(QStringLiteral("translationEnabled")).toBool(), true);
        QCOMPARE(raw.value(QStringLiteral("outputLanguage")).toString(), QStringLiteral("de"));
        QCOMPARE(raw.value(QStringLiteral("hasCompletedOnboarding")).toBool(), true);

        auto again = makeSettings(QStringLiteral("keys.ini"));
        QCOMPARE(again->selectedHotkey(), HotkeyOption(HotkeyOption::controlShift));
        QCOMPARE(again->speechLanguageCode(), std::optional<QString>(QStringLiteral("fr")));
        QCOMPARE(again->translationTargetLanguage(), std::optional<QString>(QStringLiteral("German")));
    }

    void changeSignalsOnlyOnChange()
    {
        auto s = makeSettings(QStringLiteral("signals.ini"));
        QSignalSpy spy(s.get(), &AppSettings::translationEnabledChanged);
        s->setTranslationEnabled(false);
        QCOMPARE(spy.count(), 0);
        s->setTranslationEnabled(true);
        QCOMPARE(spy.count(), 1);
    }

    void derivedLanguages_data()
    {
        QTest::addColumn<QString>("speechKey");
        QTest::addColumn<bool>("translation");
        QTest::addColumn<QString>("outputKey");
        QTest::addColumn<QString>("expectedCode");   // "" = none
        QTest::addColumn<QString>("expectedTarget"); // "" = none
        QTest::addRow("unknown speech key is auto") << "xx_nope" << false << "es"
                                                    << ""
                                                    << "";
        QTest::addRow("auto speech key") << "auto" << false << "es"
                                         << ""
                                         << "";
        QTest::addRow("default target") << "en_us" << true << "es"
                                        << "en"
                                        << "Spanish (Latin America)";
        QTest::addRow("auto target") << "en_us" << true << "auto"
                                     << "en"
                                     << "";
        QTest::addRow("unknown target") << "en_us" << true << "nope"
                                        << "en"
                                        << "";
        QTest::addRow("translation off") << "es_16cf" << false << "de"
                                         << "es"
                                         << "";
    }

    void derivedLanguages()
    {
        QFETCH(QString, speechKey);
        QFETCH(bool, translation);
        QFETCH(QString, outputKey);
        QFETCH(QString, expectedCode);
        QFETCH(QString, expectedTarget);
        auto s = makeSettings(QStringLiteral("derived-%1.ini").arg(QTest::currentDataTag()));
        s->setSpeechLanguageKey(speechKey);
        s->setTranslationEnabled(translation);
        s->setOutputLanguageKey(outputKey);
        QCOMPARE(s->speechLanguageCode().value_or(QString()), expectedCode);
        QCOMPARE(s->translationTargetLanguage().value_or(QString()), expectedTarget);
    }

    void unknownStoredHotkeyReadsAsFn()
    {
        {
            QSettings raw(m_dir.filePath(QStringLiteral("cmd.ini")), QSettings::IniFormat);
            raw.setValue(QStringLiteral("selectedHotkey"), QStringLiteral("command"));
        }
        QCOMPARE(makeSettings(QStringLiteral("cmd.ini"))->selectedHotkey(), HotkeyOption(HotkeyOption::fn));
    }

    void corruptOrUnreadableFileReadsDefaults_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("asDirectory");
        QTest::addRow("binary garbage") << QByteArray("\x00\xff\xfe[\x01=\x02\n\xc3(", 10) << false;
        QTest::addRow("wrong types") << QByteArray(
                                            "[General]\nautoLaunch=banana\ntranslationEnabled=@Variant("
                                            "\\0\\0\\0\\x7f)\nselectedHotkey=@ByteArray()\n")
                                     << false;
        QTest::addRow("unreadable: a folder in its place") << QByteArray() << true;
    }

    void corruptOrUnreadableFileReadsDefaults()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, asDirectory);
        const QString path = m_dir.filePath(QStringLiteral("corrupt-%1.ini").arg(QTest::currentDataTag()));
        if (asDirectory) {
            QVERIFY(QDir().mkpath(path));
        } else {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        LogCapture log;
        AppSettings s(std::make_unique<QSettings>(path, QSettings::IniFormat));
        QCOMPARE(s.selectedHotkey(), HotkeyOption(HotkeyOption::fn));
        QCOMPARE(s.autoLaunch(), true);
        QCOMPARE(s.translationEnabled(), false);
        QCOMPARE(s.speechLanguageKey(), QStringLiteral("en_us"));
        QCOMPARE(s.hasCompletedOnboarding(), false);
        s.setHasCompletedOnboarding(true); // must not crash, even when it cannot be stored
    }

    void hotkeyOptions()
    {
        const QList<HotkeyOption> all = HotkeyOption::allCases();
        QCOMPARE(all.size(), 4);
        const QStringList raws = {"fn", "option", "control", "controlShift"};
        const QStringList names = {"Globe (Fn)", "Option", "Control", "Control + Shift"};
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(all[i].rawValue(), raws[i]);
            QCOMPARE(all[i].displayName(), names[i]);
            QCOMPARE(HotkeyOption::fromRawValue(raws[i]), std::optional<HotkeyOption>(all[i]));
        }
        QCOMPARE(HotkeyOption::fromRawValue(QStringLiteral("Fn")), std::nullopt);
        QCOMPARE(HotkeyOption::fromRawValue(QStringLiteral("command")), std::nullopt);
    }

    void isHeld_data()
    {
        QTest::addColumn<quint64>("flags");
        QTest::addColumn<bool>("fn");
        QTest::addColumn<bool>("option");
        QTest::addColumn<bool>("control");
        QTest::addColumn<bool>("controlShift");
        QTest::addRow("none") << quint64(0) << false << false << false << false;
        QTest::addRow("function") << quint64(0x800000) << true << false << false << false;
        QTest::addRow("control+shift") << quint64(0x60000) << false << false << true << true;
        QTest::addRow("shift only") << quint64(0x20000) << false << false << false << false;
        QTest::addRow("option+command") << quint64(0x180000) << false << true << false << false;
        QTest::addRow("control+command") << quint64(0x140000) << false << false << true << false;
        QTest::addRow("unrelated bits")
            << quint64(0x1000000 | 0x10000 | 0xff) << false << false << false << false;
    }

    void isHeld()
    {
        QFETCH(quint64, flags);
        QFETCH(bool, fn);
        QFETCH(bool, option);
        QFETCH(bool, control);
        QFETCH(bool, controlShift);
        QCOMPARE(HotkeyOption(HotkeyOption::fn).isHeld(flags), fn);
        QCOMPARE(HotkeyOption(HotkeyOption::optionKey).isHeld(flags), option);
        QCOMPARE(HotkeyOption(HotkeyOption::controlKey).isHeld(flags), control);
        QCOMPARE(HotkeyOption(HotkeyOption::controlShift).isHeld(flags), controlShift);
    }
};

QTEST_GUILESS_MAIN(TestAppSettings)
#include "tst_app_settings.moc"
