// The object resource file (golden bytes of new files, images and
// directories, round trips, refusals of malformed files) and the name and
// class tables kept in it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "objmgr/objmgr.h"
#include "platform/platform.h"
#include "tests/support/support.h"

namespace {

using namespace objmgr;
using common::loadLE16;

constexpr Status kOk = Status::Ok;

// A little-endian byte builder for expected files and hostile inputs.
struct Bytes {
    std::vector<uint8_t> b;
    // Each writer returns the builder itself, so calls chain and read in file order. The low byte
    // goes first: w16(0x8010) appends 10 80.
    Bytes& w16(uint16_t v)
    {
        b.push_back(uint8_t(v));
        b.push_back(uint8_t(v >> 8));
        return *this;
    }
    // The low half is written before the high half, so w32(0x12345678) appends 78 56 34 12.
    Bytes& w32(uint32_t v) { return w16(uint16_t(v)).w16(uint16_t(v >> 16)); }
    Bytes& text(const char* s)
    {
        // The + 1 copies the terminating zero too, so "abc" adds 4 bytes. stringRecord counts its
        // size the same way, and the two must stay in step.
        b.insert(b.end(), s, s + std::strlen(s) + 1);
        return *this;
    }
    Bytes& raw(const std::vector<uint8_t>& more)
    {
        b.insert(b.end(), more.begin(), more.end());
        return *this;
    }
    Bytes& zeros(size_t n)
    {
        b.insert(b.end(), n, 0);
        return *this;
    }
    size_t size() const { return b.size(); }
};

// Builds the fixed 10 bytes that open a file: two magic bytes, the version word 3, a 4-byte
// directory offset and a 2-byte directory size. Because these are 10 bytes, the first image or an
// empty file's directory starts at offset 10.
Bytes header(uint32_t directoryOffset, uint16_t directorySize)
{
    Bytes h;
    h.b = {0x50, 0x48};
    return h.w16(3).w32(directoryOffset).w16(directorySize);
}

// A list image: header, the given records, end mark.
Bytes listImage(uint16_t id, uint16_t cls, uint16_t count, const Bytes& records, uint16_t modified = 0)
{
    Bytes image;
    // The first word is the length of the whole image, itself and the end mark included: 10 bytes
    // of heading, the records, then 6 zero bytes. An empty list is therefore 16 bytes and a list
    // with one "abc" string is 32. The cast to 16 bits limits this helper to images below 65,536
    // bytes.
    image.w16(uint16_t(10 + records.size() + 6))
        .w16(id)
        .w16(cls)
        .w16(modified)
        .w16(count)
        .raw(records.b)
        .zeros(6);
    return image;
}

// One owned string as it lies in a list image: a 6-byte element head (size, name, kind 7), a
// 6-byte object head (size, name, class 4), then the text with its terminator. "abcd" gives 12 + 5
// = 17 bytes.
Bytes stringRecord(uint16_t name, const char* s)
{
    auto size = uint16_t(std::strlen(s) + 1);
    Bytes r;
    return r.w16(size).w16(name).w16(7).w16(size).w16(name).w16(4).text(s);
}

// The id is the one the directory files the image under. It need not equal the id word inside the
// image: the tests store a list whose own id is 700 as resource 600.
struct Resource {
    uint16_t id;
    Bytes image;
};

// A whole file: the images from offset 10, then their directory.
Bytes buildFile(const std::vector<Resource>& resources)
{
    Bytes data;
    Bytes entries;
    uint32_t offset = 10;
    for (const Resource& r : resources) {
        data.raw(r.image.b);
        // A directory entry is 20 bytes: a 6-byte element head, a 6-byte object head of class 12,
        // then 8 bytes holding the image's size, the resource id and the file offset. The object's
        // name is read back from the image, at byte 2, and so is the list's own id.
        entries.w16(8).w16(r.id).w16(7);
        entries.w16(8)
            .w16(loadLE16(r.image.b.data() + 2))
            .w16(12)
            .w16(uint16_t(r.image.size()))
            .w16(r.id)
            .w32(offset);
        offset += uint32_t(r.image.size());
    }
    // The directory is itself a list image, with id 0xA5A5 and class 0x8010. After the loop,
    // offset has moved past the last image, which is exactly where the directory begins.
    Bytes directory = listImage(0xA5A5, 0x8010, uint16_t(resources.size()), entries);
    return header(offset, uint16_t(directory.size())).raw(data.b).raw(directory.b);
}

// A failed read is recorded but does not stop the test. The caller then compares whatever was
// read, so a missing file shows up as a second mismatch rather than a crash.
std::vector<uint8_t> fileBytes(const std::string& path)
{
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(support::readFileBytes(path, bytes)) << path;
    return bytes;
}

// Gives each test a fresh heap, a pool for registered variables, two registered variables and a
// temporary directory with a path for the file under test. Tests open and close the file
// themselves. TearDown then checks that they left no registered variable and no working copy
// behind, so a test that registers variables of its own must release them before it ends.
class ResFile : public ::testing::Test {
  protected:
    void SetUp() override
    {
        PlatSetMovingMode(1);
        // The heap and the variable pool must exist before any variable can be registered, so
        // these steps are fatal when they fail and their order matters.
        ASSERT_EQ(memInit(0x7FFF, 4), kOk);
        ASSERT_EQ(genObjPtrRefPool(512), kOk);
        ASSERT_EQ(registerObjPtr(&list), kOk);
        ASSERT_EQ(registerObjPtr(&item), kOk);
        path = dir.file("test.res");
    }
    void TearDown() override
    {
        // Releases run in the reverse order of SetUp. The count is taken once the fixture's own
        // two variables are gone and before the pool goes, so anything other than 0 was registered
        // by the test or by the code it called.
        EXPECT_EQ(releaseObjPtr(&list), kOk);
        EXPECT_EQ(releaseObjPtr(&item), kOk);
        EXPECT_EQ(registeredCount(), 0); // no variable leaked by any open or close
        EXPECT_EQ(releaseObjPtrRefPool(), kOk);
        EXPECT_EQ(releaseHeap(), kOk);
        PlatSetMovingMode(0);
        // No working copy is ever left beside the file.
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            std::string name = entry.path().filename().string();
            EXPECT_EQ(name.find(".res."), std::string::npos) << name;
        }
    }
    uint16_t open(const char* mode = "u")
    {
        // Starts outside the valid slot numbers, so if the open fails without setting a slot,
        // later calls do not land on slot 0 by accident. The failure itself is only recorded, and
        // the test goes on.
        uint16_t file = 0xFFFF;
        EXPECT_EQ(initRsrcFile(path.c_str(), mode, &file), kOk);
        return file;
    }
    // Fills list with two owned strings named 600 and 601. Their sizes, 5 and 9, include the
    // terminator, and the resulting image is 54 bytes: 16 + 17 + 21.
    void twoStrings(uint16_t id = 700)
    {
        ASSERT_EQ(createObject(0, id, 0x8000, nullptr, &list), kOk);
        ASSERT_EQ(createObject(5, 600, 4, "abcd", &item), kOk);
        // The final 0 makes the list the owner of the block, stored as kind 7, while a 1 there
        // stores a reference, kind 8. Once the string is inserted, item is free to be used for the
        // next one.
        ASSERT_EQ(insElement(&list, 600, 0, &item, 1, 0), kOk);
        ASSERT_EQ(createObject(9, 601, 4, "abcdefgh", &item), kOk);
        ASSERT_EQ(insElement(&list, 601, 0, &item, 1, 0), kOk);
    }
    support::TempDir dir;
    std::string path;
    ObjPtr list = 0;
    ObjPtr item = 0;
};

