#include "keyhook/hook.h"

#include <xcb/xcb.h>
// xkb.h names a field "explicit"; renamed here so that C++ can read it.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "keyhook/keyhook.h"

namespace keyhook {
namespace {

constexpr uint32_t kKeysymNumLock = 0xff7f;

struct KeyName {
    uint16_t virtualKey;
    uint32_t keysym;
};

// Virtual-key codes of the old keyboard interface and the X keysyms of the
// same keys (X11 keysymdef.h values).
constexpr KeyName kKeyTable[] = {
    {0x08, 0xff08}, {0x09, 0xff09}, {0x0D, 0xff0d}, {0x13, 0xff13}, {0x1B, 0xff1b}, {0x20, 0x0020},
    {0x21, 0xff55}, {0x22, 0xff56}, {0x23, 0xff57}, {0x24, 0xff50}, {0x25, 0xff51}, {0x26, 0xff52},
    {0x27, 0xff53}, {0x28, 0xff54}, {0x2C, 0xff61}, {0x2D, 0xff63}, {0x2E, 0xffff}, {0x91, 0xff14},
};

struct Grab {
    xcb_keycode_t keycode;
    uint16_t modifiers;
};

// Module state, one instance per process. The key and Shift flag may be set
// at any time; everything else belongs to the thread that pumps.
struct HookState {
    std::atomic<uint16_t> triggerKey{kInitialKey};
    std::atomic<uint16_t> triggerNeedsShift{0};
    uint32_t targetWindow = 0;
    xcb_connection_t* connection = nullptr;
    xcb_window_t root = 0;
    xcb_atom_t messageAtom = 0;
    std::vector<Grab> grabs;
    bool armed = false;
    bool shiftDown = false; // as reported with the event being handled
    ~HookState()
    {
        if (connection != nullptr) {
            xcb_disconnect(connection);
        }
    }
};

HookState& state()
{
    static HookState s;
    return s;
}

// Every keycode whose mapping holds the keysym, in any column.
std::vector<xcb_keycode_t> keycodesOf(xcb_connection_t* c, uint32_t keysym)
{
    std::vector<xcb_keycode_t> out;
    const xcb_setup_t* setup = xcb_get_setup(c);
    uint8_t first = setup->min_keycode;
    uint8_t count = uint8_t(setup->max_keycode - first + 1);
    xcb_get_keyboard_mapping_reply_t* reply =
        xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, first, count), nullptr);
    if (reply == nullptr) {
        return out;
    }
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
    int perCode = reply->keysyms_per_keycode;
    int total = xcb_get_keyboard_mapping_keysyms_length(reply);
    for (int i = 0; perCode > 0 && i < total; ++i) {
        if (syms[i] == keysym) {
            xcb_keycode_t code = xcb_keycode_t(first + i / perCode);
            if (out.empty() || out.back() != code) {
                out.push_back(code);
            }
        }
    }
    std::free(reply);
    return out;
}

// The modifier bit that Num Lock sets (Mod2 on nearly every keyboard).
uint16_t numLockMask(xcb_connection_t* c)
{
    uint16_t mask = XCB_MOD_MASK_2;
    std::vector<xcb_keycode_t> numLock = keycodesOf(c, kKeysymNumLock);
    xcb_get_modifier_mapping_reply_t* reply =
        xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr);
    if (reply == nullptr) {
        return mask;
    }
    const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(reply);
    int perModifier = reply->keycodes_per_modifier;
    for (int m = 0; m < 8; ++m) {
        for (int k = 0; k < perModifier; ++k) {
            for (xcb_keycode_t code : numLock) {
                if (code != 0 && codes[m * perModifier + k] == code) {
                    mask = uint16_t(1u << m);
                }
            }
        }
    }
    std::free(reply);
    return mask;
}

void ungrabAll(HookState& s, bool* ok)
{
    std::vector<xcb_void_cookie_t> cookies;
    for (const Grab& g : s.grabs) {
        cookies.push_back(xcb_ungrab_key_checked(s.connection, g.keycode, s.root, g.modifiers));
    }
    for (xcb_void_cookie_t cookie : cookies) {
        if (xcb_generic_error_t* e = xcb_request_check(s.connection, cookie)) {
            std::free(e);
            if (ok != nullptr) {
                *ok = false;
            }
        }
    }
    s.grabs.clear();
    s.armed = false;
}

