#pragma once

#include <QCoroTask>
#include <QString>

// The signed-in session as the engine and the transcriber need it. The sign-in
// manager provides it; tests script it.
class SessionProvider
{
public:
    virtual ~SessionProvider() = default;

    // Resumes once the saved session has been read at start, so that
    // isLoggedIn tells a signed-out user from one not yet restored.
    virtual QCoro::Task<> waitForSessionRestore() { co_return; }
    virtual bool isLoggedIn() const = 0;
    // The identity token, refreshed when near expiry. Throws a std::exception
    // whose description says why (signed out, session expired).
    virtual QCoro::Task<QString> getIdToken() = 0;
    // Starts the periodic token refresh.
    virtual void scheduleRefresh() = 0;
};