// ---- golden bytes ---------------------------------------------------------------

TEST_F(ResFile, NewFileThenEmptyDirectory)
{
    uint16_t file = open();
    // Opening a missing file in update mode creates it at once with a bare header, its directory
    // offset 10 and size 0. The close is what writes the 16-byte empty directory, giving 26 bytes
    // in all.
    EXPECT_EQ(fileBytes(path), header(10, 0).b);
    ASSERT_EQ(rsrcCloseFile(file), kOk);
    Bytes expected = header(10, 16).raw(listImage(0xA5A5, 0x8010, 0, {}).b);
    EXPECT_EQ(expected.size(), 26u);
    EXPECT_EQ(fileBytes(path), expected.b);
}

// A scratch store ("ut": not synced) is written exactly as an update.
TEST_F(ResFile, CatalogueWritesImageAndDirectory)
{
    for (const char* mode : {"u", "ut"}) {
        SCOPED_TRACE(mode);
        // Removes the result of the previous mode, so that each pass starts from a missing file
        // and expects the same bytes.
        std::filesystem::remove(path);
        uint16_t file = open(mode);
        twoStrings();
        // The resource id. That it equals the name of the first string is a coincidence, as the
        // directory and the list's elements are numbered apart.
        uint16_t id = 600;
        ASSERT_EQ(listCataloger(file, 0, &id, nullptr, &list), kOk);
        ASSERT_EQ(rsrcCloseFile(file), kOk);
        Bytes image = listImage(700, 0x8000, 2, stringRecord(600, "abcd").raw(stringRecord(601, "abcdefgh").b));
        ASSERT_EQ(image.size(), 54u);
        std::vector<uint8_t> expected = buildFile({{600, image}}).b;
        EXPECT_EQ(fileBytes(path), expected);
        // The header and the 54-byte image end at 64, and the directory with a single entry takes
        // 16 + 20 = 36 bytes.
        EXPECT_EQ(expected.size(), 64u + 36u);
        // When the variable is set, the expected bytes are also saved in that directory. The
        // result of this write is not checked, so it cannot fail the test.
        if (const char* seeds = std::getenv("OBJMGR_SEED_DIR")) {
            support::writeFileBytes(std::string(seeds) + "/catalogue.res", expected);
        }

        // Reopened and catalogued again: the new image goes over the old
        // directory at 64, the directory follows at 118, the first image stays.
        file = open(mode);
        ASSERT_EQ(listCataloger(file, 0, &id, nullptr, &list), kOk);
        EXPECT_EQ(fileBytes(path), expected); // untouched until the close succeeds
        ASSERT_EQ(rsrcCloseFile(file), kOk);
        Bytes entry;
        // Cataloguing the same id again leaves one entry, not two, and moves its offset to 64. The
        // first image's 54 bytes stay in the file with nothing pointing at them, so the file grows
        // to 118 + 36 = 154 bytes.
        entry.w16(8).w16(600).w16(7).w16(8).w16(700).w16(12).w16(54).w16(600).w32(64);
        Bytes whole = header(118, 36).raw(image.b).raw(image.b).raw(listImage(0xA5A5, 0x8010, 1, entry).b);
        EXPECT_EQ(fileBytes(path), whole.b);
    }
}

