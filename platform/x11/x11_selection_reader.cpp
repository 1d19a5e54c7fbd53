#include "platform/x11/x11_selection_reader.h"

#include <QStringList>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <poll.h>

namespace {

using Clock = std::chrono::steady_clock;

struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};
template <typename T> using XcbReply = std::unique_ptr<T, FreeDeleter>;

// The selection protocol's own targets, and Qt's in-process image alias: not content.
const QStringList protocolTargets = {
    QStringLiteral("TARGETS"),         QStringLiteral("MULTIPLE"),
    QStringLiteral("TIMESTAMP"),       QStringLiteral("SAVE_TARGETS"),
    QStringLiteral("DELETE"),          QStringLiteral("INSERT_SELECTION"),
    QStringLiteral("INSERT_PROPERTY"), QStringLiteral("application/x-qt-image"),
};

// Names the plain text goes by, in the order they are asked for; the first
// two carry UTF-8, the rest Latin-1.
const QStringList textTargets = {
    QStringLiteral("UTF8_STRING"), QStringLiteral("text/plain;charset=utf-8"),
    QStringLiteral("text/plain"),  QStringLiteral("STRING"),
    QStringLiteral("TEXT"),
};
// Other spellings of the same text, not kept apart.
const QStringList textAliases = {QStringLiteral("COMPOUND_TEXT"), QStringLiteral("text/plain;charset=UTF-8")};

// Requests of one reading at most: the list of formats and one for each.
constexpr int maxRequests = 32;

class Reader
{
public:
    Reader(const std::function<bool()> &cancelled)
        : m_cancelled(cancelled)
    {
    }

    ~Reader()
    {
        if (m_connection)
            xcb_disconnect(m_connection);
    }

