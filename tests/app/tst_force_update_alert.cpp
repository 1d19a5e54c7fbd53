// The forced-update alert as the user meets it: a real message box on the
// headless desktop after the launch check, answered with the keyboard and the
// mouse through the X server.
#include "app/update_checker.h"
#include "platform/net/http_client.h"
#include "tests/support/image_search.h"
#include "tests/support/manual_clock.h"
#include "tests/support/recording_url_opener.h"
#include "tests/support/temporary_settings.h"
#include "tests/support/test_http_server.h"
#include "tests/support/view_harness.h"
#include "ui/update/update_state.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDBusConnection>
#include <QDir>
#include <QLabel>
#include <QScopeGuard>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>

namespace {

// The launch check path on the test server; every reply scripted in this file answers this path.
const QString checkPath = QStringLiteral("/v1/app/version-check");
// The download link the server sends back; rows expect it in the browser record only when the user
// chose to download.
const QString download = QStringLiteral("https://downloads.example.test/velmora-3.0.0");

// Calls act with the alert once it is on screen and has the keyboard; polls
// from the alert's own event loop.
void whenTheAlertIsActive(std::function<void(QMessageBox *)> act)
{
    // Parented to the application because the alert does not exist yet; the timer keeps firing
    // inside the alert's modal loop, since that loop still handles timer events.
    auto *poll = new QTimer(qApp);
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, act] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        // Keyboard input from xdotool goes to whichever window has focus, so act waits until the
        // box is both visible and active.
        if (!box || !box->isVisible() || !box->isActiveWindow())
            return;
        // Stopped before act runs, so a slow act cannot fire twice; deleteLater defers destruction
        // until control returns to the event loop, after this lambda has finished.
        poll->stop();
        poll->deleteLater();
        act(box);
    });
    poll->start();
}

void xdotool(const QStringList &arguments)
{
    // Started, not waited for: the alert's loop must go on to receive the input.
    QProcess::startDetached(QStringLiteral("xdotool"), arguments);
}

// Finds a button by its visible text, or returns null when none matches, as for the empty target
// in keyboard rows.
QPushButton *button(QMessageBox *box, const QString &text)
{
    for (QAbstractButton *b : box->buttons()) {
        if (b->text() == text)
            return qobject_cast<QPushButton *>(b);
    }
    return nullptr;
}

// The update checker of a Velmora at version 2.3.1, its browser recorded and
// its end counted.
struct CheckerAtVersion {
    // Members are built in declaration order, and checker is declared last, so every object whose
    // address dependencies() hands over is already constructed.
    ManualClock clock;
    HttpClient http{clock};
    TemporarySettings files;
    const std::unique_ptr<AppSettings> settings = files.newSettings();
    UpdateState state{settings->store(), clock};
    RecordingUrlOpener browser;
    // Counts calls to the terminate dependency; each test waits for it to reach 1 as the sign that
    // the alert was answered.
    int terminated = 0;
    UpdateChecker checker{dependencies()};

    UpdateChecker::Dependencies dependencies()
    {
        UpdateChecker::Dependencies deps;
        deps.http = &http;
        deps.clock = &clock;
        deps.updateState = &state;
        deps.browser = &browser;
        // The lambda captures this, so the checker's terminate call refers to this struct and is
        // only valid while the struct exists.
        deps.terminate = [this] { ++terminated; };
        deps.version = QStringLiteral("2.3.1");
        return deps;
    }
};

} // namespace

class TestForceUpdateAlert : public QObject
{
    Q_OBJECT

    TestHttpServer *m_server = nullptr;

