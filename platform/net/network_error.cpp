/*
 * Turns a failed HttpResponse, or a kind with its wording, into a NetworkError that keeps the
 * wording as UTF-8 for what(), and maps each kind to its log code.
 */
#include "platform/net/network_error.h"

NetworkError::NetworkError(const HttpResponse &failed)
    : NetworkError(failed.error, failed.errorDescription)
{
}

NetworkError::NetworkError(TransportError kind, const QString &description)
    : m_kind(kind)
    , m_description(description)
    , m_what(description.toUtf8())
{
}

long NetworkError::code() const
{
    switch (m_kind) {
    case TransportError::timedOut:
        return -1001;
    case TransportError::connectionLost:
        return -1005;
    // none, like tooLarge and other, falls through to -1.
    case TransportError::none:
    case TransportError::tooLarge:
    case TransportError::other:
        break;
    }
    return -1;
}
