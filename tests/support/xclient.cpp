/*
 * Connects to the server named by DISPLAY and keeps the connection with the chosen screen's root,
 * visual and size. Requests that change windows or focus end in sync(), so the server has handled
 * them on return. Events collect in the connection until drain() takes them. The methods that talk
 * to the server use connection_ unchecked, so ok() must be true first.
 */
#include "tests/support/xclient.h"

#include <cstdlib>
#include <cstring>

namespace support {

XClient::XClient()
{
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
    // xcb reports failure through a connection object in an error state, which still has to be
    // disconnected; connection_ then stays null.
    if (c == nullptr || xcb_connection_has_error(c)) {
        if (c != nullptr) {
            xcb_disconnect(c);
        }
        return;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber && it.rem > 0; ++i) {
        xcb_screen_next(&it);
    }
    connection_ = c;
    root_ = it.data->root;
    visual_ = it.data->root_visual;
    width_ = it.data->width_in_pixels;
    height_ = it.data->height_in_pixels;
}

XClient::~XClient()
{
    if (connection_ != nullptr) {
        xcb_disconnect(connection_);
    }
}

xcb_window_t XClient::createWindow(int x, int y, int w, int h, uint32_t rgb, bool map)
{
    xcb_window_t win = xcb_generate_id(connection_);
    // The values must follow the ascending order of their mask bits: back pixel, then event mask.
    // The colour goes in as a raw pixel value, so it means 0xRRGGBB only on a visual with that
    // layout.
    const uint32_t values[] = {rgb, XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE |
                                        XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_STRUCTURE_NOTIFY |
                                        XCB_EVENT_MASK_EXPOSURE};
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, win, root_, int16_t(x), int16_t(y), uint16_t(w),
                      uint16_t(h), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, visual_,
                      XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
    if (map) {
        xcb_map_window(connection_, win);
        // Zero width and height extend the area to the window's edges.
        xcb_clear_area(connection_, 0, win, 0, 0, 0, 0);
    }
    sync();
    return win;
}

void XClient::destroyWindow(xcb_window_t w)
{
    xcb_destroy_window(connection_, w);
    sync();
}

void XClient::focus(xcb_window_t w)
{
    xcb_set_input_focus(connection_, XCB_INPUT_FOCUS_POINTER_ROOT, w, XCB_CURRENT_TIME);
    sync();
}

xcb_atom_t XClient::atom(const std::string& name)
{
    xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, uint16_t(name.size()), name.c_str()), nullptr);
    // Atom 0 (none) stands for a failed request.
    xcb_atom_t a = r != nullptr ? r->atom : 0;
    std::free(r);
    return a;
}

xcb_keycode_t XClient::keycodeOf(uint32_t keysym)
{
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    uint8_t first = setup->min_keycode;
    xcb_get_keyboard_mapping_reply_t* r = xcb_get_keyboard_mapping_reply(
        connection_, xcb_get_keyboard_mapping(connection_, first, uint8_t(setup->max_keycode - first + 1)), nullptr);
    xcb_keycode_t code = 0;
    if (r != nullptr) {
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(r);
        int total = xcb_get_keyboard_mapping_keysyms_length(r);
        // The table is flat, keysyms_per_keycode entries for each keycode: with first 8 and 7
        // entries each, index 15 gives 8 + 15 / 7 = 10. A match in a shifted column counts too,
        // and the modifier it needs is not reported.
        for (int i = 0; r->keysyms_per_keycode > 0 && i < total && code == 0; ++i) {
            if (syms[i] == keysym) {
                code = xcb_keycode_t(first + i / r->keysyms_per_keycode);
            }
        }
        std::free(r);
    }
    return code;
}

// Does not block. Events that `f` rejects are discarded as well, and each is freed after the call,
// so `f` must not keep the pointer.
int XClient::drain(const std::function<bool(const xcb_generic_event_t*)>& f)
{
    int accepted = 0;
    while (xcb_generic_event_t* e = xcb_poll_for_event(connection_)) {
        accepted += f(e) ? 1 : 0;
        std::free(e);
    }
    return accepted;
}

void XClient::sync()
{
    // The server handles a client's requests in order, so this reply proves that all earlier ones
    // were processed.
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
}

} // namespace support
