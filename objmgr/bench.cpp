// Allocation and compaction throughput of the object manager:
//   objmgr_bench [objects]
// prints objects allocated per second (nothing live, so every compaction
// empties the nursery), lists built per second (insert-heavy, one registered
// root), and the time of one compaction against the live bytes it copies.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "objmgr/objmgr.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

bool check(objmgr::Status st, const char* what)
{
    if (st != objmgr::Status::Ok) {
        std::fprintf(stderr, "%s failed: %u\n", what, unsigned(common::code(st)));
        return false;
    }
    return true;
}

// Builds `lists` registered lists of `elements` 16-byte objects each, then
// times the compaction that copies them; repeated on fresh heaps.
bool compactionCase(unsigned lists, unsigned elements)
{
    std::vector<objmgr::ObjPtr> roots(lists);
    objmgr::ObjPtr item = 0;
    for (auto& root : roots) {
        if (!check(objmgr::registerObjPtr(&root), "register")) {
            return false;
        }
    }
    if (!check(objmgr::registerObjPtr(&item), "register")) {
        return false;
    }
    uint8_t data[16] = {};
    const int rounds = 100;
    double total = 0;
    for (int r = 0; r < rounds; ++r) {
        // Fresh heaps each round: blocks tenured while building are never
        // reclaimed, and would fill the tenured area over the rounds.
        if (!check(objmgr::releaseHeap(), "releaseHeap") || !check(objmgr::memInit(0x7FFF, 4), "memInit")) {
            return false;
        }
        for (auto& root : roots) {
            if (!check(objmgr::createObject(0, 0, 0x8000, nullptr, &root), "list")) {
                return false;
            }
            for (unsigned e = 0; e < elements; ++e) {
                if (!check(objmgr::createObject(16, 600, 4, data, &item), "object") ||
                    !check(objmgr::insElement(&root, 600, 0, &item, 1, 0), "insert")) {
                    return false;
                }
            }
        }
        auto start = Clock::now();
        if (!check(objmgr::compactMem(), "compact")) {
            return false;
        }
        total += secondsSince(start);
    }
    // Each list block (size 10 x (count + 2), plus header, spare and age
    // byte) and each object (22-byte span plus age byte) is copied once.
    unsigned liveBytes = lists * (10u * (elements + 2) + 8) + lists * elements * 24;
    double each = total / rounds;
    std::printf("compaction  %6u live bytes  %8.1f us  (%.0f MB/s)\n", liveBytes, each * 1e6,
                liveBytes / each / 1e6);
    (void)objmgr::releaseObjPtr(&item);
    for (auto& root : roots) {
        (void)objmgr::releaseObjPtr(&root);
    }
    return check(objmgr::compactMem(), "compact");
}

} // namespace

int main(int argc, char** argv)
{
    unsigned objects = argc > 1 ? unsigned(std::atoi(argv[1])) : 2000000;
    if (!check(objmgr::memInit(0x7FFF, 4), "memInit") || !check(objmgr::genObjPtrRefPool(512), "pool")) {
        return 1;
    }
    objmgr::ObjPtr p = 0;
    uint8_t data[24] = {};
    auto start = Clock::now();
    for (unsigned i = 0; i < objects; ++i) {
        if (!check(objmgr::createObject(sizeof data, 600, 4, data, &p), "createObject")) {
            return 1;
        }
    }
    std::printf("allocation  %.2f M objects/s (24-byte objects)\n", objects / secondsSince(start) / 1e6);

    objmgr::ObjPtr list = 0;
    objmgr::ObjPtr item = 0;
    if (!check(objmgr::registerObjPtr(&list), "register") ||
        !check(objmgr::registerObjPtr(&item), "register")) {
        return 1;
    }
    start = Clock::now();
    unsigned built = 0;
    for (; secondsSince(start) < 1.0; ++built) {
        if (!check(objmgr::createObject(0, 0, 0x8000, nullptr, &list), "list")) {
            return 1;
        }
        for (int e = 0; e < 20; ++e) {
            if (!check(objmgr::createObject(8, 600, 4, data, &item), "object") ||
                !check(objmgr::insElement(&list, 600, 0, &item, 1, 0), "insert")) {
                return 1;
            }
        }
    }
    std::printf("lists       %.0f lists of 20 elements/s\n", built / secondsSince(start));
    (void)objmgr::releaseObjPtr(&item);
    (void)objmgr::releaseObjPtr(&list);

    for (unsigned lists : {1u, 4u, 16u, 24u}) {
        if (!compactionCase(lists, 40)) {
            return 1;
        }
    }
    return 0;
}
