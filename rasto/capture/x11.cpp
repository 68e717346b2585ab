/*
 * Wraps the X requests of a screen capture. screenOf comes first: it fills the Screen whose
 * connection, root window and pixel layout the capture calls work from. readStrip turns the
 * server's image replies into blue-green-red rows by that layout. To pick a window, topLevelAt
 * gives the root's child under a point, outerRect its edges, and raiseWindow brings it up. During
 * a drag, grabPointer has pointer events reported on the root, pointerEventOf decodes them, and
 * invertBand draws and erases the band. Replies are heap blocks, freed by the function that asked
 * for them.
 */
#include "rasto/capture/x11.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace rasto::x11 {
namespace {

int shiftOf(uint32_t mask)
{
    // __builtin_ctz is undefined for 0, hence the test. A mask of 0xf800 gives 11.
    return mask == 0 ? 0 : __builtin_ctz(mask);
}

// A mask's component scaled to 8 bits.
uint8_t component(uint32_t pixel, uint32_t mask)
{
    if (mask == 0) {
        return 0;
    }
    // The largest value the component can hold, such as 31 for a 5-bit mask.
    uint32_t max = mask >> shiftOf(mask);
    uint32_t v = (pixel & mask) >> shiftOf(mask);
    // Adding max / 2 rounds to nearest: with max 31, v = 16 gives (4080 + 15) / 31 = 132, and v =
    // 31 gives 255.
    return max == 255 ? uint8_t(v) : uint8_t((v * 255 + max / 2) / max);
}

// Waits for the server's verdict on a request without a reply and drops any error. An unchecked
// request would deliver its error through the connection's event queue instead, to whoever reads
// the events.
void checked(xcb_connection_t* c, xcb_void_cookie_t cookie)
{
    std::free(xcb_request_check(c, cookie));
}

} // namespace

bool screenOf(xcb_connection_t* c, int screenNumber, Screen& out)
{
    if (c == nullptr || xcb_connection_has_error(c)) {
        return false;
    }
    const xcb_setup_t* setup = xcb_get_setup(c);
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
    // A number past the last screen runs the iterator down to rem == 0, which fails below with
    // `out` untouched.
    for (int i = 0; i < screenNumber && it.rem > 0; ++i) {
        xcb_screen_next(&it);
    }
    if (it.rem == 0) {
        return false;
    }
    Screen s;
    s.connection = c;
    s.root = it.data->root;
    s.width = it.data->width_in_pixels;
    s.height = it.data->height_in_pixels;
    s.visual = it.data->root_visual;
    s.depth = it.data->root_depth;
    s.msbFirst = setup->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
    // Bits per pixel can exceed the depth: a 24-bit depth is commonly stored in 32 bits. Without a
    // matching format both fields stay 0 and readStrip answers 350.
    for (xcb_format_iterator_t f = xcb_setup_pixmap_formats_iterator(setup); f.rem > 0; xcb_format_next(&f)) {
        if (f.data->depth == s.depth) {
            s.bitsPerPixel = f.data->bits_per_pixel;
            s.scanlinePad = f.data->scanline_pad;
        }
    }
    // Visuals are listed under their depths, so the root's visual is searched by id through all of
    // them to get its class and colour masks.
    for (xcb_depth_iterator_t d = xcb_screen_allowed_depths_iterator(it.data); d.rem > 0; xcb_depth_next(&d)) {
        for (xcb_visualtype_iterator_t v = xcb_depth_visuals_iterator(d.data); v.rem > 0; xcb_visualtype_next(&v)) {
            if (v.data->visual_id == s.visual) {
                s.visualClass = v.data->_class;
                s.redMask = v.data->red_mask;
                s.greenMask = v.data->green_mask;
                s.blueMask = v.data->blue_mask;
            }
        }
    }
    out = s;
    return true;
}

