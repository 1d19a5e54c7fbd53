#pragma once

#include "platform/core/clock.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <memory>

class PermissionChecks;

// The onboarding window's view of the two permissions: both read once when the
// window's view is made, then re-read every second while the permissions step
// is shown, so a grant made outside the window shows without any action in it.
// One per view; at most one poll timer, because every start replaces the last.
//   OnboardingPermissions { id: permissions }
//   enabled: permissions.microphoneGranted && permissions.accessibilityGranted
class OnboardingPermissions : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool microphoneGranted READ microphoneGranted NOTIFY microphoneGrantedChanged)
    // Keyboard access, the Linux stand-in for accessibility trust.
    Q_PROPERTY(bool accessibilityGranted READ accessibilityGranted NOTIFY accessibilityGrantedChanged)
    Q_PROPERTY(bool isPolling READ isPolling NOTIFY isPollingChanged)

public:
    // Reads through PermissionChecks::application(), on its clock.
    explicit OnboardingPermissions(QObject *parent = nullptr);
    ~OnboardingPermissions() override;

    bool microphoneGranted() const { return m_microphoneGranted; }
    bool accessibilityGranted() const { return m_accessibilityGranted; }
    bool isPolling() const { return m_timer != nullptr; }

    // Replaces any running poll with a fresh one whose first read is a second away.
    Q_INVOKABLE void startRefreshTimer();
    Q_INVOKABLE void stopRefreshTimer();
    Q_INVOKABLE void refreshPermissions();
    Q_INVOKABLE void checkMicrophone();
    Q_INVOKABLE void checkAccessibility();

Q_SIGNALS:
    void microphoneGrantedChanged();
    void accessibilityGrantedChanged();
    void isPollingChanged();

private:
    void setTimer(std::unique_ptr<Clock::Timer> timer);
    void update(bool &flag, bool granted, void (OnboardingPermissions::*changed)());

    QPointer<PermissionChecks> m_checks;
    bool m_microphoneGranted = false;
    bool m_accessibilityGranted = false;
    std::unique_ptr<Clock::Timer> m_timer;
};
