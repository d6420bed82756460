/*
 * Copies each output through wlroots' screen copy protocol, over the toolkit's own Wayland
 * connection but on a private event queue. Open binds the screen copy manager and wl_shm on that
 * queue. Copy first asks for every screen, then waits until each frame has described its buffer.
 * It then gives each frame a shared-memory buffer, reusing the previous call's when it still fits,
 * asks for the copy, waits again and hands each picture to the caller. Listener callbacks only set
 * flags on a TFrame; DispatchUntil runs the queue until a predicate over those flags holds or the
 * deadline passes.
 */
#include "platform/wayland/uWaylandScreenCopy.h"

#include "wlr-screencopy-unstable-v1-client-protocol.h"

#include <QGuiApplication>
#include <QScreen>
#include <qpa/qplatformnativeinterface.h>

#include <wayland-client.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <vector>

namespace {

// Formats of wl_shm (little-endian words) and how their bytes read as a picture.
constexpr uint32_t ShmArgb8888 = 0, ShmXrgb8888 = 1, ShmAbgr8888 = 0x34324241, ShmXbgr8888 = 0x34324258;

// A compositor that has not copied an output within this time is taken as one that never will.
constexpr int AnswerTimeoutMs = 5000;

// Memory shared with the compositor, as one wl_buffer of one output's size and format.
struct TShmBuffer
{
    uint32_t format = 0, width = 0, height = 0, stride = 0;
    wl_buffer* buffer = nullptr;
    // MAP_FAILED stands for "not mapped", so the destructor unmaps only after a successful mmap.
    void* pixels = MAP_FAILED;
    size_t size = 0;

    ~TShmBuffer()
    {
        if (buffer)
            wl_buffer_destroy(buffer);
        if (pixels != MAP_FAILED)
            munmap(pixels, size);
    }
};

// One capture request of one output. The listener callbacks fill its fields as events arrive; shm
// points into TState::buffers and is not owned here.
struct TFrame
{
    zwlr_screencopy_frame_v1* frame = nullptr;
    uint32_t format = 0, width = 0, height = 0, stride = 0, flags = 0;
    bool shmOffered = false, described = false, ready = false, failed = false;
    const TShmBuffer* shm = nullptr;

    // A buffer is reused only on an exact match: a 1920x1080 output with stride 7680 keeps its
    // buffer until a mode or rotation changes any of the four values.
    bool Fits(const TShmBuffer& b) const
    {
        return b.format == format && b.width == width && b.height == height && b.stride == stride;
    }
    ~TFrame()
    {
        if (frame)
            zwlr_screencopy_frame_v1_destroy(frame);
    }
};

// Each buffer event overwrites the last, so the last shared-memory description received is the one
// used.
void FrameBuffer(void* data, zwlr_screencopy_frame_v1*, uint32_t format, uint32_t width, uint32_t height,
                 uint32_t stride)
{
    auto* f = static_cast<TFrame*>(data);
    f->format = format;
    f->width = width;
    f->height = height;
    f->stride = stride;
    f->shmOffered = true;
}
void FrameFlags(void* data, zwlr_screencopy_frame_v1*, uint32_t flags)
{
    static_cast<TFrame*>(data)->flags = flags;
}
// The timestamp arguments are ignored; only completion matters.
void FrameReady(void* data, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t)
{
    static_cast<TFrame*>(data)->ready = true;
}
void FrameFailed(void* data, zwlr_screencopy_frame_v1*)
{
    static_cast<TFrame*>(data)->failed = true;
}
// Damage and dmabuf offers are ignored, since only shared memory is used.
void FrameDamage(void*, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t, uint32_t) {}
void FrameDmabuf(void*, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t) {}
void FrameBufferDone(void* data, zwlr_screencopy_frame_v1*)
{
    static_cast<TFrame*>(data)->described = true;
}

// The initializer is positional, so the order must follow the protocol's event order.
const zwlr_screencopy_frame_v1_listener FrameListener = {
    FrameBuffer, FrameFlags, FrameReady, FrameFailed, FrameDamage, FrameDmabuf, FrameBufferDone};

} // namespace

struct TWaylandScreenCopy::TState
{
    wl_display* display = nullptr;
    wl_event_queue* queue = nullptr;
    wl_registry* registry = nullptr;
    zwlr_screencopy_manager_v1* manager = nullptr;
    uint32_t managerVersion = 0;
    wl_shm* shm = nullptr;
    // One buffer for each output, kept for the next copy: fresh memory of an output's size costs
    // a fault for every page on both sides of the connection, several times the copy itself.
    std::vector<std::unique_ptr<TShmBuffer>> buffers;