TEST_F(ResFile, CatalogueRoundTripKeepsNamesKindsAndValues)
{
    // [int 7, "text" owned, nested [int 1, [ "deep" ]], reference to a string]
    ObjPtr nested = 0, inner = 0;
    // The heap may hold these only through registered variables, and they must be released at the
    // end or the count in TearDown is not 0.
    ASSERT_EQ(registerObjPtr(&nested), kOk);
    ASSERT_EQ(registerObjPtr(&inner), kOk);
    ASSERT_EQ(createObject(0, 702, 0x8000, nullptr, &inner), kOk);
    ASSERT_EQ(createObject(5, 603, 4, "deep", &item), kOk);
    ASSERT_EQ(insElement(&inner, 603, 0, &item, 1, 0), kOk);
    ASSERT_EQ(createObject(0, 701, 0x8000, nullptr, &nested), kOk);
    // A value whose top four bits are F is stored in the element itself instead of naming a block:
    // 0xF0000001 is the number 1.
    ObjPtr one = 0xF0000001;
    ASSERT_EQ(insElement(&nested, 610, 0, &one, 1, 0), kOk);
    ASSERT_EQ(insElement(&nested, 611, 0, &inner, 1, 0), kOk);
    ASSERT_EQ(createObject(0, 700, 0x8000, nullptr, &list), kOk);
    ObjPtr seven = 0xF0000007;
    ASSERT_EQ(insElement(&list, 600, 0, &seven, 1, 0), kOk);
    ASSERT_EQ(createObject(5, 601, 4, "text", &item), kOk);
    ASSERT_EQ(insElement(&list, 601, 0, &item, 1, 0), kOk);
    ASSERT_EQ(insElement(&list, 602, 0, &nested, 1, 0), kOk);
    // Stores the same kind of pointer as element 601 did, but as a reference. It is the one
    // element here that cannot survive the file, since a heap pointer means nothing to the run
    // that reads it.
    ASSERT_EQ(insElement(&list, 604, 0, &item, 1, 1), kOk);
    ObjPtr eight = 0xF0000008; // an immediate in place of the owned block
    ASSERT_EQ(repElement(&list, 601, 0, &eight), kOk);

    uint16_t file = open();
    uint16_t id = 0x8100;
    // Operation 2 replaces a resource. Here nothing is filed under 0x8100 yet, and the call still
    // succeeds and adds it.
    ASSERT_EQ(listCataloger(file, 2, &id, nullptr, &list), kOk);
    uint8_t* address;
    ASSERT_EQ(getAddress(&list, &address), kOk);
    // Byte 6 holds the modified word, the fourth word of the list's heading.
    EXPECT_EQ(loadLE16(address + 6), 0); // cleared once written
    ASSERT_EQ(rsrcCloseFile(file), kOk);

    file = open("r");
    ASSERT_EQ(getListResource(file, 0x8100, &list), kOk);
    ASSERT_EQ(getElementCount(&list), 4);
    ASSERT_EQ(getAddress(&list, &address), kOk);
    EXPECT_EQ(loadLE16(address + 6), 0);
    const uint16_t names[] = {600, 601, 602, 604};
    // Kind 2 is an immediate value, 7 an owned block and 8 a reference. Element 601 began as kind
    // 7 and must come back as 2, because repElement put a number in its place.
    const uint16_t kinds[] = {2, 2, 7, 8};
    for (uint16_t i = 0; i < 4; ++i) {
        EXPECT_EQ(getElementName(&list, i), names[i]);
        // In memory the list has a 10-byte heading followed by 10-byte elements, with the kind at
        // byte 4 of each. For i = 0 that is byte 14, for i = 3 byte 44.
        EXPECT_EQ(loadLE16(address + 10 * (i + 1) + 4), kinds[i]);
    }
    ObjPtr got = 0;
    ASSERT_EQ(getElement(&list, 600, 0, &got), kOk);
    EXPECT_EQ(got, 0xF0000007u);
    ASSERT_EQ(getElement(&list, 601, 0, &got), kOk);
    EXPECT_EQ(got, 0xF0000008u);
    ASSERT_EQ(getElement(&list, 604, 0, &got), kOk);
    EXPECT_EQ(got, 0u); // a stored heap pointer comes back null
    char text[8];
    // The string sits two lists down, inside inner within nested, and is still found by its name
    // from the outermost list.
    ASSERT_EQ(getDeepValue(&list, 603, 0, 8, text), kOk);
    EXPECT_STREQ(text, "deep");
    ASSERT_EQ(rsrcCloseFile(file), kOk);
    EXPECT_EQ(releaseObjPtr(&inner), kOk);
    EXPECT_EQ(releaseObjPtr(&nested), kOk);
}

TEST_F(ResFile, CatalogueOperations)
{
    uint16_t file = open();
    twoStrings();
    uint16_t id = 600;
    ASSERT_EQ(listCataloger(file, 0, &id, nullptr, &list), kOk);
    ASSERT_EQ(rsrcCloseFile(file), kOk);
    std::vector<uint8_t> before = fileBytes(path);

    file = open();
    // 601 names an element inside the stored list but no resource in the directory, so the delete
    // finds nothing. It succeeds all the same, and the close must then leave the file's bytes as
    // they were.
    id = 601;
    EXPECT_EQ(listCataloger(file, 1, &id, nullptr, &list), kOk); // missing: nothing happens
    EXPECT_EQ(listCataloger(file, 5, &id, nullptr, &list), kInvalid);
    ASSERT_EQ(rsrcCloseFile(file), kOk);
    EXPECT_EQ(fileBytes(path), before);

    // A pending delete or replace does not outlive its call: a missing file
    // opened afterwards in update mode is still created.
    std::string other = dir.file("other.res");
    uint16_t second;
    file = open();
    id = 600;
    EXPECT_EQ(listCataloger(file, 1, &id, nullptr, &list), kOk);
    ASSERT_EQ(initRsrcFile(other.c_str(), "u", &second), kOk);
    ASSERT_EQ(rsrcCloseFile(second), kOk);
    PlatHandle handle;
    // The deletion is visible through the open slot at once, before the close writes it to the
    // file.
    EXPECT_EQ(getResourceObject(file, 600, &handle), kInvalid);
    ASSERT_EQ(rsrcCloseFile(file), kOk);
    file = open("r");
    EXPECT_EQ(getResourceObject(file, 600, &handle), kInvalid); // the delete was saved
    ASSERT_EQ(rsrcCloseFile(file), kOk);
}

TEST_F(ResFile, SlotsAndRefusals)
{
    uint16_t file = open();
    uint16_t again;
    std::string upper = path;
    // Changes just the case of the last 8 characters, "test.res". While the first slot holds the
    // file for update, this second open for update must be refused, whereas a read of the same
    // path is allowed and gets a slot of its own.
    upper.replace(upper.size() - 8, 8, "TEST.RES");
    EXPECT_EQ(initRsrcFile(upper.c_str(), "update", &again), kCannotOpen);
    ASSERT_EQ(initRsrcFile(path.c_str(), "r", &again), kOk);
    EXPECT_NE(again, file);
    std::vector<uint16_t> files = {file, again};
    uint16_t next;
    // Opens until the slots run out. With the update slot and the first reader already in the
    // vector, the total comes to 20, and the next open reports that no slot is free rather than
    // that the file cannot be opened.
    while (initRsrcFile(path.c_str(), "r", &next) == kOk) {
        files.push_back(next);
    }
    EXPECT_EQ(files.size(), 20u);
    EXPECT_EQ(initRsrcFile(path.c_str(), "r", &next), kNoFreeSlot);
    for (uint16_t f : files) {
        EXPECT_EQ(rsrcCloseFile(f), kOk);
    }
    EXPECT_EQ(rsrcCloseFile(files[0]), kInvalid);
    // Slots are numbered from 0, so 20 is the first number past the end.
    EXPECT_EQ(rsrcCloseFile(20), kInvalid);

    // Failed opens free their slots.
    std::string bad = dir.file("bad.res");
    ASSERT_TRUE(support::writeFileBytes(bad, {'P', 'X', 3, 0, 10, 0, 0, 0, 0, 0}));
    // 25 tries are more than the 20 slots. If a refused open kept its slot, the later tries would
    // answer kNoFreeSlot instead of kCannotOpen.
    for (int i = 0; i < 25; ++i) {
        EXPECT_EQ(initRsrcFile(bad.c_str(), "u", &next), kCannotOpen);
    }
    file = open();
    ASSERT_EQ(rsrcCloseFile(file), kOk);
    std::string directoryPath = dir.file("adir");
    ASSERT_EQ(mkdir(directoryPath.c_str(), 0755), 0);
    EXPECT_EQ(initRsrcFile(directoryPath.c_str(), "u", &next), kCannotOpen);
}