    bool open()
    {
        m_connection = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(m_connection))
            return false;
        const xcb_setup_t *setup = xcb_get_setup(m_connection);
        const xcb_screen_t *screen = xcb_setup_roots_iterator(setup).data;
        if (!screen)
            return false;
        m_window = xcb_generate_id(m_connection);
        const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, screen->root, -10, -10, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
        // Every atom in one round trip; a property of its own for every
        // request of this reading, so that a transfer abandoned earlier can
        // never write into a later one.
        QList<QByteArray> names = {"CLIPBOARD", "INCR", "TARGETS", "UTF8_STRING", "STRING"};
        for (int i = 0; i < maxRequests; ++i)
            names.append("_VELMORA_SELECTION_" + QByteArray::number(i));
        const QList<xcb_atom_t> atoms = intern(names);
        if (atoms.contains(XCB_NONE))
            return false;
        m_clipboard = atoms[0];
        m_incr = atoms[1];
        m_targets = atoms[2];
        m_utf8String = atoms[3];
        m_string = atoms[4];
        m_properties = atoms.mid(5);
        return true;
    }

    // Whether the owner has once not answered in time: it is taken to hang.
    bool timedOut() const { return m_timedOut; }

    bool hasOwner()
    {
        XcbReply<xcb_get_selection_owner_reply_t> owner(xcb_get_selection_owner_reply(
            m_connection, xcb_get_selection_owner(m_connection, m_clipboard), nullptr));
        return owner && owner->owner != XCB_NONE;
    }

    xcb_atom_t utf8String() const { return m_utf8String; }
    xcb_atom_t string() const { return m_string; }

    // The targets the owner offers, by name.
    QList<QPair<QString, xcb_atom_t>> targets(Clock::duration answerTimeout)
    {
        const std::optional<QByteArray> list =
            convert(m_targets, 1 << 16, answerTimeout, Clock::time_point::max());
        QList<QPair<QString, xcb_atom_t>> named;
        if (!list)
            return named;
        const auto *atoms = reinterpret_cast<const xcb_atom_t *>(list->constData());
        const qsizetype count = list->size() / qsizetype(sizeof(xcb_atom_t));
        QList<xcb_get_atom_name_cookie_t> cookies;
        for (qsizetype i = 0; i < count; ++i)
            cookies.append(xcb_get_atom_name(m_connection, atoms[i]));
        for (qsizetype i = 0; i < count; ++i) {
            XcbReply<xcb_get_atom_name_reply_t> reply(
                xcb_get_atom_name_reply(m_connection, cookies[i], nullptr));
            if (reply) {
                named.append({QString::fromLatin1(xcb_get_atom_name_name(reply.get()),
                                                  xcb_get_atom_name_name_length(reply.get())),
                              atoms[i]});
            }
        }
        return named;
    }

    // The target's data, or nothing when the owner refuses, does not answer in
    // time, or offers more than limit bytes.
    std::optional<QByteArray> convert(xcb_atom_t target, qsizetype limit, Clock::duration answerTimeout,
                                      Clock::time_point deadline)
    {
        if (m_requests == maxRequests)
            return std::nullopt;
        const xcb_atom_t property = m_properties[m_requests++];
        xcb_convert_selection(m_connection, m_window, m_clipboard, target, property, XCB_CURRENT_TIME);
        xcb_flush(m_connection);
        const auto notified = waitFor(
            [this](const xcb_generic_event_t *event) {
                return (event->response_type & 0x7f) == XCB_SELECTION_NOTIFY &&
                       reinterpret_cast<const xcb_selection_notify_event_t *>(event)->requestor == m_window;
            },
            std::min(deadline, Clock::now() + answerTimeout));
        if (!notified ||
            reinterpret_cast<const xcb_selection_notify_event_t *>(notified.get())->property == XCB_NONE)
            return std::nullopt;

        XcbReply<xcb_get_property_reply_t> header(xcb_get_property_reply(
            m_connection,
            xcb_get_property(m_connection, 0, m_window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 0), nullptr));
        if (!header)
            return std::nullopt;
        if (header->type != m_incr) {
            if (qsizetype(header->bytes_after) > limit)
                return std::nullopt;
            return takeProperty(property);
        }

        // In pieces: the announced size is a lower bound. Deleting the property
        // asks for the first piece, each piece read asks for the next; a
        // transfer too large is never started.
        const std::optional<QByteArray> announced = readProperty(property, false);
        if (!announced || announced->size() < 4 ||
            qsizetype(*reinterpret_cast<const quint32 *>(announced->constData())) > limit)
            return std::nullopt;
        xcb_delete_property(m_connection, m_window, property);
        xcb_flush(m_connection);
        QByteArray data;
        for (;;) {
            const auto piece = waitFor(
                [this, property](const xcb_generic_event_t *event) {
                    if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
                        return false;
                    const auto *notify = reinterpret_cast<const xcb_property_notify_event_t *>(event);
                    return notify->window == m_window && notify->atom == property &&
                           notify->state == XCB_PROPERTY_NEW_VALUE;
                },
                std::min(deadline, Clock::now() + answerTimeout));
            if (!piece)
                return std::nullopt;
            const std::optional<QByteArray> chunk = takeProperty(property);
            if (!chunk)
                return std::nullopt;
            if (chunk->isEmpty())
                return data;
            data += *chunk;
            if (data.size() > limit)
                return std::nullopt;
        }
    }

