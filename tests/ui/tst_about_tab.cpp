// The settings window's About tab against the test server: its own check
// when shown and on its button, what it shows of a reply (the badge, the day
// count, the download button), what it copies into the shared update state,
// the pages it opens, and how it looks.
#include "platform/net/http_client.h"
#include "tests/support/log_capture.h"
#include "tests/support/manual_clock.h"
#include "tests/support/recording_url_opener.h"
#include "tests/support/temporary_settings.h"
#include "tests/support/test_http_server.h"
#include "tests/support/view_checks.h"
#include "tests/support/view_harness.h"
#include "ui/settings/about_tab_controller.h"
#include "ui/ground/shared_instances.h"
#include "ui/ground/system_colors.h"
#include "ui/update/update_state.h"
#include "ui/ground/web_pages.h"

#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;

namespace {

// The path the tab's version check is served on; every test scripts its reply here and counts or
// inspects the requests that reach it.
const QString checkPath = QStringLiteral("/v1/app/version-check");
// Given to the application as VELMORA_WEBSITE_URL in initTestCase; the tests expect it as the
// stored updateUrl after a check, its host as the link's text, and it as the page the link opens.
const QString website = QStringLiteral("https://web.example.test");
// The day count must be drawn near this colour, within the tolerance of 40 that howItLooks passes
// to colourNear.
const QColor dayCountOrange(217, 119, 6);

} // namespace

// Registers UpdateInfo with Qt's meta-type system so that it can be held in a QVariant.
Q_DECLARE_METATYPE(UpdateInfo)

class TestAboutTab : public QObject
{
    Q_OBJECT

    TestHttpServer *m_server = nullptr;
    // Records the addresses the tab asks to open. init assigns a fresh one before each test, so
    // opened() holds only that test's clicks. Declared before m_pages, so it is destroyed after
    // it.
    RecordingUrlOpener m_browser;
    std::unique_ptr<WebPages> m_pages;
    // Time moves only when advance() is called. This is how theButtonChecksAgain makes a pending
    // check time out, and it is the base from which forceDateIn computes force dates.
    ManualClock m_clock;
    std::unique_ptr<HttpClient> m_http;
    // Hands out fresh settings through newSettings(), so no test sees update state that an earlier
    // test stored.
    TemporarySettings m_files;
    std::unique_ptr<AppSettings> m_settings;
    // The shared update state the tab copies a reply into. Tests seed it with setInfo() and read
    // it back with info().
    std::unique_ptr<UpdateState> m_state;
    // Declared last, so it is destroyed first, before the client and state that are passed to its
    // constructor.
    std::unique_ptr<AboutTabController> m_controller;

    // The tab as the settings window shows it, its first check done.
    std::unique_ptr<ViewHarness> shownTab()
    {
        auto view = std::make_unique<ViewHarness>();
        // Created before the view loads, so the check that the tab starts on being shown cannot
        // finish unseen.
        QSignalSpy finished(m_controller.get(), &AboutTabController::checkFinished);
        if (!view->load("import Velmora\nAboutTab {}\n",
                        {{QStringLiteral("controller"), QVariant::fromValue<QObject *>(m_controller.get())}},
                        QSize(528, 340))) {
            // On a load error the QML errors are printed, and the null return makes each caller's
            // QVERIFY(view) fail.
            qWarning("%s", qPrintable(view->errors()));
            return nullptr;
        }
        // Waits for exactly one finished check, then for a frame, so the items already show what
        // the reply set.
        if (!QTest::qWaitFor([&] { return finished.size() == 1; }) || !view->waitForFrame())
            return nullptr;
        return view;
    }

    static QString textOf(const ViewHarness &view, const char *name)
    {
        const QQuickItem *item = view.item(QString::fromLatin1(name));
        return item ? item->property("text").toString() : QStringLiteral("<none>");
    }

    static bool shown(const ViewHarness &view, const char *name)
    {
        const QQuickItem *item = view.item(QString::fromLatin1(name));
        // A missing item counts as hidden.
        return item && item->isVisible();
    }