TEST_F(ResFile, FailedCloseIsReportedAndTheFileKept)
{
    uint16_t file = open();
    ASSERT_EQ(rsrcCloseFile(file), kOk);
    std::vector<uint8_t> before = fileBytes(path);
    file = open();
    twoStrings();
    uint16_t id = 600;
    ASSERT_EQ(listCataloger(file, 0, &id, nullptr, &list), kOk);
    // The working copy can no longer be renamed over the path.
    std::string moved = path + "-moved";
    ASSERT_EQ(rename(path.c_str(), moved.c_str()), 0);
    // A directory now stands at the path, and a file cannot be renamed over a directory, so the
    // last step of the close fails. The original file, moved aside, must still hold its old bytes.
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    EXPECT_EQ(rsrcCloseFile(file), kInvalid);
    ASSERT_EQ(rmdir(path.c_str()), 0);
    EXPECT_EQ(fileBytes(moved), before);
    unlink(moved.c_str());
}

TEST_F(ResFile, CatalogueIntoASlotWithoutFileUsesObmRes)
{
    std::string cwd = std::filesystem::current_path().string();
    // OBM.RES is looked for in the current directory, so the test moves into its temporary one to
    // keep the file there. The setting belongs to the whole process and is put back at the end for
    // the tests that follow.
    std::filesystem::current_path(dir.path());
    twoStrings();
    uint16_t id = 600;
    EXPECT_EQ(listCataloger(20, 0, &id, nullptr, &list), kInvalid); // no such slot
    EXPECT_EQ(listCataloger(7, 2, &id, nullptr, &list), kInvalid);  // replace needs the file
    EXPECT_FALSE(std::filesystem::exists(dir.file("OBM.RES")));
    EXPECT_EQ(listCataloger(7, 0, &id, nullptr, &list), kOk);
    ObjPtr back = 0;
    ASSERT_EQ(registerObjPtr(&back), kOk);
    // The list can be read back through slot 7 while it is open, although the close then leaves
    // just the bare header on disk.
    ASSERT_EQ(getListResource(7, 600, &back), kOk);
    EXPECT_EQ(getElementCount(&back), 2);
    EXPECT_EQ(releaseObjPtr(&back), kOk);
    EXPECT_EQ(rsrcCloseFile(7), kOk);
    EXPECT_EQ(fileBytes(dir.file("OBM.RES")), header(10, 0).b); // not opened for update
    std::filesystem::current_path(cwd);
}

TEST_F(ResFile, ImagesPastTheirLengthOrCyclicAreRefused)
{
    ASSERT_EQ(createObject(0, 700, 0x8000, nullptr, &list), kOk);
    // Ten blocks of 7,000 bytes are 70,000 bytes of data alone, past the 65,535 that the first
    // word of an image can state. Both the direct image and the cataloguing must refuse this
    // instead of storing a length cut to 16 bits.
    std::vector<uint8_t> big(7000, 0x5A);
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(createObject(uint16_t(big.size()), 600, 4, big.data(), &item), kOk);
        ASSERT_EQ(insElement(&list, 600, 0, &item, 1, 0), kOk);
    }
    PlatHandle image = 0;
    EXPECT_EQ(getObjImage(&list, &image), kOutOfMemory); // 70,086 bytes: no 16-bit length
    uint16_t file = open();
    uint16_t id = 600;
    EXPECT_EQ(listCataloger(file, 0, &id, nullptr, &list), kOutOfMemory);
    ASSERT_EQ(rsrcCloseFile(file), kOk);
    EXPECT_EQ(fileBytes(path).size(), 26u); // nothing but the empty directory

    ASSERT_EQ(createObject(0, 701, 0x8000, nullptr, &list), kOk);
    // A list that owns itself would have an endless image, so building one has to stop with an
    // error.
    ASSERT_EQ(insElement(&list, 601, 0, &list, 1, 0), kOk); // owns itself
    EXPECT_EQ(getObjImage(&list, &image), kInvalid);
}

TEST_F(ResFile, UpdateThroughASymbolicLinkKeepsTheLink)
{
    uint16_t file = open();
    ASSERT_EQ(rsrcCloseFile(file), kOk);
    std::string link = dir.file("link.res");
    // Renaming a working copy over the link's own path would replace the link with a plain file.
    // The checks below show that the link is still a link and that the file it points to received
    // the 10 + 54 + 36 = 100 bytes.
    ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
    ASSERT_EQ(initRsrcFile(link.c_str(), "u", &file), kOk);
    twoStrings();
    uint16_t id = 600;
    ASSERT_EQ(listCataloger(file, 0, &id, nullptr, &list), kOk);
    ASSERT_EQ(rsrcCloseFile(file), kOk);
    struct stat st;
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(fileBytes(path).size(), 100u);
}

// ---- malformed files ------------------------------------------------------------

struct MalformedCase {
    // Names the scratch file and the trace message, so it has to be unique and usable as a file
    // name.
    const char* name;
    Bytes file;
    Status open;     // initRsrcFile
    Status resource; // getListResource(600) when the open succeeds
};

