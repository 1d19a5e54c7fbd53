// The Velmora QML module as views meet it: the engine state as a value, the
// application's own settings and account objects as singletons, the catalogue
// and the hotkeys, the settings panes, the Linux wording, the symbol table and
// the Controls style.
#include "account/auth_state.h"
#include "engine/app_settings.h"
#include "engine/engine_state.h"
#include "engine/speech_language.h"
#include "tests/account/auth_fixture.h"
#include "tests/support/fake_engine.h"
#include "tests/support/recording_settings_pane_opener.h"
#include "ui/ground/linux_wording.h"
#include "ui/ground/settings_panes.h"
#include "ui/ground/shared_instances.h"
#include "ui/ground/system_symbols.h"

#include <QFile>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// Compiles the given QML bytes and creates the object with its initial properties, so required
// properties are set at creation. It returns null and logs the errors if compiling fails. The
// caller owns the result, and each test declares the engine first, so the object is destroyed
// before its engine.
std::unique_ptr<QObject> create(QQmlEngine &engine, const QByteArray &qml, const QVariantMap &properties = {})
{
    QQmlComponent component(&engine);
    // With an empty URL there is no base path, so the QML can reach modules only through imports
    // by name.
    component.setData(qml, QUrl());
    // createWithInitialProperties() crashes on a component with errors.
    std::unique_ptr<QObject> object(component.isError() ? nullptr
                                                        : component.createWithInitialProperties(properties));
    if (!object)
        qWarning("%s", qPrintable(component.errorString()));
    return object;
}

} // namespace

// Registers the optional string type so the account test can use it as a data column.
Q_DECLARE_METATYPE(std::optional<QString>)