    // An ISO date-time that lies the given seconds after the manual clock's now. For example, 5 *
    // 86400 + 3600 is five days and an hour ahead, which the tab shows as "Update required in 5
    // days". 36 * 3600 shows "1 day".
    QString forceDateIn(qint64 seconds) const { return m_clock.now().addSecs(seconds).toString(Qt::ISODate); }

private Q_SLOTS:
    void initTestCase()
    {
        // Created once and parented to the test object. The two variables point the check at this
        // server and the web site at website for the whole run.
        m_server = new TestHttpServer(this);
        qputenv("VELMORA_SERVICE_BASE_URL", m_server->origin().toUtf8());
        qputenv("VELMORA_WEBSITE_URL", website.toUtf8());
    }

    void init()
    {
        // Drops earlier replies and requests, so count() and requests() see only this test's
        // traffic.
        m_server->reset();
        m_browser = RecordingUrlOpener();
        m_pages = std::make_unique<WebPages>(m_browser);
        // The tab's pages are opened through this shared instance, which records into m_browser.
        SharedInstances::provide(m_pages.get());
        m_http = std::make_unique<HttpClient>(m_clock);
        m_settings = m_files.newSettings();
        m_state = std::make_unique<UpdateState>(m_settings->store(), m_clock);
        m_controller = std::make_unique<AboutTabController>(*m_http, *m_state);
        // Set again for every test, because the first test changes the application version.
        QCoreApplication::setApplicationVersion(QStringLiteral("2.3.1"));
    }

    void cleanup()
    {
        // The controller goes before the pages it may reach through SharedInstances. The next init
        // replaces the other members.
        m_controller.reset();
        m_pages.reset();
    }