std::vector<MalformedCase> malformedCases()
{
    // The well-formed 32-byte image that several cases below alter in one place. It is also used
    // unchanged as the "good" case, which shows that the builders make files the reader accepts.
    Bytes good = listImage(700, 0x8000, 1, stringRecord(601, "abc"));
    // Puts the given image straight after the header as the directory, with no data area. The
    // header's size matches the bytes present, so a refusal comes from the directory's content.
    auto withDirectory = [](const Bytes& directory) {
        return header(10, uint16_t(directory.size())).raw(directory.b);
    };
    Bytes deep; // 40 nested owned lists
    {
        // Grows from the inside out: each round wraps the list so far in an owned element of a new
        // one and adds 22 bytes. The result is 16 + 40 x 22 = 896 bytes, well formed in its
        // lengths and refused for its depth alone.
        Bytes inner = listImage(1, 0x8000, 0, {});
        for (int i = 0; i < 40; ++i) {
            Bytes record;
            record.w16(10).w16(1).w16(7).raw(inner.b);
            inner = listImage(1, 0x8000, 1, record);
        }
        deep = inner;
    }
    // 10 x 6,556 is 65,560, which cut to 16 bits leaves 24. That would seem to fit in the 32-byte
    // image, so the product has to be checked at full width.
    Bytes wrapped =
        listImage(700, 0x8000, 6554, stringRecord(601, "abc")); // 10 x (6554 + 2) wraps at 16 bits
    // The inner list claims 400 bytes, yet the whole image around it has 28.
    Bytes nestedPastEnd =
        listImage(700, 0x8000, 1, Bytes().w16(10).w16(601).w16(7).w16(400).w16(1).w16(0x8000));
    // The object's head claims 200 bytes of data and none follow, just the 6-byte end mark.
    Bytes objectPastEnd =
        listImage(700, 0x8000, 1, Bytes().w16(200).w16(601).w16(7).w16(200).w16(601).w16(4));
    // The count promises two records and one is present, so the second would be read out of the
    // end mark and beyond.
    Bytes recordPastEnd = listImage(700, 0x8000, 2, stringRecord(601, "abc"));
    Bytes notAList = listImage(700, 0x0004, 1, stringRecord(601, "abc"));
    // Objects carrying the marks of forwarding and compaction: their heap
    // pointers would name blocks of the reading run.
    auto markedObject = [](uint16_t cls) {
        return listImage(700, 0x8000, 1, Bytes().w16(4).w16(601).w16(7).w16(4).w16(601).w16(cls).w32(0x00000004));
    };
    Bytes copiedListRecord;
    copiedListRecord.w16(10).w16(601).w16(7).raw(listImage(1, 0x8012, 0, {}).b);
    Bytes copiedList = listImage(700, 0x8000, 1, copiedListRecord);
    Bytes markedEntry = listImage(
        0xA5A5, 0x8010, 1, Bytes().w16(8).w16(600).w16(7).w16(8).w16(700).w16(14).w32(0x00000004).w32(10));
    Bytes longFirstWord = good;
    // Says 36 where the image has 32 bytes. Changing the low byte is enough because the length is
    // below 256.
    longFirstWord.b[0] = uint8_t(good.size() + 4);
    std::vector<MalformedCase> cases = {
        {"bad_magic", Bytes().raw({'P', 'X', 3, 0, 10, 0, 0, 0, 0, 0}), kCannotOpen, kOk},
        {"bad_version", header(10, 0).raw({}), kCannotOpen, kOk},
        {"short_header", Bytes().raw({'P', 'H', 3, 0, 10}), kCannotOpen, kOk},
        {"directory_in_header", header(4, 0), kCannotOpen, kOk},
        {"directory_offset_past_end", header(100, 0), kCannotOpen, kOk},
        {"directory_past_end", header(10, 36).zeros(20), kCannotOpen, kOk},
        {"directory_first_word_too_long", withDirectory(longFirstWord), kCannotOpen, kOk},
        {"directory_count_wraps", withDirectory(wrapped), kCannotOpen, kOk},
        {"directory_nested_past_end", withDirectory(nestedPastEnd), kCannotOpen, kOk},
        {"directory_object_past_end", withDirectory(objectPastEnd), kCannotOpen, kOk},
        {"directory_record_past_end", withDirectory(recordPastEnd), kCannotOpen, kOk},
        {"directory_too_deep", withDirectory(deep), kCannotOpen, kOk},
        {"directory_not_a_list", withDirectory(notAList), kCannotOpen, kOk},
        {"directory_entry_forward_mark", withDirectory(markedEntry), kCannotOpen, kOk},
        {"image_forward_mark", buildFile({{600, markedObject(14)}}), kOk, kInvalid},
        {"image_copied_mark", buildFile({{600, markedObject(5)}}), kOk, kInvalid},
        {"image_copied_list_mark", buildFile({{600, copiedList}}), kOk, kInvalid},
        {"image_count_wraps", buildFile({{600, wrapped}}), kOk, kInvalid},
        {"image_nested_past_end", buildFile({{600, nestedPastEnd}}), kOk, kInvalid},
        {"image_object_past_end", buildFile({{600, objectPastEnd}}), kOk, kInvalid},
        {"image_too_deep", buildFile({{600, deep}}), kOk, kInvalid},
        {"image_first_word_too_long", buildFile({{600, longFirstWord}}), kOk, kInvalid},
        {"good", buildFile({{600, good}}), kOk, kOk},
    };
    // Turns version 3 into 2 in the "bad_version" case, which is found by its position. Anyone who
    // adds or moves cases ahead of it must change the index.
    cases[1].file.b[2] = 2;
    // An entry that points past the data area, and one too small to hold it.
    Bytes pastData = buildFile({{600, good}});
    // Byte 68 with the 32-byte image: the directory starts at 42 and its entry at 52, then come 12
    // bytes of heads, the size word and the id word. The offset becomes 200 in a file of 78 bytes.
    pastData.b[10 + good.size() + 10 + 12 + 4] = 200; // the entry's offset
    cases.push_back({"entry_past_data_area", pastData, kOk, kInvalid});
    // An image kept after the directory: inside the file, past the data area.
    Bytes built = buildFile({{600, good}});
    Bytes directory;
    directory.b.assign(built.b.begin() + 10 + long(good.size()), built.b.end());
    Bytes afterDirectory = header(10, uint16_t(directory.size())).raw(directory.b).raw(good.b);
    // Here the directory comes first, at 10, so the offset field is at byte 36. It is set to 46,
    // where the image now really lies, but the data area ends where the directory begins.
    afterDirectory.b[10 + 10 + 12 + 4] = uint8_t(10 + directory.size()); // the entry's offset
    cases.push_back({"entry_after_directory", afterDirectory, kOk, kInvalid});
    Bytes smallEntry = buildFile({{600, good}});
    // Byte 58, the size in the object's own head, is cut from 8 to 2, which no longer covers the
    // entry's size, id and offset. The element head at 52 still says 8.
    smallEntry.b[10 + good.size() + 10 + 6] = 2; // the entry object's size
    cases.push_back({"entry_too_small", smallEntry, kOk, kInvalid});
    return cases;
}

