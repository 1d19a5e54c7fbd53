/*
 * Holds the microphone and keyboard-access answers as properties a view binds to, read once at
 * construction and re-read on demand or by a repeating one-second timer from the checks' clock.
 * Every re-read goes through update(), which stores a changed value and emits only that property's
 * signal, so bindings react only to real changes. The timer lives in a unique_ptr, so isPolling is
 * just whether one exists, and setTimer() emits isPollingChanged when that flips.
 */
#include "ui/onboarding/onboarding_permissions.h"

#include "ui/permissions/permission_checks.h"

#include <chrono>

using namespace std::chrono_literals;

OnboardingPermissions::OnboardingPermissions(QObject *parent)
    : QObject(parent)
    , m_checks(PermissionChecks::application())
{
    m_microphoneGranted = m_checks->microphoneGranted();
    m_accessibilityGranted = m_checks->keyboardAccessGranted();
}

OnboardingPermissions::~OnboardingPermissions() = default;

void OnboardingPermissions::startRefreshTimer()
{
    // m_checks is a QPointer, so once the checks object is gone no poll starts.
    if (!m_checks)
        return;
    // The old timer goes before the new one is made: never two at once.
    m_timer.reset();
    // Captured as a QPointer so that a tick arriving after this object is deleted does nothing.
    const QPointer<OnboardingPermissions> self(this);
    setTimer(m_checks->clock().repeating(1s, [self] {
        if (self)
            self->refreshPermissions();
    }));
}

void OnboardingPermissions::stopRefreshTimer()
{
    setTimer(nullptr);
}

void OnboardingPermissions::setTimer(std::unique_ptr<Clock::Timer> timer)
{
    // isPolling is read before and after the swap; only a change between them emits, so stopping
    // an already stopped poll is silent.
    const bool was = isPolling();
    m_timer = std::move(timer);
    if (was != isPolling())
        Q_EMIT isPollingChanged();
}

void OnboardingPermissions::refreshPermissions()
{
    checkMicrophone();
    checkAccessibility();
}

void OnboardingPermissions::checkMicrophone()
{
    if (m_checks)
        update(m_microphoneGranted, m_checks->microphoneGranted(),
               &OnboardingPermissions::microphoneGrantedChanged);
}

void OnboardingPermissions::checkAccessibility()
{
    if (m_checks)
        update(m_accessibilityGranted, m_checks->keyboardAccessGranted(),
               &OnboardingPermissions::accessibilityGrantedChanged);
}

// The pointer-to-member lets both checks share one compare-store-emit path, each naming its own
// change signal.
void OnboardingPermissions::update(bool &flag, bool granted, void (OnboardingPermissions::*changed)())
{
    if (flag == granted)
        return;
    flag = granted;
    Q_EMIT(this->*changed)();
}
