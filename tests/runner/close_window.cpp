// Asks a window to close as a window manager does: a WM_PROTOCOLS client message carrying
// WM_DELETE_WINDOW. Usage: close_window <window id, hex as xwininfo prints it>.
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Interns `name` and returns its atom; when the request fails the reply is null and XCB_ATOM_NONE
// comes back. The reply is freed on both paths, as free(nullptr) does nothing.
xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name),
        nullptr);
    xcb_atom_t result = XCB_ATOM_NONE;
    if (reply != nullptr) {
        result = reply->atom;
    }
    std::free(reply);
    return result;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: close_window <window id>\n");
        return 2;
    }
    // Base 16, so "0x1a00007" as xwininfo prints it parses to 0x1a00007; text that does not parse
    // gives window 0.
    const auto window = static_cast<xcb_window_t>(std::strtoul(argv[1], nullptr, 16));
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection) != 0) {
        std::fprintf(stderr, "close_window: no X server\n");
        return 1;
    }
    // Zeroed first so the unused data words go out as zero.
    xcb_client_message_event_t event = {};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atom(connection, "WM_PROTOCOLS");
    event.data.data32[0] = atom(connection, "WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    // With propagate off and an empty event mask the X server delivers the event to the client
    // that created the window; xcb_request_check waits for the server, so an unknown window id
    // turns into exit status 1.
    xcb_void_cookie_t cookie = xcb_send_event_checked(
        connection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    xcb_generic_error_t* error = xcb_request_check(connection, cookie);
    const int status = error == nullptr ? 0 : 1;
    std::free(error);
    xcb_disconnect(connection);
    return status;
}