Status readStrip(const Screen& s, int left, int top, int width, int rows, uint8_t* bgr, size_t stride)
{
    // In the other visual classes a pixel is a colour map index, which the masks can't split into
    // components.
    bool trueColour = s.visualClass == XCB_VISUAL_CLASS_TRUE_COLOR || s.visualClass == XCB_VISUAL_CLASS_DIRECT_COLOR;
    int bpp = s.bitsPerPixel;
    if (!trueColour || (bpp != 16 && bpp != 24 && bpp != 32) || s.scanlinePad == 0) {
        return Status(350);
    }
    // The server refuses an image request that reaches outside the root, so the rectangle is
    // tested before anything is sent.
    if (width <= 0 || rows <= 0 || left < 0 || top < 0 || left + width > s.width || top + rows > s.height) {
        return Status(8);
    }
    xcb_get_image_cookie_t cookie =
        xcb_get_image(s.connection, XCB_IMAGE_FORMAT_Z_PIXMAP, s.root, int16_t(left), int16_t(top), uint16_t(width),
                      uint16_t(rows), ~0u);
    xcb_generic_error_t* error = nullptr;
    xcb_get_image_reply_t* reply = xcb_get_image_reply(s.connection, cookie, &error);
    std::free(error);
    if (reply == nullptr) {
        return Status(8);
    }
    const uint8_t* data = xcb_get_image_data(reply);
    size_t length = size_t(xcb_get_image_data_length(reply));
    size_t pad = s.scanlinePad;
    // Rows are padded to a multiple of scanlinePad bits: 5 pixels at 24 bits with a pad of 32 are
    // 120 bits, rounded up to 128, so 16 bytes.
    size_t rowBytes = (size_t(width) * size_t(bpp) + pad - 1) / pad * pad / 8;
    // The loops below trust rowBytes, so a reply shorter than that must stop here or they would
    // read past its end.
    if (length < rowBytes * size_t(rows)) {
        std::free(reply);
        return Status(8);
    }
    const int bytes = bpp / 8;
    // In this layout the bytes already lie as blue, green, red and one unused, so three of each
    // four are copied without any mask work.
    const bool plain = bpp == 32 && !s.msbFirst && s.redMask == 0xff0000 && s.greenMask == 0xff00 && s.blueMask == 0xff;
    for (int y = 0; y < rows; ++y) {
        const uint8_t* in = data + size_t(y) * rowBytes;
        uint8_t* out = bgr + size_t(y) * stride;
        if (plain) {
            for (int x = 0; x < width; ++x) {
                out[3 * x] = in[4 * x], out[3 * x + 1] = in[4 * x + 1], out[3 * x + 2] = in[4 * x + 2];
            }
            continue;
        }
        for (int x = 0; x < width; ++x) {
            const uint8_t* p = in + size_t(x) * bytes;
            uint32_t v = 0;
            for (int b = 0; b < bytes; ++b) {
                // b counts from the least significant byte, which comes last when the server sends
                // the most significant first. The bytes f8 00 then give 0xf800.
                v |= uint32_t(p[s.msbFirst ? bytes - 1 - b : b]) << (8 * b);
            }
            out[3 * x] = component(v, s.blueMask);
            out[3 * x + 1] = component(v, s.greenMask);
            out[3 * x + 2] = component(v, s.redMask);
        }
    }
    std::free(reply);
    return Status::Ok;
}

xcb_window_t topLevelAt(const Screen& s, int x, int y)
{
    // Translating from root to root leaves the point as it is; the request is made for the reply's
    // child field. A failed request gives 0, the same as the desktop.
    xcb_translate_coordinates_reply_t* r = xcb_translate_coordinates_reply(
        s.connection, xcb_translate_coordinates(s.connection, s.root, s.root, int16_t(x), int16_t(y)), nullptr);
    xcb_window_t child = r != nullptr ? r->child : 0;
    std::free(r);
    return child;
}

bool outerRect(const Screen& s, xcb_window_t w, Rect& out)
{
    xcb_get_geometry_reply_t* g =
        xcb_get_geometry_reply(s.connection, xcb_get_geometry(s.connection, w), nullptr);
    if (g == nullptr) {
        return false;
    }
    // The geometry reply's own x and y are relative to the parent, so the origin is translated to
    // root coordinates instead.
    xcb_translate_coordinates_reply_t* t = xcb_translate_coordinates_reply(
        s.connection, xcb_translate_coordinates(s.connection, w, s.root, 0, 0), nullptr);
    if (t == nullptr) {
        std::free(g);
        return false;
    }
    // (0, 0) of a window is inside its border.
    int b = g->border_width;
    // With the origin at x = 105, a border of 5 and a width of 100, the edges are 100 and 209: 110
    // pixels, both borders included.
    out = {t->dst_x - b, t->dst_y - b, t->dst_x + g->width + b - 1, t->dst_y + g->height + b - 1};
    std::free(g);
    std::free(t);
    return true;
}

