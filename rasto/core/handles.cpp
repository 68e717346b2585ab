#include "rasto/core/handles.h"

#include <unordered_map>

namespace rasto {
namespace {

// Hands out nonzero values below 0xFFFF, cycling through the whole range.
template <typename Record> struct HandleTable {
    std::unordered_map<uint16_t, Record> records;
    uint16_t last = 0;

    uint16_t insert(Record r)
    {
        if (records.size() >= 0xFFFE) {
            return 0;
        }
        do {
            last = uint16_t(last >= 0xFFFE ? 1 : last + 1);
        } while (records.count(last) != 0);
        records.emplace(last, std::move(r));
        return last;
    }
    Record* find(uint16_t h)
    {
        auto it = records.find(h);
        return it == records.end() ? nullptr : &it->second;
    }
};

struct WindowRecord {
    void* owner = nullptr;
    Hwnd parent = 0;
    uint16_t words[4] = {};
};

HandleTable<WindowRecord>& windows()
{
    static HandleTable<WindowRecord> table;
    return table;
}

HandleTable<std::vector<PaletteEntry>>& palettes()
{
    static HandleTable<std::vector<PaletteEntry>> table;
    return table;
}

} // namespace

Hwnd createWindowHandle(void* owner, Hwnd parent)
{
    WindowRecord r;
    r.owner = owner;
    r.parent = parent;
    return windows().insert(r);
}

void destroyWindowHandle(Hwnd h)
{
    windows().records.erase(h);
}
bool isWindowHandle(Hwnd h)
{
    return windows().find(h) != nullptr;
}

void* windowOwner(Hwnd h)
{
    WindowRecord* r = windows().find(h);
    return r ? r->owner : nullptr;
}

Hwnd parentWindow(Hwnd h)
{
    WindowRecord* r = windows().find(h);
    return r ? r->parent : 0;
}

uint16_t getWindowWord(Hwnd h, int index)
{
    WindowRecord* r = windows().find(h);
    if (r == nullptr || index < 0 || index > 6 || index % 2 != 0) {
        return 0;
    }
    return r->words[index / 2];
}

void setWindowWord(Hwnd h, int index, uint16_t value)
{
    WindowRecord* r = windows().find(h);
    if (r != nullptr && index >= 0 && index <= 6 && index % 2 == 0) {
        r->words[index / 2] = value;
    }
}

Hpalette createPalette(const std::vector<PaletteEntry>& entries)
{
    return palettes().insert(entries);
}

bool deletePalette(Hpalette h)
{
    return palettes().records.erase(h) != 0;
}

const std::vector<PaletteEntry>* paletteEntries(Hpalette h)
{
    return palettes().find(h);
}

uint32_t paletteCount()
{
    return uint32_t(palettes().records.size());
}

} // namespace rasto
