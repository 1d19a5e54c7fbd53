/*
 * Each kind maps to one fixed message, stored as bytes so that what() and description() give the
 * same text.
 */
#include "transcription/reply_decoding_error.h"

ReplyDecodingError::ReplyDecodingError(Kind kind)
    : m_kind(kind)
    , m_what(kind == valueMissing
                 ? QByteArrayLiteral("The data couldn't be read because it is missing.")
                 : QByteArrayLiteral("The data couldn't be read because it isn't in the correct format."))
{
}