TEST_F(ResFile, MalformedFilesAreRefused)
{
    for (const MalformedCase& c : malformedCases()) {
        SCOPED_TRACE(c.name);
        std::string file = dir.file(std::string(c.name) + ".res");
        ASSERT_TRUE(support::writeFileBytes(file, c.file.b));
        if (const char* seeds = std::getenv("OBJMGR_SEED_DIR")) {
            support::writeFileBytes(std::string(seeds) + "/" + c.name + ".res", c.file.b);
        }
        uint16_t slot;
        // Opened for update although nothing is changed, so that the comparison after the close
        // would reveal a needless rewrite.
        ASSERT_EQ(initRsrcFile(file.c_str(), "u", &slot), c.open);
        if (c.open != kOk) {
            // A refused open holds no slot, so there is nothing to read or close.
            continue;
        }
        EXPECT_EQ(getListResource(slot, 600, &list), c.resource);
        EXPECT_EQ(rsrcCloseFile(slot), kOk);
        EXPECT_EQ(fileBytes(file), c.file.b); // reading never changes the file
    }
}

// ---- names and classes ------------------------------------------------------------

TEST_F(ResFile, FreshNameTable)
{
    uint16_t file = open();
    ASSERT_EQ(initNames(file), kOk);
    ASSERT_EQ(initNames(file), kOk); // a second call adds nothing
    ObjPtr names = 0;
    ASSERT_EQ(registerObjPtr(&names), kOk);
    ASSERT_EQ(getNameList(file, &names), kOk);
    // The identifiers that a new table is filled with. The first name added by a caller gets 512,
    // well above them.
    const uint16_t ids[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0x8000, 0x800F, 0x8010, 0x8011};
    ASSERT_EQ(getElementCount(&names), 19);
    for (uint16_t i = 0; i < 19; ++i) {
        EXPECT_EQ(getElementName(&names, i), ids[i]);
    }
    uint16_t id;
    ASSERT_EQ(getId(file, "CLASS", &id), kOk);
    EXPECT_EQ(id, 0x8011);
    ASSERT_EQ(getId(file, "nameless", &id), kOk);
    EXPECT_EQ(id, 0);
    ASSERT_EQ(getId(file, "IMAGE", &id), kOk);
    EXPECT_EQ(id, 512);
    ASSERT_EQ(getId(file, "FILENAME", &id), kOk);
    EXPECT_EQ(id, 513);
    ASSERT_EQ(getId(file, "IMAGE", &id), kOk);
    EXPECT_EQ(id, 512);
    // The variable was filled before IMAGE and FILENAME were added and still shows 19 + 2
    // elements, so it refers to the live table and not to a copy.
    EXPECT_EQ(getElementCount(&names), 21);
    ASSERT_EQ(getId(file, "IMAG", &id), kOk); // compared by length, not by prefix
    EXPECT_EQ(id, 514);

    ASSERT_EQ(getClassId(file, "Widget", 1, &id), kOk);
    // The argument 1 asks for a class, which sets the top bit of the identifier. 515 is the next
    // free number after IMAG.
    EXPECT_EQ(id, 0x8000 | 515);
    ASSERT_EQ(getClassId(file, "FILENAME", 1, &id), kOk);
    // For a name already in the table, the call returns the old identifier and then changes the
    // stored one, so the new top bit is seen only by the next getId. Passing 0 clears it again in
    // the same way.
    EXPECT_EQ(id, 513); // the identifier as it was stored
    ASSERT_EQ(getId(file, "FILENAME", &id), kOk);
    EXPECT_EQ(id, 0x8000 | 513);
    ASSERT_EQ(getClassId(file, "FILENAME", 0, &id), kOk);
    ASSERT_EQ(getId(file, "FILENAME", &id), kOk);
    EXPECT_EQ(id, 513);
    ASSERT_EQ(getId(file, "list", &id), kOk);
    EXPECT_EQ(id, 0x8000);

    char text[16];
    std::memset(text, '#', sizeof text);
    ASSERT_EQ(getNameStr(file, 0x8011, text, sizeof text), kOk);
    // Six bytes are written, the text and its terminator, and the seventh keeps its filler. The
    // call with room for 5 is refused because the terminator would not fit.
    EXPECT_EQ(std::string(text, 7), std::string("CLASS\0#", 7));
    EXPECT_EQ(getNameStr(file, 0x8011, text, 5), kOutOfMemory);
    std::memset(text, '#', sizeof text);
    EXPECT_EQ(getNameStr(file, 999, text, sizeof text), kNotFound);
    EXPECT_EQ(text[0], '#');
    ASSERT_EQ(getNameStr(file, 0x8000, text, sizeof text), kOk);
    EXPECT_STREQ(text, "nameless");            // 0x8000 matches 0 on the low 15 bits
    ASSERT_EQ(setId(file, "Image", 512), kOk); // a new spelling of an identifier
    ASSERT_EQ(getNameStr(file, 512, text, sizeof text), kOk);
    EXPECT_STREQ(text, "Image");
    EXPECT_EQ(releaseObjPtr(&names), kOk);
    ASSERT_EQ(closeNames(file), kOk);
    ASSERT_EQ(rsrcCloseFile(file), kOk);
}

