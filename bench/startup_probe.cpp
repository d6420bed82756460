// Starts a tray program and reports how long it took until its tray icon was embedded, then its
// resident memory after idling. One X connection polls the window tree every 2 ms, so the
// cost of looking is the same small amount for every program measured.
//   startup_probe <idle seconds> <command> [args...]
// Prints "<startup ms> <VmRSS kB>" and exits 0; exits 1 when no icon showed within 20 s.
#include <xcb/xcb.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

xcb_atom_t InternAtom(xcb_connection_t* c, const char* name)
{
    xcb_intern_atom_reply_t* r =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    xcb_atom_t atom = r ? r->atom : XCB_ATOM_NONE;
    std::free(r);
    return atom;
}

// Every window below the root, breadth first, with the requests of one level sent together.
std::vector<xcb_window_t> AllWindows(xcb_connection_t* c, xcb_window_t root)
{
    std::vector<xcb_window_t> all, level{root};
    while (!level.empty()) {
        std::vector<xcb_query_tree_cookie_t> cookies;
        for (xcb_window_t w : level)
            cookies.push_back(xcb_query_tree(c, w));
        std::vector<xcb_window_t> next;
        for (xcb_query_tree_cookie_t cookie : cookies) {
            xcb_query_tree_reply_t* r = xcb_query_tree_reply(c, cookie, nullptr);
            if (!r)
                continue;
            const xcb_window_t* children = xcb_query_tree_children(r);
            next.insert(next.end(), children, children + xcb_query_tree_children_length(r));
            std::free(r);
        }
        all.insert(all.end(), next.begin(), next.end());
        level.swap(next);
    }
    return all;
}

// A viewable window of the process between 8 and 64 pixels square: its embedded tray icon.
bool TrayIconShown(xcb_connection_t* c, xcb_window_t root, xcb_atom_t pidAtom, pid_t pid)
{
    std::vector<xcb_window_t> windows = AllWindows(c, root);
    std::vector<xcb_get_property_cookie_t> pids;
    for (xcb_window_t w : windows)
        pids.push_back(xcb_get_property(c, 0, w, pidAtom, XCB_ATOM_CARDINAL, 0, 1));
    std::vector<xcb_window_t> own;
    for (size_t i = 0; i < windows.size(); ++i) {
        xcb_get_property_reply_t* r = xcb_get_property_reply(c, pids[i], nullptr);
        if (r && xcb_get_property_value_length(r) == 4 &&
            *static_cast<uint32_t*>(xcb_get_property_value(r)) == uint32_t(pid))
            own.push_back(windows[i]);
        std::free(r);
    }
    bool shown = false;
    for (xcb_window_t w : own) {
        xcb_get_window_attributes_reply_t* a =
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr);
        xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr);
        if (a && g && a->map_state == XCB_MAP_STATE_VIEWABLE && g->width >= 8 && g->width <= 64 &&
            g->height >= 8 && g->height <= 64)
            shown = true;
        std::free(a);
        std::free(g);
    }
    return shown;
}

long ResidentKb(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

void Stop(pid_t pid)
{
    kill(pid, SIGTERM);
    for (int i = 0; i < 300; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <idle seconds> <command> [args...]\n", argv[0]);
        return 2;
    }
    const int idleSeconds = std::atoi(argv[1]);
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "startup_probe: cannot open the display\n");
        return 2;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const xcb_atom_t pidAtom = InternAtom(c, "_NET_WM_PID");

    const Clock::time_point start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        close(xcb_get_file_descriptor(c));
        execvp(argv[2], argv + 2);
        _exit(127);
    }
    bool shown = false;
    while (Clock::now() - start < std::chrono::seconds(20)) {
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            break;
        if (TrayIconShown(c, root, pidAtom, pid)) {
            shown = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    if (!shown) {
        Stop(pid);
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
    std::printf("%lld %ld\n", static_cast<long long>(ms.count()), ResidentKb(pid));
    Stop(pid);
    xcb_disconnect(c);
    return 0;
}
