/*
 * Holds the shared record of the last version check and derives two things from it: the days left
 * until a forced update and the reminder snooze. parseUpdateDate accepts three shapes of the force
 * date. daysUntilForce turns the parsed date into whole local calendar days using the injected
 * clock. The snooze is a timestamp kept in the settings store. shared() makes one instance on
 * first use and provides it, so create() hands QML that same object.
 */
#include "ui/update/update_state.h"

#include "engine/app_settings.h"
#include "platform/core/clock.h"
#include "platform/core/log.h"
#include "ui/ground/shared_instances.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QSettings>
#include <QTimeZone>

#include <limits>

namespace {

// Qt's ISO parser also takes a date alone or a time without a zone (read as
// local time); the service's formats always name the zone.
std::optional<QDateTime> parseInternetDateTime(const QString &text, bool fractional)
{
    // Both patterns are static, so each is compiled once; they are anchored, and the fraction
    // needs at least one digit.
    static const QRegularExpression withFraction(
        QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}\\.\\d+(Z|[+-]\\d{2}:\\d{2})$"));
    static const QRegularExpression withoutFraction(
        QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}(Z|[+-]\\d{2}:\\d{2})$"));
    if (!(fractional ? withFraction : withoutFraction).match(text).hasMatch())
        return std::nullopt;
    // The pattern checks only the shape; Qt rejects out-of-range fields such as month 13, and that
    // gives no date.
    const QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
    return parsed.isValid() ? std::optional<QDateTime>(parsed) : std::nullopt;
}

} // namespace

std::optional<QDateTime> parseUpdateDate(const std::optional<QString> &forceDate)
{
    if (!forceDate || forceDate->isEmpty())
        return std::nullopt;
    // The forms are tried with fraction first, so a text with no fraction fails the first pattern
    // and matches the second.
    if (auto date = parseInternetDateTime(*forceDate, true))
        return date;
    if (auto date = parseInternetDateTime(*forceDate, false))
        return date;
    // A plain day becomes midnight UTC, which in a zone west of UTC falls on the previous local
    // day.
    const QDate day = QDate::fromString(*forceDate, QStringLiteral("yyyy-MM-dd"));
    if (day.isValid())
        return QDateTime(day, QTime(0, 0), QTimeZone::utc());
    return std::nullopt;
}

UpdateState::UpdateState(QSettings *defaults, Clock &clock, QObject *parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_clock(clock)
{
}

UpdateState *UpdateState::shared()
{
    // The first call makes the instance with qApp as parent, so it is deleted with the
    // application.
    if (!SharedInstances::get<UpdateState>())
        SharedInstances::provide(new UpdateState(AppSettings::shared()->store(), Clock::system(), qApp));
    return SharedInstances::get<UpdateState>();
}

UpdateState *UpdateState::create(QQmlEngine *, QJSEngine *engine)
{
    // Ensures an instance exists before the QML wrapper is looked up.
    shared();
    return SharedInstances::forQml<UpdateState>(engine, "UpdateState");
}

void UpdateState::setInfo(const UpdateInfo &info)
{
    // The defaulted comparison covers every field, so changed fires only on a real change.
    if (m_info == info)
        return;
    m_info = info;
    Q_EMIT changed();
}

std::optional<int> UpdateState::daysUntilForce() const
{
    const std::optional<QDateTime> date = parseUpdateDate(m_info.forceDate);
    if (!date)
        return std::nullopt;
    // Calendar days in the user's time zone, so a day across a clock change
    // still counts as one; a part of a day does not count.
    const QDateTime from = m_clock.now().toLocalTime();
    const QDateTime to = date->toLocalTime();
    // The calendar difference is then trimmed to whole days; with now at 18:00 and the force time
    // at 09:00 three local days later, the difference is 3, now plus 3 days is past the target, so
    // 2 remains.
    qint64 days = from.date().daysTo(to.date());
    if (days > 0 && from.addDays(days) > to)
        --days;
    else if (days < 0 && from.addDays(days) < to)
        ++days;
    // Under one day left, or a forced date already passed, gives no count.
    if (days < 1)
        return std::nullopt;
    // A very distant date is clamped to the int range.
    return int(qMin<qint64>(days, std::numeric_limits<int>::max()));
}

QVariant UpdateState::daysUntilForceCount() const
{
    const std::optional<int> days = daysUntilForce();
    return days ? QVariant(*days) : QVariant();
}

bool UpdateState::isReminderSnoozed() const
{
    const QVariant stored = m_defaults ? m_defaults->value(snoozedAtKey) : QVariant();
    // A missing key or a value that is not a valid date-time means not snoozed.
    if (stored.typeId() != QMetaType::QDateTime || !stored.toDateTime().isValid())
        return false;
    // A stored time in the future gives a negative difference and so counts as snoozed.
    return stored.toDateTime().secsTo(m_clock.now()) < snoozeSeconds;
}

void UpdateState::snoozeReminder()
{
    if (m_defaults) {
        m_defaults->setValue(snoozedAtKey, m_clock.now());
        // The store is written at once rather than on a later flush.
        m_defaults->sync();
    }
    vlog::info(lcUpdate, "Update reminder snoozed for 24 hours");
}