TEST_F(ResFile, NameTableIsRewrittenOnlyWhenChanged)
{
    uint16_t file = open();
    ASSERT_EQ(initNames(file), kOk);
    ASSERT_EQ(closeNames(file), kOk);
    ASSERT_EQ(rsrcCloseFile(file), kOk);
    std::vector<uint8_t> saved = fileBytes(path);
    // More than the 26 bytes of an empty file, so the first session did save a table.
    ASSERT_GT(saved.size(), 26u);

    file = open();
    ASSERT_EQ(initNames(file), kOk);
    uint16_t id;
    // Looking up a name that exists adds nothing, so this session must leave the file byte for
    // byte the same.
    ASSERT_EQ(getId(file, "CLASS", &id), kOk);
    ASSERT_EQ(closeNames(file), kOk);
    ASSERT_EQ(rsrcCloseFile(file), kOk);
    EXPECT_EQ(fileBytes(path), saved);

    file = open();
    ASSERT_EQ(initNames(file), kOk);
    ASSERT_EQ(getId(file, "DEFAULTLIST", &id), kOk);
    EXPECT_EQ(id, 512);
    ASSERT_EQ(closeNames(file), kOk);
    ASSERT_EQ(rsrcCloseFile(file), kOk);
    EXPECT_GT(fileBytes(path).size(), saved.size());

    file = open("r");
    ASSERT_EQ(initNames(file), kOk);
    ASSERT_EQ(getId(file, "DEFAULTLIST", &id), kOk);
    // The name kept its identifier from the earlier session, and numbering goes on from there: the
    // next new name gets 513.
    EXPECT_EQ(id, 512);
    ASSERT_EQ(getId(file, "ANOTHER", &id), kOk);
    EXPECT_EQ(id, 513);
    ASSERT_EQ(closeNames(file), kOk); // catalogued into the working copy only
    ASSERT_EQ(rsrcCloseFile(file), kOk);
}

TEST_F(ResFile, ClassesAndMethods)
{
    uint16_t file = open();
    ASSERT_EQ(initNames(file), kOk);
    ASSERT_EQ(initClasses(file), kOk);
    uint16_t cls, again;
    ASSERT_EQ(createClass(file, "Document", 1, &cls), kOk);
    // 0x8200 is the class bit with 512, the first number given to a new name. Creating the same
    // class again returns that identifier and, as the count below shows, adds no second entry.
    EXPECT_EQ(cls, 0x8200);
    ASSERT_EQ(createClass(file, "Document", 1, &again), kOk);
    EXPECT_EQ(again, cls);
    ObjPtr table = 0, method = 0, object = 0;
    for (ObjPtr* v : {&table, &method, &object}) {
        ASSERT_EQ(registerObjPtr(v), kOk);
    }
    ASSERT_EQ(getClassObjPtr(file, 0, &table), kOk);
    EXPECT_EQ(getElementCount(&table), 1);
    ASSERT_EQ(setSuperclass(file, cls, "Base"), kOk);
    ASSERT_EQ(setSuperclass(file, cls, "Other"), kOk);
    ASSERT_EQ(getClassObjPtr(file, cls, &object), kOk);
    ASSERT_EQ(getElementCount(&object), 2);
    ObjPtr super = 0;
    ASSERT_EQ(getElement(&object, 1, 0, &super), kOk);
    // 0x201 is 513, the number given to "Base" right after "Document" took 512. The later call
    // with "Other" leaves this first entry as it was.
    EXPECT_EQ(super, 0xF0000000u | 0x201); // "Base"
    ASSERT_EQ(createObject(3, 0x300, 10, "m1", &method), kOk);
    ASSERT_EQ(catalogMethod(file, cls, &method), kOk);
    // Same name, 0x300, as the method before, so it takes that one's place: the count rises from 2
    // to 3 once, and the value read back is "m2".
    ASSERT_EQ(createObject(3, 0x300, 10, "m2", &method), kOk);
    ASSERT_EQ(catalogMethod(file, cls, &method), kOk);
    ASSERT_EQ(getClassObjPtr(file, cls, &object), kOk);
    ASSERT_EQ(getElementCount(&object), 3);
    char text[4];
    ASSERT_EQ(getValue(&object, 0x300, 0, 4, text), kOk);
    EXPECT_STREQ(text, "m2");
    EXPECT_EQ(getClassObjPtr(file, 0x8999, &object), kInvalid);
    // Classes are closed before names, and both before the file, since each close catalogues its
    // table into it. This order is also the order of the directory names checked below.
    ASSERT_EQ(closeClasses(file), kOk);
    ASSERT_EQ(closeNames(file), kOk);
    ASSERT_EQ(rsrcCloseFile(file), kOk);

    file = open("r");
    ASSERT_EQ(initNames(file), kOk);
    ASSERT_EQ(initClasses(file), kOk);
    ASSERT_EQ(getClassObjPtr(file, cls, &object), kOk);
    EXPECT_EQ(getElementCount(&object), 3);
    ObjPtr names = 0;
    ASSERT_EQ(registerObjPtr(&names), kOk);
    ASSERT_EQ(getDirListNames(file, &names), kOk);
    ASSERT_EQ(getElementCount(&names), 2); // in the order catalogued: CLASS, then NAMES
    char name[8];
    ASSERT_EQ(getValue(&names, 1, 1, 8, name), kOk);
    // Both entries are named 1 and are told apart by their position, counted from 1.
    EXPECT_STREQ(name, "CLASS");
    ASSERT_EQ(getValue(&names, 1, 2, 8, name), kOk);
    EXPECT_STREQ(name, "NAMES");
    ASSERT_EQ(rsrcCloseFile(file), kOk); // drops the tables left open
    for (ObjPtr* v : {&table, &method, &object, &names}) {
        EXPECT_EQ(releaseObjPtr(v), kOk);
    }
}

