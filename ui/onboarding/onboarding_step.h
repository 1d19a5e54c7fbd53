#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

// The four steps of the onboarding window, in the order they are taken:
//   currentStep: OnboardingStep.Language
//   text: OnboardingStep.title(index)
class OnboardingStep : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(int count READ count CONSTANT)

public:
    enum Step { Language = 0, Hotkey = 1, Permissions = 2, TryIt = 3 };
    Q_ENUM(Step)

    using QObject::QObject;

    static int count() { return 4; }
    // None for anything but 0 to 3, negative numbers included.
    static std::optional<Step> fromRawValue(qint64 raw);
    // The step's label in the window's header; "" for a number that is no step.
    Q_INVOKABLE static QString title(int step);
};
