// The exported entry points of libkeyhook, over the C++ API.
#include "keyhook/hook.h"
#include "keyhook/keyhook.h"

extern "C" {

uint16_t SETHOTKEY(uint16_t keyCode, uint16_t shiftFlag)
{
    // Echoes the Shift flag even when the new grab fails; HOTKEYSTATUS tells whether the key is
    // held.
    return keyhook::setHotKey(keyCode, shiftFlag);
}

uint16_t HOTKEYINIT(uint32_t targetWindow)
{
    // After a 0 from a failed grab the connection stays open, so a later SETHOTKEY can still arm
    // the key.
    return keyhook::init(targetWindow) ? 1 : 0;
}

uint16_t HOTKEYSTOP(void)
{
    return keyhook::stop() ? 1 : 0;
}

int32_t KEYBOARDHOOK(int16_t hookCode, uint16_t keyCode, uint32_t keyData)
{
    return keyhook::hook(hookCode, keyCode, keyData) ? 1 : 0;
}

uint16_t HOTKEYSTATUS(void)
{
    return keyhook::armed() ? 1 : 0;
}

int HOTKEYFD(void)
{
    return keyhook::connectionFd();
}

int HOTKEYPUMP(void)
{
    // Closes a connection the server dropped; HOTKEYFD then gives -1 until HOTKEYINIT connects
    // again.
    return keyhook::pump();
}

} // extern "C"