// Grabs (keycode, modifiers) for each set; returns the sets that held.
std::vector<Grab> grabEach(HookState& s, xcb_keycode_t code, const std::vector<uint16_t>& sets)
{
    std::vector<xcb_void_cookie_t> cookies;
    for (uint16_t m : sets) {
        cookies.push_back(xcb_grab_key_checked(s.connection, 0, s.root, m, code, XCB_GRAB_MODE_ASYNC,
                                               XCB_GRAB_MODE_ASYNC));
    }
    std::vector<Grab> held;
    for (size_t i = 0; i < cookies.size(); ++i) {
        if (xcb_generic_error_t* e = xcb_request_check(s.connection, cookies[i])) {
            std::free(e);
        } else {
            held.push_back({code, sets[i]});
        }
    }
    return held;
}

bool contains(const std::vector<Grab>& grabs, uint16_t modifiers)
{
    for (const Grab& g : grabs) {
        if (g.modifiers == modifiers || g.modifiers == XCB_MOD_MASK_ANY) {
            return true;
        }
    }
    return false;
}

// Grabs the configured key on every keycode that produces it. Without
// Shift one AnyModifier grab does (the key triggers under any modifiers);
// when another client holds some combination that grab fails as a whole,
// so each combination is tried alone. With Shift, every combination that
// includes Shift is grabbed, so Ctrl+Shift and the lock keys still trigger
// while the plain key reaches the focused program. The key counts as armed
// when, on some keycode, it is held under every Caps Lock and Num Lock state.
void grabKey(HookState& s)
{
    s.armed = false;
    uint32_t keysym = keysymOfVirtualKey(s.triggerKey.load());
    if (s.connection == nullptr || keysym == 0) {
        return;
    }
    bool needsShift = s.triggerNeedsShift.load() != 0;
    uint16_t base = needsShift ? XCB_MOD_MASK_SHIFT : 0;
    uint16_t num = numLockMask(s.connection);
    const uint16_t essential[] = {base, uint16_t(base | XCB_MOD_MASK_LOCK), uint16_t(base | num),
                                  uint16_t(base | XCB_MOD_MASK_LOCK | num)};
    // Shift needed: Shift with every subset of the other seven modifiers;
    // not needed: all 256 combinations.
    std::vector<uint16_t> every;
    for (uint16_t m = 0; m <= 0xFF; ++m) {
        if (!needsShift || (m & XCB_MOD_MASK_SHIFT) != 0) {
            every.push_back(m);
        }
    }
    for (xcb_keycode_t code : keycodesOf(s.connection, keysym)) {
        std::vector<Grab> held;
        if (!needsShift) {
            held = grabEach(s, code, {XCB_MOD_MASK_ANY});
        }
        if (held.empty()) {
            held = grabEach(s, code, every);
        }
        bool complete = true;
        for (uint16_t m : essential) {
            complete = complete && contains(held, m);
        }
        s.armed = s.armed || complete;
        s.grabs.insert(s.grabs.end(), held.begin(), held.end());
    }
    if (!s.armed) {
        ungrabAll(s, nullptr);
    }
    xcb_flush(s.connection);
}

bool connect(HookState& s)
{
    if (s.connection != nullptr) {
        return true;
    }
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
    if (c == nullptr || xcb_connection_has_error(c)) {
        if (c != nullptr) {
            xcb_disconnect(c);
        }
        return false;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber && it.rem > 0; ++i) {
        xcb_screen_next(&it);
    }
    s.connection = c;
    s.root = it.data->root;
    const char* name = KEYHOOK_MESSAGE_ATOM;
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    s.messageAtom = atom != nullptr ? atom->atom : 0;
    std::free(atom);
    // Without detectable auto-repeat a held key sends a release with every
    // repeat, and each would trigger.
    xcb_xkb_use_extension_reply_t* xkb =
        xcb_xkb_use_extension_reply(c, xcb_xkb_use_extension(c, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION),
                                    nullptr);
    if (xkb != nullptr && xkb->supported) {
        const uint32_t flag = XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT;
        std::free(xcb_xkb_per_client_flags_reply(
            c, xcb_xkb_per_client_flags(c, XCB_XKB_ID_USE_CORE_KBD, flag, flag, 0, 0, 0), nullptr));
    }
    std::free(xkb);
    return true;
}

void disconnect(HookState& s)
{
    if (s.connection != nullptr) {
        xcb_disconnect(s.connection);
    }
    s.connection = nullptr;
    s.grabs.clear();
    s.armed = false;
}

