/*
 * Builds an AppDelegate inside a Shell that owns all it depends on: settings in temporary files,
 * fakes for the login item, single instance, secret store, clock, keys and microphone, and a
 * sign-in configuration for the TestHttpServer. The constructor only seeds the onboarding flag,
 * the microphone answer and, if asked, a saved session. launch() gives the delegate a makeServices
 * callback. Only when the delegate calls it are the sign-in manager, account state, link flow and
 * engine built and published through SharedInstances. Tests then drive dictation with press,
 * release and speak, and inspect windows through window and madeCount.
 */
#pragma once

// The application delegate with everything around it: the real sign-in
// manager, account state and engine over fakes and the test server, and
// views that are stand-ins or the real views of the Velmora module.
#include "account/auth_state.h"
#include "account/github_link_flow.h"
#include "app/app_delegate.h"
#include "app/view_factory.h"
#include "engine/app_settings.h"
#include "engine/audio_recorder.h"
#include "engine/hotkey_manager.h"
#include "engine/text_injector.h"
#include "engine/velmora_engine.h"
#include "platform/x11/key_codes.h"
#include "tests/account/auth_fixture.h"
#include "tests/support/fake_audio_backend.h"
#include "tests/support/fake_clipboard.h"
#include "tests/support/fake_input_access.h"
#include "tests/support/fake_key_monitor.h"
#include "tests/support/fake_key_synthesizer.h"
#include "tests/support/fake_login_item.h"
#include "tests/support/fake_microphone_authorization.h"
#include "tests/support/fake_notification_server.h"
#include "tests/support/fake_single_instance.h"
#include "tests/support/fake_wake_monitor.h"
#include "tests/support/log_capture.h"
#include "tests/support/recording_settings_pane_opener.h"
#include "tests/support/recording_window_activation.h"
#include "tests/support/scripted_transcriber.h"
#include "tests/support/temporary_settings.h"
#include "ui/pill/recording_indicator_window_controller.h"
#include "ui/permissions/permission_checks.h"
#include "ui/ground/settings_panes.h"
#include "ui/ground/shared_instances.h"
#include "ui/update/update_state.h"

#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <cmath>

// A plain coloured rectangle in place of each view, with the frame the real
// view asks for, the properties it is given and the actions it offers.
inline QByteArray standInView(const QString &view)
{
    // Extra QML per view name. QMap::value gives an empty QByteArray for any other name, so such a
    // rectangle gets no implicit size. The banner entry sets only a width, and adds the properties
    // and the snooze signal that the banner tests read and invoke.
    static const QMap<QString, QByteArray> frames = {
        {QStringLiteral("LoginView"), "implicitWidth: 380; implicitHeight: 460"},
        {QStringLiteral("SettingsView"), "implicitWidth: 560; implicitHeight: 420"},
        {QStringLiteral("OnboardingView"), "implicitWidth: 560; implicitHeight: 430"},
        {QStringLiteral("PermissionsRequiredView"), "implicitWidth: 352; implicitHeight: 236"},
        {QStringLiteral("UpdateSnoozeBannerView"),
         "implicitWidth: 360\n property string latestVersion\n property int daysLeft\n"
         " property string updateUrl\n signal snooze()"},
    };
    // The objectName is the view's name, followed by the frame, then the properties and signals
    // every view gets alike. Tests can set or read settings, engine, authState and the granted
    // flags, and can fire complete, openSettings and dismiss with QMetaObject::invokeMethod.
    return "import QtQuick\nRectangle {\n objectName: \"" + view.toUtf8() + "\"\n color: \"#3366cc\"\n " +
           frames.value(view) +
           "\n property QtObject settings\n property QtObject engine\n property QtObject authState\n"
           " property bool micGranted\n property bool accessibilityGranted\n"
           " signal complete()\n signal openSettings()\n signal dismiss()\n}\n";
}

// The delegate with everything around it.
struct Shell {
    // Held by reference, so the server must outlive the Shell; each test passes the one its class
    // owns.
    TestHttpServer &server;
    // Declared before settings, which is made from it in its initializer. Member order is
    // initialization order here, as with clock before http and bridge.
    TemporarySettings files;
    std::unique_ptr<AppSettings> settings = files.newSettings();
    FakeLoginItem loginItem;
    FakeSingleInstance instance;
    FakeSecretStore store;
    // One manual clock serves the HTTP client, the browser bridge and, through makeServices, the
    // engine, so advancing it moves their timers together. The pill and permission tests rely on
    // this with 5 s and 2 s.
    ManualClock clock;
    HttpClient http{clock};
    RecordingUrlOpener browser;
    BrowserAuthBridge bridge{browser, clock};
    RecordingSettingsPaneOpener panes;
    // Wraps the same recorder the delegate gets as settingsPanes, so a pane a view opens shows up
    // in panes.opened().
    SettingsPanes panesForViews{panes};
    FakeInputAccess keyboardAccess{true};
    FakeMicrophoneAuthorization microphoneForViews;
    // What the views read for the permission state. Keyboard access is always granted here, and
    // the microphone answer is copied from mic each time makeServices runs, not kept in step
    // afterwards.
    PermissionChecks permissionsForViews{keyboardAccess, microphoneForViews};
    // Incremented by each makeServices call; zero shows a process ended before building anything.
    int servicesMade = 0;

