// Asks an X window to close the way a window manager's close button does: a WM_DELETE_WINDOW client message.
// Usage: stovrin_wm_close WINDOW_ID (decimal or 0x hex), on the display named by DISPLAY.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <xcb/xcb.h>

namespace {

xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
    // With 0 for only_if_exists the server creates a name that no client has interned yet, so
    // XCB_ATOM_NONE comes back only when the request itself fails.
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name);
    const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(connection, cookie, nullptr), &std::free);
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s WINDOW_ID\n", argv[0]);
        return 2;
    }
    char* end = nullptr;
    const unsigned long window = std::strtoul(argv[1], &end, 0);
    // Base 0 also takes a leading 0 as octal; 0x1a00007 and 27262983 name the same window. An
    // argument without digits leaves `end` at its start, trailing text leaves `*end` non-zero, and
    // the upper bound keeps the later cast to a 32-bit id from cutting the number.
    if (end == argv[1] || *end != '\0' || window == 0 || window > 0xFFFFFFFFUL) {
        std::fprintf(stderr, "not a window id: %s\n", argv[1]);
        return 2;
    }
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    // xcb_connect returns an object even when it fails, so the error is asked for separately and
    // the object still has to be released.
    if (xcb_connection_has_error(connection) != 0) {
        std::fprintf(stderr, "cannot open the display\n");
        xcb_disconnect(connection);
        return 1;
    }
    const xcb_atom_t protocols = atom(connection, "WM_PROTOCOLS");
    const xcb_atom_t delete_window = atom(connection, "WM_DELETE_WINDOW");

    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = static_cast<xcb_window_t>(window);
    event.type = protocols;
    event.data.data32[0] = delete_window;
    event.data.data32[1] = XCB_CURRENT_TIME;
    const xcb_void_cookie_t sent = xcb_send_event_checked(connection, 0, event.window, XCB_EVENT_MASK_NO_EVENT,
                                                          reinterpret_cast<const char*>(&event));
    // Waits for the server's verdict, so the event has been processed before the connection
    // closes. The error is memory of its own and can be tested after the disconnect.
    const std::unique_ptr<xcb_generic_error_t, decltype(&std::free)> error(xcb_request_check(connection, sent),
                                                                           &std::free);
    xcb_disconnect(connection);
    if (protocols == XCB_ATOM_NONE || delete_window == XCB_ATOM_NONE || error) {
        std::fprintf(stderr, "could not send WM_DELETE_WINDOW to window %lu\n", window);
        return 1;
    }
    return 0;
}
