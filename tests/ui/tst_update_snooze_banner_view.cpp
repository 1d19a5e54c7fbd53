// The update reminder banner: its texts for one and several days, its two
// buttons, and a download address opened only when it is a web address.
#include "tests/support/recording_url_opener.h"
#include "tests/support/view_checks.h"
#include "tests/support/view_harness.h"
#include "ui/ground/shared_instances.h"
#include "ui/ground/web_pages.h"

#include <QSignalSpy>
#include <QTest>

// Data-driven tests of the banner, loaded through ViewHarness: its two texts and its colours in
// each scheme, the signal each button emits, and which update addresses reach the recording
// opener.
class TestUpdateSnoozeBannerView : public QObject
{
    Q_OBJECT

    RecordingUrlOpener m_opener;
    // Recreated in init() around the freshly reset opener and handed to SharedInstances, so the
    // view's WebPages calls record into m_opener; reset in cleanup() before the next test provides
    // a new one.
    std::unique_ptr<WebPages> m_pages;

    // Builds a 360 × 150 banner for version 2.1.0 with the given day count and address; on a load
    // failure it logs the harness errors and returns nullptr, which every caller turns into a test
    // failure with QVERIFY(view).
    std::unique_ptr<ViewHarness>
    banner(int daysLeft, const QString &updateUrl = QStringLiteral("https://velmora.app/download"))
    {
        auto view = std::make_unique<ViewHarness>();
        // The window the application gives it.
        if (!view->load("import Velmora\nUpdateSnoozeBannerView {}\n",
                        {{QStringLiteral("latestVersion"), QStringLiteral("2.1.0")},
                         {QStringLiteral("daysLeft"), daysLeft},
                         {QStringLiteral("updateUrl"), updateUrl}},
                        QSize(360, 150))) {
            qWarning("%s", qPrintable(view->errors()));
            return nullptr;
        }
        return view;
    }

    // Dereferences item() without a check, so the name must exist in the loaded banner.
    static QString text(const ViewHarness &view, const char *name)
    {
        return view.item(QString::fromLatin1(name))->property("text").toString();
    }

private Q_SLOTS:
    // Runs before every test function: resetting the opener first makes each test's opened() list
    // start empty, and the new WebPages has to be provided again because cleanup() destroyed the
    // previous one.
    void init()
    {
        m_opener = RecordingUrlOpener();
        m_pages = std::make_unique<WebPages>(m_opener);
        SharedInstances::provide(m_pages.get());
    }

    void cleanup() { m_pages.reset(); }

    // Each day count runs in both schemes; the "days" column holds the expected sentence, singular
    // for 1 and plural for 3.
    void textsAndLook_data()
    {
        QTest::addColumn<int>("daysLeft");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("days");
        QTest::newRow("1-day-light") << 1 << false << "Update required in 1 day.";
        QTest::newRow("1-day-dark") << 1 << true << "Update required in 1 day.";
        QTest::newRow("3-days-light") << 3 << false << "Update required in 3 days.";
        QTest::newRow("3-days-dark") << 3 << true << "Update required in 3 days.";
    }