namespace {

bool hasProperty(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property)
{
    // A length of 0 fetches no data; the reply's type alone tells whether the property exists.
    xcb_get_property_reply_t* r =
        xcb_get_property_reply(c, xcb_get_property(c, 0, w, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 0), nullptr);
    bool has = r != nullptr && r->type != XCB_NONE;
    std::free(r);
    return has;
}

// The client window inside a window manager's frame: the first window,
// the frame itself included, that carries WM_STATE (three levels deep at
// most, as frames nest the client in one or two windows).
xcb_window_t clientOf(xcb_connection_t* c, xcb_window_t w, xcb_atom_t wmState, int depth)
{
    if (hasProperty(c, w, wmState)) {
        return w;
    }
    if (depth == 0) {
        return 0;
    }
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr);
    if (tree == nullptr) {
        return 0;
    }
    xcb_window_t found = 0;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    // The server lists children from bottom to top, so the walk from the end tries the topmost
    // first and stops at the first client found.
    for (int i = xcb_query_tree_children_length(tree) - 1; i >= 0 && found == 0; --i) {
        found = clientOf(c, children[i], wmState, depth - 1);
    }
    std::free(tree);
    return found;
}

} // namespace

void raiseWindow(const Screen& s, xcb_window_t w)
{
    // With a window manager the frame is its window: ask it to activate the
    // client (source 2, a pager), which raises the frame.
    xcb_connection_t* c = s.connection;
    // A window manager following the EWMH convention sets this property on the root. Without it
    // the message is skipped and only the restacking below is done.
    if (hasProperty(c, s.root, internAtom(c, "_NET_SUPPORTING_WM_CHECK"))) {
        if (xcb_window_t client = clientOf(c, w, internAtom(c, "WM_STATE"), 3)) {
            xcb_client_message_event_t e;
            std::memset(&e, 0, sizeof e);
            e.response_type = XCB_CLIENT_MESSAGE;
            e.format = 32;
            e.window = client;
            e.type = internAtom(c, "_NET_ACTIVE_WINDOW");
            e.data.data32[0] = 2;
            e.data.data32[1] = XCB_CURRENT_TIME;
            // These two masks on the root address the event to the window manager, which selects
            // substructure redirection there.
            xcb_send_event(c, 0, s.root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                           reinterpret_cast<const char*>(&e));
        }
    }
    const uint32_t above = XCB_STACK_MODE_ABOVE;
    checked(s.connection, xcb_configure_window_checked(s.connection, w, XCB_CONFIG_WINDOW_STACK_MODE, &above));
    // Exposures make the owner repaint (a window manager its decorations).
    checked(s.connection, xcb_clear_area_checked(s.connection, 1, w, 0, 0, 0, 0));
}

bool pointerPosition(const Screen& s, int& x, int& y)
{
    xcb_query_pointer_reply_t* r =
        xcb_query_pointer_reply(s.connection, xcb_query_pointer(s.connection, s.root), nullptr);
    if (r == nullptr) {
        return false;
    }
    x = r->root_x, y = r->root_y;
    std::free(r);
    return true;
}

bool grabPointer(const Screen& s, uint16_t glyph)
{
    xcb_connection_t* c = s.connection;
    xcb_font_t font = xcb_generate_id(c);
    xcb_cursor_t cursor = xcb_generate_id(c);
    checked(c, xcb_open_font_checked(c, font, 6, "cursor"));
    // In the cursor font each shape's mask is the glyph after it. The colours are a black
    // foreground and a white background.
    checked(c, xcb_create_glyph_cursor_checked(c, cursor, font, font, glyph, uint16_t(glyph + 1), 0, 0, 0, 0xffff,
                                               0xffff, 0xffff));
    const uint16_t mask =
        XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION;
    // Owner events are off (0), so events name the root as their window, which pointerEventOf
    // requires. The grab fails if another client already holds the pointer.
    xcb_grab_pointer_reply_t* r = xcb_grab_pointer_reply(
        c,
        xcb_grab_pointer(c, 0, s.root, mask, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC, XCB_NONE, cursor,
                         XCB_CURRENT_TIME),
        nullptr);
    bool ok = r != nullptr && r->status == XCB_GRAB_STATUS_SUCCESS;
    std::free(r);
    // The ids can go at once, as the server keeps the cursor for as long as the grab uses it.
    xcb_free_cursor(c, cursor);
    xcb_close_font(c, font);
    xcb_flush(c);
    return ok;
}

void ungrabPointer(const Screen& s)
{
    xcb_ungrab_pointer(s.connection, XCB_CURRENT_TIME);
    // No reply is awaited, so without the flush the request could sit in the output buffer and the
    // pointer stay grabbed.
    xcb_flush(s.connection);
}

std::string bandLabel(const Rect& band)
{
    // Plain differences, not inclusive counts: corners at 10 and 110 read 100, which matches a
    // capture of pixels 10 to 109.
    return std::to_string(std::abs(band.right - band.left)) + "x" + std::to_string(std::abs(band.bottom - band.top));
}

