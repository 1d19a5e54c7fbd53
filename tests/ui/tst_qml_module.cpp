// The Velmora QML module as views meet it: the engine state as a value, the
// application's own settings object as a singleton, the symbol table and the
// Controls style.
#include "engine/app_settings.h"
#include "engine/engine_state.h"
#include "tests/support/fake_engine.h"
#include "ui/shared_instances.h"
#include "ui/system_symbols.h"

#include <QFile>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

std::unique_ptr<QObject> create(QQmlEngine &engine, const QByteArray &qml, const QVariantMap &properties = {})
{
    QQmlComponent component(&engine);
    component.setData(qml, QUrl());
    // createWithInitialProperties() crashes on a component with errors.
    std::unique_ptr<QObject> object(component.isError() ? nullptr
                                                        : component.createWithInitialProperties(properties));
    if (!object)
        qWarning("%s", qPrintable(component.errorString()));
    return object;
}

} // namespace

class TestQmlModule : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void engineStatesCompareByKindAndErrorMessage_data()
    {
        QTest::addColumn<EngineState>("a");
        QTest::addColumn<EngineState>("b");
        QTest::addColumn<bool>("equal");
        QTest::newRow("idle, idle") << EngineState() << EngineState(EngineState::idle) << true;
        QTest::newRow("recording, recording")
            << EngineState(EngineState::recording) << EngineState(EngineState::recording) << true;
        QTest::newRow("recording, transcribing")
            << EngineState(EngineState::recording) << EngineState(EngineState::transcribing) << false;
        QTest::newRow("same error") << EngineState::failure(QStringLiteral("No microphone"))
                                    << EngineState::failure(QStringLiteral("No microphone")) << true;
        QTest::newRow("other error") << EngineState::failure(QStringLiteral("No microphone"))
                                     << EngineState::failure(QStringLiteral("Network down")) << false;
        QTest::newRow("error, idle") << EngineState::failure(QString()) << EngineState() << false;
    }

    void engineStatesCompareByKindAndErrorMessage()
    {
        QFETCH(EngineState, a);
        QFETCH(EngineState, b);
        QFETCH(bool, equal);
        QCOMPARE(a == b, equal);
        QCOMPARE(a != b, !equal);
        QCOMPARE(QVariant::fromValue(a) == QVariant::fromValue(b), equal);
    }

    void viewsReadTheEngineState_data()
    {
        QTest::addColumn<EngineState>("state");
        QTest::addColumn<QString>("expected");
        QTest::newRow("idle") << EngineState() << QStringLiteral("0 idle ");
        QTest::newRow("recording") << EngineState(EngineState::recording) << QStringLiteral("1 recording ");
        QTest::newRow("transcribing")
            << EngineState(EngineState::transcribing) << QStringLiteral("2 transcribing ");
        QTest::newRow("error") << EngineState::failure(QStringLiteral("Mic <gone> & away"))
                               << QStringLiteral("3 error Mic <gone> & away");
    }

    void viewsReadTheEngineState()
    {
        QFETCH(EngineState, state);
        QFETCH(QString, expected);
        QQmlEngine qml;
        FakeEngine engine;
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
        engine.setState(state);
        QCOMPARE(object->property("shown").toString(), expected);
    }

    void settingsSingletonIsTheApplicationsObject()
    {
        QTemporaryDir dir;
        AppSettings settings(
            std::make_unique<QSettings>(dir.filePath(QStringLiteral("s.conf")), QSettings::IniFormat));
        settings.setSpeechLanguageKey(QStringLiteral("de"));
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
        QMetaObject::invokeMethod(object.get(), "choose");
        QCOMPARE(settings.speechLanguageKey(), QStringLiteral("fr"));
        QCOMPARE(object->property("key").toString(), QStringLiteral("fr"));

        // The object stays the application's: destroying QML leaves it alive.
        object.reset();
        qml.collectGarbage();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(SharedInstances::get<AppSettings>(), &settings);
        SharedInstances::provide<AppSettings>(nullptr);
    }

    void symbolsMapToIconsThatLoad()
    {
        const SystemSymbols::Icon warning =
            SystemSymbols::icon(QStringLiteral("exclamationmark.triangle.fill"));
        QVERIFY(warning.source.isValid());
        QVERIFY2(QFile::exists(QLatin1Char(':') + warning.source.path()),
                 qPrintable(warning.source.toString()));

        QTest::ignoreMessage(QtWarningMsg, "No icon for the symbol no.such.symbol");
        const SystemSymbols::Icon unknown = SystemSymbols::icon(QStringLiteral("no.such.symbol"));
        QVERIFY(unknown.source.isEmpty() && unknown.themeName.isEmpty());

        QQmlEngine qml;
        auto icon = create(
            qml, "import QtQuick\nimport Velmora\n"
                 "SymbolIcon { symbol: 'exclamationmark.triangle.fill'; pointSize: 12; color: 'orange' }\n");
        QVERIFY(icon);
        QTRY_COMPARE(icon->property("status").toInt(), 1); // Image.Ready
        QVERIFY(icon->property("implicitWidth").toReal() > 10);
    }

    void controlsUseTheBasicStyle()
    {
        QQmlEngine qml;
        auto button = create(qml, "import QtQuick.Controls\nButton { text: 'OK' }\n");
        QVERIFY(button);
        QCOMPARE(QQuickStyle::name(), QStringLiteral("Basic"));
    }
};

QTEST_MAIN(TestQmlModule)
#include "tst_qml_module.moc"
