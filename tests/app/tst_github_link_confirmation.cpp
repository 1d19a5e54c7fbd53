// The GitHub-linking route through the real dialog: it names the action and
// the Velmora account, Cancel is the default, and declining sends nothing.
#include "account/auth_state.h"
#include "account/github_link_flow.h"
#include "app/github_link_confirmation.h"
#include "tests/account/auth_fixture.h"
#include "tests/support/log_capture.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString linkPath = QStringLiteral("/v1/auth/link-github");
// The route handed to the flow; its githubToken query value is what agreeingLinks expects in the
// request body.
const QString linkUrl =
    QStringLiteral("velmora://auth/link-github?githubToken=gho_16C7e42F292c6912E7710c8383");

// Returns the first visible message box among the top-level widgets, or null; a box that is closed
// but not yet deleted is skipped.
QMessageBox *shownDialog()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible())
            return box;
    }
    return nullptr;
}

} // namespace

// Each test builds its own flow through makeFlow, and cleanup tears it down again.
class TestGitHubLinkConfirmation : public QObject
{
    Q_OBJECT

    std::unique_ptr<AuthHarness> h;
    // Lives for the whole test case; each makeFlow opens the defaults file inside it again and
    // clears it.
    QTemporaryDir m_dir;
    std::unique_ptr<QSettings> m_defaults;
    std::unique_ptr<FirebaseAuthManager> m_manager;
    std::unique_ptr<AuthState> m_state;
    std::unique_ptr<GitHubLinkConfirmation> m_confirmation;
    std::unique_ptr<GitHubLinkFlow> m_flow;
    int m_activations = 0;

    // Replaces the harness, server replies, session, state and flow, so each test starts from its
    // own objects.
    void makeFlow(bool signedIn, const QString &email)
    {
        h = std::make_unique<AuthHarness>();
        // Every endpoint used by the start-up sync and by linking gets a reply, so none of these
        // requests goes unanswered.
        h->server.setReply(QStringLiteral("/v1/token"),
                           tokenReply(QStringLiteral("eyJ.id-fresh.sig"), QStringLiteral("r-2")));
        h->server.setReply(QStringLiteral("/v1/auth/sync"), ScriptedReply::json(200, QByteArray("{}")));
        h->server.setReply(QStringLiteral("/v1/auth/me"), ScriptedReply::json(200, QByteArray("{}")));
        h->server.setReply(QStringLiteral("/v1/auth/timezone"), ScriptedReply::json(200, QByteArray("{}")));
        h->server.setReply(linkPath, ScriptedReply::json(200, QJsonObject{{"idToken", "eyJ.linked.sig"},
                                                                          {"refreshToken", "AOE-linked"},
                                                                          {"uid", "uid-1"}}));
        if (signedIn)
            storeSession(h->store, QStringLiteral("uid-1"), QStringLiteral("refresh-1"),
                         QStringLiteral("id-1"));
        m_defaults =
            std::make_unique<QSettings>(m_dir.filePath(QStringLiteral("d.ini")), QSettings::IniFormat);
        // Clears any settings an earlier test wrote to the same file.
        m_defaults->clear();
        m_manager = h->manager();
        if (!email.isEmpty())
            m_manager->setUserEmail(email);
        m_state = std::make_unique<AuthState>(*m_manager, m_defaults.get());
        // Waits until the state reports the sign-in state this test asked for.
        QTRY_COMPARE(m_state->isLoggedIn(), signedIn);
        // Waiting for the timezone request lets the start-up sync finish before tests reset the
        // server and count the requests that follow.
        if (signedIn)
            QVERIFY(h->server.waitForRequests(QStringLiteral("/v1/auth/timezone"), 1)); // the start-up sync
        m_confirmation = std::make_unique<GitHubLinkConfirmation>(*m_state);
        m_flow = std::make_unique<GitHubLinkFlow>(*m_manager, *m_state, h->bridge);
        // The flow asks through the real dialog and receives whatever ask returns.
        m_flow->setConfirmation([this](QString prompt) { return m_confirmation->ask(prompt); });
        // Every path through the flow is expected to end in one activation, which the tests count;
        // the count is reset after setup.
        m_flow->setActivation([this] { ++m_activations; });
        m_activations = 0;
    }

private Q_SLOTS:
    void cleanup()
    {
        // A question a failed test left open would answer for the next.
        while (QMessageBox *box = shownDialog())
            delete box;
        // Objects are released flow first and harness last, the reverse of the order in which they
        // depend on one another.
        m_flow.reset();
        m_confirmation.reset();
        m_state.reset();
        m_manager.reset();
        h.reset();
    }

