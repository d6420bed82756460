#include "platform/uClipboardSize.h"

#include <QClipboard>
#include <QDeadlineTimer>
#include <QGuiApplication>

#include <xcb/xcb.h>

#include <poll.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// An owner that takes longer than this for one answer is taken as gone (the toolkit waits as long).
constexpr int kAnswerTimeoutMs = 5000;

template <typename T> using TReply = std::unique_ptr<T, decltype(&std::free)>;
template <typename T> TReply<T> Own(T* reply)
{
    return TReply<T>(reply, &std::free);
}

xcb_atom_t Atom(xcb_connection_t* c, const QByteArray& name)
{
    auto reply = Own(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(name.size()), name.constData()), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The next event that `wanted` accepts (others are dropped), or null once the time is out or the
// connection has failed.
template <typename Wanted> TReply<xcb_generic_event_t> WaitFor(xcb_connection_t* c, Wanted wanted)
{
    const QDeadlineTimer deadline(kAnswerTimeoutMs);
    for (;;) {
        while (auto event = Own(xcb_poll_for_event(c)))
            if (wanted(event.get()))
                return event;
        if (xcb_connection_has_error(c) || deadline.hasExpired())
            return Own<xcb_generic_event_t>(nullptr);
        pollfd fd = {xcb_get_file_descriptor(c), POLLIN, 0};
        ::poll(&fd, 1, int(qMax<qint64>(1, deadline.remainingTime())));
    }
}

// Length in bytes of the property, and its type; the value itself is not fetched.
std::optional<std::pair<qint64, xcb_atom_t>> Measure(xcb_connection_t* c, xcb_window_t window,
                                                     xcb_atom_t property)
{
    auto reply = Own(xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 0), nullptr));
    if (!reply)
        return std::nullopt;
    return std::make_pair(qint64(reply->bytes_after), xcb_atom_t(reply->type));
}

} // namespace

std::optional<qint64> ClipboardOfferSize(const QString& mimeType, qint64 cap)
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || qEnvironmentVariable("VELBROOK_PLATFORM") == QLatin1String("null"))
        return std::nullopt;
    // The program's own offer is in its memory already, and the program would have to answer
    // the question it waits for.
    if (QGuiApplication::clipboard()->ownsClipboard())
        return std::nullopt;
    // A connection of its own, whose events the toolkit does not read.
    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection(xcb_connect(nullptr, nullptr),
                                                                            &xcb_disconnect);
    xcb_connection_t* c = connection.get();
    if (xcb_connection_has_error(c))
        return std::nullopt;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    if (!screen)
        return std::nullopt;
    const xcb_window_t window = xcb_generate_id(c);
    const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
    const xcb_atom_t clipboard = Atom(c, "CLIPBOARD");
    const xcb_atom_t target = Atom(c, mimeType.toLatin1());
    const xcb_atom_t incr = Atom(c, "INCR");
    const xcb_atom_t property = Atom(c, "VELBROOK_CLIPBOARD_SIZE");
    xcb_convert_selection(c, window, clipboard, target, property, XCB_CURRENT_TIME);
    xcb_flush(c);

    const auto notify = WaitFor(
        c, [](const xcb_generic_event_t* e) { return (e->response_type & 0x7f) == XCB_SELECTION_NOTIFY; });
    if (!notify || reinterpret_cast<const xcb_selection_notify_event_t*>(notify.get())->property == XCB_NONE)
        return std::nullopt;
    const auto first = Measure(c, window, property);
    if (!first)
        return std::nullopt;
    if (first->second != incr)
        return first->first;

    // Handed over in pieces: each one is measured and deleted, which asks the owner for the
    // next; an empty piece ends the offer. Past the cap the rest is not asked for.
    qint64 total = 0;
    for (;;) {
        xcb_delete_property(c, window, property);
        xcb_flush(c);
        const auto piece = WaitFor(c, [property](const xcb_generic_event_t* e) {
            if ((e->response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
                return false;
            const auto* p = reinterpret_cast<const xcb_property_notify_event_t*>(e);
            return p->atom == property && p->state == XCB_PROPERTY_NEW_VALUE;
        });
        if (!piece)
            return std::nullopt;
        const auto size = Measure(c, window, property);
        if (!size)
            return std::nullopt;
        if (size->first == 0)
            return total;
        total += size->first;
        if (total > cap)
            return total;
    }
}