    // Scripts the launch check to demand an update to version; initTestCase sets 3.0.0, and the
    // markup test changes it and then restores it.
    void requireUpdateTo(const QString &version)
    {
        m_server->setReply(checkPath,
                           ScriptedReply::json(200, QJsonObject{{QStringLiteral("forceUpdate"), true},
                                                                {QStringLiteral("latestVersion"), version},
                                                                {QStringLiteral("updateUrl"), download}}));
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_server = new TestHttpServer(this);
        qputenv("VELMORA_SERVICE_BASE_URL", m_server->origin().toUtf8());
        qputenv("VELMORA_WEBSITE_URL", "https://web.example.test");
        requireUpdateTo(QStringLiteral("3.0.0"));
    }

    void theUserAnswersTheAlert_data()
    {
        QTest::addColumn<QStringList>("input"); // xdotool's arguments; "@" stands for the button's centre
        QTest::addColumn<QString>("target");    // the button clicked, if any
        QTest::addColumn<QString>("opened");
        // Keyboard rows have an empty target and press a key without looking up a button; an empty
        // opened value means the browser must record nothing.
        QTest::newRow("Return: the default button") << QStringList{"key", "Return"} << "" << download;
        QTest::newRow("click Download Update")
            << QStringList{"mousemove", "--sync", "@", "click", "1"} << "Download Update" << download;
        QTest::newRow("click Quit") << QStringList{"mousemove", "--sync", "@", "click", "1"} << "Quit"
                                    << "";
        QTest::newRow("Escape") << QStringList{"key", "Escape"} << ""
                                << "";
    }

    void theUserAnswersTheAlert()
    {
        QFETCH(QStringList, input);
        QFETCH(QString, target);
        QFETCH(QString, opened);
        // Each row gets its own clock, settings files, browser record and checker, so no row sees
        // another row's state.
        CheckerAtVersion launch;
        UpdateChecker &checker = launch.checker;
        RecordingUrlOpener &browser = launch.browser;
        int &terminated = launch.terminated;

        QString message;
        QString informative;
        QStringList buttons;
        QString defaultButton;
        bool messageBold = false;
        bool downloadFirst = false;
        bool signIsRed = false;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        // Everything is read inside the callback while the box is still open, and only compared
        // after the checker has ended.
        whenTheAlertIsActive([&](QMessageBox *box) {
            message = box->text();
            informative = box->informativeText();
            icon = box->icon();
            if (auto *label = box->findChild<QWidget *>(QStringLiteral("qt_msgbox_label")))
                messageBold = label->font().bold();
            for (QAbstractButton *b : box->buttons())
                buttons << b->text();
            // As shown: the download button first, the critical sign in red.
            if (QPushButton *download = button(box, QStringLiteral("Download Update")),
                *quit = button(box, QStringLiteral("Quit"));
                download && quit)
                downloadFirst = download->mapTo(box, QPoint()).x() < quit->mapTo(box, QPoint()).x();
            if (auto *sign = box->findChild<QWidget *>(QStringLiteral("qt_msgboxex_icon_label")))
                signIsRed = findColour(sign->grab().toImage(), QColor(230, 30, 40), 60).has_value();
            defaultButton = box->defaultButton() ? box->defaultButton()->text() : QString();
            // Only one row saves the screenshot, so the rows do not overwrite the same file.
            if (QTest::currentDataTag() == QByteArray("Return: the default button")) {
                QDir().mkpath(ViewHarness::screenshotDir());
                box->grab().save(
                    QDir(ViewHarness::screenshotDir()).filePath(QStringLiteral("force-update-alert.png")));
            }
            // For a mouse row, "@" becomes "x y" in global coordinates and the list is split
            // again, so (640, 412) turns the row into mousemove --sync 640 412 click 1, with x and
            // y as two separate arguments.
            QStringList arguments = input;
            if (QPushButton *b = button(box, target)) {
                const QPoint centre = b->mapToGlobal(b->rect().center());
                arguments.replace(arguments.indexOf(QStringLiteral("@")), QString::number(centre.x()) +
                                                                              QLatin1Char(' ') +
                                                                              QString::number(centre.y()));
                arguments = arguments.join(QLatin1Char(' ')).split(QLatin1Char(' '));
            }
            xdotool(arguments);
        });
        // The poll was armed before start, so it is already running when the alert appears.
        checker.start({});
        // Every row, including Quit and Escape, must end with exactly one terminate call; the
        // 20-second limit covers the launch request and the input sent through X.
        QTRY_VERIFY_WITH_TIMEOUT(terminated == 1, 20000);

        QCOMPARE(message, QStringLiteral("Update Required"));
        QCOMPARE(informative, QStringLiteral("Velmora v3.0.0 is required. Your current version is no longer "
                                             "supported. Please download the latest version to continue."));
        QCOMPARE(icon, QMessageBox::Critical);
        QVERIFY(messageBold);
        QVERIFY(buttons.contains(QStringLiteral("Download Update")));
        QVERIFY(buttons.contains(QStringLiteral("Quit")));
        QCOMPARE(buttons.size(), 2);
        QCOMPARE(defaultButton, QStringLiteral("Download Update"));
        QVERIFY(downloadFirst);
        QVERIFY(signIsRed);
        // The record must hold exactly the download link for the Return and Download Update rows,
        // and be empty for Quit and Escape.
        QCOMPARE(browser.opened(), opened.isEmpty() ? QList<QUrl>() : QList<QUrl>{QUrl(opened)});
        // No modal widget may remain, so the alert closed rather than staying open after
        // terminate.
        QVERIFY(!QApplication::activeModalWidget());
    }

