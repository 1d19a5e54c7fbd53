/*
 * Maps each error code to the fixed message the user sees; every enumerator has its own text.
 */
#include "account/firebase_auth_error.h"

const char *FirebaseAuthError::what() const noexcept
{
    switch (m_code) {
    case notLoggedIn:
        return "Please sign in to use Velmora";
    case sessionExpired:
        return "Session expired. Please sign in again.";
    case signInFailed:
        return "Sign-in failed. Please try again.";
    case invalidCallback:
        return "Authentication callback failed.";
    case invalidConfig:
        return "Authentication configuration error.";
    case syncFailed:
        return "Failed to sync account. Check your connection.";
    case keychainLocked:
        return "Your keyring is locked or unavailable. Please unlock it to use Velmora.";
    case tokenServiceUnavailable:
        return "The sign-in service is not available right now. Please try again later.";
    }
    // Reached only for a value outside the enumeration, such as one cast from an integer; the
    // message is then empty.
    return "";
}