void sendTrigger(HookState& s)
{
    if (s.connection == nullptr || s.targetWindow == 0) {
        return;
    }
    xcb_client_message_event_t event;
    std::memset(&event, 0, sizeof event);
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = s.targetWindow;
    event.type = s.messageAtom;
    // An empty event mask sends the event to the client that created the
    // target window.
    xcb_send_event(s.connection, 0, s.targetWindow, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    xcb_flush(s.connection);
}

bool isGrabbed(const HookState& s, xcb_keycode_t code)
{
    for (const Grab& g : s.grabs) {
        if (g.keycode == code) {
            return true;
        }
    }
    return false;
}

} // namespace

uint32_t keysymOfVirtualKey(uint16_t vk)
{
    if (vk >= 0x70 && vk <= 0x7B) {
        return 0xffbeu + (vk - 0x70); // F1 .. F12
    }
    if (vk >= 0x30 && vk <= 0x39) {
        return vk; // digits
    }
    if (vk >= 0x41 && vk <= 0x5A) {
        return uint32_t(vk + 0x20); // letters: the unshifted keysym
    }
    for (const KeyName& k : kKeyTable) {
        if (k.virtualKey == vk) {
            return k.keysym;
        }
    }
    return 0;
}

bool hookDecision(int hookCode, uint16_t vk, uint32_t keyData, bool shiftDown, uint16_t triggerKey, bool needsShift)
{
    return hookCode == 0 && vk == triggerKey && (!needsShift || shiftDown) && (keyData & kKeyReleased) != 0;
}

uint16_t setHotKey(uint16_t vk, uint16_t shiftFlag)
{
    HookState& s = state();
    s.triggerKey = vk;
    s.triggerNeedsShift = shiftFlag;
    if (s.connection != nullptr && s.targetWindow != 0) {
        ungrabAll(s, nullptr);
        grabKey(s);
    }
    return shiftFlag;
}

bool init(uint32_t targetWindow)
{
    HookState& s = state();
    s.targetWindow = targetWindow;
    if (!connect(s)) {
        return false;
    }
    ungrabAll(s, nullptr); // a second call grabs once
    grabKey(s);
    return s.armed;
}

bool stop()
{
    HookState& s = state();
    bool ok = s.connection != nullptr && s.armed;
    if (s.connection != nullptr) {
        ungrabAll(s, &ok);
    }
    disconnect(s);
    s.targetWindow = 0;
    return ok;
}

bool hook(int hookCode, uint16_t vk, uint32_t keyData)
{
    HookState& s = state();
    if (!hookDecision(hookCode, vk, keyData, s.shiftDown, s.triggerKey.load(), s.triggerNeedsShift.load() != 0)) {
        return false;
    }
    sendTrigger(s);
    return true;
}

bool armed()
{
    return state().armed;
}

int connectionFd()
{
    HookState& s = state();
    return s.connection != nullptr ? xcb_get_file_descriptor(s.connection) : -1;
}

int pump()
{
    HookState& s = state();
    int triggers = 0;
    while (s.connection != nullptr) {
        xcb_generic_event_t* e = xcb_poll_for_event(s.connection);
        if (e == nullptr) {
            break;
        }
        uint8_t type = e->response_type & 0x7F;
        if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) {
            auto* key = reinterpret_cast<xcb_key_press_event_t*>(e);
            s.shiftDown = (key->state & XCB_MOD_MASK_SHIFT) != 0;
            uint16_t vk = isGrabbed(s, key->detail) ? s.triggerKey.load() : 0;
            uint32_t data = (uint32_t(key->detail) << 16) | 1u | (type == XCB_KEY_RELEASE ? kKeyReleased : 0u);
            triggers += hook(0, vk, data) ? 1 : 0;
        } else if (type == XCB_MAPPING_NOTIFY) {
            auto* m = reinterpret_cast<xcb_mapping_notify_event_t*>(e);
            if (m->request != XCB_MAPPING_POINTER && s.targetWindow != 0) {
                ungrabAll(s, nullptr);
                grabKey(s);
            }
        }
        std::free(e);
    }
    if (s.connection != nullptr && xcb_connection_has_error(s.connection)) {
        disconnect(s); // the server went away; the next HOTKEYINIT connects again
    }
    return triggers;
}

} // namespace keyhook
