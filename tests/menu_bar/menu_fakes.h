/*
 * Fakes used by the menu tests. FakeMenuEngine adds three test-set properties to FakeEngine; its
 * setters emit their signal on every call, even when the value is unchanged. FakeAuthState keeps
 * name, email and picture as optionals so that a missing value can be told apart from an empty
 * one, and it announces every sign-in or sign-out through its single changed signal.
 * FakeUpdateState emits only for a flag that really changes. RecordingAppDelegate installs itself
 * as the shared delegate for its whole lifetime and logs each window request, so create it before
 * the code under test asks for a window and keep only one alive at a time.
 */
#pragma once

#include "engine/app_delegate_interface.h"
#include "tests/support/fake_engine.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// The engine as the menu sees it: its state plus the transcript, the
// keyboard-access notice and the microphone flag, set by the test.
class FakeMenuEngine : public FakeEngine
{
    Q_OBJECT
    Q_PROPERTY(QString lastTranscription READ lastTranscription NOTIFY lastTranscriptionChanged)
    Q_PROPERTY(bool accessibilityNeeded READ accessibilityNeeded NOTIFY accessibilityNeededChanged)
    Q_PROPERTY(bool isMicrophoneGranted READ isMicrophoneGranted NOTIFY permissionsChanged)

public:
    using FakeEngine::FakeEngine;

    QString lastTranscription() const { return m_lastTranscription; }
    bool accessibilityNeeded() const { return m_accessibilityNeeded; }
    bool isMicrophoneGranted() const { return m_microphone; }

    // Emits even if the text is the same, so every call counts as one change to a listener.
    void setLastTranscription(const QString &text)
    {
        m_lastTranscription = text;
        Q_EMIT lastTranscriptionChanged();
    }
    void setAccessibilityNeeded(bool needed)
    {
        m_accessibilityNeeded = needed;
        Q_EMIT accessibilityNeededChanged();
    }
    void setMicrophoneGranted(bool granted)
    {
        m_microphone = granted;
        Q_EMIT permissionsChanged();
    }

Q_SIGNALS:
    void lastTranscriptionChanged();
    void accessibilityNeededChanged();
    void permissionsChanged();

private:
    QString m_lastTranscription;
    bool m_accessibilityNeeded = false;
    // Access is granted by default; tests call setMicrophoneGranted(false) to show the
    // missing-permission state.
    bool m_microphone = true;
};

// The account state's published values, missing ones included.
class FakeAuthState : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isLoggedIn READ isLoggedIn NOTIFY changed)
    Q_PROPERTY(QString userEmail READ userEmail NOTIFY changed)
    Q_PROPERTY(QString userName READ userName NOTIFY changed)
    Q_PROPERTY(QString userPicture READ userPicture NOTIFY changed)
    Q_PROPERTY(bool hasUserEmail READ hasUserEmail NOTIFY changed)
    Q_PROPERTY(bool hasUserName READ hasUserName NOTIFY changed)
    Q_PROPERTY(bool hasUserPicture READ hasUserPicture NOTIFY changed)

public:
    using QObject::QObject;

    bool isLoggedIn() const { return m_loggedIn; }
    // A missing value reads as an empty string; only the matching has* getter tells the two apart.
    QString userEmail() const { return m_email.value_or(QString()); }
    QString userName() const { return m_name.value_or(QString()); }
    QString userPicture() const { return m_picture.value_or(QString()); }
    bool hasUserEmail() const { return m_email.has_value(); }
    bool hasUserName() const { return m_name.has_value(); }
    bool hasUserPicture() const { return m_picture.has_value(); }

    // std::nullopt marks a value as missing, and the picture is missing unless given; all three
    // change together before the single signal.
    void signIn(std::optional<QString> name, std::optional<QString> email,
                std::optional<QString> picture = {})
    {
        m_loggedIn = true;
        m_name = std::move(name);
        m_email = std::move(email);
        m_picture = std::move(picture);
        Q_EMIT changed();
    }
    // Clears the login flag and every value, then emits changed once.
    void signOut()
    {
        m_loggedIn = false;
        m_name.reset();
        m_email.reset();
        m_picture.reset();
        Q_EMIT changed();
    }

Q_SIGNALS:
    void changed();

private:
    bool m_loggedIn = false;
    std::optional<QString> m_email;
    std::optional<QString> m_name;
    std::optional<QString> m_picture;
};

// The update state's two flags the tray icon reads.
class FakeUpdateState : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool updateAvailable READ updateAvailable NOTIFY updateAvailableChanged)
    Q_PROPERTY(bool forceUpdate READ forceUpdate NOTIFY forceUpdateChanged)

public:
    using QObject::QObject;

    bool updateAvailable() const { return m_available; }
    bool forceUpdate() const { return m_forced; }
    // Each signal fires only when its own flag changes: going from (true, false) to (true, true)
    // emits forceUpdateChanged alone.
    void set(bool available, bool forced)
    {
        if (available != m_available) {
            m_available = available;
            Q_EMIT updateAvailableChanged();
        }
        if (forced != m_forced) {
            m_forced = forced;
            Q_EMIT forceUpdateChanged();
        }
    }

Q_SIGNALS:
    void updateAvailableChanged();
    void forceUpdateChanged();

private:
    bool m_available = false;
    bool m_forced = false;
};

// Stands in for the application delegate: records which window was asked
// for and runs what the test wants to see at that moment.
class RecordingAppDelegate : public AppDelegateInterface
{
public:
    // Registers this instance as the shared delegate, and the destructor clears it, so a delegate
    // reached after destruction is null.
    RecordingAppDelegate() { AppDelegateInterface::setShared(this); }
    ~RecordingAppDelegate() override { AppDelegateInterface::setShared(nullptr); }

    // Both flags are ignored; only the window's name is logged.
    void showPermissionsWindow(bool, bool) override { record(QStringLiteral("permissions")); }
    void showLoginWindow() override { record(QStringLiteral("login")); }
    void showSettingsWindow() override { record(QStringLiteral("settings")); }

    // Window names in request order, duplicates kept.
    QStringList calls;
    std::function<void()> onCall;

private:
    // Appends before running onCall, so the hook already sees this request in calls.
    void record(const QString &window)
    {
        calls.append(window);
        if (onCall)
            onCall();
    }
};
