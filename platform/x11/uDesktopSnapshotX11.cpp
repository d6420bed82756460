#include "platform/uDesktopSnapshot.h"

#include <QGuiApplication>

#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace {

template <typename T> using TReply = std::unique_ptr<T, decltype(&std::free)>;
template <typename T> TReply<T> Own(T* reply)
{
    return TReply<T>(reply, &std::free);
}

xcb_atom_t Atom(xcb_connection_t* c, const char* name)
{
    auto reply =
        Own(xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The server leaves the unused byte at 0; Qt expects it at 255.
void CopyRows(const uint32_t* src, int width, QImage& picture, int firstRow, int rows)
{
    for (int row = 0; row < rows; ++row) {
        uint32_t* dst = reinterpret_cast<uint32_t*>(picture.scanLine(firstRow + row));
        const uint32_t* s = src + size_t(row) * size_t(width);
        for (int x = 0; x < width; ++x)
            dst[x] = s[x] | 0xff000000u;
    }
}

// Memory shared with the server, which writes the desktop straight into it. Kept from grab to
// grab: fresh memory costs more to touch than the copy itself.
class TSharedSegment
{
public:
    // Nothing when the server cannot reach our memory (a remote display) or the system refuses it.
    static std::unique_ptr<TSharedSegment> Create(xcb_connection_t* c, size_t size)
    {
        const int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
        if (id < 0)
            return nullptr;
        void* address = shmat(id, nullptr, 0);
        if (address == reinterpret_cast<void*>(-1)) {
            shmctl(id, IPC_RMID, nullptr);
            return nullptr;
        }
        // All pages at once: one call here costs far less than a fault for every page on either side.
        madvise(address, size, MADV_POPULATE_WRITE);
        const xcb_shm_seg_t seg = xcb_generate_id(c);
        xcb_generic_error_t* error = xcb_request_check(c, xcb_shm_attach_checked(c, seg, uint32_t(id), 0));
        // Marked for removal at once: the memory goes when both sides have let go, even after a crash.
        shmctl(id, IPC_RMID, nullptr);
        if (error) {
            std::free(error);
            shmdt(address);
            return nullptr;
        }
        return std::unique_ptr<TSharedSegment>(new TSharedSegment(c, seg, address, size));
    }
    ~TSharedSegment()
    {
        xcb_shm_detach(c, seg);
        xcb_flush(c);
        shmdt(address);
    }
    TSharedSegment(const TSharedSegment&) = delete;
    TSharedSegment& operator=(const TSharedSegment&) = delete;

    xcb_shm_seg_t Id() const { return seg; }
    const uint32_t* Pixels() const { return static_cast<const uint32_t*>(address); }
    size_t Size() const { return size; }

private:
    TSharedSegment(xcb_connection_t* connection, xcb_shm_seg_t s, void* a, size_t n)
        : c(connection), seg(s), address(a), size(n)
    {
    }
    xcb_connection_t* c;
    xcb_shm_seg_t seg;
    void* address;
    size_t size;
};

// The root window read directly: device pixels, whole desktop in one go, no toolkit copies.
class TX11DesktopSnapshot : public IDesktopSnapshot
{
public:
    TX11DesktopSnapshot(xcb_connection_t* connection, xcb_screen_t* screen, TDesktopTransfer transfer)
        : c(connection), root(screen->root), rootSize(screen->width_in_pixels, screen->height_in_pixels)
    {
        atomActive = Atom(c, "_NET_ACTIVE_WINDOW");
        atomExtents = Atom(c, "_NET_FRAME_EXTENTS");
        auto version = Own(xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 4, 0), nullptr));
        hasXFixes = version && version->major_version >= 1;
        if (transfer == TDesktopTransfer::Fastest) {
            const xcb_query_extension_reply_t* shm = xcb_get_extension_data(c, &xcb_shm_id);
            useShm = shm && shm->present;
        }
    }

    QRect VirtualDesktop() const override
    {
        const QRect qt = CreateQtDesktopSnapshot()->VirtualDesktop();
        return qt.isEmpty() ? QRect(QPoint(0, 0), rootSize) : qt.intersected(QRect(QPoint(0, 0), rootSize));
    }

    void Grab(const QRect& area, QImage& picture) override
    {
        if (area.isEmpty() || !QRect(QPoint(0, 0), rootSize).contains(area))
            throw std::runtime_error("The desktop area lies outside the screen");
        if (picture.size() != area.size() || picture.format() != QImage::Format_RGB32 ||
            picture.isDetached() == false)
            picture = NewLargePicture(area.size());
        if (picture.isNull())
            throw std::runtime_error("Not enough memory for the desktop picture");
        picture.setDevicePixelRatio(1);
        shared = useShm && GrabShared(area, picture);
        if (!shared)
            GrabThroughConnection(area, picture);
    }

    bool SharedMemory() const override { return shared; }

    bool DrawsOnWindows() const override { return true; }

    void DrawOnWindow(WId window, const QPoint& at, const QImage& picture) override
    {
        if (picture.isNull() || picture.format() != QImage::Format_RGB32)
            return;
        const xcb_window_t target = xcb_window_t(window);
        const xcb_gcontext_t gc = xcb_generate_id(c);
        xcb_create_gc(c, gc, target, 0, nullptr);
        // Strips well below the largest request; the server draws one while the next is sent.
        const size_t stride = size_t(picture.bytesPerLine());
        const size_t limit =
            std::min<size_t>(size_t(256) << 10, size_t(xcb_get_maximum_request_length(c)) * 4 - 64);
        const int rows = int(std::clamp<size_t>(limit / stride, 1, size_t(picture.height())));
        for (int y = 0; y < picture.height(); y += rows) {
            const int h = std::min(rows, picture.height() - y);
            xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, target, gc, uint16_t(picture.width()), uint16_t(h),
                          int16_t(at.x()), int16_t(at.y() + y), 0, 24, uint32_t(stride * size_t(h)),
                          picture.constScanLine(y));
        }
        xcb_free_gc(c, gc);
        xcb_flush(c);
    }

    std::optional<TPointerImage> Pointer() override
    {
        if (!hasXFixes)
            return std::nullopt;
        auto reply = Own(xcb_xfixes_get_cursor_image_reply(c, xcb_xfixes_get_cursor_image(c), nullptr));
        if (!reply || reply->width == 0 || reply->height == 0)
            return std::nullopt;
        QImage image(reply->width, reply->height, QImage::Format_ARGB32_Premultiplied);
        const uint32_t* data = xcb_xfixes_get_cursor_image_cursor_image(reply.get());
        for (int y = 0; y < image.height(); ++y)
            std::memcpy(image.scanLine(y), data + size_t(y) * reply->width, size_t(reply->width) * 4);
        return TPointerImage{image, QPoint(reply->xhot, reply->yhot), QPoint(reply->x, reply->y)};
    }

    std::optional<QRect> ForegroundWindowRect() override
    {
        xcb_window_t window = XCB_WINDOW_NONE;
        auto active = Own(xcb_get_property_reply(
            c, xcb_get_property(c, 0, root, atomActive, XCB_ATOM_WINDOW, 0, 1), nullptr));
        if (active && active->type == XCB_ATOM_WINDOW && xcb_get_property_value_length(active.get()) >= 4)
            window = *static_cast<xcb_window_t*>(xcb_get_property_value(active.get()));
        if (window == XCB_WINDOW_NONE) {
            // Without a window manager nobody names an active window: the input focus is the best guess.
            auto focus = Own(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
            if (focus && focus->focus != XCB_INPUT_FOCUS_POINTER_ROOT && focus->focus != root)
                window = focus->focus;
        }
        if (window == XCB_WINDOW_NONE)
            return std::nullopt;
        auto geometry = Own(xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
        auto origin = Own(
            xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, window, root, 0, 0), nullptr));
        if (!geometry || !origin)
            return std::nullopt;
        const int border = geometry->border_width;
        QRect rect(origin->dst_x - border, origin->dst_y - border, geometry->width + 2 * border,
                   geometry->height + 2 * border);
        auto extents = Own(xcb_get_property_reply(
            c, xcb_get_property(c, 0, window, atomExtents, XCB_ATOM_CARDINAL, 0, 4), nullptr));
        if (extents && xcb_get_property_value_length(extents.get()) >= 16) {
            const uint32_t* e = static_cast<uint32_t*>(xcb_get_property_value(extents.get()));
            rect.adjust(-int(e[0]), -int(e[2]), int(e[1]), int(e[3])); // left, right, top, bottom
        }
        return rect;
    }