    ~TState()
    {
        // The buffers go first, while the queue their objects belong to still exists.
        buffers.clear();
        if (manager)
            zwlr_screencopy_manager_v1_destroy(manager);
        if (shm)
            wl_shm_destroy(shm);
        if (registry)
            wl_registry_destroy(registry);
        if (queue) {
            // Drains what is still pending for the queue, so no event is left for a queue about to
            // be destroyed.
            wl_display_roundtrip_queue(display, queue);
            wl_event_queue_destroy(queue);
        }
    }

    // Reads and dispatches the events of this queue until `done` holds. The toolkit's own thread
    // reads the same connection: libwayland hands each reader the events of its own queue.
    bool DispatchUntil(const std::function<bool()>& done)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(AnswerTimeoutMs);
        while (!done()) {
            // Preparing a read fails while events already wait in the queue; those are dispatched
            // first.
            while (wl_display_prepare_read_queue(display, queue) != 0)
                if (wl_display_dispatch_queue_pending(display, queue) < 0)
                    return false;
            // A prepared read must be ended by a read or a cancel, else other readers of the
            // connection would stay blocked.
            if (done()) {
                wl_display_cancel_read(display);
                break;
            }
            // Sends the capture and copy requests before waiting for their answers.
            wl_display_flush(display);
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd fd{wl_display_get_fd(display), POLLIN, 0};
            if (left.count() <= 0 || poll(&fd, 1, int(left.count())) <= 0) {
                wl_display_cancel_read(display);
                return false;
            }
            // Reading fills every queue of the connection, but only this one is dispatched here.
            if (wl_display_read_events(display) < 0 || wl_display_dispatch_queue_pending(display, queue) < 0)
                return false;
        }
        return true;
    }
};

namespace {

void Global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version)
{
    auto* s = static_cast<TWaylandScreenCopy::TState*>(data);
    const QByteArray iface(interface);
    if (iface == zwlr_screencopy_manager_v1_interface.name) {
        // Capped at 3, the highest version this code handles; Copy decides from it how frames
        // describe their buffers.
        s->managerVersion = std::min<uint32_t>(version, 3);
        s->manager = static_cast<zwlr_screencopy_manager_v1*>(
            wl_registry_bind(registry, name, &zwlr_screencopy_manager_v1_interface, s->managerVersion));
    } else if (iface == wl_shm_interface.name) {
        s->shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
    }
}
void GlobalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener RegistryListener = {Global, GlobalRemove};

// Shared memory the compositor writes an output of the frame's size and format into; nothing
// when the system gives none.
std::unique_ptr<TShmBuffer> MakeBuffer(const TFrame& f, wl_shm* shm)
{
    auto b = std::make_unique<TShmBuffer>();
    b->format = f.format;
    b->width = f.width;
    b->height = f.height;
    b->stride = f.stride;
    // For example, a stride of 7680 and a height of 1080 give 8294400 bytes.
    b->size = size_t(f.stride) * f.height;
    const int fd = memfd_create("velbrook-screen", MFD_CLOEXEC);
    // On failure nothing has been mapped yet, so b can simply be dropped.
    if (fd < 0)
        return nullptr;
    // The memfd starts empty; it is mapped only once ftruncate has given it its size.
    bool ok = ftruncate(fd, off_t(b->size)) == 0;
    if (ok)
        b->pixels = mmap(nullptr, b->size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ok = ok && b->pixels != MAP_FAILED;
    if (ok) {
        wl_shm_pool* pool = wl_shm_create_pool(shm, fd, int32_t(b->size));
        b->buffer = wl_shm_pool_create_buffer(pool, 0, int32_t(b->width), int32_t(b->height),
                                              int32_t(b->stride), b->format);
        // The pool can go at once: the buffer made from it keeps the memory, and the mapping stays
        // valid after the fd is closed.
        wl_shm_pool_destroy(pool);
    }
    close(fd);
    // On failure b's destructor destroys what was made and unmaps any mapping.
    return ok ? std::move(b) : nullptr;
}

} // namespace

TWaylandScreenCopy::TWaylandScreenCopy(std::unique_ptr<TState> state) : d(std::move(state)) {}
TWaylandScreenCopy::~TWaylandScreenCopy() = default;

