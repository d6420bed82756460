/*
 * Registers system-wide keyboard shortcuts on X11 by grabbing key combinations on the root window
 * and turning matching key presses into HotkeyPressed signals. RegisterHotkey maps a Qt key and
 * modifiers to a keysym and an X modifier mask. Grab then asks the server for every keycode of
 * that keysym under each lock variant and keeps the granted keycodes in the hotkey's record. The
 * class also filters the application's native XCB events: a keyboard mapping change re-reads the
 * NumLock bit and re-grabs every hotkey, and a key press on the root is matched against the
 * records. Constructing it needs a running Qt application, and destroying it releases the grabs of
 * every registered hotkey.
 */
#include "platform/uGlobalHotkeys.h"

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QList>

#include <X11/keysym.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <cstdlib>
#include <memory>

namespace {
// Owns an XCB reply or error, which the library allocates with malloc and the caller must release
// with free.
template <typename T> using TReply = std::unique_ptr<T, decltype(&std::free)>;

struct THotkey
{
    int id;
    // X modifier mask from ModifiersOf, without lock bits; the lock variants are added only when
    // grabbing.
    uint16_t modifiers;
    xcb_keysym_t keysym;
    // Every distinct keycode of keysym that was granted under all lock variants; empty while the
    // hotkey is not grabbed.
    QList<xcb_keycode_t> keycodes; // grabbed
};

// Any key outside letters, digits, F1 to F12 and Print gives XCB_NO_SYMBOL, which makes
// RegisterHotkey fail. Letters map to lowercase keysyms: Qt::Key_C is XK_a + 2, that is XK_c.
xcb_keysym_t KeysymOf(Qt::Key key)
{
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return XK_a + (key - Qt::Key_A);
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return XK_0 + (key - Qt::Key_0);
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12)
        return XK_F1 + (key - Qt::Key_F1);
    if (key == Qt::Key_Print)
        return XK_Print;
    return XCB_NO_SYMBOL;
}

// Only the four modifiers the event filter compares are mapped; Alt is taken as Mod1 and Meta as
// Mod4.
uint16_t ModifiersOf(Qt::KeyboardModifiers modifiers)
{
    uint16_t mask = 0;
    if (modifiers & Qt::ShiftModifier)
        mask |= XCB_MOD_MASK_SHIFT;
    if (modifiers & Qt::ControlModifier)
        mask |= XCB_MOD_MASK_CONTROL;
    if (modifiers & Qt::AltModifier)
        mask |= XCB_MOD_MASK_1;
    if (modifiers & Qt::MetaModifier) // the Super (Windows) key
        mask |= XCB_MOD_MASK_4;
    return mask;
}

// Key grabs on the root window. A grab counts only when all four lock variants (none,
// NumLock, CapsLock, both) are granted, so that the combination works whatever the lock keys
// say; a grab held by another client is refused by the server and the registration fails.
class TX11Hotkeys final : public IGlobalHotkeys, public QAbstractNativeEventFilter
{
public:
    // symbols must exist before ReadNumLock looks up the NumLock keycodes in it, and the member
    // order makes it so.
    TX11Hotkeys(xcb_connection_t* x, xcb_window_t rootWindow)
        : connection(x), root(rootWindow), symbols(xcb_key_symbols_alloc(x))
    {
        ReadNumLock();
        QCoreApplication::instance()->installNativeEventFilter(this);
    }

    // The application may already be gone here, so the filter is removed only when it exists.
    // Ungrab only queues requests; the flush sends them before the key symbol table is freed.
    ~TX11Hotkeys() override
    {
        if (QCoreApplication::instance())
            QCoreApplication::instance()->removeNativeEventFilter(this);
        for (THotkey& h : hotkeys)
            Ungrab(h);
        xcb_flush(connection);
        xcb_key_symbols_free(symbols);
    }

    // Any hotkey already under this id is released first, so a failed registration also leaves the
    // id unregistered.
    bool RegisterHotkey(int id, Qt::KeyboardModifiers modifiers, Qt::Key key, const QString&) override
    {
        UnregisterHotkey(id);
        THotkey h{id, ModifiersOf(modifiers), KeysymOf(key), {}};
        if (h.keysym == XCB_NO_SYMBOL || !Grab(h))
            return false;
        hotkeys.append(h);
        return true;
    }

