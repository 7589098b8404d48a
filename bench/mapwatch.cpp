// Waits for the first top-level window to be mapped on the X display and
// prints the steady-clock (CLOCK_MONOTONIC) time of it and the window's id, so
// that a harness can time a program it did not build from the outside.
// Prints "ready" once it listens; gives up after the given seconds (default 20).
#include <xcb/xcb.h>

#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

struct Disconnect {
    void operator()(xcb_connection_t *connection) const { xcb_disconnect(connection); }
};

double steadySeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace

int main(int argc, char *argv[])
{
    const double timeout = argc > 1 ? std::atof(argv[1]) : 20.0;
    std::unique_ptr<xcb_connection_t, Disconnect> connection(xcb_connect(nullptr, nullptr));
    if (xcb_connection_has_error(connection.get())) {
        std::fprintf(stderr, "mapwatch: cannot open the display\n");
        return 2;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection.get())).data->root;
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    // Checked, so that "ready" means the server has the selection.
    if (auto *error = xcb_request_check(connection.get(),
                                        xcb_change_window_attributes_checked(connection.get(), root, XCB_CW_EVENT_MASK, &mask))) {
        std::free(error);
        std::fprintf(stderr, "mapwatch: cannot watch the root window\n");
        return 2;
    }
    std::printf("ready\n");
    std::fflush(stdout);

    const double deadline = steadySeconds() + timeout;
    pollfd descriptor{xcb_get_file_descriptor(connection.get()), POLLIN, 0};
    for (;;) {
        while (xcb_generic_event_t *event = xcb_poll_for_event(connection.get())) {
            const std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> owned(event, &std::free);
            if ((event->response_type & 0x7f) != XCB_MAP_NOTIFY)
                continue;
            const auto *map = reinterpret_cast<const xcb_map_notify_event_t *>(event);
            if (map->override_redirect)
                continue; // menus and tooltips are not the program's window
            std::printf("mapped %.6f 0x%x\n", steadySeconds(), map->window);
            return 0;
        }
        if (xcb_connection_has_error(connection.get()))
            return 2;
        const double left = deadline - steadySeconds();
        if (left <= 0)
            return 1;
        poll(&descriptor, 1, static_cast<int>(left * 1000) + 1);
    }
}
