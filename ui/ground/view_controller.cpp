/*
 * Runs a subclass's coroutine action with busy and error-message bookkeeping, and turns a thrown
 * exception into the text a view shows.
 */
#include "ui/ground/view_controller.h"

#include "account/firebase_auth_error.h"
#include "platform/net/network_error.h"

#include <QPointer>

QString ViewController::describe(const std::exception &error)
{
    // Known error types give their own description; any other exception falls back to what().
    if (const auto *auth = dynamic_cast<const FirebaseAuthError *>(&error))
        return auth->errorDescription();
    if (const auto *network = dynamic_cast<const NetworkError *>(&error))
        return network->description();
    return QString::fromUtf8(error.what());
}

QCoro::Task<> ViewController::run(std::function<QCoro::Task<>()> work)
{
    // An action started while another runs is dropped, not queued.
    if (m_busy)
        co_return;
    // The controller may be destroyed while the work is suspended; the QPointer then reads null,
    // so nothing after the await touches it.
    QPointer<ViewController> self(this);
    setErrorMessage(std::nullopt);
    setBusy(true);
    std::optional<QString> failure;
    try {
        // work lives in this frame, so the captures of a coroutine lambda stay
        // valid until it ends.
        co_await work();
    } catch (const Cancelled &) {
    } catch (const std::exception &error) {
        failure = describe(error);
    }
    if (!self)
        co_return;
    setErrorMessage(failure);
    setBusy(false);
    Q_EMIT finished();
}

void ViewController::setBusy(bool busy)
{
    if (m_busy == busy)
        return;
    m_busy = busy;
    Q_EMIT busyChanged();
}

void ViewController::setErrorMessage(const std::optional<QString> &message)
{
    if (m_errorMessage == message)
        return;
    m_errorMessage = message;
    Q_EMIT errorMessageChanged();
}