    // The running version in the row and in the request; without one, "1.0.0".
    void theTabChecksWithTheRunningVersionWhenShown_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("sent");
        QTest::newRow("from the build") << "2.3.1"
                                        << "2.3.1";
        // With no application version, "1.0.0" is both shown (as "v1.0.0") and sent.
        QTest::newRow("none") << ""
                              << "1.0.0";
    }

    void theTabChecksWithTheRunningVersionWhenShown()
    {
        QFETCH(QString, version);
        QFETCH(QString, sent);
        QCoreApplication::setApplicationVersion(version);
        // An empty object: no update, so the badge, the count and the download button stay hidden.
        m_server->setReply(checkPath, ScriptedReply::json(200, QJsonObject{}));
        auto view = shownTab();
        QVERIFY(view);
        QCOMPARE(textOf(*view, "versionText"), QStringLiteral("v") + sent);
        // Being shown sends exactly one check.
        QCOMPARE(m_server->count(checkPath), 1);
        const RecordedRequest request = m_server->requests(checkPath).first();
        QCOMPARE(request.queryValue(QStringLiteral("version")), sent);
        QCOMPARE(request.queryValue(QStringLiteral("platform")), QStringLiteral("macos"));
        // The check is anonymous: no Authorization header.
        QVERIFY(request.header("Authorization").isEmpty());
        QCOMPARE(textOf(*view, "productName"), QStringLiteral("Velmora"));
        QCOMPARE(textOf(*view, "tagline"), QStringLiteral("AI voice keyboard"));
        QCOMPARE(textOf(*view, "websiteLink"), QStringLiteral("web.example.test"));
        QVERIFY(!shown(*view, "latestVersionBadge"));
        QVERIFY(!shown(*view, "dayCount"));
        QVERIFY(!shown(*view, "downloadUpdateButton"));
        QVERIFY(shown(*view, "checkForUpdatesButton"));
        QCOMPARE(textOf(*view, "checkForUpdatesText"), QStringLiteral("Check for Updates"));
    }

    // What a reply shows: the tab reads "updateAvailable" alone (never
    // "forceUpdate"), "latestVersion" without a default; the day count comes
    // from the shared state's force date.
    void whatTheTabShowsOfAReply_data()
    {
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<QString>("badge");    // "" when hidden
        QTest::addColumn<QString>("dayCount"); // "" when hidden
        QTest::addColumn<bool>("download");
        // Seconds in a day. Each row adds an hour or more so that the day count is not on a
        // boundary.
        const qint64 day = 86400;
        QTest::newRow("an update due in five days") << QJsonObject{{"updateAvailable", true},
                                                                   {"latestVersion", "2.0"},
                                                                   {"forceDate", forceDateIn(5 * day + 3600)}}
                                                    << "\u2192 v2.0"
                                                    << "Update required in 5 days" << true;
        QTest::newRow("due in one day") << QJsonObject{{"updateAvailable", true},
                                                       {"latestVersion", "2.0"},
                                                       {"forceDate", forceDateIn(36 * 3600)}}
                                        << "\u2192 v2.0"
                                        << "Update required in 1 day" << true;
        // Without latestVersion the badge hides, but updateAvailable alone still brings the
        // download button.
        QTest::newRow("no latest version") << QJsonObject{{"updateAvailable", true}} << ""
                                           << "" << true;
        // A force date in the past keeps the badge and hides the day count.
        QTest::newRow("force date passed") << QJsonObject{{"updateAvailable", true},
                                                          {"latestVersion", "2.0"},
                                                          {"forceDate", forceDateIn(-day)}}
                                           << "\u2192 v2.0"
                                           << "" << true;
        // forceUpdate without updateAvailable shows no update at all.
        QTest::newRow("only forceUpdate") << QJsonObject{{"forceUpdate", true},
                                                         {"latestVersion", "2.0"},
                                                         {"forceDate", forceDateIn(5 * day)}}
                                          << ""
                                          << "" << false;
    }

    void whatTheTabShowsOfAReply()
    {
        QFETCH(QJsonObject, reply);
        QFETCH(QString, badge);
        QFETCH(QString, dayCount);
        QFETCH(bool, download);
        m_server->setReply(checkPath, ScriptedReply::json(200, reply));
        // What the application's own check found before: forceUpdate stays.
        m_state->setInfo({true, true, QStringLiteral("1.9"), QStringLiteral("https://old.example.test"),
                          QStringLiteral("2025-12-01"), std::nullopt});
        auto view = shownTab();
        QVERIFY(view);
        QCOMPARE(shown(*view, "latestVersionBadge"), !badge.isEmpty());
        if (!badge.isEmpty())
            QCOMPARE(textOf(*view, "latestVersionText"), badge);
        QCOMPARE(shown(*view, "dayCount"), !dayCount.isEmpty());
        if (!dayCount.isEmpty())
            QCOMPARE(textOf(*view, "dayCount"), dayCount);
        QCOMPARE(shown(*view, "downloadUpdateButton"), download);
        // The two buttons take turns: exactly one of them shows.
        QCOMPARE(shown(*view, "checkForUpdatesButton"), !download);

        const UpdateInfo stored = m_state->info();
        QCOMPARE(stored.updateAvailable, reply.value(QStringLiteral("updateAvailable")).toBool());
        QCOMPARE(stored.forceUpdate, true);
        QCOMPARE(stored.latestVersion, reply.contains(QStringLiteral("latestVersion"))
                                           ? std::optional<QString>(QStringLiteral("2.0"))
                                           : std::nullopt);
        QCOMPARE(stored.updateUrl, website);
        QCOMPARE(stored.warningDate, std::nullopt);
        QCOMPARE(stored.forceDate,
                 reply.contains(QStringLiteral("forceDate"))
                     ? std::optional<QString>(reply.value(QStringLiteral("forceDate")).toString())
                     : std::nullopt);
    }

    // "Check for Updates" checks again: disabled and "Checking..." while it
    // runs; a failure is logged at error level and leaves the tab as it was.
    void theButtonChecksAgain()
    {
        m_server->setReply(checkPath, ScriptedReply::json(200, QJsonObject{}));
        auto view = shownTab();
        QVERIFY(view);
        // This reply never comes, so the second check stays pending until the clock moves.
        m_server->setReply(checkPath, ScriptedReply::never());
        QVERIFY(view->click(QStringLiteral("checkForUpdatesButton")));
        // Two requests in all: the one made on showing and the one from the click.
        QVERIFY(m_server->waitForRequests(checkPath, 2));
        QVERIFY(m_controller->isCheckingUpdate());
        QTRY_COMPARE(textOf(*view, "checkForUpdatesText"), QStringLiteral("Checking..."));
        QVERIFY(!view->item(QStringLiteral("checkForUpdatesButton"))->isEnabled());
        QVERIFY(shown(*view, "checkingIndicator"));
        // Disabled: a second press sends nothing.
        view->click(QStringLiteral("checkForUpdatesButton"));
        view->waitForFrame();
        QCOMPARE(m_server->count(checkPath), 2);

        LogCapture log;
        QSignalSpy finished(m_controller.get(), &AboutTabController::checkFinished);
        // Ten seconds on the manual clock time the pending request out, which ends the check as a
        // failure.
        m_clock.advance(10s);
        QTRY_COMPARE(finished.size(), 1);
        QVERIFY2(log.has(QtCriticalMsg, QStringLiteral("settings"),
                         QStringLiteral("Update check failed: The request timed out.")),
                 qPrintable(log.dump()));
        QTRY_COMPARE(textOf(*view, "checkForUpdatesText"), QStringLiteral("Check for Updates"));
        QVERIFY(view->item(QStringLiteral("checkForUpdatesButton"))->isEnabled());
        QVERIFY(!m_controller->isCheckingUpdate());
        // The failure leaves the state the first check stored from its empty reply: no update,
        // with website as the address.
        QCOMPARE(m_state->info(),
                 UpdateInfo({false, false, std::nullopt, website, std::nullopt, std::nullopt}));
    }

    // A reply that is not a JSON object is ignored, silently.
    void anUnreadableReplyChangesNothing()
    {
        m_server->setReply(checkPath, ScriptedReply::json(200, QJsonObject{{"updateAvailable", true}}));
        auto view = shownTab();
        QVERIFY(view);
        const UpdateInfo before = m_state->info();
        // A body that is not JSON, replacing the earlier reply that reported an update.
        m_server->setReply(checkPath, ScriptedReply::text(200, "<html>down for maintenance</html>"));
        LogCapture log;
        QSignalSpy finished(m_controller.get(), &AboutTabController::checkFinished);
        m_controller->checkForUpdates();
        QTRY_COMPARE(finished.size(), 1);
        // The state, the controller's updateAvailable and the log all stay as they were.
        QCOMPARE(m_state->info(), before);
        QVERIFY(m_controller->updateAvailable());
        QVERIFY(log.messages().isEmpty());
    }

    // "Download Update" opens the address when it is a web page and
    // nothing otherwise; the host name below opens the web site's root.
    void thePagesItOpens_data()
    {
        QTest::addColumn<QString>("updateUrl");
        QTest::addColumn<QString>("opened");
        QTest::newRow("https") << "https://dl.example.test/velmora"
                               << "https://dl.example.test/velmora";
        QTest::newRow("plain http") << "http://dl.example.test/velmora"
                                    << "http://dl.example.test/velmora";
        QTest::newRow("a file") << "file:///etc/passwd"
                                << "";
        QTest::newRow("a script") << "javascript:alert(1)"
                                  << "";
        // Only http and https addresses are opened. Any other scheme opens nothing, including the
        // application's own.
        QTest::newRow("another program's scheme") << "velmora://auth/github-callback?uid=1"
                                                  << "";
        QTest::newRow("no address") << "not an address"
                                    << "";
    }

    void thePagesItOpens()
    {
        QFETCH(QString, updateUrl);
        QFETCH(QString, opened);
        m_server->setReply(checkPath, ScriptedReply::json(200, QJsonObject{{"updateAvailable", true},
                                                                           {"updateUrl", updateUrl}}));
        auto view = shownTab();
        QVERIFY(view);
        QVERIFY(view->click(QStringLiteral("downloadUpdateButton")));
        // Exactly one address opened, or none.
        QCOMPARE(m_browser.opened(), opened.isEmpty() ? QList<QUrl>() : QList<QUrl>{QUrl(opened)});

        // The link opens the web site's root.
        QVERIFY(view->click(QStringLiteral("websiteLink")));
        QCOMPARE(m_browser.lastOpened(), QUrl(website));
    }

    // Screenshots: no update, and an update with its badge and day count, in
    // light and dark; the badge and button in the accent, the count in orange.
    void howItLooks_data()
    {
        QTest::addColumn<bool>("update");
        QTest::addColumn<bool>("dark");
        // The data tags also name the screenshots saved below.
        QTest::newRow("no-update-light") << false << false;
        QTest::newRow("no-update-dark") << false << true;
        QTest::newRow("update-light") << true << false;
        QTest::newRow("update-dark") << true << true;
    }

    void howItLooks()
    {
        QFETCH(bool, update);
        QFETCH(bool, dark);
        // Puts the light or dark scheme in force while this row runs.
        SchemeScope scheme(dark);
        m_server->setReply(
            checkPath,
            ScriptedReply::json(200, update ? QJsonObject{{"updateAvailable", true},
                                                          {"latestVersion", "2.4.0"},
                                                          {"forceDate", forceDateIn(5 * 86400 + 3600)}}
                                            : QJsonObject{}));
        auto view = shownTab();
        QVERIFY(view);
        view->saveScreenshot(
            QStringLiteral("about-tab-%1").arg(QString::fromLatin1(QTest::currentDataTag())));
        // Grabbed once. Every colour check below reads this image.
        const QImage image = view->grab();
        // Whether some of the item's pixels are drawn in colour.
        const auto inks = [&](const char *name, const QColor &colour) {
            const QQuickItem *item = view->item(QString::fromLatin1(name));
            if (!item)
                return false;
            // The item's own rectangle in scene coordinates, aligned to whole pixels of the grab.
            const QRect area =
                item->mapRectToScene(QRectF(0, 0, item->width(), item->height())).toAlignedRect();
            // inkBounds gives a null rectangle when no pixel in the area is near the colour, so a
            // non-null one means the item has some ink of that colour.
            return !inkBounds(image, area, [&](const QColor &c) {
                        return colourNear(c, colour, 40);
                    }).isNull();
        };
        QVERIFY2(inks("websiteLink", SystemColors::instance()->blue()), "the web site's name is not blue");
        // The accent is the scheme's Highlight colour.
        const QColor accent = ViewHarness::scheme(dark).color(QPalette::Highlight);
        if (!update) {
            QQuickItem *icon = view->item(QStringLiteral("appIcon"));
            QVERIFY(icon && icon->isVisible());
            // Without an update, the check button must have no accent ink, unlike the download
            // button.
            QVERIFY2(!inks("checkForUpdatesButton", accent),
                     "the check button is drawn as the download button");
            return;
        }
        // One pixel just inside the top-left corner must be within 8 of the accent, a far tighter
        // test than the 40 that inks allows over an area.
        QVERIFY(colourNear(view->pixelOf(QStringLiteral("latestVersionBadge"), QPointF(2, 2)), accent, 8));
        QVERIFY(colourNear(view->pixelOf(QStringLiteral("downloadUpdateButton"), QPointF(4, 4)), accent, 8));
        QVERIFY2(inks("dayCount", dayCountOrange), "the day count is not drawn in orange");
    }
};

// QTEST_MAIN supplies main(), which creates the application object and runs the private slots.
// init and cleanup run around each test, and data-driven tests run once per row.
QTEST_MAIN(TestAboutTab)
#include "tst_about_tab.moc"