TEST_F(ResFile, CorruptNameTablesAreRefused)
{
    Bytes fine = listImage(0x800F, 0x8000, 2, stringRecord(512, "A").raw(stringRecord(513, "B").b));
    // Two letters and a size of 2, leaving no room for a terminator.
    Bytes unterminated =
        listImage(0x800F, 0x8000, 1, Bytes().w16(2).w16(512).w16(7).w16(2).w16(512).w16(4).w16(0x4141));
    // 0x8200 is 512 with the class bit set. Names are matched on the low 15 bits, so the two
    // entries have the same identifier.
    Bytes duplicate = listImage(0x800F, 0x8000, 2, stringRecord(512, "A").raw(stringRecord(0x8200, "B").b));
    // Kind 2 holds a number where the table needs an owned string.
    Bytes immediate = listImage(0x800F, 0x8000, 1, Bytes().w16(4).w16(512).w16(2).w32(0xF0000001));
    Bytes notString =
        listImage(0x800F, 0x8000, 1, Bytes().w16(2).w16(512).w16(7).w16(2).w16(512).w16(5).text("A"));
    struct Case {
        const char* name;
        Bytes image;
        Status status;
    };
    const Case cases[] = {{"names_fine", fine, kOk},
                          {"names_unterminated", unterminated, kInvalid},
                          {"names_duplicate", duplicate, kInvalid},
                          {"names_immediate", immediate, kInvalid},
                          {"names_not_string", notString, kInvalid}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = buildFile({{0x800F, c.image}}).b;
        ASSERT_TRUE(support::writeFileBytes(path, bytes));
        if (const char* seeds = std::getenv("OBJMGR_SEED_DIR")) {
            support::writeFileBytes(std::string(seeds) + "/" + c.name + ".res", bytes);
        }
        uint16_t file = open();
        EXPECT_EQ(initNames(file), c.status);
        // Closing succeeds even when initNames refused the table, so a caller can use the same
        // closing steps either way.
        EXPECT_EQ(closeNames(file), kOk);
        ASSERT_EQ(rsrcCloseFile(file), kOk);
    }
}

// ---- a settings list across processes ------------------------------------------------

void writeSettings(uint16_t file, ObjPtr* list, ObjPtr* item)
{
    uint16_t nameId;
    ASSERT_EQ(getId(file, "HOTKEY", &nameId), kOk);
    ASSERT_EQ(createObject(0, 0, 0x8000, nullptr, list), kOk);
    ObjPtr key = 0xF0000000u | 0x1B;
    ASSERT_EQ(insElement(list, nameId, 0, &key, 1, 0), kOk);
    std::vector<uint8_t> record(378);
    for (size_t i = 0; i < record.size(); ++i) {
        // A pattern that wraps at 256, so byte 37 is 259 - 256 = 3. Shifted or cut data would not
        // match it.
        record[i] = uint8_t(i * 7);
    }
    ASSERT_EQ(getId(file, "DEFAULTS", &nameId), kOk);
    ASSERT_EQ(createObject(uint16_t(record.size()), nameId, 4, record.data(), item), kOk);
    ASSERT_EQ(insElement(list, nameId, 0, item, 1, 0), kOk);
}

TEST_F(ResFile, SettingsListSurvivesANewProcess)
{
    uint16_t file = open();
    ASSERT_EQ(initNames(file), kOk);
    // A fatal check inside a helper returns from the helper alone, so this wrapper is needed to
    // stop the test as well.
    ASSERT_NO_FATAL_FAILURE(writeSettings(file, &list, &item));
    uint16_t id = 0;
    // With a name given, the identifier is an output: the name is looked up or added, here as 514
    // after the two names of the list.
    ASSERT_EQ(listCataloger(file, 2, &id, "DEFAULTLIST", &list), kOk);
    EXPECT_EQ(id, 0x8000 | 514); // a resource name becomes a class name
    ASSERT_EQ(closeNames(file), kOk);
    ASSERT_EQ(rsrcCloseFile(file), kOk);
    // The link is read here and not in the command, because /proc/self would there mean a process
    // of the shell. The filter runs only the reading test, so the child does not start a child in
    // turn.
    std::string command = "OBJMGR_CHILD_FILE=" + support::shellQuote(path) + " " +
                          support::shellQuote(std::filesystem::read_symlink("/proc/self/exe").string()) +
                          " --gtest_filter=ObjmgrChild.* > /dev/null 2>&1";
    EXPECT_EQ(support::run(command), 0);
}

// Run by the test above in a second process, with the path passed in the environment. Without that
// variable it skips before touching the heap, so an ordinary run is not affected.
TEST(ObjmgrChild, ReadsTheSettingsBack)
{
    const char* path = std::getenv("OBJMGR_CHILD_FILE");
    if (path == nullptr) {
        GTEST_SKIP() << "runs in the child process of SettingsListSurvivesANewProcess";
    }
    ASSERT_EQ(memInit(0x7FFF, 4), kOk);
    ASSERT_EQ(genObjPtrRefPool(512), kOk);
    ObjPtr list = 0, item = 0, expected = 0;
    for (ObjPtr* v : {&list, &item, &expected}) {
        ASSERT_EQ(registerObjPtr(v), kOk);
    }
    uint16_t file;
    ASSERT_EQ(initRsrcFile(path, "r", &file), kOk);
    ASSERT_EQ(initNames(file), kOk);
    uint16_t id;
    ASSERT_EQ(getClassId(file, "DEFAULTLIST", 1, &id), kOk);
    ASSERT_EQ(getListResource(file, id, &list), kOk);
    // The names are already in the file's table, so the lookups return the identifiers stored by
    // the parent, and the two lists should differ in nothing but the modified mark.
    ASSERT_NO_FATAL_FAILURE(writeSettings(file, &expected, &item));
    PlatHandle got, want;
    ASSERT_EQ(getObjImage(&list, &got), kOk);
    ASSERT_EQ(getObjImage(&expected, &want), kOk);
    // Fatal, so that the bytes are compared only for images of equal size.
    ASSERT_EQ(PlatGlobalSize(got), PlatGlobalSize(want));
    auto* a = static_cast<uint8_t*>(PlatGlobalLock(got));
    auto* b = static_cast<uint8_t*>(PlatGlobalLock(want));
    b[6] = 0; // the fresh list is still marked modified
    EXPECT_EQ(std::vector<uint8_t>(a, a + PlatGlobalSize(got)),
              std::vector<uint8_t>(b, b + PlatGlobalSize(want)));
    // Each image is a separate handle that the caller must unlock and free once the bytes have
    // been compared.
    PlatGlobalUnlock(got);
    PlatGlobalUnlock(want);
    PlatGlobalFree(got);
    PlatGlobalFree(want);
    ASSERT_EQ(rsrcCloseFile(file), kOk);
}

} // namespace
