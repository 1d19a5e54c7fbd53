// The record of the last version check: the forced date in the service's
// formats, the days left until it, and the reminder's 24-hour snooze.
#include "tests/support/log_capture.h"
#include "tests/support/manual_clock.h"
#include "ui/ground/shared_instances.h"
#include "ui/update/update_state.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

using namespace std::chrono_literals;

using OptionalText = std::optional<QString>;
// Registered so QTest columns can carry an optional text, letting rows tell an absent date from an
// empty one.
Q_DECLARE_METATYPE(OptionalText)

namespace {

// The ms argument lets the fractional-seconds row express its 250 milliseconds.
QDateTime utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int ms = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second, ms), QTimeZone::utc());
}

// Converting to UTC first makes the ISO text end in "Z", matching the "whole seconds" form the
// parser accepts.
QString iso(const QDateTime &time)
{
    return time.toUTC().toString(Qt::ISODate);
}

} // namespace

// Tests of UpdateState and parseUpdateDate against a per-test INI settings file and a clock that
// only moves when advanced.
class TestUpdateState : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Opened on a file deleted in init(), so no snooze or other value carries over from one test
    // to the next.
    std::unique_ptr<QSettings> m_defaults;
    std::unique_ptr<ManualClock> m_clock;

    // Sets only updateAvailable and the force date; every other field keeps its default.
    UpdateInfo forcedOn(const QString &date)
    {
        UpdateInfo info;
        info.updateAvailable = true;
        info.forceDate = date;
        return info;
    }

