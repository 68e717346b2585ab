// The hot-key library: the hook's decision table and key table headless,
// then the real grabs on a private Xvfb driven by xdotool (XTEST events
// activate passive grabs like real keys).
#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <memory>
#include <string>

#include "keyhook/hook.h"
#include "keyhook/keyhook.h"
#include "tests/support/support.h"
#include "tests/support/xclient.h"
#include "tests/support/xvfb.h"

namespace {

constexpr uint16_t kF9 = 0x78, kF10 = 0x79;
constexpr uint32_t kPress = 0x00010001u, kRelease = kPress | keyhook::kKeyReleased;

TEST(KeyhookDecision, Table)
{
    struct Case {
        int hookCode;
        uint16_t key;
        uint32_t data;
        bool shiftDown, needsShift, triggers;
    } cases[] = {
        {0, kF9, kRelease, false, false, true},  // the key released
        {0, kF9, kPress, false, false, false},   // the press never triggers
        {1, kF9, kRelease, false, false, false}, // not an ordinary key event
        {-1, kF9, kRelease, true, true, false},
        {0, kF10, kRelease, false, false, false}, // another key
        {0, kF9, kRelease, false, true, false},   // Shift needed but up
        {0, kF9, kRelease, true, true, true},     // Shift needed and down
        {0, kF9, kRelease, true, false, true},    // Shift not needed: any state
        {0, kF9, kPress, true, true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(keyhook::hookDecision(c.hookCode, c.key, c.data, c.shiftDown, kF9, c.needsShift), c.triggers)
            << "code " << c.hookCode << " key " << c.key << " data " << std::hex << c.data << " shift "
            << c.shiftDown << "/" << c.needsShift;
    }
}

TEST(KeyhookDecision, VirtualKeysMapToKeysyms)
{
    const std::pair<uint16_t, uint32_t> cases[] = {
        {0x2C, 0xff61}, // Print
        {0x70, 0xffbe}, // F1
        {0x71, 0xffbf}, // F2, the first row after "Prt Screen"
        {0x78, 0xffc6}, // F9
        {0x7B, 0xffc9}, // F12
        {0x41, 0x61},   // A: the unshifted keysym
        {0x39, 0x39},   {0x1B, 0xff1b}, {0x2D, 0xff63}, {0x2E, 0xffff},
        {0x7C, 0},      // F13 has no entry
        {0x00, 0},      {0x2B, 0},
    };
    for (auto [vk, keysym] : cases) {
        EXPECT_EQ(keyhook::keysymOfVirtualKey(vk), keysym) << "vk " << std::hex << vk;
    }
}

TEST(KeyhookLibrary, ExportsExactlyItsEntryPoints)
{
    std::string out;
    ASSERT_EQ(support::run("nm -D --defined-only " + support::binaryDir() + "/lib/libkeyhook.so | awk '$2 == \"T\" {print $3}' | sort", &out), 0);
    EXPECT_EQ(out, "HOTKEYFD\nHOTKEYINIT\nHOTKEYPUMP\nHOTKEYSTATUS\nHOTKEYSTOP\nKEYBOARDHOOK\nSETHOTKEY\n");
}

// One Xvfb for the suite; a client that owns the target window and a
// focused window that sees the keys the hook lets through.
class KeyhookX11 : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!support::haveTool("Xvfb") || !support::haveTool("xdotool")) {
            return;
        }
        server = new support::Xvfb();
    }
    static void TearDownTestSuite()
    {
        keyhook::stop();
        delete server;
        server = nullptr;
    }
    void SetUp() override
    {
        if (server == nullptr || !server->ok()) {
            GTEST_SKIP() << "Xvfb or xdotool missing";
        }
        client = std::make_unique<support::XClient>();
        ASSERT_TRUE(client->ok());
        target = client->createWindow(0, 0, 10, 10, 0, false);
        focused = client->createWindow(100, 100, 50, 50, 0xffffff, true);
        client->focus(focused);
        hotkeyAtom = client->atom(KEYHOOK_MESSAGE_ATOM);
        drain();
    }
    void TearDown() override
    {
        keyhook::stop();
        keyhook::setHotKey(keyhook::kInitialKey, 0);
        client.reset();
    }

    struct Seen {
        int triggers = 0;
        int focusedPresses = 0;
    };
    // Pumps the hook and collects what both windows received, for at most
    // `ms` milliseconds or until `enough` holds.
    Seen collect(int ms, const std::function<bool(const Seen&)>& enough = nullptr)
    {
        Seen seen;
        support::waitFor(
            [&] {
                keyhook::pump();
                client->drain([&](const xcb_generic_event_t* e) {
                    uint8_t type = e->response_type & 0x7F;
                    if (type == XCB_CLIENT_MESSAGE) {
                        auto* m = reinterpret_cast<const xcb_client_message_event_t*>(e);
                        seen.triggers += m->type == hotkeyAtom && m->window == target ? 1 : 0;
                    } else if (type == XCB_KEY_PRESS) {
                        auto* k = reinterpret_cast<const xcb_key_press_event_t*>(e);
                        seen.focusedPresses += k->event == focused ? 1 : 0;
                    }
                    return true;
                });
                return enough && enough(seen);
            },
            ms);
        return seen;
    }
    void drain() { collect(50); }

    static support::Xvfb* server;
    std::unique_ptr<support::XClient> client;
    xcb_window_t target = 0, focused = 0;
    xcb_atom_t hotkeyAtom = 0;
};
support::Xvfb* KeyhookX11::server = nullptr;