    // Does nothing for an unknown id. The flush sends the queued ungrab requests to the server at
    // once.
    void UnregisterHotkey(int id) override
    {
        for (qsizetype i = 0; i < hotkeys.size(); ++i) {
            if (hotkeys[i].id == id) {
                Ungrab(hotkeys[i]);
                xcb_flush(connection);
                hotkeys.removeAt(i);
                return;
            }
        }
    }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override
    {
        if (eventType != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        // The high bit marks an event sent by another client through SendEvent; masking it off
        // leaves the event type.
        const uint8_t type = event->response_type & ~0x80;
        if (type == XCB_MAPPING_NOTIFY) {
            // The keyboard changed: keycodes and the NumLock bit may have moved.
            xcb_refresh_keyboard_mapping(symbols,
                                         const_cast<xcb_mapping_notify_event_t*>(
                                             reinterpret_cast<const xcb_mapping_notify_event_t*>(event)));
            ReadNumLock();
            for (THotkey& h : hotkeys) {
                Ungrab(h);
                Grab(h);
            }
            // Returning false lets Qt see the mapping change as well.
            return false;
        }
        if (type != XCB_KEY_PRESS)
            return false;
        const auto* press = reinterpret_cast<const xcb_key_press_event_t*>(event);
        // Only presses reported on the root window come from these grabs.
        if (press->event != root)
            return false;
        // Lock bits and modifiers outside these four are dropped before comparing, so CapsLock or
        // NumLock being on does not stop a match.
        const uint16_t state =
            press->state & (XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4);
        for (const THotkey& h : hotkeys) {
            if (h.modifiers == state && h.keycodes.contains(press->detail)) {
                emit HotkeyPressed(h.id);
                // Returning true stops Qt from handling the press as ordinary input.
                return true;
            }
        }
        return false;
    }

private:
    // Finds which of the eight modifier rows (Shift, Lock, Control, Mod1 to Mod5) holds a NumLock
    // keycode and stores that row's bit: a keycode in row 4 gives 1 << 4, the Mod2 mask. With no
    // mapping reply or no NumLock keycode, numLock stays 0.
    void ReadNumLock()
    {
        numLock = 0;
        TReply<xcb_get_modifier_mapping_reply_t> reply(
            xcb_get_modifier_mapping_reply(connection, xcb_get_modifier_mapping(connection), nullptr),
            &std::free);
        if (!reply)
            return;
        TReply<xcb_keycode_t> numCodes(xcb_key_symbols_get_keycode(symbols, XK_Num_Lock), &std::free);
        if (!numCodes)
            return;
        const xcb_keycode_t* map = xcb_get_modifier_mapping_keycodes(reply.get());
        const int perModifier = reply->keycodes_per_modifier;
        // The map is 8 rows of keycodes_per_modifier keycodes, and the NumLock list ends with
        // XCB_NO_SYMBOL; a later matching row overwrites an earlier one.
        for (int m = 0; m < 8; ++m)
            for (int k = 0; k < perModifier; ++k)
                for (const xcb_keycode_t* c = numCodes.get(); *c != XCB_NO_SYMBOL; ++c)
                    if (map[m * perModifier + k] == *c)
                        numLock = uint16_t(1u << m);
    }

    // Two variants while no NumLock bit is known, four with one.
    QList<uint16_t> LockVariants() const
    {
        QList<uint16_t> variants{0, XCB_MOD_MASK_LOCK};
        if (numLock)
            variants << numLock << uint16_t(numLock | XCB_MOD_MASK_LOCK);
        return variants;
    }

    // Grabs each keycode of the keysym under each lock variant with owner events on and
    // asynchronous modes; two keycodes with NumLock known make eight requests. Returns false, with
    // keycodes empty, when the keysym has no keycode or any request is refused.
    bool Grab(THotkey& h)
    {
        h.keycodes.clear();
        TReply<xcb_keycode_t> codes(xcb_key_symbols_get_keycode(symbols, h.keysym), &std::free);
        if (!codes || *codes.get() == XCB_NO_SYMBOL)
            return false;
        // Every variant is asked for at once, then the answers are read: one round trip.
        QList<xcb_void_cookie_t> cookies;
        for (const xcb_keycode_t* c = codes.get(); *c != XCB_NO_SYMBOL; ++c) {
            // The keycode list may repeat a keycode; each is grabbed once.
            if (h.keycodes.contains(*c))
                continue;
            h.keycodes.append(*c);
            for (const uint16_t lock : LockVariants())
                cookies << xcb_grab_key_checked(connection, 1, root, h.modifiers | lock, *c,
                                                XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        }
        bool granted = true;
        // Every cookie is checked, even after a refusal, so no answer is left unread.
        for (const xcb_void_cookie_t cookie : cookies) {
            // The error is consumed here, so it never reaches the toolkit's error log.
            TReply<xcb_generic_error_t> error(xcb_request_check(connection, cookie), &std::free);
            granted = granted && !error;
        }
        if (!granted) {
            // Releases the variants this client was granted; another client's grab stays.
            Ungrab(h);
            h.keycodes.clear();
        }
        return granted;
    }

    void Ungrab(const THotkey& h)
    {
        for (const xcb_keycode_t c : h.keycodes)
            for (const uint16_t lock : LockVariants())
                xcb_ungrab_key(connection, c, root, h.modifiers | lock);
    }

    xcb_connection_t* connection;
    xcb_window_t root;
    // Allocated in the constructor, refreshed on each mapping change and freed in the destructor.
    xcb_key_symbols_t* symbols;
    // Modifier bit that NumLock sets, or 0 when none was found.
    uint16_t numLock = 0;
    // Registered hotkeys; ids are unique because RegisterHotkey removes an old entry first.
    QList<THotkey> hotkeys;
};
} // namespace

// Returns null when the application is not a Qt GUI application on X11 or the server lists no
// screen; hotkeys are grabbed on the first screen's root window.
std::unique_ptr<IGlobalHotkeys> CreateX11GlobalHotkeys()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return nullptr;
    const xcb_setup_t* setup = xcb_get_setup(connection);
    xcb_screen_iterator_t screen = xcb_setup_roots_iterator(setup);
    if (!screen.rem)
        return nullptr;
    return std::make_unique<TX11Hotkeys>(connection, screen.data->root);
}
