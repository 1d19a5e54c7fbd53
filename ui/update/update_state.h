#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <optional>

class Clock;
class QJSEngine;
class QQmlEngine;
class QSettings;

// What the last version check found. The checks replace all of it at once.
struct UpdateInfo {
    bool updateAvailable = false;
    bool forceUpdate = false;
    std::optional<QString> latestVersion; // as the service writes it, without a "v"
    QString updateUrl;
    std::optional<QString> warningDate;
    std::optional<QString> forceDate;

    bool operator==(const UpdateInfo &) const = default;
};

// The date from which an update is forced, as the service sends it: an internet
// date-time with or without fractional seconds, or a plain yyyy-MM-dd taken as
// midnight UTC. Anything else, or nothing, gives no date.
std::optional<QDateTime> parseUpdateDate(const std::optional<QString> &forceDate);

// The one record of the last version check, shared by the menu-bar icon, the
// settings window and the update reminder (QML: UpdateState), and the
// reminder's 24-hour snooze in the settings store.
class UpdateState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool updateAvailable READ updateAvailable NOTIFY changed)
    Q_PROPERTY(bool forceUpdate READ forceUpdate NOTIFY changed)
    // "" when the check gave none; hasLatestVersion tells.
    Q_PROPERTY(QString latestVersion READ latestVersionText NOTIFY changed)
    Q_PROPERTY(bool hasLatestVersion READ hasLatestVersion NOTIFY changed)
    Q_PROPERTY(QString updateUrl READ updateUrl NOTIFY changed)
    Q_PROPERTY(QString warningDate READ warningDateText NOTIFY changed)
    Q_PROPERTY(QString forceDate READ forceDateText NOTIFY changed)

public:
    static inline const QString snoozedAtKey = QStringLiteral("updateReminderSnoozedAt");
    static constexpr qint64 snoozeSeconds = 86400;

    // defaults: the settings store that keeps the snooze; clock: what "now" is.
    UpdateState(QSettings *defaults, Clock &clock, QObject *parent = nullptr);

    // The application's instance: the one provided through SharedInstances, or
    // else one over the user's settings and the system clock, made on first use.
    static UpdateState *shared();
    static UpdateState *create(QQmlEngine *, QJSEngine *engine);

    const UpdateInfo &info() const { return m_info; }
    void setInfo(const UpdateInfo &info);

    bool updateAvailable() const { return m_info.updateAvailable; }
    bool forceUpdate() const { return m_info.forceUpdate; }
    std::optional<QString> latestVersion() const { return m_info.latestVersion; }
    QString latestVersionText() const { return m_info.latestVersion.value_or(QString()); }
    bool hasLatestVersion() const { return m_info.latestVersion.has_value(); }
    QString updateUrl() const { return m_info.updateUrl; }
    std::optional<QString> warningDate() const { return m_info.warningDate; }
    QString warningDateText() const { return m_info.warningDate.value_or(QString()); }
    std::optional<QString> forceDate() const { return m_info.forceDate; }
    QString forceDateText() const { return m_info.forceDate.value_or(QString()); }

    // Whole calendar days from now until the forced date, truncated; none
    // without a date or when less than one day is left.
    std::optional<int> daysUntilForce() const;
    // The same for a view: undefined when there is no count.
    Q_INVOKABLE QVariant daysUntilForceCount() const;

    // Whether "Remind me tomorrow" was chosen less than 24 hours ago (a date
    // in the future counts as snoozed).
    Q_INVOKABLE bool isReminderSnoozed() const;
    Q_INVOKABLE void snoozeReminder();

Q_SIGNALS:
    void changed();

private:
    QSettings *m_defaults;
    Clock &m_clock;
    UpdateInfo m_info;
};