class TestQmlModule : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void engineStatesCompareByKindAndErrorMessage_data()
    {
        QTest::addColumn<EngineState>("a");
        QTest::addColumn<EngineState>("b");
        QTest::addColumn<bool>("equal");
        // A default-constructed state must equal an explicit idle state.
        QTest::newRow("idle, idle") << EngineState() << EngineState(EngineState::idle) << true;
        QTest::newRow("recording, recording")
            << EngineState(EngineState::recording) << EngineState(EngineState::recording) << true;
        QTest::newRow("recording, transcribing")
            << EngineState(EngineState::recording) << EngineState(EngineState::transcribing) << false;
        QTest::newRow("same error") << EngineState::failure(QStringLiteral("No microphone"))
                                    << EngineState::failure(QStringLiteral("No microphone")) << true;
        QTest::newRow("other error") << EngineState::failure(QStringLiteral("No microphone"))
                                     << EngineState::failure(QStringLiteral("Network down")) << false;
        // A failure with an empty message still differs from idle, so the kind takes part in the
        // comparison, not just the message.
        QTest::newRow("error, idle") << EngineState::failure(QString()) << EngineState() << false;
    }

    void engineStatesCompareByKindAndErrorMessage()
    {
        QFETCH(EngineState, a);
        QFETCH(EngineState, b);
        QFETCH(bool, equal);
        QCOMPARE(a == b, equal);
        QCOMPARE(a != b, !equal);
        // Comparing through QVariant uses the meta-type's equality, so comparisons made on the QML
        // side agree with operator==.
        QCOMPARE(QVariant::fromValue(a) == QVariant::fromValue(b), equal);
    }

    void viewsReadTheEngineState_data()
    {
        QTest::addColumn<EngineState>("state");
        QTest::addColumn<QString>("expected");
        // The expected text is the numeric kind, the word for the state and then the message. A
        // state with no message leaves the trailing space, as in "0 idle ".
        QTest::newRow("idle") << EngineState() << QStringLiteral("0 idle ");
        QTest::newRow("recording") << EngineState(EngineState::recording) << QStringLiteral("1 recording ");
        QTest::newRow("transcribing")
            << EngineState(EngineState::transcribing) << QStringLiteral("2 transcribing ");
        // Markup characters in the message must reach the view as they are, without escaping.
        QTest::newRow("error") << EngineState::failure(QStringLiteral("Mic <gone> & away"))
                               << QStringLiteral("3 error Mic <gone> & away");
    }

    void viewsReadTheEngineState()
    {
        QFETCH(EngineState, state);
        QFETCH(QString, expected);
        QQmlEngine qml;
        FakeEngine engine;
        // The fake engine is handed over as a required property, so the state is read through
        // engine.state.
        auto object = create(
            qml,
            "import QtQml\nimport Velmora\nQtObject {\n"
            "  required property QtObject engine\n"
            "  readonly property string shown: engine.state.kind + ' '\n"
            "    + (engine.state.isIdle ? 'idle' : engine.state.isRecording ? 'recording'\n"
            "       : engine.state.isTranscribing ? 'transcribing' : engine.state.isError ? 'error' : '?')\n"
            "    + ' ' + engine.state.message\n"
            "}\n",
            {{QStringLiteral("engine"), QVariant::fromValue<QObject *>(&engine)}});
        QVERIFY(object);
        // The state is set after creation, so the shown binding must update when the state
        // changes.
        engine.setState(state);
        QCOMPARE(object->property("shown").toString(), expected);
    }

    void settingsSingletonIsTheApplicationsObject()
    {
        QTemporaryDir dir;
        // The settings are backed by an INI file in a temporary directory, so the test never
        // touches real configuration.
        AppSettings settings(
            std::make_unique<QSettings>(dir.filePath(QStringLiteral("s.conf")), QSettings::IniFormat));
        settings.setSpeechLanguageKey(QStringLiteral("de"));
        // After this, the AppSettings singleton in QML must resolve to this very object.
        SharedInstances::provide(&settings);

        QQmlEngine qml;
        auto object = create(qml, "import QtQml\nimport Velmora\nQtObject {\n"
                                  "  property QtObject settings: AppSettings\n"
                                  "  property string key: AppSettings.speechLanguageKey\n"
                                  "  function choose() { AppSettings.speechLanguageKey = 'fr' }\n"
                                  "}\n");
        QVERIFY(object);
        QCOMPARE(object->property("settings").value<QObject *>(), &settings);
        QCOMPARE(object->property("key").toString(), QStringLiteral("de"));
        // A write from QML must land in the C++ object, and the key binding must then follow it to
        // "fr".
        QMetaObject::invokeMethod(object.get(), "choose");
        QCOMPARE(settings.speechLanguageKey(), QStringLiteral("fr"));
        QCOMPARE(object->property("key").toString(), QStringLiteral("fr"));

        // The object stays the application's: destroying QML leaves it alive.
        object.reset();
        // Runs garbage collection and then pending deferred deletions, so any deletion QML would
        // make of the object happens before the check.
        qml.collectGarbage();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(SharedInstances::get<AppSettings>(), &settings);
        // Clears the shared instance before the settings object goes out of scope.
        SharedInstances::provide<AppSettings>(nullptr);
    }

    void catalogueInViews_data()
    {
        QTest::addColumn<QString>("query");
        QTest::newRow("empty") << "";
        QTest::newRow("code, upper case") << "EN";
        QTest::newRow("code") << "zh";
        QTest::newRow("auto") << "auto";
        // The expected list is computed from the C++ search for the same query, so these rows
        // require only that QML and C++ agree, whatever the search rules are.
        QTest::newRow("untrimmed") << " en";
        QTest::newRow("name") << "port";
        QTest::newRow("nothing") << "qqq";
    }

    void catalogueInViews()
    {
        QFETCH(QString, query);
        QQmlEngine qml;
        auto object = create(
            qml,
            "import QtQml\nimport Velmora\nQtObject {\n"
            "  required property string query\n"
            "  readonly property var found: SpeechLanguages.search(query).map(l => l.storageKey)\n"
            "  readonly property int count: SpeechLanguages.all.length\n"
            "  readonly property var first: [SpeechLanguages.all[0].code, SpeechLanguages.first.name]\n"
            "  readonly property var usUk: ['en_us', 'en_uk'].map(k => {\n"
            "      const l = SpeechLanguages.lookup(k); return [l.code, l.name, l.flag, "
            "l.storageKey].join('|') })\n"
            "  readonly property bool unknownIsUndefined: SpeechLanguages.lookup('xx') === undefined\n"
            "  readonly property string fallback: (SpeechLanguages.lookup('xx') ?? "
            "SpeechLanguages.first).name\n"
            "}\n",
            {{QStringLiteral("query"), query}});
        QVERIFY(object);
        QStringList expected;
        for (const SpeechLanguage &language : SpeechLanguage::search(query))
            expected.append(language.storageKey());
        QCOMPARE(object->property("found").toStringList(), expected);
        QCOMPARE(object->property("count").toInt(), SpeechLanguage::all().size());
        // The first catalogue entry must be the auto-detect one.
        QCOMPARE(object->property("first").toStringList(), (QStringList{"auto", "Auto-detect"}));
        QCOMPARE(object->property("usUk").toStringList(),
                 (QStringList{QStringLiteral("en|English (US)|🇺🇸|en_us"),
                              QStringLiteral("en|English (UK)|🇬🇧|en_uk")}));
        QVERIFY(object->property("unknownIsUndefined").toBool());
        QCOMPARE(object->property("fallback").toString(), QStringLiteral("Auto-detect"));
    }

    void hotkeysInViews()
    {
        QTemporaryDir dir;
        AppSettings settings(
            std::make_unique<QSettings>(dir.filePath(QStringLiteral("s.conf")), QSettings::IniFormat));
        // The hotkey test needs the AppSettings singleton because selectedHotkey is read through
        // it.
        SharedInstances::provide(&settings);
        QQmlEngine qml;
        auto object = create(
            qml, "import QtQml\nimport Velmora\nQtObject {\n"
                 "  readonly property var names: HotkeyOptions.all.map(o => o.displayName)\n"
                 "  readonly property var raws: HotkeyOptions.all.map(o => o.rawValue)\n"
                 "  readonly property string chosen: AppSettings.selectedHotkey.displayName\n"
                 "  readonly property string byRaw: HotkeyOptions.displayName('controlShift')\n"
                 "  function pick(i) { AppSettings.selectedHotkeyRawValue = HotkeyOptions.all[i].rawValue }\n"
                 "}\n");
        QVERIFY(object);
        QCOMPARE(object->property("names").toStringList(),
                 (QStringList{"Globe (Fn)", "Option", "Control", "Control + Shift"}));
        QCOMPARE(object->property("raws").toStringList(),
                 (QStringList{"fn", "option", "control", "controlShift"}));
        // A fresh settings file must report "Globe (Fn)" as the chosen hotkey.
        QCOMPARE(object->property("chosen").toString(), QStringLiteral("Globe (Fn)"));
        QCOMPARE(object->property("byRaw").toString(), QStringLiteral("Control + Shift"));
        // The argument is passed as a QVariant because JavaScript function parameters arrive as
        // variants. Index 2 has the raw value "control", which selects controlKey, so chosen turns
        // to "Control".
        QMetaObject::invokeMethod(object.get(), "pick", Q_ARG(QVariant, 2));
        QCOMPARE(settings.selectedHotkey(), HotkeyOption(HotkeyOption::controlKey));
        QCOMPARE(object->property("chosen").toString(), QStringLiteral("Control"));
        // The QML object is destroyed before the shared instance is cleared, so its bindings never
        // see a null singleton.
        object.reset();
        SharedInstances::provide<AppSettings>(nullptr);
    }

    // A row shows for an empty name but not for a missing one.
    void accountTellsMissingFromEmpty_data()
    {
        QTest::addColumn<std::optional<QString>>("name");
        QTest::addColumn<std::optional<QString>>("email");
        QTest::addColumn<QString>("shown");
        QTest::newRow("both") << std::optional<QString>(QStringLiteral("Ada"))
                              << std::optional<QString>(QStringLiteral("ada@example.com"))
                              << "Ada|ada@example.com";
        // An empty name counts as present, so its row is kept and gives the leading "|". A missing
        // name is dropped entirely.
        QTest::newRow("empty name") << std::optional<QString>(QString())
                                    << std::optional<QString>(QStringLiteral("ada@example.com"))
                                    << "|ada@example.com";
        QTest::newRow("no name") << std::optional<QString>()
                                 << std::optional<QString>(QStringLiteral("ada@example.com"))
                                 << "ada@example.com";
        QTest::newRow("neither") << std::optional<QString>() << std::optional<QString>() << "";
        // The e-mail is present but empty while the name is missing, so rows is "" even though
        // count is 1.
        QTest::newRow("empty e-mail") << std::optional<QString>() << std::optional<QString>(QString()) << "";
    }

    void accountTellsMissingFromEmpty()
    {
        QFETCH(std::optional<QString>, name);
        QFETCH(std::optional<QString>, email);
        QFETCH(QString, shown);
        AuthHarness harness;
        auto manager = harness.manager();
        QTemporaryDir dir;
        QSettings defaults(dir.filePath(QStringLiteral("d.ini")), QSettings::IniFormat);
        // AuthState is built over the harness's manager, with defaults kept in a temporary INI
        // file.
        AuthState state(*manager, &defaults);
        SharedInstances::provide(&state);
        QQmlEngine qml;
        auto object = create(
            qml,
            "import QtQml\nimport Velmora\nQtObject {\n"
            "  readonly property string rows: [AuthState.hasUserName ? AuthState.userName : null,\n"
            "      AuthState.hasUserEmail ? AuthState.userEmail : null].filter(r => r !== null).join('|')\n"
            "  readonly property int count: (AuthState.hasUserName ? 1 : 0) + (AuthState.hasUserEmail ? 1 : "
            "0)\n"
            "}\n");
        QVERIFY(object);
        // The values are set after the QML object exists. QTRY_COMPARE allows them to reach
        // AuthState some time after the setter call.
        manager->setUserName(name);
        manager->setUserEmail(email);
        QTRY_COMPARE(state.userName(), name);
        QTRY_COMPARE(state.userEmail(), email);
        QCOMPARE(object->property("rows").toString(), shown);
        // count is the number of values that are present, empty or not, which is how missing is
        // told apart from empty.
        QCOMPARE(object->property("count").toInt(), int(name.has_value()) + int(email.has_value()));
        object.reset();
        SharedInstances::provide<AuthState>(nullptr);
    }

    void settingsPanesReachTheService()
    {
        RecordingSettingsPaneOpener opener;
        SettingsPanes panes(opener);
        SharedInstances::provide(&panes);
        QQmlEngine qml;
        auto object = create(
            qml, "import QtQml\nimport Velmora\nQtObject {\n"
                 "  readonly property bool microphone: SettingsPanes.canOpen(SettingsPanes.Microphone)\n"
                 "  readonly property bool keyboard: SettingsPanes.canOpen(SettingsPanes.KeyboardAccess)\n"
                 "  function openBoth() { SettingsPanes.open(SettingsPanes.Microphone);\n"
                 "                        SettingsPanes.open(SettingsPanes.KeyboardAccess) }\n"
                 "}\n");
        QVERIFY(object);
        // The recording opener reports that the microphone pane can be opened and that keyboard
        // access cannot.
        QVERIFY(object->property("microphone").toBool());
        QVERIFY(!object->property("keyboard").toBool());
        QMetaObject::invokeMethod(object.get(), "openBoth");
        // Both open calls must reach the opener in the order they were made, even the one for the
        // pane canOpen reported false for.
        QCOMPARE(opener.opened(),
                 (QList<SettingsPaneOpener::Pane>{SettingsPaneOpener::Pane::microphone,
                                                  SettingsPaneOpener::Pane::keyboardAccess}));
        object.reset();
        SharedInstances::provide<SettingsPanes>(nullptr);
    }

    void linuxWording_data()
    {
        QTest::addColumn<QString>("original");
        QTest::addColumn<QString>("shown");
        // Each table entry becomes a row named by its first 40 characters, and the view must show
        // exactly the entry's replacement.
        for (const auto &[from, to] : LinuxWording::entries())
            QTest::newRow(qPrintable(from.left(40))) << from << to;
        // Text that is not in the table, markup included, must pass through unchanged.
        QTest::newRow("other text") << "Velmora needs both permissions to work."
                                    << "Velmora needs both permissions to work.";
        QTest::newRow("markup") << "<b>Open Settings</b>"
                                << "<b>Open Settings</b>";
    }

    void linuxWording()
    {
        QFETCH(QString, original);
        QFETCH(QString, shown);
        QQmlEngine qml;
        auto object = create(qml,
                             "import QtQml\nimport Velmora\nQtObject {\n"
                             "  required property string original\n"
                             "  readonly property string shown: LinuxWording.text(original)\n"
                             "  readonly property string advice: LinuxWording.keyboardAccessAdvice\n"
                             "}\n",
                             {{QStringLiteral("original"), original}});
        QVERIFY(object);
        QCOMPARE(object->property("shown").toString(), shown);
        QCOMPARE(object->property("advice").toString(), QStringLiteral("Log in to an X11 session"));
        // No Linux text names a place of the other desktop.
        for (const char *place : {"System Settings", "CMD", "⌘", "Accessibility", "Privacy & Security"})
            QVERIFY2(!shown.contains(QString::fromUtf8(place)), place);
    }

    void textsMissingFromTheWordingTableAreFlagged()
    {
        const QString typo = QStringLiteral("Please enable it in System Settings");
        // If this warning is never emitted, QTest reports the expected message as missing and the
        // test fails.
        QTest::ignoreMessage(QtWarningMsg,
                             "No Linux wording for the text \"Please enable it in System Settings\"");
        // A text that is not in the table comes back unchanged.
        QCOMPARE(LinuxWording::wording(typo), typo);
    }

    void symbolsMapToIconsThatLoad()
    {
        const SystemSymbols::Icon warning =
            SystemSymbols::icon(QStringLiteral("exclamationmark.triangle.fill"));
        QVERIFY(warning.source.isValid());
        // The icon's URL path, prefixed with ':', names a Qt resource file, which must exist.
        QVERIFY2(QFile::exists(QLatin1Char(':') + warning.source.path()),
                 qPrintable(warning.source.toString()));

        QTest::ignoreMessage(QtWarningMsg, "No icon for the symbol no.such.symbol");
        const SystemSymbols::Icon unknown = SystemSymbols::icon(QStringLiteral("no.such.symbol"));
        // An unknown symbol gives neither a resource nor a theme name.
        QVERIFY(unknown.source.isEmpty() && unknown.themeName.isEmpty());

        QQmlEngine qml;
        auto icon = create(
            qml, "import QtQuick\nimport Velmora\n"
                 "SymbolIcon { symbol: 'exclamationmark.triangle.fill'; pointSize: 12; color: 'orange' }\n");
        QVERIFY(icon);
        // The status is polled because the image may finish loading after creation.
        QTRY_COMPARE(icon->property("status").toInt(), 1); // Image.Ready
        QVERIFY(icon->property("implicitWidth").toReal() > 10);
    }

    void controlsUseTheBasicStyle()
    {
        QQmlEngine qml;
        auto button = create(qml, "import QtQuick.Controls\nButton { text: 'OK' }\n");
        QVERIFY(button);
        // The style name is checked after a Controls type has been created, so it is the style
        // actually in use.
        QCOMPARE(QQuickStyle::name(), QStringLiteral("Basic"));
    }
};

QTEST_MAIN(TestQmlModule)
#include "tst_qml_module.moc"