private:
    QList<xcb_atom_t> intern(const QList<QByteArray> &names)
    {
        QList<xcb_intern_atom_cookie_t> cookies;
        for (const QByteArray &name : names)
            cookies.append(xcb_intern_atom(m_connection, 0, uint16_t(name.size()), name.constData()));
        QList<xcb_atom_t> atoms;
        for (const xcb_intern_atom_cookie_t &cookie : cookies) {
            XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(m_connection, cookie, nullptr));
            atoms.append(reply ? reply->atom : XCB_NONE);
        }
        return atoms;
    }

    // Reads and deletes the property.
    std::optional<QByteArray> takeProperty(xcb_atom_t property) { return readProperty(property, true); }

    std::optional<QByteArray> readProperty(xcb_atom_t property, bool remove)
    {
        XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
            m_connection,
            xcb_get_property(m_connection, remove, m_window, property, XCB_GET_PROPERTY_TYPE_ANY, 0,
                             std::numeric_limits<uint32_t>::max() / 4),
            nullptr));
        if (!reply)
            return std::nullopt;
        const int bytes = xcb_get_property_value_length(reply.get());
        return QByteArray(static_cast<const char *>(xcb_get_property_value(reply.get())), bytes);
    }

    // The next event that matches, or null at the deadline, on cancellation
    // or when the connection breaks. Events that do not match are dropped.
    template <typename Match> XcbReply<xcb_generic_event_t> waitFor(Match match, Clock::time_point deadline)
    {
        for (;;) {
            while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection)) {
                XcbReply<xcb_generic_event_t> owned(event);
                if (match(event))
                    return owned;
            }
            if (xcb_connection_has_error(m_connection) || m_cancelled())
                return nullptr;
            const auto left = deadline - Clock::now();
            if (left <= Clock::duration::zero()) {
                m_timedOut = true;
                return nullptr;
            }
            // Woken by the connection; the slices let a cancellation through.
            pollfd fd{xcb_get_file_descriptor(m_connection), POLLIN, 0};
            const auto slice = std::min<Clock::duration>(left, std::chrono::milliseconds(50));
            poll(&fd, 1, int(std::chrono::ceil<std::chrono::milliseconds>(slice).count()));
        }
    }

    const std::function<bool()> &m_cancelled;
    xcb_connection_t *m_connection = nullptr;
    xcb_window_t m_window = 0;
    xcb_atom_t m_clipboard = XCB_NONE;
    xcb_atom_t m_incr = XCB_NONE;
    xcb_atom_t m_targets = XCB_NONE;
    xcb_atom_t m_utf8String = XCB_NONE;
    xcb_atom_t m_string = XCB_NONE;
    QList<xcb_atom_t> m_properties;
    int m_requests = 0;
    bool m_timedOut = false;
};

} // namespace

ClipboardContents readClipboardSelection(const SelectionReadLimits &limits,
                                         const std::function<bool()> &cancelled)
{
    ClipboardContents contents;
    Reader reader(cancelled);
    if (!reader.open() || !reader.hasOwner())
        return contents;
    QList<QPair<QString, xcb_atom_t>> offered = reader.targets(limits.textAnswerTimeout);
    if (reader.timedOut())
        return contents;
    // An owner that does not list its targets may still give text.
    if (offered.isEmpty()) {
        offered = {{QStringLiteral("UTF8_STRING"), reader.utf8String()},
                   {QStringLiteral("STRING"), reader.string()}};
    }

    // The plain text, from the first of its names that gives it.
    for (const QString &name : textTargets) {
        const auto it =
            std::find_if(offered.begin(), offered.end(), [&](const auto &t) { return t.first == name; });
        if (it == offered.end())
            continue;
        const std::optional<QByteArray> text =
            reader.convert(it->second, std::numeric_limits<qsizetype>::max(), limits.textAnswerTimeout,
                           Clock::time_point::max());
        if (reader.timedOut())
            return contents;
        if (!text)
            continue;
        const bool utf8 = textTargets.indexOf(name) < 2;
        contents.append({QStringLiteral("text/plain"), utf8 ? *text : QString::fromLatin1(*text).toUtf8()});
        break;
    }

    // One image is enough to paste again: the others are the owner's
    // conversions of it.
    QString image;
    for (const auto &[name, atom] : offered) {
        if (name == QLatin1String("image/png") ||
            (image.isEmpty() && name.startsWith(QLatin1String("image/"))))
            image = name;
    }
    const Clock::time_point deadline = Clock::now() + limits.otherFormatsTimeout;
    qsizetype total = 0;
    for (const auto &[name, atom] : offered) {
        if (cancelled() || Clock::now() >= deadline)
            break;
        if (protocolTargets.contains(name) || textTargets.contains(name) || textAliases.contains(name) ||
            (name.startsWith(QLatin1String("image/")) && name != image))
            continue;
        const qsizetype limit = std::min(limits.maxFormatBytes, limits.maxTotalBytes - total);
        const std::optional<QByteArray> data = reader.convert(atom, limit, limits.answerTimeout, deadline);
        if (reader.timedOut())
            break;
        if (!data)
            continue;
        total += data->size();
        contents.append({name, *data});
    }
    return contents;
}
