/*
 * Turns a printf-style format with typed arguments into two texts: a full one, and a shown one in
 * which non-public strings become <private>. Registered secrets and token-like patterns are then
 * removed from both, and the full text is sent through Qt's logger. The installed handler writes
 * every Qt message to the systemd journal, and also to stderr when there is a terminal, an opt-in
 * variable or no journal socket. During the Qt call, write() keeps the redacted shown text in
 * thread-local state. The handler, running on the same thread, uses that text instead of the
 * message it receives.
 */
#include "platform/core/log.h"

#include <QMutex>
#include <QRegularExpression>
#include <QStringList>

#include <systemd/sd-journal.h>

#include <cstdio>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcEngine, "com.velmora.app.engine")
Q_LOGGING_CATEGORY(lcRecorder, "com.velmora.app.recorder")
Q_LOGGING_CATEGORY(lcHotkey, "com.velmora.app.hotkey")
Q_LOGGING_CATEGORY(lcInjector, "com.velmora.app.injector")
Q_LOGGING_CATEGORY(lcAuth, "com.velmora.app.auth")
Q_LOGGING_CATEGORY(lcAuthState, "com.velmora.app.authState")
Q_LOGGING_CATEGORY(lcWebAuth, "com.velmora.app.webAuth")
Q_LOGGING_CATEGORY(lcTranscriber, "com.velmora.app.transcriber")
Q_LOGGING_CATEGORY(lcUpdate, "com.velmora.app.update")
Q_LOGGING_CATEGORY(lcApp, "com.velmora.app.app")
Q_LOGGING_CATEGORY(lcSettings, "com.velmora.app.settings")
Q_LOGGING_CATEGORY(lcLoginItem, "com.velmora.app.loginItem")
Q_LOGGING_CATEGORY(lcAvatar, "com.velmora.app.avatar")