private Q_SLOTS:
    // The file is removed before QSettings is constructed so the new object cannot load values
    // written by the previous test.
    void init()
    {
        QFile::remove(m_dir.filePath(QStringLiteral("defaults.ini")));
        m_defaults =
            std::make_unique<QSettings>(m_dir.filePath(QStringLiteral("defaults.ini")), QSettings::IniFormat);
        m_clock = std::make_unique<ManualClock>();
    }

    // Destroying the QSettings writes its pending values to the file, which snoozeSurvivesARestart
    // relies on as well.
    void cleanup()
    {
        m_defaults.reset();
        m_clock.reset();
    }

    // Rows accepted: UTC with or without milliseconds, an offset, and a bare day; rows rejected:
    // day-first, empty, absent, zoneless, impossible day and trailing text, each expecting an
    // invalid QDateTime.
    void parsesTheServiceFormats_data()
    {
        QTest::addColumn<OptionalText>("forceDate");
        QTest::addColumn<QDateTime>("expected");
        QTest::newRow("fractional seconds")
            << OptionalText("2030-01-15T10:30:00.250Z") << utc(2030, 1, 15, 10, 30, 0, 250);
        QTest::newRow("whole seconds") << OptionalText("2030-01-15T10:30:00Z") << utc(2030, 1, 15, 10, 30);
        QTest::newRow("offset") << OptionalText("2030-01-15T12:30:00+02:00") << utc(2030, 1, 15, 10, 30);
        // A bare day maps to midnight UTC, not local midnight.
        QTest::newRow("a day is midnight UTC") << OptionalText("2030-01-15") << utc(2030, 1, 15);
        QTest::newRow("day first") << OptionalText("15/01/2030") << QDateTime();
        QTest::newRow("empty") << OptionalText(QString()) << QDateTime();
        QTest::newRow("none") << OptionalText() << QDateTime();
        // Read as local time by a lenient parser, but the service always names the zone.
        QTest::newRow("no zone") << OptionalText("2030-01-15T10:30:00") << QDateTime();
        QTest::newRow("no such day") << OptionalText("2030-02-30") << QDateTime();
        QTest::newRow("trailing text") << OptionalText("2030-01-15 soon") << QDateTime();
    }

    // A value must come back exactly when the row expects a valid time; comparing both the UTC
    // form and the epoch milliseconds makes the 250 ms and the +02:00 shift count.
    void parsesTheServiceFormats()
    {
        QFETCH(OptionalText, forceDate);
        QFETCH(QDateTime, expected);
        const std::optional<QDateTime> parsed = parseUpdateDate(forceDate);
        QCOMPARE(parsed.has_value(), expected.isValid());
        if (parsed) {
            QCOMPARE(parsed->toUTC(), expected);
            QCOMPARE(parsed->toMSecsSinceEpoch(), expected.toMSecsSinceEpoch());
        }
    }

    // Counts are whole days rounded down: 36 and 47 hours give 1, 48 gives 2; under a day, now,
    // the past and an unreadable date give no count, written 0 in the column.
    void countsWholeDaysLeft_data()
    {
        QTest::addColumn<QString>("forceDate"); // "+<hours>" from now, or a literal date
        QTest::addColumn<int>("days");          // 0: no count
        QTest::newRow("36 hours") << "+36" << 1;
        QTest::newRow("47 hours") << "+47" << 1;
        QTest::newRow("48 hours") << "+48" << 2;
        QTest::newRow("3 days") << "+72" << 3;
        QTest::newRow("12 hours") << "+12" << 0;
        QTest::newRow("now") << "+0" << 0;
        QTest::newRow("past") << "-30" << 0;
        // From 09:00 on the 5th to midnight on the 10th is 4 days and 15 hours, so 4.
        QTest::newRow("a day, 5 days on") << "2026-01-10" << 4; // now is 09:00 on the 5th
        QTest::newRow("unreadable") << "soon" << 0;
    }

    void countsWholeDaysLeft()
    {
        QFETCH(QString, forceDate);
        QFETCH(int, days);
        UpdateState state(m_defaults.get(), *m_clock);
        QString date = forceDate;
        // Relative rows add signed hours to the clock's now: "-30" becomes a UTC ISO time 30 hours
        // earlier.
        if (forceDate.startsWith(u'+') || forceDate.startsWith(u'-'))
            date = iso(m_clock->now().addSecs(forceDate.toInt() * 3600));
        state.setInfo(forcedOn(date));
        // A 0 row expects std::nullopt from the C++ getter and a null QVariant from the count
        // meant for views.
        QCOMPARE(state.daysUntilForce(), days ? std::optional<int>(days) : std::nullopt);
        QCOMPARE(state.daysUntilForceCount(), days ? QVariant(days) : QVariant());

        // Time passing counts down.
        if (days > 1) {
            // One-day rows are skipped here because 36 hours minus 24 leaves 12, which yields no
            // count rather than 0.
            m_clock->advance(24h);
            QCOMPARE(state.daysUntilForce(), std::optional<int>(days - 1));
        }
    }

    // Both a state that never got info and one with an empty force date have no count.
    void noDateNoCount()
    {
        UpdateState state(m_defaults.get(), *m_clock);
        QCOMPARE(state.daysUntilForce(), std::nullopt);
        state.setInfo(forcedOn(QString()));
        QCOMPARE(state.daysUntilForce(), std::nullopt);
    }

    // A snooze stores the clock's now under snoozedAtKey, logs one info line in the "update"
    // category, and lasts until just before 24 hours: snoozed at 23:59:59, no longer at 24:00:00.
    void snoozeLastsADay()
    {
        LogCapture log;
        UpdateState state(m_defaults.get(), *m_clock);
        QVERIFY(!state.isReminderSnoozed());

        state.snoozeReminder();
        QVERIFY(log.has(QtInfoMsg, QStringLiteral("update"),
                        QStringLiteral("Update reminder snoozed for 24 hours")));
        QCOMPARE(m_defaults->value(UpdateState::snoozedAtKey).toDateTime(), m_clock->now());
        QVERIFY(state.isReminderSnoozed());

        m_clock->advance(23h);
        QVERIFY(state.isReminderSnoozed());
        m_clock->advance(59min + 59s);
        QVERIFY(state.isReminderSnoozed());
        m_clock->advance(1s); // 24 hours
        // Exactly 24 hours already ends the snooze, and any later time stays unsnoozed.
        QVERIFY(!state.isReminderSnoozed());
        m_clock->advance(24h * 30);
        QVERIFY(!state.isReminderSnoozed());

        // A new snooze starts the day again.
        state.snoozeReminder();
        // The new snooze takes the current time, 30 days on, as its start.
        QVERIFY(state.isReminderSnoozed());
    }

    // A snooze written by one UpdateState and settings object must be read back by new ones on the
    // same file: 23 hours later it still holds, 24 hours after it started it has ended.
    void snoozeSurvivesARestart()
    {
        const QString file = m_dir.filePath(QStringLiteral("defaults.ini"));
        {
            UpdateState before(m_defaults.get(), *m_clock);
            before.snoozeReminder();
        }
        // Destroying the QSettings flushes the snooze time to defaults.ini before the file is
        // reopened.
        m_defaults.reset();
        m_clock->advance(23h);
        QSettings reopened(file, QSettings::IniFormat);
        UpdateState after(&reopened, *m_clock);
        QVERIFY(after.isReminderSnoozed());
        m_clock->advance(1h);
        QVERIFY(!after.isReminderSnoozed());
    }

    // Text, a number and an invalid date must not count as snoozed; a valid time after the clock's
    // now does.
    void storedValueThatIsNoDate_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<bool>("snoozed");
        QTest::newRow("text") << QVariant(QStringLiteral("yesterday")) << false;
        QTest::newRow("number") << QVariant(12345) << false;
        QTest::newRow("invalid date") << QVariant(QDateTime()) << false;
        QTest::newRow("in the future")
            << QVariant(QDateTime(QDate(2026, 3, 1), QTime(0, 0), QTimeZone::utc())) << true;
    }

    void storedValueThatIsNoDate()
    {
        QFETCH(QVariant, stored);
        QFETCH(bool, snoozed);
        m_defaults->setValue(UpdateState::snoozedAtKey, stored);
        UpdateState state(m_defaults.get(), *m_clock);
        QCOMPARE(state.isReminderSnoozed(), snoozed);
    }

    // setInfo emits changed once for new info and nothing when the same info is set again.
    void replacedAtOnce()
    {
        UpdateState state(m_defaults.get(), *m_clock);
        QSignalSpy changed(&state, &UpdateState::changed);
        UpdateInfo info;
        info.updateAvailable = true;
        info.latestVersion = QStringLiteral("2.0");
        info.updateUrl = QStringLiteral("https://velmora.app/download");
        info.forceDate = QStringLiteral("2030-01-15");
        state.setInfo(info);
        QCOMPARE(changed.count(), 1);
        state.setInfo(info);
        QCOMPARE(changed.count(), 1);

        // A view reads the provided instance; a missing version reads "" and is told apart.
        SharedInstances::provide(&state);
        QQmlEngine engine;
        QQmlComponent component(&engine);
        component.setData("import QtQml\nimport Velmora\nQtObject {\n"
                          "  property string version: UpdateState.latestVersion\n"
                          "  property bool hasVersion: UpdateState.hasLatestVersion\n"
                          "  property bool available: UpdateState.updateAvailable\n"
                          "}\n",
                          QUrl());
        // Owned here so the created object is destroyed with the test; create() returns null on
        // failure, and QVERIFY2 then prints the component's errors.
        std::unique_ptr<QObject> view(component.create());
        QVERIFY2(view, qPrintable(component.errorString()));
        QCOMPARE(view->property("version").toString(), QStringLiteral("2.0"));
        QVERIFY(view->property("hasVersion").toBool());
        // Resetting the optional version and the availability flag must reach the existing
        // bindings through the changed notification, without recreating the view.
        info.latestVersion.reset();
        info.updateAvailable = false;
        state.setInfo(info);
        QCOMPARE(view->property("version").toString(), QString());
        QVERIFY(!view->property("hasVersion").toBool());
        QVERIFY(!view->property("available").toBool());
    }
};

// Only a core application is created, since the QML object is a plain QtObject with no window.
QTEST_GUILESS_MAIN(TestUpdateState)
#include "tst_update_state.moc"