    void textsAndLook()
    {
        QFETCH(int, daysLeft);
        QFETCH(bool, dark);
        QFETCH(QString, days);
        // Constructed before banner() so that it is in effect while the view loads and is sampled.
        SchemeScope scheme(dark);
        auto view = banner(daysLeft);
        QVERIFY(view);
        QCOMPARE(text(*view, "titleText"), QStringLiteral("Velmora v2.1.0 is available"));
        QCOMPARE(text(*view, "daysText"), days);
        // The screenshot name comes from the row tag, for example "update-banner-3-days-dark".
        view->saveScreenshot(
            QStringLiteral("update-banner-%1").arg(QString::fromLatin1(QTest::currentDataTag())));

        const QPalette colours = ViewHarness::scheme(dark);
        const QColor accent = colours.color(QPalette::Highlight);
        // The download button: white text on the accent, at the trailing edge.
        QQuickItem *download = view->item(QStringLiteral("downloadButton"));
        // Samples 2 pixels below the button's top at its horizontal centre and allows a difference
        // of 5 from the palette's Highlight colour.
        QVERIFY(colourNear(view->pixelOf(QStringLiteral("downloadButton"), QPointF(download->width() / 2, 2)),
                           accent, 5));
        // The button's bottom-right corner in scene coordinates; an x of 340 leaves a 20-pixel
        // margin before the window's 360-pixel right edge.
        const QPointF trailing = download->mapToScene(QPointF(download->width(), download->height()));
        QCOMPARE(qRound(trailing.x()), 360 - 20);
        // The symbol in the accent, the window's own background around everything.
        QVERIFY(colourNear(view->pixelOf(QStringLiteral("updateSymbol"), QPointF(3, 12)), accent, 40));
        QVERIFY(colourNear(view->pixel(2, 2), colours.color(QPalette::Window), 5));
        // Everything fits the 360 × 150 window.
        QVERIFY(view->root()->property("implicitHeight").toReal() <= 150);
        // The button's bottom edge must keep the same 20-pixel margin from the bottom, with one
        // pixel of slack for rounding: y at most 131.
        QVERIFY(trailing.y() <= 150 - 20 + 1);
        // The day count is secondary text: lighter than the title in light, darker in dark.
        const QColor title = view->item(QStringLiteral("titleText"))->property("color").value<QColor>();
        const QColor secondary = view->item(QStringLiteral("daysText"))->property("color").value<QColor>();
        QVERIFY(secondary != title);
        // Passes when the secondary colour is translucent or differs from the title's lightness in
        // either direction.
        QVERIFY(secondary.alphaF() < 1.0 || secondary.lightness() != title.lightness());
    }

    // The remind button must emit snooze once, never dismiss, and open nothing.
    void remindCallsOnlySnooze()
    {
        auto view = banner(3);
        QVERIFY(view);
        QSignalSpy snooze(view->root(), SIGNAL(snooze()));
        QSignalSpy dismiss(view->root(), SIGNAL(dismiss()));
        QVERIFY(view->click(QStringLiteral("remindButton")));
        QCOMPARE(snooze.count(), 1);
        QCOMPARE(dismiss.count(), 0);
        QVERIFY(m_opener.opened().isEmpty());
    }

    // Only the http and https rows expect their address to be opened; every other row, the empty
    // one included, expects the opener to record nothing.
    void downloadOpensOnlyWebAddressesAndAlwaysDismisses_data()
    {
        QTest::addColumn<QString>("updateUrl");
        QTest::addColumn<QString>("opened"); // "" when nothing may open
        QTest::newRow("https") << "https://velmora.app/download?v=2.1.0"
                               << "https://velmora.app/download?v=2.1.0";
        QTest::newRow("http") << "http://velmora.app/download"
                              << "http://velmora.app/download";
        QTest::newRow("not an address") << "not a url at all"
                                        << "";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("a file") << "file:///etc/passwd"
                                << "";
        QTest::newRow("a script") << "javascript:alert(1)"
                                  << "";
        QTest::newRow("another program") << "steam://run/1"
                                         << "";
    }

    // Whatever the address, a download click emits dismiss exactly once and never snooze.
    void downloadOpensOnlyWebAddressesAndAlwaysDismisses()
    {
        QFETCH(QString, updateUrl);
        QFETCH(QString, opened);
        auto view = banner(3, updateUrl);
        QVERIFY(view);
        QSignalSpy snooze(view->root(), SIGNAL(snooze()));
        QSignalSpy dismiss(view->root(), SIGNAL(dismiss()));
        QVERIFY(view->click(QStringLiteral("downloadButton")));
        QCOMPARE(dismiss.count(), 1);
        QCOMPARE(snooze.count(), 0);
        // An empty "opened" stands for an empty list; otherwise the opener must hold exactly one
        // QUrl equal to the row's address.
        QCOMPARE(m_opener.opened(), opened.isEmpty() ? QList<QUrl>() : QList<QUrl>{QUrl(opened)});
    }
};

// QTEST_MAIN creates a full GUI application, which the Quick views and pixel sampling need.
QTEST_MAIN(TestUpdateSnoozeBannerView)
#include "tst_update_snooze_banner_view.moc"