    // Made with new because makeServices hands global, mic and transcriber to the objects it
    // builds, which own them from then on. The Shell keeps the raw pointers to deliver keys,
    // change the microphone answer and script transcriptions.
    FakeKeyMonitor *global = new FakeKeyMonitor;
    // Shared with the AudioRecorder; speak() pushes samples into its lastInput.
    std::shared_ptr<FakeAudioBackend> audio = std::make_shared<FakeAudioBackend>();
    FakeMicrophoneAuthorization *mic = new FakeMicrophoneAuthorization;
    ScriptedTranscriber *transcriber = new ScriptedTranscriber;

    // Empty until makeServices runs, so a launch that ends as the second process never makes them.
    std::unique_ptr<FirebaseAuthManager> manager;
    std::unique_ptr<AuthState> authState;
    std::unique_ptr<GitHubLinkFlow> linkFlow;
    std::unique_ptr<VelmoraEngine> engine;
    QQmlEngine qml;
    // Both factories build into the same QQmlEngine. views builds from standInView's QML, and
    // realViews uses its own sources.
    ViewFactory views{&qml, standInView};
    ViewFactory realViews{&qml};
    // Read once, in launch(), to pick the factory; changing it afterwards has no effect on the
    // running delegate.
    bool useRealViews = false;
    RecordingWindowActivation activation;
    // The version check's own time, so that hours pass for it alone.
    ManualClock updateClock;
    HttpClient updateHttp{updateClock};
    // Kept on the update clock and the settings store, and handed both to the delegate and, as a
    // singleton, to the real views.
    UpdateState updateState{settings->store(), updateClock};
    QStringList alerts;
    // Run from inside the alert callback, so a test can act while the alert is up, before the
    // callback returns quit.
    std::function<void()> whileAlertIsUp;
    // Counts the delegate's terminate calls. The alert always answers quit, so each alert is
    // expected to add one.
    int terminated = 0;
    std::unique_ptr<AppDelegate> delegate;
    // Created in launch() before the delegate's launch, so it records every windowMade emission,
    // each with the window slot as its first argument.
    std::unique_ptr<QSignalSpy> made;

    // Sets the onboarding flag and an authorized microphone before anything reads them. signedIn
    // puts a saved session in the secret store for the manager to restore at launch.
    Shell(TestHttpServer &server, bool signedIn, bool onboarded)
        : server(server)
    {
        settings->setHasCompletedOnboarding(onboarded);
        mic->current = MicrophoneAuthorizationStatus::authorized;
        if (signedIn)
            storeSession(store, QStringLiteral("uid-1"), QStringLiteral("refresh-1"), QStringLiteral("id-1"));
    }

    // Called by the delegate through Dependencies::makeServices. Each call rebuilds the manager,
    // account state, link flow and engine in place of the previous ones.
    AppDelegate::Services makeServices()
    {
        ++servicesMade;
        manager = std::make_unique<FirebaseAuthManager>(configFor(server), store, http, clock, bridge);
        authState = std::make_unique<AuthState>(*manager, settings->store());
        linkFlow = std::make_unique<GitHubLinkFlow>(*manager, *authState, bridge);

        VelmoraEngine::Dependencies deps;
        deps.settings = settings.get();
        // global becomes the first monitor of the HotkeyManager and is owned by it from here,
        // while a second, fresh fake monitor fills the other place. press() and release() deliver
        // through global.
        deps.hotkeyManager = new HotkeyManager(settings.get(), std::unique_ptr<KeyMonitor>(global),
                                               std::make_unique<FakeKeyMonitor>());
        deps.audioRecorder = new AudioRecorder(audio);
        deps.textInjector =
            new TextInjector(std::make_unique<FakeInputAccess>(true), std::make_unique<FakeKeySynthesizer>(),
                             std::make_unique<FakeClipboard>());
        // Ownership of the raw transcriber, and below of mic, passes to the engine's dependencies
        // here.
        deps.transcriber.reset(transcriber);
        deps.inputAccess = std::make_unique<FakeInputAccess>(true);
        deps.microphone.reset(mic);
        deps.session = manager.get();
        deps.wakeMonitor = std::make_unique<FakeWakeMonitor>();
        deps.http = &http;
        deps.clock = &clock;
        engine = std::make_unique<VelmoraEngine>(std::move(deps));
        // What the real views reach as singletons.
        SharedInstances::provide(settings.get());
        SharedInstances::provide(manager.get());
        SharedInstances::provide(authState.get());
        SharedInstances::provide(engine.get());
        SharedInstances::provide(engine->audioRecorder());
        SharedInstances::provide(&panesForViews);
        // A one-time copy taken before the permission checks are published; setting mic->current
        // later does not reach the views.
        microphoneForViews.current = mic->current;
        SharedInstances::provide(&permissionsForViews);
        SharedInstances::provide(&updateState);

        AppDelegate::Services services;
        services.engine = engine.get();
        services.authManager = manager.get();
        services.authState = authState.get();
        services.linkFlow = linkFlow.get();
        // Callback URLs the delegate routes are passed to the bridge, where a waiting
        // authenticate() picks them up.
        services.handleAuthCallback = [this](const QUrl &url) { bridge.handleAuthCallback(url); };
        return services;
    }