std::unique_ptr<TWaylandScreenCopy> TWaylandScreenCopy::Open()
{
    if (QGuiApplication::platformName() != QLatin1String("wayland"))
        return nullptr;
    QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
    auto* display =
        native ? static_cast<wl_display*>(native->nativeResourceForIntegration("wl_display")) : nullptr;
    if (!display)
        return nullptr;
    auto s = std::make_unique<TState>();
    s->display = display;
    // A queue of our own, so these events are dispatched here and never by the toolkit's thread.
    s->queue = wl_display_create_queue(display);
    // The registry is made on a wrapper bound to the queue, so that no event of it can reach the
    // toolkit's queue before it is ours.
    auto* wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(display));
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper), s->queue);
    s->registry = wl_display_get_registry(wrapper);
    wl_proxy_wrapper_destroy(wrapper);
    wl_registry_add_listener(s->registry, &RegistryListener, s.get());
    // The roundtrip delivers the globals to Global. Both objects are required; otherwise s's
    // destructor undoes what was bound.
    if (wl_display_roundtrip_queue(display, s->queue) < 0 || !s->manager || !s->shm)
        return nullptr;
    return std::unique_ptr<TWaylandScreenCopy>(new TWaylandScreenCopy(std::move(s)));
}

void TWaylandScreenCopy::Copy(const QList<QScreen*>& screens,
                              const std::function<void(int, const QImage&)>& use)
{
    QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
    std::vector<std::unique_ptr<TFrame>> frames;
    // Every output is asked at once, so that they show one moment of the screen.
    for (QScreen* screen : screens) {
        auto* output = static_cast<wl_output*>(native->nativeResourceForScreen("output", screen));
        if (!output)
            throw std::runtime_error("The compositor names no output for a screen");
        auto f = std::make_unique<TFrame>();
        // The 0 asks for the output without the pointer drawn in.
        f->frame = zwlr_screencopy_manager_v1_capture_output(d->manager, 0, output);
        zwlr_screencopy_frame_v1_add_listener(f->frame, &FrameListener, f.get());
        frames.push_back(std::move(f));
    }
    // From the third version on, the compositor tells every kind of buffer it takes, then that it
    // is done; before, the one shared-memory buffer it offers is all there is.
    const bool listsBuffers = d->managerVersion >= 3;
    const auto described = [&] {
        for (const auto& f : frames)
            if (!f->failed && !(listsBuffers ? f->described : f->shmOffered))
                return false;
        return true;
    };
    if (!d->DispatchUntil(described))
        throw std::runtime_error("The compositor did not describe its outputs in time");
    for (const auto& f : frames) {
        // On version 3 a compositor may offer only other buffer kinds; such a frame cannot be
        // copied here.
        if (f->failed || !f->shmOffered)
            throw std::runtime_error("The compositor cannot copy an output into shared memory");
        // Only the four formats QImage can read in place are accepted.
        if (f->format != ShmArgb8888 && f->format != ShmXrgb8888 && f->format != ShmAbgr8888 &&
            f->format != ShmXbgr8888)
            throw std::runtime_error(
                "The compositor offers the output in a pixel format the program does not read");
    }
    // The vector grows but never shrinks, and buffer i serves the screen at position i. A
    // different order of screens of different sizes therefore makes new buffers.
    if (d->buffers.size() < frames.size())
        d->buffers.resize(frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        TFrame& f = *frames[i];
        if (!d->buffers[i] || !f.Fits(*d->buffers[i])) {
            // The old memory is released before the new is made, so both are never held at once.
            d->buffers[i].reset();
            d->buffers[i] = MakeBuffer(f, d->shm);
            if (!d->buffers[i])
                throw std::runtime_error("No shared memory for a copy of the screen");
        }
        f.shm = d->buffers[i].get();
        zwlr_screencopy_frame_v1_copy(f.frame, f.shm->buffer);
    }
    const auto copied = [&] {
        for (const auto& f : frames)
            if (!f->ready && !f->failed)
                return false;
        return true;
    };
    if (!d->DispatchUntil(copied))
        throw std::runtime_error("The compositor did not copy the screen in time");
    for (const auto& f : frames)
        if (f->failed)
            throw std::runtime_error("The compositor could not copy an output");
    for (size_t i = 0; i < frames.size(); ++i) {
        const TFrame& f = *frames[i];
        const bool bgr = f.format == ShmAbgr8888 || f.format == ShmXbgr8888;
        // The picture wraps the shared memory without copying it, as the header's rule that it is
        // valid only during the call reflects. Little-endian ARGB/XRGB words are bytes B,G,R,X, as
        // Format_RGB32 reads them; ABGR/XBGR are R,G,B,X, as RGBX8888 reads them.
        QImage shared(static_cast<const uchar*>(f.shm->pixels), int(f.width), int(f.height), int(f.stride),
                      bgr ? QImage::Format_RGBX8888 : QImage::Format_RGB32);
        if (f.flags & ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT)
            shared = shared.mirrored(false, true);
        // The index is the screen's position in `screens`, matching the order the frames were
        // asked in.
        use(int(i), shared);
    }
}
