// A view whose action runs a coroutine through a controller: busy while it
// runs, one action at a time, the failure's text shown, a cancellation silent,
// and a controller that goes away mid-action left alone.
#include "account/firebase_auth_error.h"
#include "platform/net/network_error.h"
#include "platform/core/signal_wait.h"
#include "tests/support/view_harness.h"
#include "ui/ground/view_controller.h"

#include <QCoroTask>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <stdexcept>

namespace {

// Holds an action until the test lets it go on.
class Gate : public QObject
{
    Q_OBJECT

Q_SIGNALS:
    void opened();
};

using Failure = std::function<void()>;

} // namespace

Q_DECLARE_METATYPE(Failure)

// The pattern in small: an invokable action whose work awaits twice, checks
// that the controller survived each await, and fails as it was told.
class ExampleController : public ViewController
{
    Q_OBJECT

public:
    ExampleController(Gate &gate, QStringList &steps)
        : m_gate(gate)
        , m_steps(steps)
    {
    }

    Failure failure;

    Q_INVOKABLE void start()
    {
        run([this]() -> QCoro::Task<> {
            QPointer<ExampleController> self(this);
            QStringList &steps = m_steps; // outlives the controller
            steps.append(QStringLiteral("started"));
            co_await SignalWait(&m_gate, &Gate::opened);
            if (!self)
                co_return;
            steps.append(QStringLiteral("first step done"));
            if (failure)
                failure();
            co_await SignalWait(&m_gate, &Gate::opened);
            if (!self)
                co_return;
            steps.append(QStringLiteral("second step done"));
        });
    }

private:
    Gate &m_gate;
    QStringList &m_steps;
};

class TestViewController : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void failureTextReachesTheView_data()
    {
        QTest::addColumn<Failure>("failure");
        QTest::addColumn<QString>("shown");
        QTest::newRow("sign-in error")
            << Failure([] { throw FirebaseAuthError(FirebaseAuthError::signInFailed); })
            << "Sign-in failed. Please try again.";
        QTest::newRow("network error") << Failure([] {
            throw NetworkError(TransportError::timedOut, QStringLiteral("The request timed out."));
        }) << "The request timed out.";
        QTest::newRow("markup in an error")
            << Failure([] { throw std::runtime_error("<b>bold</b> & co"); }) << "<b>bold</b> & co";
        QTest::newRow("cancelled") << Failure([] { throw ViewController::Cancelled(); }) << "";
    }

    void failureTextReachesTheView()
    {
        QFETCH(Failure, failure);
        QFETCH(QString, shown);
        Gate gate;
        QStringList steps;
        ExampleController controller(gate, steps);
        controller.failure = failure;
        ViewHarness view;
        QVERIFY2(view.load("import QtQuick\nimport QtQuick.Controls\nColumn {\n"
                           "  required property QtObject controller\n"
                           "  width: 200\n"
                           "  Button { objectName: 'go'; text: 'Go'; enabled: !controller.busy\n"
                           "           onClicked: controller.start() }\n"
                           "  Text { objectName: 'error'; width: 200; text: controller.errorMessage\n"
                           "         textFormat: Text.PlainText; visible: controller.hasError }\n"
                           "}\n",
                           {{QStringLiteral("controller"), QVariant::fromValue<QObject *>(&controller)}},
                           QSize(200, 80)),
                 qPrintable(view.errors()));
        QQuickItem *button = view.item(QStringLiteral("go"));
        QQuickItem *error = view.item(QStringLiteral("error"));

        QVERIFY(view.click(QStringLiteral("go")));
        QVERIFY(controller.busy());
        QVERIFY(!button->isEnabled());
        // Clicked again while busy, and called again behind the view's back: still one action.
        QVERIFY(view.click(QStringLiteral("go")));
        controller.start();
        QCOMPARE(steps, QStringList{"started"});

        QSignalSpy finished(&controller, &ViewController::finished);
        Q_EMIT gate.opened();
        QTRY_COMPARE(finished.count(), 1); // the failure ended it: no second step
        QCOMPARE(steps, (QStringList{"started", "first step done"}));
        QVERIFY(!controller.busy());
        QVERIFY(button->isEnabled());
        QCOMPARE(controller.errorMessage(), shown.isEmpty() ? std::nullopt : std::optional<QString>(shown));
        QCOMPARE(error->isVisible(), !shown.isEmpty());
        QCOMPARE(error->property("text").toString(), shown);

        // The next click clears the text at once; a success leaves none.
        controller.failure = {};
        QVERIFY(view.click(QStringLiteral("go")));
        QVERIFY(!error->isVisible());
        QCOMPARE(controller.errorMessageText(), QString());
        // The gate resumes on the next pass of the loop: open it once per await.
        Q_EMIT gate.opened();
        QTRY_COMPARE(steps.last(), QStringLiteral("first step done"));
        QVERIFY(controller.busy());
        Q_EMIT gate.opened();
        QTRY_VERIFY(!controller.busy());
        QVERIFY(!controller.hasError());
        QCOMPARE(steps.last(), QStringLiteral("second step done"));
    }

    void controllerGoneMidAction()
    {
        Gate gate;
        QStringList steps;
        QPointer<ExampleController> controller = new ExampleController(gate, steps);
        controller->start();
        delete controller.data();
        Q_EMIT gate.opened();
        QCoreApplication::sendPostedEvents(); // the resumption
        QCOMPARE(steps, QStringList{"started"});
    }
};

QTEST_MAIN(TestViewController)
#include "tst_view_controller.moc"
