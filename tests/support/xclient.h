// A small X client for the X11 tests: its own xcb connection to $DISPLAY,
// plain windows of a solid colour, focus, and the events they receive.
#ifndef RASTO_TESTS_SUPPORT_XCLIENT_H
#define RASTO_TESTS_SUPPORT_XCLIENT_H

#include <xcb/xcb.h>

#include <cstdint>
#include <functional>
#include <string>

namespace support {

class XClient {
public:
    XClient();
    ~XClient();
    XClient(const XClient&) = delete;
    XClient& operator=(const XClient&) = delete;
    bool ok() const { return connection_ != nullptr; }
    xcb_connection_t* connection() const { return connection_; }
    xcb_window_t root() const { return root_; }
    int width() const { return width_; }
    int height() const { return height_; }

    // A top-level window filled with 0xRRGGBB, mapped when asked (and then
    // waited for until it is viewable). Key, button and structure events
    // are selected.
    xcb_window_t createWindow(int x, int y, int w, int h, uint32_t rgb, bool map = true);
    void destroyWindow(xcb_window_t w);
    void focus(xcb_window_t w);
    xcb_atom_t atom(const std::string& name);
    // The first keycode that produces the keysym (0: none).
    xcb_keycode_t keycodeOf(uint32_t keysym);
    // Calls `f` with every event waiting; returns how many it accepted.
    int drain(const std::function<bool(const xcb_generic_event_t*)>& f);
    void sync();

private:
    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = 0;
    xcb_visualid_t visual_ = 0;
    int width_ = 0, height_ = 0;
};

} // namespace support

#endif