private:
    // False when the server could not write into our memory; the connection is used from then on.
    // The desktop comes in strips through two halves of a small segment: the server fills one
    // half while the other is copied out. Fresh shared memory cannot have huge pages and every
    // first touch of a page is slow (on both sides), so a whole-desktop segment would cost the
    // first capture several times the copy itself.
    bool GrabShared(const QRect& area, QImage& picture)
    {
        const size_t stride = size_t(area.width()) * 4;
        const int rows = int(std::clamp<size_t>(StripBytes / stride, 1, size_t(area.height())));
        const size_t half = stride * size_t(rows);
        if (!segment || segment->Size() < 2 * half) {
            segment.reset();
            segment = TSharedSegment::Create(c, 2 * half);
        }
        if (!segment) {
            useShm = false;
            return false;
        }
        const auto request = [&](int strip) {
            const int y = strip * rows;
            return xcb_shm_get_image(c, root, int16_t(area.x()), int16_t(area.y() + y),
                                     uint16_t(area.width()), uint16_t(std::min(rows, area.height() - y)), ~0u,
                                     XCB_IMAGE_FORMAT_Z_PIXMAP, segment->Id(),
                                     uint32_t(size_t(strip % 2) * half));
        };
        const int strips = (area.height() + rows - 1) / rows;
        xcb_shm_get_image_cookie_t cookies[2] = {request(0),
                                                 strips > 1 ? request(1) : xcb_shm_get_image_cookie_t{}};
        bool ok = true;
        for (int strip = 0; strip < strips; ++strip) {
            const int y = strip * rows, h = std::min(rows, area.height() - y);
            xcb_generic_error_t* error = nullptr;
            auto reply = Own(xcb_shm_get_image_reply(c, cookies[strip % 2], &error));
            std::free(error);
            ok = ok && reply && reply->depth == 24 && reply->size >= stride * size_t(h);
            if (ok)
                CopyRows(segment->Pixels() + size_t(strip % 2) * half / 4, area.width(), picture, y, h);
            // The half just copied out takes the strip after next.
            if (strip + 2 < strips)
                cookies[strip % 2] = request(strip + 2);
        }
        if (!ok) {
            segment.reset();
            useShm = false;
        }
        return ok;
    }

    void GrabThroughConnection(const QRect& area, QImage& picture)
    {
        // Strips of about 4 MB: their reply buffers come back from the heap on the next strip,
        // where one whole-desktop reply would be fresh memory every time. The requests go out
        // together, so the server works while the client copies.
        const int rows = std::max(1, int((4 << 20) / (qsizetype(area.width()) * 4)));
        std::vector<xcb_get_image_cookie_t> cookies;
        for (int y = 0; y < area.height(); y += rows)
            cookies.push_back(xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, int16_t(area.x()),
                                            int16_t(area.y() + y), uint16_t(area.width()),
                                            uint16_t(std::min(rows, area.height() - y)), ~0u));
        bool ok = true;
        int y = 0;
        for (const auto& cookie : cookies) {
            const int h = std::min(rows, area.height() - y);
            auto reply = Own(xcb_get_image_reply(c, cookie, nullptr));
            const size_t stride = size_t(area.width()) * 4;
            if (reply && reply->depth == 24 &&
                size_t(xcb_get_image_data_length(reply.get())) >= stride * size_t(h)) {
                CopyRows(reinterpret_cast<const uint32_t*>(xcb_get_image_data(reply.get())), area.width(),
                         picture, y, h);
            } else {
                // Black where the server gave nothing, never what an earlier grab left there.
                for (int row = y; row < y + h; ++row)
                    std::fill_n(reinterpret_cast<uint32_t*>(picture.scanLine(row)), area.width(),
                                0xff000000u);
                ok = false;
            }
            y += h;
        }
        if (!ok)
            throw std::runtime_error("The screen cannot be read");
    }

    xcb_connection_t* c;
    xcb_window_t root;
    QSize rootSize;
    xcb_atom_t atomActive = XCB_ATOM_NONE;
    xcb_atom_t atomExtents = XCB_ATOM_NONE;
    bool hasXFixes = false;
    bool useShm = false;
    bool shared = false;
    static constexpr size_t StripBytes = size_t(512) << 10;
    std::unique_ptr<TSharedSegment> segment;
};

// The desktop is read as 32-bit pixels, blue first; other servers go through Qt's grab.
bool SuitableScreen(xcb_connection_t* c, const xcb_screen_t* screen)
{
    const xcb_setup_t* setup = xcb_get_setup(c);
    if (screen->root_depth != 24 || setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST)
        return false;
    for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it))
        if (it.data->depth == 24)
            return it.data->bits_per_pixel == 32;
    return false;
}

} // namespace

std::unique_ptr<IDesktopSnapshot> CreateX11DesktopSnapshot(TDesktopTransfer transfer)
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection())
        return nullptr;
    xcb_connection_t* c = x11->connection();
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    if (!screen || !SuitableScreen(c, screen))
        return nullptr;
    return std::make_unique<TX11DesktopSnapshot>(c, screen, transfer);
}

void SyncWithDisplay()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection())
        return;
    // Requests are carried out in order: a reply means everything before it is done.
    xcb_connection_t* c = x11->connection();
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}
