#pragma once

#include "platform/core/log.h"

#include <QHashFunctions>
#include <QString>

#include <exception>

// The sign-in errors of the account code, each with the text the user sees,
// a fixed text of ours.
class FirebaseAuthError : public std::exception, public vlog::OwnWording
{
public:
    enum Code {
        notLoggedIn,
        sessionExpired,
        signInFailed,
        invalidCallback,
        invalidConfig,
        syncFailed,
        // The saved session is in a keyring that is locked or cannot be
        // reached: not a signed-out user.
        keychainLocked,
        // The token service answered that it cannot serve now (5xx, busy):
        // no verdict on the refresh token.
        tokenServiceUnavailable,
    };

    explicit FirebaseAuthError(Code code)
        : m_code(code)
    {
    }

    Code code() const { return m_code; }
    QString errorDescription() const { return QString::fromUtf8(what()); }
    const char *what() const noexcept override;
    bool isOwnWording() const noexcept override { return true; }

    friend bool operator==(const FirebaseAuthError &a, const FirebaseAuthError &b)
    {
        return a.m_code == b.m_code;
    }
    friend bool operator!=(const FirebaseAuthError &a, const FirebaseAuthError &b) { return !(a == b); }

private:
    Code m_code;
};

inline size_t qHash(const FirebaseAuthError &error, size_t seed = 0)
{
    return ::qHash(int(error.code()), seed);
}
