// A pointer for a headless compositor, which has no input device of its own: a virtual
// pointer (wlr-virtual-pointer-unstable-v1), driven by lines on standard input:
//   move X Y      the pointer to X, Y of the layout (of the size given on the command line)
//   move X Y W H  the same in a layout of W x H (after outputs were added or changed)
//   down B / up B  button B (272 left, 273 right, 274 middle) pressed / released
// Each line is answered with "ok" once the compositor has it. Ends at the end of its input.
//   wayland_pointer WIDTH HEIGHT
#include <wayland-client.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {
// The protocol's two interfaces, as wayland-scanner would write them (no events).
const wl_interface* noTypes[] = {nullptr, nullptr, nullptr, nullptr, nullptr};
const wl_message pointerRequests[] = {
    {"motion", "uff", noTypes},   {"motion_absolute", "uuuuu", noTypes},
    {"button", "uuu", noTypes},   {"axis", "uuf", noTypes},
    {"frame", "", noTypes},       {"axis_source", "u", noTypes},
    {"axis_stop", "uu", noTypes}, {"axis_discrete", "uufi", noTypes},
    {"destroy", "", noTypes},
};
const wl_interface pointerInterface = {"zwlr_virtual_pointer_v1", 1, 9, pointerRequests, 0, nullptr};
const wl_interface* createTypes[] = {&wl_seat_interface, &pointerInterface};
const wl_message managerRequests[] = {
    {"create_virtual_pointer", "?on", createTypes},
    {"destroy", "", noTypes},
};
const wl_interface managerInterface = {"zwlr_virtual_pointer_manager_v1", 1, 2, managerRequests, 0, nullptr};

wl_seat* seat = nullptr;
wl_proxy* manager = nullptr;

void Global(void*, wl_registry* registry, uint32_t name, const char* interface, uint32_t)
{
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && !seat)
        seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    else if (std::strcmp(interface, managerInterface.name) == 0)
        manager = static_cast<wl_proxy*>(wl_registry_bind(registry, name, &managerInterface, 1));
}
void GlobalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener registryListener = {Global, GlobalRemove};

uint32_t Now()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return uint32_t(t.tv_sec * 1000 + t.tv_nsec / 1000000);
}
} // namespace

int main(int argc, char* argv[])
{
    if (argc != 3) {
        std::fprintf(stderr, "use: %s WIDTH HEIGHT\n", argv[0]);
        return 2;
    }
    const uint32_t width = uint32_t(std::atoi(argv[1])), height = uint32_t(std::atoi(argv[2]));
    wl_display* display = wl_display_connect(nullptr);
    if (!display) {
        std::fprintf(stderr, "no Wayland display\n");
        return 1;
    }
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registryListener, nullptr);
    wl_display_roundtrip(display);
    if (!manager) {
        std::fprintf(stderr, "the compositor has no virtual pointers\n");
        return 1;
    }
    auto* pointer = wl_proxy_marshal_constructor(manager, 0, &pointerInterface, seat, nullptr);
    wl_display_roundtrip(display);
    std::printf("ok\n");
    std::fflush(stdout);
    char line[128];
    while (std::fgets(line, sizeof line, stdin)) {
        unsigned a = 0, b = 0, w = width, h = height;
        if (std::sscanf(line, "move %u %u %u %u", &a, &b, &w, &h) >= 2)
            wl_proxy_marshal(pointer, 1, Now(), a, b, w, h);
        else if (std::sscanf(line, "down %u", &a) == 1)
            wl_proxy_marshal(pointer, 2, Now(), a, 1u);
        else if (std::sscanf(line, "up %u", &a) == 1)
            wl_proxy_marshal(pointer, 2, Now(), a, 0u);
        else
            continue;
        wl_proxy_marshal(pointer, 4);
        wl_display_roundtrip(display);
        std::printf("ok\n");
        std::fflush(stdout);
    }
    wl_proxy_marshal(pointer, 8);
    wl_proxy_destroy(pointer);
    wl_display_roundtrip(display);
    wl_display_disconnect(display);
    return 0;
}
