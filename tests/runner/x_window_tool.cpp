// What the program tests ask of an X window from outside, as a user's desktop would:
//   x_window_tool close <id>        WM_PROTOCOLS with WM_DELETE_WINDOW, the window manager's close
//   x_window_tool pixel <id> <x> <y> prints the pixel as #rrggbb (24-bit visuals)
//   x_window_tool screenshot <id> <file> writes the whole window as a binary PPM
// <id> is hex as xwininfo prints it.
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The second argument of xcb_intern_atom is only_if_exists, and it is 0 here, so the server
// creates the atom if it is absent. XCB_ATOM_NONE comes back only when no reply arrives. free on a
// null reply does nothing.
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

// Returns 0 when the server accepted the sent event and 1 when it reported an error, for example
// an unknown window id.
int closeWindow(xcb_connection_t* connection, xcb_window_t window) {
    xcb_client_message_event_t event = {};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atom(connection, "WM_PROTOCOLS");
    event.data.data32[0] = atom(connection, "WM_DELETE_WINDOW");
    // The second data word is the timestamp that WM_DELETE_WINDOW messages carry.
    event.data.data32[1] = XCB_CURRENT_TIME;
    // The event goes to the window itself with an empty event mask. By the X protocol, such an
    // event is delivered to the client that created the window.
    xcb_void_cookie_t cookie = xcb_send_event_checked(
        connection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    // A checked request with xcb_request_check waits for the server's answer, so the failure
    // reaches the exit status before the connection closes.
    xcb_generic_error_t* error = xcb_request_check(connection, cookie);
    const int status = error == nullptr ? 0 : 1;
    std::free(error);
    return status;
}

int printPixel(xcb_connection_t* connection, xcb_window_t window, int x, int y) {
    xcb_get_image_reply_t* reply = xcb_get_image_reply(
        connection,
        xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window, static_cast<int16_t>(x),
                      static_cast<int16_t>(y), 1, 1, ~0u),
        nullptr);
    // A 1 x 1 Z pixmap at depth 24 is one 32-bit padded pixel, hence the need for at least 4 bytes
    // of data.
    if (reply == nullptr || reply->depth != 24 || xcb_get_image_data_length(reply) < 4) {
        std::free(reply);
        std::fprintf(stderr, "x_window_tool: no 24-bit pixel there\n");
        return 1;
    }
    const uint8_t* data = xcb_get_image_data(reply);
    // Z pixmap at depth 24 on a little-endian server: blue, green, red, pad.
    std::printf("#%02x%02x%02x\n", data[2], data[1], data[0]);
    std::free(reply);
    return 0;
}

// Asks for the window's size first and then takes the whole window in one GetImage request. The
// PPM is written only when the reply holds 4 bytes for every pixel; a 1280 x 720 window, for
// example, needs 3,686,400 bytes.
int writeScreenshot(xcb_connection_t* connection, xcb_window_t window, const char* file) {
    xcb_get_geometry_reply_t* geometry =
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr);
    if (geometry == nullptr) {
        std::fprintf(stderr, "x_window_tool: no such window\n");
        return 1;
    }
    const int width = geometry->width;
    const int height = geometry->height;
    std::free(geometry);
    xcb_get_image_reply_t* reply = xcb_get_image_reply(
        connection,
        xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0,
                      static_cast<uint16_t>(width), static_cast<uint16_t>(height), ~0u),
        nullptr);
    const auto needed = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
    if (reply == nullptr || reply->depth != 24 ||
        static_cast<size_t>(xcb_get_image_data_length(reply)) < needed) {
        std::free(reply);
        std::fprintf(stderr, "x_window_tool: no 24-bit image of the window\n");
        return 1;
    }
    std::FILE* out = std::fopen(file, "wb");
    if (out == nullptr) {
        std::free(reply);
        std::fprintf(stderr, "x_window_tool: cannot write %s\n", file);
        return 1;
    }
    std::fprintf(out, "P6\n%d %d\n255\n", width, height);
    const uint8_t* data = xcb_get_image_data(reply);
    // Each 4-byte pixel is stored as blue, green, red, pad, and it is rewritten as the red, green,
    // blue order that PPM expects.
    for (size_t i = 0; i < needed; i += 4) {
        const uint8_t rgb[3] = {data[i + 2], data[i + 1], data[i]};
        std::fwrite(rgb, 1, 3, out);
    }
    // The result of fclose is checked because buffered data is flushed only then, so a failed
    // final write still gives status 1.
    const bool written = std::fclose(out) == 0;
    std::free(reply);
    return written ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    // A command counts only with its exact argument count. Any other call prints the usage and
    // exits with 2, which keeps it apart from 1, the exit status for X failures.
    const bool close = argc == 3 && std::strcmp(argv[1], "close") == 0;
    const bool pixel = argc == 5 && std::strcmp(argv[1], "pixel") == 0;
    const bool screenshot = argc == 4 && std::strcmp(argv[1], "screenshot") == 0;
    if (!close && !pixel && !screenshot) {
        std::fprintf(stderr, "usage: x_window_tool close <id> | pixel <id> <x> <y> | "
                             "screenshot <id> <file>\n");
        return 2;
    }
    // With base 16, strtoul accepts the 0x prefix that xwininfo prints. A string that does not
    // parse gives window 0.
    const auto window = static_cast<xcb_window_t>(std::strtoul(argv[2], nullptr, 16));
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    // xcb_connect returns a connection object even when it fails, so the error check decides here,
    // not a null test. A null display name means the DISPLAY variable is used.
    if (xcb_connection_has_error(connection) != 0) {
        std::fprintf(stderr, "x_window_tool: no X server\n");
        return 1;
    }
    int status = 0;
    if (close) {
        status = closeWindow(connection, window);
    } else if (pixel) {
        status = printPixel(connection, window, std::atoi(argv[3]), std::atoi(argv[4]));
    } else {
        status = writeScreenshot(connection, window, argv[3]);
    }
    xcb_disconnect(connection);
    return status;
}