// Inverting twice restores the pixels, so erasing needs the same corners as drawing, with the
// screen beneath unchanged in between.
void invertBand(const Screen& s, const Rect& band)
{
    xcb_connection_t* c = s.connection;
    xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_font_t font = xcb_generate_id(c);
    checked(c, xcb_open_font_checked(c, font, 5, "fixed"));
    // Values in the order of their mask bits.
    const uint32_t values[] = {XCB_GX_INVERT, XCB_LINE_STYLE_ON_OFF_DASH, font, XCB_SUBWINDOW_MODE_INCLUDE_INFERIORS};
    // Including inferiors lets drawing on the root go over the windows on it; otherwise they would
    // clip the band.
    xcb_create_gc(c, gc, s.root, XCB_GC_FUNCTION | XCB_GC_LINE_STYLE | XCB_GC_SUBWINDOW_MODE | XCB_GC_FONT, values);
    const uint8_t dashes[] = {1, 1};
    xcb_set_dashes(c, gc, 0, 2, dashes);
    // The corners come in any order, while the rectangle request needs its top left corner and an
    // unsigned size.
    int left = std::min(band.left, band.right), top = std::min(band.top, band.bottom);
    xcb_rectangle_t rect{int16_t(left), int16_t(top), uint16_t(std::abs(band.right - band.left)),
                         uint16_t(std::abs(band.bottom - band.top))};
    xcb_poly_rectangle(c, s.root, gc, 1, &rect);
    // The label: glyph pixels inverted, centred in the band.
    std::string label = bandLabel(band);
    std::vector<xcb_char2b_t> wide;
    // The extents request takes two-byte characters, unlike the text request below, so the label
    // is widened with a zero high byte.
    for (char ch : label) {
        wide.push_back({0, uint8_t(ch)});
    }
    xcb_query_text_extents_reply_t* ext = xcb_query_text_extents_reply(
        c, xcb_query_text_extents(c, font, uint32_t(wide.size()), wide.data()), nullptr);
    if (ext != nullptr) {
        int x = left + int(rect.width) / 2 - ext->overall_width / 2;
        // y is the baseline: with an ascent of 11 and a descent of 2 it lies 4 pixels below the
        // middle, which centres the glyphs.
        int y = top + int(rect.height) / 2 + (ext->font_ascent - ext->font_descent) / 2;
        // A text item is a length byte, a horizontal offset byte and then the characters.
        std::vector<uint8_t> item{uint8_t(label.size()), 0};
        item.insert(item.end(), label.begin(), label.end());
        xcb_poly_text_8(c, s.root, gc, int16_t(x), int16_t(y), uint32_t(item.size()), item.data());
        std::free(ext);
    }
    xcb_free_gc(c, gc);
    xcb_close_font(c, font);
    xcb_flush(c);
}

PointerEvent pointerEventOf(const xcb_generic_event_t* e, xcb_window_t root)
{
    PointerEvent out;
    // The top bit only marks events sent by another client.
    uint8_t type = e->response_type & 0x7F;
    if (type == XCB_BUTTON_PRESS || type == XCB_BUTTON_RELEASE) {
        auto* b = reinterpret_cast<const xcb_button_press_event_t*>(e);
        // Buttons other than left (1) and right (3), such as the wheel's, and events on other
        // windows give None.
        if (b->event != root || (b->detail != 1 && b->detail != 3)) {
            return out;
        }
        bool left = b->detail == 1, press = type == XCB_BUTTON_PRESS;
        out.kind = left ? (press ? PointerKind::LeftDown : PointerKind::LeftUp)
                        : (press ? PointerKind::RightDown : PointerKind::RightUp);
        out.x = b->root_x, out.y = b->root_y;
    } else if (type == XCB_MOTION_NOTIFY) {
        auto* m = reinterpret_cast<const xcb_motion_notify_event_t*>(e);
        if (m->event == root) {
            out.kind = PointerKind::Move;
            out.x = m->root_x, out.y = m->root_y;
        }
    }
    return out;
}

xcb_atom_t internAtom(xcb_connection_t* c, const char* name)
{
    // The 0 has the server create a missing atom. Each call is a round trip, and a failed one
    // gives 0.
    xcb_intern_atom_reply_t* r =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    xcb_atom_t a = r != nullptr ? r->atom : 0;
    std::free(r);
    return a;
}

bool isClientMessage(const xcb_generic_event_t* e, xcb_atom_t type)
{
    // The type must be tested first, since the cast only holds for a client message.
    return (e->response_type & 0x7F) == XCB_CLIENT_MESSAGE &&
           reinterpret_cast<const xcb_client_message_event_t*>(e)->type == type;
}

} // namespace rasto::x11