    // The version is the service's text: markup in it is shown as written,
    // not as a heading, a picture or a link that opens a local file.
    void theServiceVersionIsShownAsWritten()
    {
        // The version text carries a heading, a link and an image that all point at local files.
        const QString markup = QStringLiteral("<h1>9.9</h1><a href=\"file:///etc/passwd\">notes</a>"
                                              "<img src=\"file:///usr/share/pixmaps/debian-logo.png\">");
        requireUpdateTo(markup);
        // The guard restores the usual reply even if a check below fails, so later tests see 3.0.0
        // again.
        auto restoreReply = qScopeGuard([this] { requireUpdateTo(QStringLiteral("3.0.0")); });
        CheckerAtVersion launch;
        UpdateChecker &checker = launch.checker;
        RecordingUrlOpener &browser = launch.browser;
        int &terminated = launch.terminated;

        QMap<QString, Qt::TextFormat> formats; // each shown text and how it is drawn
        whenTheAlertIsActive([&](QMessageBox *box) {
            // Records every non-empty label, so the informative text can be found without knowing
            // the label's object name.
            for (QLabel *label : box->findChildren<QLabel *>()) {
                if (!label->text().isEmpty())
                    formats.insert(label->text(), label->textFormat());
            }
            QDir().mkpath(ViewHarness::screenshotDir());
            box->grab().save(
                QDir(ViewHarness::screenshotDir()).filePath(QStringLiteral("force-update-alert-markup.png")));
            // Escape closes the box; this test only needs the texts and their formats.
            xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
        });
        checker.start({});
        QTRY_VERIFY_WITH_TIMEOUT(terminated == 1, 20000);

        const QString informative =
            QStringLiteral("Velmora v") + markup +
            QStringLiteral(" is required. Your current version is no longer supported. "
                           "Please download the latest version to continue.");
        // A missing title falls back to AutoText, so an absent label also fails this comparison.
        QCOMPARE(formats.value(QStringLiteral("Update Required"), Qt::AutoText), Qt::PlainText);
        // On failure, every recorded text is listed to show what was drawn instead.
        QVERIFY2(formats.contains(informative), qPrintable(formats.keys().join(QLatin1Char('\n'))));
        QCOMPARE(formats.value(informative), Qt::PlainText);
        QVERIFY(browser.opened().isEmpty());
    }
};

QTEST_MAIN(TestForceUpdateAlert)
#include "tst_force_update_alert.moc"