namespace vlog {
namespace {

// Valid only while write() is inside the Qt logger call on this thread. Messages logged any other
// way see t_inWrite false.
thread_local QString t_shownText;
thread_local bool t_inWrite = false;

QMutex s_secretsMutex;
QStringList s_secrets; // guarded by s_secretsMutex
// Beyond this many registered secrets, the oldest one is dropped.
constexpr qsizetype maxSecrets = 64;

// Renders a number with the caller's flags, width and precision, but chooses the length modifier
// itself: ll for integer conversions, none for floating ones, and an int for %c. The stored
// variant is converted to the conversion's type; for example, a double 3.7 printed with %d gives
// 3. Output longer than the 128-byte buffer is cut short.
QString numberWithSpec(const QByteArray &spec, char conv, const Arg &arg)
{
    char buf[128];
    const auto &v = arg.value();
    // Every other conversion letter takes the floating-point path.
    const bool integerConv = QByteArray("diouxXc").contains(conv);
    if (integerConv) {
        long long n = 0;
        if (const auto *i = std::get_if<long long>(&v))
            n = *i;
        else if (const auto *u = std::get_if<unsigned long long>(&v))
            n = static_cast<long long>(*u);
        else if (const auto *d = std::get_if<double>(&v))
            n = static_cast<long long>(*d);
        const QByteArray f = spec + "ll" + conv;
        if (conv == 'c')
            std::snprintf(buf, sizeof buf, (spec + 'c').constData(), static_cast<int>(n));
        else
            std::snprintf(buf, sizeof buf, f.constData(), n);
    } else {
        double d = 0;
        if (const auto *i = std::get_if<long long>(&v))
            d = static_cast<double>(*i);
        else if (const auto *u = std::get_if<unsigned long long>(&v))
            d = static_cast<double>(*u);
        else if (const auto *x = std::get_if<double>(&v))
            d = *x;
        std::snprintf(buf, sizeof buf, (spec + conv).constData(), d);
    }
    return QString::fromUtf8(buf);
}

// Used for %s and %@, where numbers print in Qt's default form. format() calls it only for
// arguments that are not strings, so anything that is not an integer is read as a double.
QString plainNumber(const Arg &arg)
{
    const auto &v = arg.value();
    if (const auto *i = std::get_if<long long>(&v))
        return QString::number(*i);
    if (const auto *u = std::get_if<unsigned long long>(&v))
        return QString::number(*u);
    return QString::number(std::get<double>(v));
}

} // namespace

bool isOwnWording(const std::exception &error)
{
    const auto *wording = dynamic_cast<const OwnWording *>(&error);
    return wording && wording->isOwnWording();
}

// Walks fmt once, copying literal runs into both outputs and consuming one argument per
// conversion. Extra arguments are ignored, and a conversion with no argument left prints
// <missing>.
Formatted format(const char *fmt, std::initializer_list<Arg> args)
{
    Formatted out;
    auto next = args.begin();
    const QByteArray f(fmt);
    qsizetype literalStart = 0;
    auto flushLiteral = [&](qsizetype end) {
        const QString lit = QString::fromUtf8(f.constData() + literalStart, end - literalStart);
        out.full += lit;
        out.shown += lit;
    };
    for (qsizetype i = 0; i < f.size(); ++i) {
        if (f[i] != '%')
            continue;
        flushLiteral(i);
        // %% emits a single percent sign, and literalStart moves past both characters.
        if (i + 1 < f.size() && f[i + 1] == '%') {
            out.full += QLatin1Char('%');
            out.shown += QLatin1Char('%');
            literalStart = ++i + 1;
            continue;
        }
        // %[flags][width][.precision][length]conversion
        qsizetype j = i + 1;
        QByteArray spec("%");
        while (j < f.size() && QByteArray("-+ #0").contains(f[j]))
            spec += f[j++];
        while (j < f.size() && (std::isdigit(static_cast<unsigned char>(f[j])) || f[j] == '.'))
            spec += f[j++];
        // The caller's length modifiers are dropped; numberWithSpec picks its own.
        while (j < f.size() && QByteArray("hlqLzjt").contains(f[j]))
            ++j; // lengths are ours to choose
        // A % at the very end of fmt is treated as %s. literalStart then lies past the end, so
        // nothing more is flushed.
        const char conv = j < f.size() ? f[j] : 's';
        literalStart = j + 1;
        i = j;
        // For example, "a=%d b=%d" with the single argument 5 gives a=5 b=<missing>.
        if (next == args.end()) {
            out.full += QStringLiteral("<missing>");
            out.shown += QStringLiteral("<missing>");
            continue;
        }
        const Arg &arg = *next++;
        // A string keeps its full text in full, and appears in shown only when it is public.
        // Numbers appear in both texts.
        if (const auto *s = std::get_if<QString>(&arg.value())) {
            out.full += *s;
            out.shown += arg.isPublic() ? *s : QStringLiteral("<private>");
        } else {
            // %s or %@ on a number ignores the flags and width, so %5s with 42 gives 42 without
            // padding.
            const QString n =
                (conv == 's' || conv == '@') ? plainNumber(arg) : numberWithSpec(spec, conv, arg);
            out.full += n;
            out.shown += n;
        }
    }
    if (literalStart < f.size())
        flushLiteral(f.size());
    return out;
}

// Replaces registered secrets first, under the mutex, and then patterns. These cover a Bearer
// token's value, the values of listed query or form items, the string values of listed JSON
// members, and anything shaped like a three-part JWT. Captured prefixes are kept, so Bearer abc123
// becomes Bearer <redacted>.
QString redact(const QString &text)
{
    static const QString mark = QStringLiteral("<redacted>");
    QString out = text;
    {
        QMutexLocker lock(&s_secretsMutex);
        for (const QString &s : std::as_const(s_secrets))
            out.replace(s, mark);
    }
    static const QRegularExpression bearer(QStringLiteral(R"((Bearer\s+)[A-Za-z0-9._~+/=-]+)"),
                                           QRegularExpression::CaseInsensitiveOption);
    // The item name must start the text or follow ?, &, #, ; or whitespace, so a longer name such
    // as mykey= is left alone.
    static const QRegularExpression queryItem(
        QStringLiteral(
            R"(((?:^|[?&#;\s])(?:code|token|id_token|idToken|refresh_token|refreshToken|access_token|)"
            R"(accessToken|code_verifier|client_secret|key|state|postBody)=)[^&#\s]+)"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression jsonMember(QStringLiteral(
        R"re(("(?:idToken|id_token|refreshToken|refresh_token|accessToken|access_token|)re"
        R"re(oauthAccessToken|oauthIdToken|token|code|code_verifier)"\s*:\s*")(?:[^"\\]|\\.)*")re"));
    static const QRegularExpression jwt(
        QStringLiteral(R"(eyJ[A-Za-z0-9_-]{4,}\.[A-Za-z0-9_-]{4,}\.[A-Za-z0-9_-]*)"));
    out.replace(bearer, QStringLiteral("\\1") + mark);
    out.replace(queryItem, QStringLiteral("\\1") + mark);
    // The match consumed the closing quote, so it is put back after the mark.
    out.replace(jsonMember, QStringLiteral("\\1") + mark + QLatin1Char('"'));
    out.replace(jwt, mark);
    return out;
}

void registerSecret(const QString &secret)
{
    if (secret.size() < 6) // too short to be a credential; replacing it would mangle ordinary text
        return;
    QMutexLocker lock(&s_secretsMutex);
    // A duplicate is not added again, so one secret never takes two slots.
    if (s_secrets.contains(secret))
        return;
    s_secrets.append(secret);
    // The oldest entry leaves first: a 65th distinct registration drops the first one.
    if (s_secrets.size() > maxSecrets)
        s_secrets.removeFirst();
}

void forgetSecret(const QString &secret)
{
    QMutexLocker lock(&s_secretsMutex);
    // Removes every copy. A secret already dropped by the size limit is simply not found.
    s_secrets.removeAll(secret);
}

// Empty outside write(), because the stashed text belongs only to the message the current thread
// is logging.
QString currentShownText()
{
    return t_inWrite ? t_shownText : QString();
}

// Both texts are redacted before either is used. Warnings and any other type than debug or info
// are logged as critical.
void write(const QLoggingCategory &category, QtMsgType type, const char *fmt, std::initializer_list<Arg> args)
{
    const Formatted text = format(fmt, args);
    const QString full = redact(text.full);
    t_shownText = redact(text.shown);
    t_inWrite = true;
    QMessageLogger logger(nullptr, 0, nullptr, category.categoryName());
    switch (type) {
    case QtDebugMsg:
        logger.debug("%s", qUtf8Printable(full));
        break;
    case QtInfoMsg:
        logger.info("%s", qUtf8Printable(full));
        break;
    default:
        logger.critical("%s", qUtf8Printable(full));
        break;
    }
    // Cleared after the logger returns, so a later message logged directly through Qt is redacted
    // by the handler itself.
    t_inWrite = false;
    t_shownText.clear();
}

namespace {

void journalHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Read once. When it is set to 1, the handler logs the message it was given: for write() that
    // is the full text, already redacted but with private strings kept, and for a direct Qt
    // message it is the raw text.
    static const bool showPrivate = qEnvironmentVariableIntValue("VELMORA_LOG_PRIVATE") == 1;
    // Without a journal (no systemd, a container) stderr is the only place left;
    // sd_journal_send() drops messages silently then.
    static const bool toStderr = isatty(STDERR_FILENO) ||
                                 qEnvironmentVariableIntValue("VELMORA_LOG_STDERR") == 1 ||
                                 access("/run/systemd/journal/socket", F_OK) != 0;
    // The shown text comes from one of three places: the message itself when private display is
    // on, the stashed shown text inside write(), or a fresh redaction of any other Qt message.
    const QString shown = showPrivate ? message : (t_inWrite ? t_shownText : redact(message));
    QByteArray category = context.category ? QByteArray(context.category) : QByteArray("default");
    // The shared category prefix is cut off, leaving the last part, such as auth.
    if (category.startsWith("com.velmora.app."))
        category = category.mid(int(sizeof("com.velmora.app.") - 1));
    // Info is the default priority. Critical and fatal both map to error.
    int priority = LOG_INFO;
    const char *level = "info";
    switch (type) {
    case QtDebugMsg:
        priority = LOG_DEBUG;
        level = "debug";
        break;
    case QtInfoMsg:
        break;
    case QtWarningMsg:
        priority = LOG_WARNING;
        level = "warning";
        break;
    case QtCriticalMsg:
    case QtFatalMsg:
        priority = LOG_ERR;
        level = "error";
        break;
    }
    const QByteArray text = shown.toUtf8();
    // The field list ends with a null pointer, as sd_journal_send requires.
    sd_journal_send("MESSAGE=%s", text.constData(), "PRIORITY=%i", priority, "SYSLOG_IDENTIFIER=velmora",
                    "VELMORA_SUBSYSTEM=com.velmora.app", "VELMORA_CATEGORY=%s", category.constData(),
                    nullptr);
    if (toStderr)
        std::fprintf(stderr, "velmora [%s] %s: %s\n", category.constData(), level, text.constData());
}

} // namespace

void installJournalHandler()
{
    // Replaces Qt's message handler for the whole process, so messages from every thread pass
    // through journalHandler.
    qInstallMessageHandler(journalHandler);
}

} // namespace vlog