    // Returns the delegate's own launch result, which is false when this process ends as the
    // second instance. urls and token are what a launcher passed.
    bool launch(const QStringList &urls = {}, const QString &token = {})
    {
        AppDelegate::Dependencies deps;
        deps.settings = settings.get();
        deps.loginItem = &loginItem;
        deps.instance = &instance;
        deps.makeServices = [this] { return makeServices(); };
        deps.views = useRealViews ? &realViews : &views;
        deps.activation = &activation;
        deps.settingsPanes = &panes;
        // URLs with this scheme prefix count as Google sign-in redirects, which the Google URL
        // test relies on.
        deps.googleRedirectSchemePrefix = QStringLiteral("com.googleusercontent.apps.");
        deps.updates.http = &updateHttp;
        deps.updates.clock = &updateClock;
        deps.updates.updateState = &updateState;
        deps.updates.browser = &browser;
        deps.updates.version = QStringLiteral("2.3.1");
        // Ignores the title, records the informative text, lets whileAlertIsUp run, and always
        // answers quit.
        deps.updates.alert = [this](const QString &, const QString &informativeText) {
            alerts.append(informativeText);
            if (whileAlertIsUp)
                whileAlertIsUp();
            return ForceUpdateAlert::Choice::quit;
        };
        deps.updates.terminate = [this] { ++terminated; };
        delegate = std::make_unique<AppDelegate>(std::move(deps));
        made = std::make_unique<QSignalSpy>(delegate.get(), &AppDelegate::windowMade);
        return delegate->launch(urls, token);
    }

    // Launches and waits until the launch has run all its steps.
    void launched()
    {
        QVERIFY(launch());
        QTRY_VERIFY(delegate->isLaunched());
    }

    int madeCount(AppDelegate::Window slot) const
    {
        int n = 0;
        // Counts emissions whose slot matches. For example, two emissions for login and one for
        // settings give madeCount(login) == 2.
        for (const QList<QVariant> &args : *made)
            n += args.at(0).value<AppDelegate::Window>() == slot ? 1 : 0;
        return n;
    }

    // Null when the slot holds no window.
    QQuickWindow *window(AppDelegate::Window slot) const { return delegate->window(slot); }

    // A press is a key-flags event with only the function modifier set; a release is one with no
    // flags.
    void press() { global->deliver(FakeKeyMonitor::flags(ModifierFlag::function)); }
    void release() { global->deliver(FakeKeyMonitor::flags(0)); }
    // Requires a recording to be under way, so that lastInput exists. Samples are pushed in chunks
    // of 1024 frames, each frame two equal interleaved floats of a 300 Hz sine at amplitude 0.3.
    // For 1.0 s, frames is 48000, which gives 47 chunks (start 0 to 47104) and 48128 frames in
    // all, since the last chunk is not cut short.
    void speak(double seconds)
    {
        QVERIFY(audio->lastInput);
        const int frames = int(seconds * 48000);
        for (int start = 0; start < frames; start += 1024) {
            QVector<float> buffer(2 * 1024);
            for (int i = 0; i < 1024; ++i)
                buffer[2 * i] = buffer[2 * i + 1] = 0.3f * std::sin(2 * M_PI * 300 * (start + i) / 48000.0);
            audio->lastInput->push(buffer);
        }
    }

    ~Shell()
    {
        // The windows and the pill go before the objects they show.
        delegate.reset();
    }
};
