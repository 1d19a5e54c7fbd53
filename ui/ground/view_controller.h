#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <exception>
#include <functional>
#include <optional>

// The C++ side of a view whose actions run coroutines (sign-in, sync, sign-out),
// so QML never drives a coroutine itself: the view calls a Q_INVOKABLE action of
// a subclass, the action hands its work to run(), and the view binds `busy` and
// `errorMessage`:
//
//   Q_INVOKABLE void signIn(const QString &provider) { run([this, provider]() -> QCoro::Task<> {
//       QPointer<MyController> self(this);
//       co_await m_manager.signInWithGitHub();  // a throw ends the action: its text is shown
//       if (!self)                              // after every await: the window may be gone
//           co_return;
//       co_await m_authState.loadUserInfo();
//   }); }
//
// Work runs on the main thread; one action at a time.
class ViewController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("A view is given its controller by the application")
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    // The last failed action's text until the next action starts; "" when none.
    Q_PROPERTY(QString errorMessage READ errorMessageText NOTIFY errorMessageChanged)
    Q_PROPERTY(bool hasError READ hasError NOTIFY errorMessageChanged)

public:
    // An action that ends with this shows no message: the user called it off.
    class Cancelled : public std::exception
    {
    public:
        const char *what() const noexcept override { return "Cancelled"; }
    };

    using QObject::QObject;

    bool busy() const { return m_busy; }
    std::optional<QString> errorMessage() const { return m_errorMessage; }
    QString errorMessageText() const { return m_errorMessage.value_or(QString()); }
    bool hasError() const { return m_errorMessage.has_value(); }

    // The text a view shows for a failure: the error's own description.
    static QString describe(const std::exception &error);

Q_SIGNALS:
    void busyChanged();
    void errorMessageChanged();
    // The action that run() started has ended, whichever way.
    void finished();

protected:
    // Clears the message and sets busy at once, then runs work; busy ends and a
    // failure's text is shown when it ends, unless the controller is gone by
    // then. Does nothing while another action runs. The returned task may be
    // dropped: the work goes on.
    QCoro::Task<> run(std::function<QCoro::Task<>()> work);

    void setBusy(bool busy);
    void setErrorMessage(const std::optional<QString> &message);

private:
    bool m_busy = false;
    std::optional<QString> m_errorMessage;
};