TEST_F(KeyhookX11, OneMessageOnTheReleaseAndTheKeySwallowed)
{
    keyhook::setHotKey(kF9, 0);
    ASSERT_TRUE(keyhook::init(target));
    EXPECT_TRUE(keyhook::armed());
    ASSERT_TRUE(support::xdotool("keydown F9"));
    Seen pressed = collect(150);
    EXPECT_EQ(pressed.triggers, 0) << "the press must not trigger";
    ASSERT_TRUE(support::xdotool("keyup F9"));
    Seen released = collect(1000, [](const Seen& s) { return s.triggers > 0; });
    released.triggers += collect(100).triggers;
    EXPECT_EQ(released.triggers, 1);
    EXPECT_EQ(pressed.focusedPresses + released.focusedPresses, 0) << "a passive grab takes press and release";
}

TEST_F(KeyhookX11, HeldKeyTriggersOnce)
{
    keyhook::setHotKey(kF9, 0);
    ASSERT_TRUE(keyhook::init(target));
    ASSERT_TRUE(support::xdotool("keydown F9 sleep 0.8 keyup F9"));
    Seen seen = collect(1000, [](const Seen& s) { return s.triggers > 0; });
    seen.triggers += collect(150).triggers;
    EXPECT_EQ(seen.triggers, 1);
}

TEST_F(KeyhookX11, TriggersUnderCapsLockAndNumLock)
{
    keyhook::setHotKey(kF9, 0);
    ASSERT_TRUE(keyhook::init(target));
    for (const char* lock : {"Caps_Lock", "Num_Lock"}) {
        ASSERT_TRUE(support::xdotool(std::string("key ") + lock));
        ASSERT_TRUE(support::xdotool("key F9"));
        Seen seen = collect(1000, [](const Seen& s) { return s.triggers > 0; });
        EXPECT_EQ(seen.triggers, 1) << lock;
        ASSERT_TRUE(support::xdotool(std::string("key ") + lock));
        drain();
    }
}

TEST_F(KeyhookX11, ShiftRequiredLetsThePlainKeyThrough)
{
    keyhook::setHotKey(kF9, 1);
    ASSERT_TRUE(keyhook::init(target));
    ASSERT_TRUE(support::xdotool("key F9"));
    Seen plain = collect(1000, [](const Seen& s) { return s.focusedPresses > 0; });
    plain.triggers += collect(100).triggers;
    EXPECT_EQ(plain.triggers, 0);
    EXPECT_EQ(plain.focusedPresses, 1) << "the focused client must receive plain F9";
    // Shift must still be down when F9 is released.
    ASSERT_TRUE(support::xdotool("keydown shift keydown F9 keyup F9 keydown ctrl keydown F9 keyup F9 keyup ctrl keyup shift"));
    Seen shifted = collect(1000, [](const Seen& s) { return s.triggers >= 2; });
    EXPECT_EQ(shifted.triggers, 2);
    // xdotool's "key shift+F9" lets go of Shift first: no trigger.
    ASSERT_TRUE(support::xdotool("key shift+F9"));
    EXPECT_EQ(collect(300).triggers, 0);
}

TEST_F(KeyhookX11, RekeyWhileArmedAndStop)
{
    keyhook::setHotKey(kF9, 0);
    ASSERT_TRUE(keyhook::init(target));
    EXPECT_EQ(keyhook::setHotKey(kF10, 0), 0);
    EXPECT_TRUE(keyhook::armed());
    ASSERT_TRUE(support::xdotool("key F9"));
    Seen old = collect(1000, [](const Seen& s) { return s.focusedPresses > 0; });
    EXPECT_EQ(old.triggers, 0);
    EXPECT_EQ(old.focusedPresses, 1) << "F9 passes once F10 is the key";
    ASSERT_TRUE(support::xdotool("key F10"));
    EXPECT_EQ(collect(1000, [](const Seen& s) { return s.triggers > 0; }).triggers, 1);

    EXPECT_TRUE(keyhook::stop());
    EXPECT_FALSE(keyhook::armed());
    EXPECT_EQ(keyhook::connectionFd(), -1);
    ASSERT_TRUE(support::xdotool("key F10"));
    Seen after = collect(1000, [](const Seen& s) { return s.focusedPresses > 0; });
    EXPECT_EQ(after.triggers, 0);
    EXPECT_EQ(after.focusedPresses, 1) << "after HOTKEYSTOP the key passes through";
    EXPECT_FALSE(keyhook::stop()) << "nothing left to ungrab";
}

TEST_F(KeyhookX11, InitTwiceGrabsOnce)
{
    keyhook::setHotKey(kF9, 0);
    ASSERT_TRUE(keyhook::init(target));
    ASSERT_TRUE(keyhook::init(target));
    ASSERT_TRUE(support::xdotool("key F9"));
    Seen seen = collect(1000, [](const Seen& s) { return s.triggers > 0; });
    seen.triggers += collect(150).triggers;
    EXPECT_EQ(seen.triggers, 1);
}

TEST_F(KeyhookX11, KeyHeldByAnotherClientIsNotArmed)
{
    support::XClient other;
    ASSERT_TRUE(other.ok());
    xcb_keycode_t code = other.keycodeOf(keyhook::keysymOfVirtualKey(kF9));
    ASSERT_NE(code, 0);
    xcb_void_cookie_t c =
        xcb_grab_key_checked(other.connection(), 0, other.root(), 0, code, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    ASSERT_EQ(xcb_request_check(other.connection(), c), nullptr);
    keyhook::setHotKey(kF9, 0);
    EXPECT_FALSE(keyhook::init(target));
    EXPECT_FALSE(keyhook::armed());
}

} // namespace
