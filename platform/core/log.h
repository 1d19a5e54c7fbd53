#pragma once

#include <QByteArray>
#include <QLoggingCategory>
#include <QString>

#include <exception>
#include <initializer_list>
#include <string>
#include <variant>

// One category per component, all under "com.velmora.app".
Q_DECLARE_LOGGING_CATEGORY(lcEngine)
Q_DECLARE_LOGGING_CATEGORY(lcRecorder)
Q_DECLARE_LOGGING_CATEGORY(lcHotkey)
Q_DECLARE_LOGGING_CATEGORY(lcInjector)
Q_DECLARE_LOGGING_CATEGORY(lcAuth)
Q_DECLARE_LOGGING_CATEGORY(lcAuthState)
Q_DECLARE_LOGGING_CATEGORY(lcWebAuth)
Q_DECLARE_LOGGING_CATEGORY(lcTranscriber)
Q_DECLARE_LOGGING_CATEGORY(lcUpdate)
Q_DECLARE_LOGGING_CATEGORY(lcApp)
Q_DECLARE_LOGGING_CATEGORY(lcSettings)
Q_DECLARE_LOGGING_CATEGORY(lcLoginItem)
Q_DECLARE_LOGGING_CATEGORY(lcAvatar)

namespace vlog {

// A string argument that may be shown in the journal as it is (a fixed word
// chosen by the code, never user or server text).
struct Public {
    QString text;
};

// An error that knows whether its text is wholly the application's own words
// (a fixed text such as "Please sign in to use Velmora"), which the log may
// show, or holds words of a server or the user, which stay private.
class OwnWording
{
public:
    virtual bool isOwnWording() const noexcept = 0;

protected:
    ~OwnWording() = default;
};

// False for any error that does not say otherwise.
bool isOwnWording(const std::exception &error);

// One printf argument. Strings are private unless wrapped in Public; an error
// gives its text, public when it is the application's own words.
class Arg
{
public:
    // clang-format off
    Arg(int v) : m_value(static_cast<long long>(v)) {}
    Arg(long v) : m_value(static_cast<long long>(v)) {}
    Arg(long long v) : m_value(v) {}
    Arg(unsigned v) : m_value(static_cast<unsigned long long>(v)) {}
    Arg(unsigned long v) : m_value(static_cast<unsigned long long>(v)) {}
    Arg(unsigned long long v) : m_value(v) {}
    Arg(bool v) : m_value(static_cast<long long>(v)) {}
    Arg(double v) : m_value(v) {}
    Arg(float v) : m_value(static_cast<double>(v)) {}
    Arg(const char *v) : m_value(QString::fromUtf8(v)) {}
    Arg(const QString &v) : m_value(v) {}
    Arg(const QByteArray &v) : m_value(QString::fromUtf8(v)) {}
    Arg(QLatin1String v) : m_value(QString(v)) {}
    Arg(const std::string &v) : m_value(QString::fromStdString(v)) {}
    Arg(const Public &v) : m_value(v.text), m_public(true) {}
    Arg(const QString &v, bool isPublic) : m_value(v), m_public(isPublic) {}
    Arg(const std::exception &e) : m_value(QString::fromUtf8(e.what())), m_public(isOwnWording(e)) {}
    // clang-format on

    const std::variant<long long, unsigned long long, double, QString> &value() const { return m_value; }
    bool isPublic() const { return m_public || !std::holds_alternative<QString>(m_value); }

private:
    std::variant<long long, unsigned long long, double, QString> m_value;
    bool m_public = false;
};

struct Formatted {
    QString full;  // every argument as it is
    QString shown; // private arguments replaced by "<private>"
};

// printf-style formatting (%s %d %ld %lld %u %zu %f %.4f %x %c %@ %%).
Formatted format(const char *fmt, std::initializer_list<Arg> args);

// Replaces credentials (registered secrets, bearer tokens, token-bearing
// query items and JSON members, JWTs) with "<redacted>".
QString redact(const QString &text);

// Remembers a credential so that it is redacted wherever it appears.
void registerSecret(const QString &secret);
void forgetSecret(const QString &secret);

void write(const QLoggingCategory &category, QtMsgType type, const char *fmt,
           std::initializer_list<Arg> args);

// Categories are passed as declared: vlog::info(lcEngine, "Recording started").
using Category = const QLoggingCategory &(*)();

template <typename... A> void info(Category category, const char *fmt, const A &...args)
{
    if (category().isInfoEnabled())
        write(category(), QtInfoMsg, fmt, {Arg(args)...});
}

template <typename... A> void debug(Category category, const char *fmt, const A &...args)
{
    if (category().isDebugEnabled())
        write(category(), QtDebugMsg, fmt, {Arg(args)...});
}

template <typename... A> void error(Category category, const char *fmt, const A &...args)
{
    if (category().isCriticalEnabled())
        write(category(), QtCriticalMsg, fmt, {Arg(args)...});
}

// The text of the message being written with private arguments hidden, for the
// message handler; empty when the message did not come through write().
QString currentShownText();

// Installs the handler that sends every message to the systemd journal and, on a
// terminal, with VELMORA_LOG_STDERR=1 or when there is no journal, to stderr.
// VELMORA_LOG_PRIVATE=1 shows private arguments in full.
void installJournalHandler();

} // namespace vlog