    void theDialogNamesTheActionAndTheAccount_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("accountLine");
        QTest::newRow("signed in") << true << QStringLiteral("ada@example.com")
                                   << QStringLiteral("Velmora account: ada@example.com");
        // Shown as it is, never as markup.
        QTest::newRow("markup in the address") << true << QStringLiteral("<b>ada</b>@example.com")
                                               << QStringLiteral("Velmora account: <b>ada</b>@example.com");
        // With no session, the account line says that signing in comes first instead of naming an
        // account.
        QTest::newRow("signed out") << false << QString()
                                    << QStringLiteral(
                                           "You are not signed in: Velmora will ask you to sign in with "
                                           "Google first and link GitHub to that account.");
    }

    void theDialogNamesTheActionAndTheAccount()
    {
        QFETCH(bool, signedIn);
        QFETCH(QString, email);
        QFETCH(QString, accountLine);
        makeFlow(signedIn, email);
        m_flow->handleLinkRoute(QUrl(linkUrl));
        QTRY_VERIFY(shownDialog());
        QMessageBox *box = shownDialog();
        // The plain text format is what makes the markup row show the address exactly as written.
        QCOMPARE(box->textFormat(), Qt::PlainText);
        QCOMPARE(box->text(), GitHubLinkFlow::confirmationPrompt + QStringLiteral("\n\n") + accountLine);
        // Cancel is both the default and the escape button, so Return and Escape both decline.
        QCOMPARE(box->defaultButton(), box->button(QMessageBox::Cancel));
        QVERIFY(box->escapeButton() == box->button(QMessageBox::Cancel));
        // Declining still ends the route with one activation.
        box->button(QMessageBox::Cancel)->click();
        QTRY_COMPARE(m_activations, 1);
    }

    // Started by a link URL, Velmora is signed in before it knows the
    // account's profile: the question waits for it, so that it names the
    // account; with nothing to name it by, it is not asked at all.
    void theQuestionWaitsUntilItCanNameTheAccount_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("profile");
        QTest::addColumn<QString>("accountLine"); // null: not asked
        QTest::newRow("e-mail and name")
            << 200 << QByteArray(R"({"user":{"email":"ada@example.com","name":"Ada"}})")
            << QStringLiteral("Velmora account: ada@example.com");
        QTest::newRow("name only") << 200 << QByteArray(R"({"user":{"name":"Ada Lovelace"}})")
                                   << QStringLiteral("Velmora account: Ada Lovelace");
        QTest::newRow("neither") << 200 << QByteArray(R"({"user":{}})") << QString();
        QTest::newRow("profile refused") << 500 << QByteArray("{}") << QString();
    }

    void theQuestionWaitsUntilItCanNameTheAccount()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, profile);
        QFETCH(QString, accountLine);
        makeFlow(true, QString()); // the start-up sync found no profile
        QVERIFY(m_state->userEmailText().isEmpty() && m_state->userNameText().isEmpty());
        // The reset drops the start-up requests and replies, so only /v1/auth/me is answered, and
        // its reply is held until it is released.
        h->server.reset();
        h->server.setReply(QStringLiteral("/v1/auth/me"), ScriptedReply::json(status, profile).held());
        LogCapture log;
        m_flow->handleLinkRoute(QUrl(linkUrl));
        QVERIFY(h->server.waitForRequests(QStringLiteral("/v1/auth/me"), 1));
        // While the profile reply is held, no dialog may appear, which shows the question waits
        // for the profile.
        QVERIFY(!shownDialog());
        h->server.releaseHeld();
        // A null account line marks the "neither" and "profile refused" rows, where the flow
        // activates without asking.
        if (accountLine.isNull()) {
            QTRY_COMPARE(m_activations, 1);
            QVERIFY(log.contains(
                QStringLiteral("GitHub linking not offered: the signed-in account could not be named")));
            QVERIFY(!shownDialog());
            // In that case no link request is sent either.
            QCOMPARE(h->server.count(linkPath), 0);
            return;
        }
        QTRY_VERIFY(shownDialog());
        QCOMPARE(shownDialog()->text(),
                 GitHubLinkFlow::confirmationPrompt + QStringLiteral("\n\n") + accountLine);
        shownDialog()->button(QMessageBox::Cancel)->click();
        QTRY_COMPARE(m_activations, 1);
    }

    void decliningSendsNothing_data()
    {
        QTest::addColumn<bool>("byEscape");
        QTest::newRow("Cancel") << false;
        QTest::newRow("Escape") << true;
    }

    void decliningSendsNothing()
    {
        QFETCH(bool, byEscape);
        makeFlow(true, QStringLiteral("ada@example.com"));
        // The reset empties the request list, so any request made after declining breaks the count
        // of zero below.
        h->server.reset();
        LogCapture log;
        m_flow->handleLinkRoute(QUrl(linkUrl));
        QTRY_VERIFY(shownDialog());
        // Escape is sent to the box as a key press, while the other row clicks Cancel.
        if (byEscape)
            QTest::keyClick(shownDialog(), Qt::Key_Escape);
        else
            shownDialog()->button(QMessageBox::Cancel)->click();
        QTRY_COMPARE(m_activations, 1);
        QVERIFY(log.contains(QStringLiteral("GitHub linking declined")));
        QCOMPARE(h->server.requests().size(), 0);
        QVERIFY(!shownDialog());
    }

    void agreeingLinks()
    {
        makeFlow(true, QStringLiteral("ada@example.com"));
        m_flow->handleLinkRoute(QUrl(linkUrl));
        QTRY_VERIFY(shownDialog());
        QPushButton *link = nullptr;
        // The link button is found by comparing its text with GitHubLinkConfirmation::linkButton.
        for (QAbstractButton *button : shownDialog()->buttons()) {
            if (button->text() == GitHubLinkConfirmation::linkButton)
                link = qobject_cast<QPushButton *>(button);
        }
        QVERIFY(link);
        link->click();
        // Agreeing sends the route's githubToken to the link path in a JSON body, which is checked
        // next.
        QVERIFY(h->server.waitForRequests(linkPath, 1));
        QCOMPARE(
            QJsonDocument::fromJson(h->server.requests(linkPath).first().body).object().value("githubToken"),
            QJsonValue(QStringLiteral("gho_16C7e42F292c6912E7710c8383")));
        QTRY_COMPARE(m_activations, 1);
    }
};

QTEST_MAIN(TestGitHubLinkConfirmation)
#include "tst_github_link_confirmation.moc"
