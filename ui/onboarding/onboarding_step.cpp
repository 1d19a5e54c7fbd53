/*
 * Maps raw numbers to the four onboarding steps and their header labels; title() goes through
 * fromRawValue(), so any out-of-range number yields an empty string.
 */
#include "ui/onboarding/onboarding_step.h"

std::optional<OnboardingStep::Step> OnboardingStep::fromRawValue(qint64 raw)
{
    // Compared as unsigned, so a negative number is out of range too.
    if (quint64(raw) >= quint64(count()))
        return std::nullopt;
    return Step(raw);
}

QString OnboardingStep::title(int step)
{
    // An int widens to qint64 without loss, so -1 or 4 reach the range check unchanged and give
    // "".
    const std::optional<Step> known = fromRawValue(step);
    if (!known)
        return {};
    switch (*known) {
    case Language:
        return QStringLiteral("Language");
    case Hotkey:
        return QStringLiteral("Hotkey");
    case Permissions:
        return QStringLiteral("Permissions");
    case TryIt:
        return QStringLiteral("Try It");
    }
    return {};
}
