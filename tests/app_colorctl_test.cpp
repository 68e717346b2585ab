// The Colour Control Center: the palette model over real documents (palette
// files, loading into images, the cube, the bars, the swatch strip, Modify,
// Reset and Undo), then the window and the palette dialog under Qt's
// offscreen platform, driven with mouse and keys.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiArea>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <QTest>

#include <array>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "rasto/core/app.h"
#include "rasto/core/colorctl.h"
#include "rasto/core/document.h"
#include "rasto/core/picker.h"
#include "rasto/core/render.h"
#include "rasto/qt/colorctl.h"
#include "rasto/qt/docwindow.h"
#include "rasto/qt/filedialogs.h"
#include "rasto/qt/frame.h"
#include "rasto/qt/imagewidget.h"
#include "rasto/qt/port.h"
#include "support/app_documents.h"
#include "support/app_images.h"
#include "support/app_frame.h"
#include "support/app_testing.h"

using namespace rasto;
using namespace appimages;

namespace {

using apptesting::settle;

// Tests the palette model on its own and then the window and dialog on top of it, checking the
// image's stored tables as well as what is painted. Small helpers build palette files, decode them
// independently and read an image's colour slots: slot 1 holds the loaded table, slot 2 the
// working one, and a separate flag says that the colours changed. ColorModel calls the model
// directly and looks at the mask of parts it returns for repainting, while ColorWindow reaches the
// same model through widgets, commands and a scripted dialog. Both work on the one colorControl()
// object and on app(), so their SetUp resets that state.
std::vector<uint8_t> readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The names come in the order of the directory iterator, which is not sorted.
std::vector<std::string> namesIn(const std::string& dir)
{
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        out.push_back(e.path().filename().string());
    return out;
}

// A reader of the palette layout written here from its description, not
// from the program's reader: "RGB", a 16-bit little-endian count, then
// blue, green, red, reserved per entry, and nothing after.
struct IndependentPalette {
    // Stays false, with rgb empty, unless the signature, the count and the exact length all agree.
    bool ok = false;
    std::vector<uint32_t> rgb;
};
IndependentPalette readIndependently(const std::vector<uint8_t>& b)
{
    IndependentPalette p;
    // The length test comes first because the signature and the count are read from the first five
    // bytes.
    if (b.size() < 5 || b[0] != 'R' || b[1] != 'G' || b[2] != 'B')
        return p;
    size_t n = size_t(b[3]) + 256 * size_t(b[4]);
    // The length must match to the byte: 5 + 4 * 16 = 69 for 16 entries and 1029 for 256.
    if (b.size() != 5 + 4 * n)
        return p;
    // Entry i starts at byte 5 + 4 * i with blue, so red sits two bytes further on and moves to
    // the top of 0xRRGGBB.
    for (size_t i = 0; i < n; ++i)
        p.rgb.push_back(uint32_t(b[5 + 4 * i + 2]) << 16 | uint32_t(b[5 + 4 * i + 1]) << 8 | b[5 + 4 * i]);
    p.ok = true;
    return p;
}

// A palette file of `count` entries whose entry i is colour(i).
std::vector<uint8_t> paletteBytes(int count, const std::function<uint32_t(int)>& colour)
{
    // The count is stored low byte first, so 256 is written as 0, 1.
    std::vector<uint8_t> b{'R', 'G', 'B', uint8_t(count), uint8_t(count >> 8)};
    for (int i = 0; i < count; ++i) {
        uint32_t c = colour(i);
        b.insert(b.end(), {uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16), 0});
    }
    return b;
}

uint32_t fileColour(int i)
{
    // Red is fixed, green is the index and blue runs against it, so every index from 0 to 255 has
    // its own colour: entry 3 is 0x8003FC.
    return uint32_t(0x800000 | (i << 8) | (255 - i));
}

// Reads one slot as 0xRRGGBB values. An empty result means the slot could not be read, as with
// slot 2 before a change; count is then left alone.
std::vector<uint32_t> slotColours(Hwnd image, uint16_t slot, uint32_t* count = nullptr)
{
    uint8_t table[1024];
    // A filler other than zero keeps entries that were not written from passing as black.
    std::memset(table, 0xEE, sizeof table);
    uint32_t n = 0;
    if (getColourTable(image, table, nullptr, &n, slot) != Status::Ok)
        return {};
    if (count != nullptr)
        *count = n;
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < n; ++i)
        out.push_back(uint32_t(table[4 * i + 2]) << 16 | uint32_t(table[4 * i + 1]) << 8 | table[4 * i]);
    return out;
}

uint16_t changedFlag(Hwnd image)
{
    // Starts at a value that is neither 0 nor 1, so a getter that wrote nothing would be noticed.
    uint16_t flag = 0xFFFF;
    EXPECT_EQ(getColourTableChanged(image, flag), Status::Ok);
    return flag;
}

// ---- the model over documents ----------------------------------------------------

class ColorModel : public ::testing::Test {
  protected:
    // Makes neither an application nor a frame: the model is tested on the object manager and one
    // attached document alone.
    void SetUp() override
    {
        dir_ = apptesting::makeTempDir("colormodel");
        app() = AppState();
        ASSERT_FALSE(startObjectManager(app(), dir_ + "/kestrin.res").failed);
        // The control outlives a test, so a face or value left by an earlier one would carry over
        // into the cube checks.
        colorControl().cubeFace = colorControl().cubeValue = 0;
    }
    // Goes from user to used: the control that shows the image, the document, the object manager,
    // and last the directory with their files.
    void TearDown() override
    {
        closeColorControl(colorControl());
        closeDocument();
        shutdownObjectManager(app());
        std::filesystem::remove_all(dir_);
    }
    // Replaces the current document, so at most one is open and image_ names it. A handle kept
    // from an earlier call is stale afterwards.
    Hwnd open(const TestImage& t)
    {
        closeDocument();
        std::string file = dir_ + "/RA" + std::to_string(counter_++) + ".TMP";
        writeBytes(file, interchangeBytes(t));
        EXPECT_EQ(appdocuments::attachDocument(file.c_str(), "/home/user/pic.bmp", doc_, image_), Status::Ok);
        return image_;
    }
    void closeDocument() { appdocuments::closeDocument(doc_, image_); }
    // Returns a reference to the shared control, so two results held in one test are the same
    // object and the later call changes what the earlier one shows.
    ColorControl& opened(const TestImage& t)
    {
        ColorControl& c = colorControl();
        EXPECT_EQ(openColorControl(c, open(t)), Status::Ok);
        return c;
    }

    std::string dir_;
    // Zero stands for no document and no image.
    Hwnd doc_ = 0, image_ = 0;
    int counter_ = 0;
};

TEST_F(ColorModel, PaletteFilesHaveTheirSizeAndRoundTrip)
{
    for (int count : {16, 256}) {
        std::array<uint8_t, 1024> entries{};
        for (int i = 0; i < 1024; ++i)
            entries[size_t(i)] = uint8_t(i * 7 + 3);
        // Clears the reserved byte of each entry that gets written, after the pattern has filled
        // all 1024 bytes.
        for (int i = 0; i < count; ++i)
            entries[size_t(4 * i + 3)] = 0;
        std::string path = dir_ + "/round" + std::to_string(count) + ".pal";
        ASSERT_EQ(writePaletteFile(path, entries.data(), count), PaletteResult::Ok);
        std::vector<uint8_t> bytes = readBytes(path);
        EXPECT_EQ(bytes.size(), count == 16 ? 69u : 1029u);
        IndependentPalette other = readIndependently(bytes);
        ASSERT_TRUE(other.ok);
        ASSERT_EQ(other.rgb.size(), size_t(count));
        // Entry 1 occupies bytes 4 to 7, so its blue, green and red are at 4, 5 and 6.
        EXPECT_EQ(other.rgb[1], uint32_t(entries[6]) << 16 | uint32_t(entries[5]) << 8 | entries[4]);
        PaletteFile back;
        ASSERT_EQ(readPaletteFile(path, back), PaletteResult::Ok);
        EXPECT_EQ(back.count, count);
        // Compares the entries that were written and no more; the array beyond them is not part of
        // a 16-entry file.
        EXPECT_EQ(std::memcmp(back.entries.data(), entries.data(), size_t(count) * 4), 0);
    }
    // Saving over a file replaces it whole and leaves nothing beside it.
    std::string path = dir_ + "/round16.pal";
    std::array<uint8_t, 1024> zeros{};
    // The old file had 69 bytes, so a length of 1029 shows that the new content took its place.
    ASSERT_EQ(writePaletteFile(path, zeros.data(), 256), PaletteResult::Ok);
    EXPECT_EQ(readBytes(path).size(), 1029u);
    // Any other name, such as a leftover temporary file, fails here. The object manager's own file
    // starts with "kestrin" and is allowed.
    for (const std::string& name : namesIn(dir_))
        EXPECT_TRUE(name == "round16.pal" || name == "round256.pal" || name.rfind("kestrin", 0) == 0) << name;
}

TEST_F(ColorModel, MalformedPaletteFilesAreRefusedAndChangeNothing)
{
    std::vector<uint8_t> good = paletteBytes(16, fileColour);
    std::vector<uint8_t> big = paletteBytes(256, fileColour);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        PaletteResult expected;
    } cases[] = {
        {"count 255", paletteBytes(255, fileColour), PaletteResult::Invalid},
        {"count 0", paletteBytes(0, fileColour), PaletteResult::Invalid},
        {"signature", {}, PaletteResult::Invalid},
        {"empty", {}, PaletteResult::Invalid},
        {"header only", {'R', 'G', 'B', 16, 0}, PaletteResult::Invalid},
        {"short by one", std::vector<uint8_t>(good.begin(), good.end() - 1), PaletteResult::Invalid},
        {"256 short by one", std::vector<uint8_t>(big.begin(), big.end() - 1), PaletteResult::Invalid},
        {"short count field", {'R', 'G', 'B', 16}, PaletteResult::Invalid},
    };
    // Fills in the "signature" row, which must stay at index 2: a good file with its third letter
    // changed, so nothing else about it is wrong.
    cases[2].bytes = good;
    cases[2].bytes[2] = 'X';
    for (const Case& c : cases) {
        std::string path = dir_ + "/bad.pal";
        writeBytes(path, c.bytes);
        PaletteFile out;
        // Known values go in beforehand, so a refusal that had already stored a count or some
        // entries would show.
        out.count = 99;
        out.entries.fill(0x5A);
        EXPECT_EQ(readPaletteFile(path, out), c.expected) << c.name;
        EXPECT_EQ(out.count, 99) << c.name;
        EXPECT_EQ(out.entries[0], 0x5A) << c.name;
        EXPECT_EQ(out.entries[1023], 0x5A) << c.name;
    }
    PaletteFile out;
    // A file that cannot be read gets another result than one with bad content, and the user sees
    // another text for it.
    EXPECT_EQ(readPaletteFile(dir_ + "/absent.pal", out), PaletteResult::CannotLoad);
    EXPECT_EQ(readPaletteFile(dir_, out), PaletteResult::CannotLoad); // a directory
    EXPECT_STREQ(paletteResultText(PaletteResult::Invalid), "Invalid palette file!");
    EXPECT_STREQ(paletteResultText(PaletteResult::CannotLoad), "Cannot load palette file!");
}

// A full disk: the file-size limit makes every write past a few bytes fail.
TEST_F(ColorModel, AFailedSaveLeavesNoFileAndKeepsTheOldOne)
{
    std::array<uint8_t, 1024> entries{};
    std::string fresh = dir_ + "/fresh.pal", kept = dir_ + "/kept.pal";
    std::vector<uint8_t> old = paletteBytes(16, fileColour);
    writeBytes(kept, old);
    std::vector<std::string> before = namesIn(dir_);
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process. With it ignored, a write past the limit returns an
    // error that the code under test can handle.
    auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // 20 bytes are less than either file needs, 69 and 1029. Lowering the soft limit alone lets
    // the process raise it again afterwards.
    small.rlim_cur = 20;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // The results are kept and checked later, because the limit covers the whole process and has
    // to be lifted before an assertion can end the test.
    PaletteResult a = writePaletteFile(fresh, entries.data(), 16);
    PaletteResult b = writePaletteFile(kept, entries.data(), 256);
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(a, PaletteResult::CreationError);
    EXPECT_EQ(b, PaletteResult::CreationError);
    // The listing was taken when the old file existed and the fresh one did not, so it has to be
    // the same again.
    EXPECT_EQ(namesIn(dir_), before); // no partial file, no temporary file
    EXPECT_EQ(readBytes(kept), old);
    EXPECT_EQ(writePaletteFile(dir_ + "/no-such-dir/x.pal", entries.data(), 16), PaletteResult::CreationError);
    EXPECT_STREQ(paletteResultText(PaletteResult::CreationError), "File creation error!");
}

// A dot in a directory name does not count as an extension, but a dot anywhere in the last
// component does, even at its end or its start: "x." and ".hidden" stay as they are.
TEST_F(ColorModel, NameCompletionLooksAtTheLastComponent)
{
    const std::pair<const char*, const char*> cases[] = {
        {"x", "x.pal"},         {"x.", "x."},           {"dir.d/x", "dir.d/x.pal"}, {"a b", "a b.pal"},
        {"a b.pal", "a b.pal"}, {"x.PAL", "x.PAL"},     {"~/.config/x", "~/.config/x.pal"},
        {"/tmp/.hidden", "/tmp/.hidden"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(completePaletteName(in), out) << in;
    // A name near the name box's limit is completed without loss.
    std::string longName(kPaletteNameLimit, 'n');
    // The limit applies to what is typed, so the completed name may be four characters longer.
    EXPECT_EQ(completePaletteName(longName), longName + ".pal");
}

TEST_F(ColorModel, ASixteenEntryFileChangesOnlyTheFirstSixteenColours)
{
    TestImage t = pattern(32, 16, 8);
    ColorControl& c = opened(t);
    PaletteFile file;
    writeBytes(dir_ + "/p.pal", paletteBytes(16, fileColour));
    ASSERT_EQ(readPaletteFile(dir_ + "/p.pal", file), PaletteResult::Ok);
    // The returned mask tells the caller what to repaint; kPartImage is set because the image's
    // colours changed.
    unsigned parts = loadPalette(c, file, image_);
    EXPECT_TRUE(parts & kPartImage);
    EXPECT_EQ(changedFlag(image_), 1);
    uint32_t n = 0;
    std::vector<uint32_t> working = slotColours(image_, 2, &n);
    ASSERT_EQ(n, 256u);
    // A short file overwrites the start of the table, and entries from 16 on keep the loaded
    // colours.
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(working[size_t(i)], i < 16 ? fileColour(i) : t.palette[size_t(i)]) << i;
    // The buffer was reread from the image: all 256, the selection at 0.
    EXPECT_EQ(c.paletteCount, 256);
    EXPECT_EQ(c.selectedEntry, 0);
    EXPECT_EQ(entryColour(c, 20), t.palette[20]);
    // Painting uses the working table.
    uint32_t colours[256], count = 0;
    ASSERT_EQ(paintColours(image_, colours, &count), Status::Ok);
    // The mask drops the top byte, so that red, green and blue alone are compared.
    EXPECT_EQ(colours[3] & 0xFFFFFFu, fileColour(3));
    EXPECT_EQ(colours[200] & 0xFFFFFFu, t.palette[200]);
}

TEST_F(ColorModel, LoadStoresAtMostTheImagesColourCount)
{
    PaletteFile file;
    writeBytes(dir_ + "/big.pal", paletteBytes(256, fileColour));
    ASSERT_EQ(readPaletteFile(dir_ + "/big.pal", file), PaletteResult::Ok);
    // A file of 256 entries meets images with room for 2 and for 16 colours, and what does not fit
    // is left out of both the slot and the buffer.
    for (int bits : {1, 4}) {
        ColorControl& c = opened(pattern(16, 8, bits));
        loadPalette(c, file, image_);
        uint32_t n = 0;
        std::vector<uint32_t> working = slotColours(image_, 2, &n);
        ASSERT_EQ(n, bits == 1 ? 2u : 16u);
        for (uint32_t i = 0; i < n; ++i)
            EXPECT_EQ(working[i], fileColour(int(i)));
        EXPECT_EQ(c.paletteCount, int(n));
        // Closed before the next round opens another document, because the control is still
        // attached to this one.
        closeColorControl(c);
    }
    // A 24-bit image has no table: the buffer takes the file, the image
    // and its flag stay as they are.
    ColorControl& c = opened(pattern(8, 8, 24));
    EXPECT_EQ(c.paletteCount, 0);
    // With no colour table the selection is -1, the value for no entry.
    EXPECT_EQ(c.selectedEntry, -1);
    unsigned parts = loadPalette(c, file, image_);
    EXPECT_FALSE(parts & kPartImage);
    EXPECT_EQ(changedFlag(image_), 0);
    EXPECT_TRUE(slotColours(image_, 2).empty());
    EXPECT_EQ(c.paletteCount, 256);
    // A valid selection and a colour are set, so the missing table is all that can keep Modify
    // from raising the flag.
    c.selectedEntry = 4;
    c.currentColour = {1, 2, 3};
    modifyColour(c, image_);
    EXPECT_EQ(changedFlag(image_), 0); // never a flag without a table
    // Without an image window the buffer still fills.
    closeColorControl(c);
    // Set by hand because openColorControl refuses a zero image handle, and this part needs an
    // open control without an image.
    c.open = true;
    writeBytes(dir_ + "/small.pal", paletteBytes(16, [](int i) { return uint32_t(i); }));
    ASSERT_EQ(readPaletteFile(dir_ + "/small.pal", file), PaletteResult::Ok);
    loadPalette(c, file, 0);
    EXPECT_EQ(c.paletteCount, 16);
    EXPECT_EQ(c.selectedEntry, 0);
    EXPECT_EQ(entryColour(c, 7), 7u);
}

// A working table shorter than the image's colour count fills a whole slot;
// a later read of the full count stays inside it.
TEST_F(ColorModel, AShortWorkingTableFillsTheWholeSlot)
{
    TestImage t = pattern(16, 16, 8);
    open(t);
    std::vector<uint8_t> sixteen = paletteBytes(16, fileColour);
    // Skips the five header bytes of the file, since setColourTable takes bare four-byte entries.
    ASSERT_EQ(setColourTable(image_, sixteen.data() + 5, 16, 2), Status::Ok);
    std::vector<uint32_t> working = slotColours(image_, 2);
    ASSERT_EQ(working.size(), 256u);
    EXPECT_EQ(working[15], fileColour(15));
    EXPECT_EQ(working[16], t.palette[16]);
    EXPECT_EQ(working[255], t.palette[255]);
    // Overwriting the existing slot with a short table keeps the rest, and
    // the logical palette stays as long as the slot.
    std::vector<uint8_t> four = paletteBytes(4, [](int) { return 0x123456u; });
    // Writes four entries into a slot that already exists. Three layers show afterwards: 0 to 3
    // from this call, 4 to 15 from the one before and the rest from the loaded table.
    ASSERT_EQ(setColourTable(image_, four.data() + 5, 4, 2), Status::Ok);
    working = slotColours(image_, 2);
    EXPECT_EQ(working[3], 0x123456u);
    EXPECT_EQ(working[4], fileColour(4));
    EXPECT_EQ(working[100], t.palette[100]);
    Hpalette pal = 0;
    uint8_t table[1024];
    uint32_t n = 0;
    ASSERT_EQ(getColourTable(image_, table, &pal, &n, 2), Status::Ok);
    ASSERT_NE(paletteEntries(pal), nullptr);
    // The logical palette is made from the whole slot and not from the four entries last passed
    // in.
    EXPECT_EQ(paletteEntries(pal)->size(), 256u);
    EXPECT_EQ((*paletteEntries(pal))[3].red, 0x12);
}

TEST_F(ColorModel, CubeClicksFacesAndBars)
{
    ColorControl& c = opened(pattern(8, 8, 8));
    // Face 0: blue fixed, red across, green down.
    nextCube(c);
    for (int i = 0; i < 5; ++i)
        nextCube(c);
    EXPECT_EQ(c.cubeFace, 0); // six Next Cube return to the first face
    EXPECT_EQ(c.cubeValue, 255);
    // Each pair is the fixed component, 0 for red, 1 for green and 2 for blue, and the value it is
    // held at when the face comes up.
    const int faces[6][2] = {{2, 255}, {0, 0}, {2, 0}, {0, 255}, {1, 255}, {1, 0}};
    for (int f = 0; f < 6; ++f) {
        EXPECT_EQ(faceComponent(f), faces[f][0]);
        EXPECT_EQ(faceValue(f), faces[f][1]);
    }
    // A cell is 9 pixels wide and a step is worth 16, counted down from 255. At (20, 150) column 2
    // gives red 255 - 32 = 223, and row 16 gives green 255 - 256, which is held at 0.
    struct Click {
        int x, y;
        std::array<int, 3> rgb;
    } clicks[] = {
        {0, 0, {255, 255, 255}},   {8, 8, {255, 255, 255}},    {9, 0, {239, 255, 255}},
        {144, 0, {0, 255, 255}},   {152, 152, {0, 0, 255}},    {20, 150, {223, 0, 255}},
    };
    for (const Click& k : clicks) {
        unsigned parts = mapClick(c, k.x, k.y);
        EXPECT_EQ(c.currentColour, k.rgb) << k.x << "," << k.y;
        EXPECT_TRUE(parts & kPartBars);
        // After a map click the rectangle shows the mixed colour itself and no longer follows a
        // palette entry.
        EXPECT_FALSE(c.rectColour.isEntry);
        EXPECT_EQ(rectFill(c), uint32_t(k.rgb[0] << 16 | k.rgb[1] << 8 | k.rgb[2]));
    }
    // Face 4: green fixed, blue across, red down.
    c.cubeFace = 3;
    nextCube(c);
    // Column 1 makes blue 255 - 16 = 239 and row 3 makes red 255 - 48 = 207.
    mapClick(c, 10, 30);
    EXPECT_EQ(c.currentColour, (std::array<int, 3>{207, 255, 239}));
    // Takes the row before the column: row 3, column 1 is the cell clicked above.
    EXPECT_EQ(mapCellColour(4, 255, 3, 1), 0xCFFFEFu);
    EXPECT_EQ(mapCellColour(0, 255, 16, 16), 0x0000FFu);
    EXPECT_EQ(mapCells(154), 17);
    // Four cells cover 36 of the 40 pixels, and the fifth counts although it is cut off.
    EXPECT_EQ(mapCells(40), 5);

    // The bar table, and a bar through the model.
    const struct {
        int v;
        BarAction a;
        int thumb, expected;
    } bars[] = {
        {250, BarAction::PageUp, 0, 255}, {10, BarAction::PageDown, 0, 0},   {255, BarAction::LineUp, 0, 255},
        {0, BarAction::LineDown, 0, 0},   {100, BarAction::LineUp, 0, 101},  {100, BarAction::PageDown, 0, 84},
        {7, BarAction::Thumb, 55, 200},   {7, BarAction::Top, 0, 255},       {7, BarAction::Bottom, 0, 0},
    };
    for (const auto& b : bars)
        EXPECT_EQ(barValue(b.v, b.a, b.thumb), b.expected) << b.v << " " << int(b.a);
    c.currentColour = {1, 2, 3};
    // Bar 1 is green, so 2 becomes 18 while red and blue stay.
    colourBarAction(c, 1, BarAction::PageUp);
    EXPECT_EQ(c.currentColour, (std::array<int, 3>{1, 18, 3}));
    // There are three colour bars, numbered from 0. Index 3 is refused with an empty mask.
    EXPECT_EQ(colourBarAction(c, 3, BarAction::PageUp), 0u);
    mapBarAction(c, BarAction::Thumb, 55);
    EXPECT_EQ(c.cubeValue, 200);
}

TEST_F(ColorModel, TheSwatchStripScrollsClicksAndSelects)
{
    TestImage t = pattern(8, 8, 4);
    ColorControl& c = opened(t);
    ASSERT_EQ(c.paletteCount, 16);
    // Two entries share a column, so 16 need eight pages; two entries still get a range of 2.
    EXPECT_EQ(patRangeMax(16), 8);
    EXPECT_EQ(patRangeMax(2), 2);
    // More steps than the strip has pages, to show where it stops. Page p starts at entry 2 * (p -
    // 1), so page 9 starts at 16, just past the last entry.
    for (int i = 0; i < 12; ++i)
        patScroll(c, PatAction::LineRight);
    EXPECT_EQ(c.patternPage, 9); // one past the range
    // Page 9 starts at entry 16: nothing to click.
    EXPECT_EQ(patClick(c, 3, 3, 13), 0u);
    EXPECT_EQ(c.selectedEntry, 0);
    // A page step moves four columns, 9 to 5 to 1, and is then held at 1. Going right it is held
    // at 9.
    patScroll(c, PatAction::PageLeft);
    EXPECT_EQ(c.patternPage, 5);
    patScroll(c, PatAction::PageLeft);
    patScroll(c, PatAction::PageLeft);
    EXPECT_EQ(c.patternPage, 1);
    patScroll(c, PatAction::PageRight);
    patScroll(c, PatAction::PageRight);
    patScroll(c, PatAction::PageRight);
    EXPECT_EQ(c.patternPage, 9);
    patScroll(c, PatAction::Thumb, 3);
    EXPECT_EQ(c.patternPage, 3);
    // Page 3 starts at entry 4: column 1, lower row is entry 7.
    unsigned parts = patClick(c, 21 + 5, 14, 13);
    EXPECT_TRUE(parts & kPartBars);
    EXPECT_EQ(c.selectedEntry, 7);
    EXPECT_EQ(c.currentColour, (std::array<int, 3>{int(t.palette[7] >> 16), int((t.palette[7] >> 8) & 0xFF),
                                                  int(t.palette[7] & 0xFF)}));
    EXPECT_TRUE(c.rectColour.isEntry);
    int column = -1, row = -1;
    // The cell is counted from the left edge of the present page, not from entry 0.
    ASSERT_TRUE(selectedCell(c, column, row));
    EXPECT_EQ(column, 1);
    EXPECT_EQ(row, 1);
    // Column 6 of page 3 is entry 4 + 12 = 16, one too many, and a refused click must leave the
    // selection alone.
    EXPECT_EQ(patClick(c, 21 * 6, 0, 13), 0u); // entry 16: past the last
    EXPECT_EQ(c.selectedEntry, 7);

    // The picker's colour: the first entry of that colour, its page.
    EXPECT_NE(selectPaletteColour(c, t.palette[12]), 0u);
    EXPECT_EQ(c.selectedEntry, 12);
    EXPECT_EQ(c.patternPage, 7);
    EXPECT_EQ(selectPaletteColour(c, 0xFEDCBA), 0u);
    EXPECT_EQ(c.selectedEntry, 12);
    closeColorControl(c);
    // Once closed, the control no longer reacts to the picker, even for a colour that its table
    // had.
    EXPECT_EQ(selectPaletteColour(c, t.palette[3]), 0u);
    EXPECT_EQ(c.selectedEntry, 12);

    // An empty strip neither scrolls nor selects.
    ColorControl& e = opened(pattern(8, 8, 24));
    EXPECT_EQ(patScroll(e, PatAction::LineRight), 0u);
    EXPECT_EQ(patClick(e, 1, 1, 13), 0u);
    EXPECT_EQ(e.selectedEntry, -1);
}

TEST_F(ColorModel, ModifyResetAndUndo)
{
    TestImage t = pattern(8, 8, 8);
    ColorControl& c = opened(t);
    EXPECT_EQ(c.currentColour, (std::array<int, 3>{0, 0, 0}));
    // Nothing selected: nothing happens.
    c.selectedEntry = -1;
    EXPECT_EQ(modifyColour(c, image_), 0u);
    EXPECT_EQ(changedFlag(image_), 0);
    EXPECT_TRUE(slotColours(image_, 2).empty());

    // Page 3 puts entry 4 in the top left cell, where the next click lands.
    patScroll(c, PatAction::Thumb, 3);
    patClick(c, 0, 0, 13); // entry 4
    ASSERT_EQ(c.selectedEntry, 4);
    colourBarAction(c, 0, BarAction::Top);
    unsigned parts = modifyColour(c, image_);
    EXPECT_TRUE(parts & kPartImage);
    EXPECT_EQ(changedFlag(image_), 1);
    // The click loaded the entry's colour and the bar then moved red alone to 255, so green and
    // blue are still those of entry 4.
    uint32_t changed = 0xFF0000u | (t.palette[4] & 0xFFFF);
    EXPECT_EQ(slotColours(image_, 2)[4], changed);
    // Slot 1 has to keep the loaded colour, because Reset and Undo go back to it.
    EXPECT_EQ(slotColours(image_, 1)[4], t.palette[4]);
    EXPECT_EQ(entryColour(c, 4), changed);
    // A second click on the entry loads its present colour, so Modify
    // writes what the bars show.
    colourBarAction(c, 2, BarAction::Bottom);
    patClick(c, 0, 0, 13);
    EXPECT_EQ(c.currentColour[0], 255);
    modifyColour(c, image_);
    EXPECT_EQ(slotColours(image_, 2)[4], changed);

    // Reset drops the working table and reloads the buffer.
    parts = resetPalette(c, image_);
    EXPECT_TRUE(parts & kPartImage);
    EXPECT_EQ(changedFlag(image_), 0);
    EXPECT_TRUE(slotColours(image_, 2).empty());
    EXPECT_EQ(entryColour(c, 4), t.palette[4]);
    // With the flag down and slot 2 gone there is no work left, and the empty mask spares the
    // caller a repaint.
    EXPECT_EQ(resetPalette(c, image_), 0u); // nothing left to reset

    // Undo (as the image window does it) and the refresh it asks for.
    modifyColour(c, image_);
    ASSERT_EQ(changedFlag(image_), 1);
    ASSERT_EQ(setColourTableChanged(image_, 0), Status::Ok);
    ASSERT_EQ(removeColourTable(image_, 2), Status::Ok);
    // The image was changed behind the control's back, and its buffer shows the old colours until
    // it is told to reread them.
    EXPECT_NE(refreshColorControl(c, image_), 0u);
    EXPECT_EQ(entryColour(c, 4), t.palette[4]);
}

TEST_F(ColorModel, ReloadsClampAndNothingOpenDoesNothing)
{
    ColorControl& c = opened(pattern(8, 8, 8));
    // Both values fit the 256 entries of this image but lie outside the 16 of the next one.
    c.selectedEntry = 200;
    c.patternPage = 100;
    Hwnd big = image_;
    (void)big;
    // Another image with a smaller table (the old one is closed first).
    Hwnd small = open(pattern(8, 8, 4));
    EXPECT_NE(refreshColorControl(c, small), 0u);
    EXPECT_EQ(c.paletteCount, 16);
    // A selection past the new end falls back to 0, while the page is moved to the nearest one
    // allowed, 16 / 2 + 1 = 9.
    EXPECT_EQ(c.selectedEntry, 0);
    EXPECT_EQ(c.patternPage, 9);
    int column = 0, row = 0;
    EXPECT_FALSE(selectedCell(c, column, row)); // entry 0 is not on page 9
    Hwnd deep = open(pattern(8, 8, 24));
    refreshColorControl(c, deep);
    EXPECT_EQ(c.paletteCount, 0);
    EXPECT_EQ(c.selectedEntry, -1);
    EXPECT_EQ(c.patternPage, 1);
    EXPECT_EQ(modifyColour(c, deep), 0u);
    // The last image closed: the buffer empties.
    open(pattern(8, 8, 8));
    refreshColorControl(c, image_);
    EXPECT_EQ(c.paletteCount, 256);
    // A zero handle here says that the last image has gone and empties the buffer. The same handle
    // given to refreshColorControl does nothing.
    EXPECT_NE(followImageWindow(c, 0), 0u);
    EXPECT_EQ(c.paletteCount, 0);
    EXPECT_EQ(c.selectedEntry, -1);

    // With no image window, or the window closed.
    EXPECT_EQ(refreshColorControl(c, 0), 0u);
    // An entry and a count are set by hand, so that the missing image is all that stops Modify and
    // Reset.
    c.selectedEntry = 0;
    c.paletteCount = 4;
    EXPECT_EQ(modifyColour(c, 0), 0u);
    EXPECT_EQ(resetPalette(c, 0), 0u);
    closeColorControl(c);
    EXPECT_EQ(refreshColorControl(c, image_), 0u);
    EXPECT_EQ(followImageWindow(c, 0), 0u);
    // These overloads take no control, since the rest of the program calls them without knowing
    // whether a window exists. They must simply return when there is none.
    refreshColorControl(image_); // the program's hook with no window
    selectPaletteColour(0x123456);
    // A failed open must leave the control marked closed.
    EXPECT_NE(openColorControl(c, 0), Status::Ok);
    EXPECT_FALSE(c.open);
}

TEST_F(ColorModel, TheOpeningCopyLivesWhileTheWindowIsOpen)
{
    TestImage t = pattern(8, 8, 4);
    ColorControl& c = opened(t);
    ASSERT_TRUE(c.openingCopy.exists());
    // Copied now, because the path is still needed after the control has been closed.
    std::string path = c.openingCopy.path();
    // The name starts with "QEL": its last occurrence is right after the last slash.
    EXPECT_EQ(path.rfind("QEL"), path.rfind('/') + 1);
    std::vector<uint8_t> copy = readBytes(path);
    // The copy holds 256 entries of three bytes even for a 16-colour image. The order is red,
    // green, blue, so entry 5 has its red at byte 15 and its blue at byte 17.
    ASSERT_EQ(copy.size(), 768u);
    EXPECT_EQ(copy[3 * 5], uint8_t(t.palette[5] >> 16));
    EXPECT_EQ(copy[3 * 5 + 2], uint8_t(t.palette[5]));
    closeColorControl(c);
    EXPECT_NE(access(path.c_str(), F_OK), 0);
}

// ---- the palette dialog ------------------------------------------------------------

TEST(PaletteChooserModel, PatternsListAndChangeTheDirectory)
{
    std::string dir = apptesting::makeTempDir("palchooser");
    std::filesystem::create_directory(dir + "/sub");
    writeBytes(dir + "/x.pal", {});
    writeBytes(dir + "/Y.PAL", {});
    writeBytes(dir + "/z.bmp", {});
    writeBytes(dir + "/sub/in.pal", {});
    std::string start = std::filesystem::current_path().string();
    // The chooser lists and changes the working directory of the process, so the old one is saved
    // here and restored before the scratch directory is removed.
    ASSERT_EQ(chdir(dir.c_str()), 0);
    PaletteChooser p;
    p.init();
    // Letter case counts neither for the pattern nor for the order: Y.PAL matches and comes after
    // x.pal, where plain byte order would put it first.
    EXPECT_EQ(p.files, (std::vector<std::string>{"x.pal", "Y.PAL"}));
    EXPECT_EQ(p.directories, (std::vector<std::string>{"[..]", "[sub]"}));
    EXPECT_EQ(p.directory, std::filesystem::canonical(dir).string());
    EXPECT_EQ(p.name, "*.PAL");
    // Selecting a directory just writes it into the name in front of the pattern. The change
    // happens on OK, which then lists the new directory instead of ending the dialog.
    p.directorySelected(1);
    EXPECT_EQ(p.name, "sub/*.PAL");
    p.ok();
    EXPECT_FALSE(p.ended);
    EXPECT_EQ(p.files, (std::vector<std::string>{"in.pal"}));
    EXPECT_EQ(std::filesystem::current_path(), std::filesystem::canonical(dir + "/sub"));
    // Activating a directory goes there in one step, without OK.
    p.directoryActivated(0); // "[..]"
    EXPECT_EQ(std::filesystem::current_path(), std::filesystem::canonical(dir));
    // A name with a wildcard becomes the new filter and does not end the dialog.
    p.setName("*.bmp");
    p.ok();
    EXPECT_EQ(p.files, (std::vector<std::string>{"z.bmp"}));
    p.fileSelected(0);
    EXPECT_EQ(p.name, "z.bmp");
    p.setName("");
    EXPECT_FALSE(p.okEnabled());
    p.ok();
    EXPECT_FALSE(p.ended);
    // The model cuts the name itself, whatever limit the edit field applies.
    p.setName(std::string(80, 'a'));
    EXPECT_EQ(p.name.size(), size_t(kPaletteNameLimit));
    // Activating a file chooses it and ends the dialog; the typed name made of 80 letters is
    // replaced.
    p.fileActivated(0);
    EXPECT_TRUE(p.ended);
    EXPECT_EQ(p.result, "z.bmp");
    PaletteChooser q;
    q.init();
    // A cancelled dialog has also ended, so callers tell it from a choice by the empty result.
    q.cancel();
    EXPECT_TRUE(q.ended);
    EXPECT_EQ(q.result, "");
    ASSERT_EQ(chdir(start.c_str()), 0);
    std::filesystem::remove_all(dir);
}

// ---- the window ------------------------------------------------------------------------

struct Shown {
    QString caption, text;
    Buttons buttons;
};

// Runs the window in a test frame with the outside world replaced: message boxes are recorded and
// answered from a queue, the palette dialog is driven through a hook, and the menu check mark goes
// to a list.
class ColorWindow : public ::testing::Test {
  protected:
    // The port is replaced before the frame exists, so that no real message box can open and wait
    // for a user.
    void SetUp() override
    {
        apptesting::testApplication("app_colorctl_test");
        dir_ = apptesting::makeTempDir("colorwin");
        app() = AppState();
        ASSERT_FALSE(startObjectManager(app(), dir_ + "/kestrin.res").failed);
        colorControl().cubeFace = colorControl().cubeValue = 0;
        uiPort().messageBox = [this](QWidget*, const QString& caption, const QString& text, Buttons b, Icon) {
            shown_.push_back({caption, text, b});
            // With no answer queued, a plain notice gets Ok and a question gets No, so an
            // unexpected "Replace existing" question does not overwrite a file.
            if (answers_.empty())
                return b == Buttons::Ok ? Answer::Ok : Answer::No;
            Answer a = answers_.front();
            answers_.pop_front();
            return a;
        };
        uiPort().beep = [] {};
        frame_ = apptesting::showTestFrame();
    }
    // The hook is global and would reach into the next test. The window is deleted ahead of the
    // frame that is its parent; if it has already closed, the pointer is null and the delete does
    // nothing.
    void TearDown() override
    {
        modalDialogHook() = nullptr;
        delete window_.data();
        apptesting::closeTestFrame(frame_);
        std::filesystem::remove_all(dir_);
    }
    // Builds the callbacks through which the window reaches the program. They capture the fixture,
    // so the window must not outlive it.
    ColorControlHost host()
    {
        ColorControlHost h;
        // Returns 0 when no image is active, the value the model takes for no image.
        h.activeImage = [this]() -> Hwnd { return frame_->activeImage() ? frame_->activeImage()->handle() : 0; };
        h.togglePicker = [this] { frame_->togglePickerMode(); };
        h.checkMenuItem = [this](bool on) { checks_.push_back(on); };
        return h;
    }
    DocWindow* openImage(const TestImage& t)
    {
        std::string path = dir_ + "/picture" + std::to_string(counter_++) + ".bmp";
        writeBytes(path, interchangeBytes(t));
        DocWindow* doc = frame_->openDocumentWindow(QString::fromStdString(path));
        EXPECT_NE(doc, nullptr);
        if (doc != nullptr) {
            doc->resize(300, 250);
            frame_->mdiArea()->setActiveSubWindow(doc);
        }
        settle();
        return doc;
    }
    ColorControlWindow* openWindow()
    {
        // The present window is passed in and the result stored, so a second call can return the
        // same one instead of making another.
        window_ = openColorControlWindow(window_.data(), frame_, host());
        settle();
        return window_.data();
    }
    static QRgb pixel(QWidget* w, QPoint p)
    {
        // Renders the widget afresh, which needs no visible screen, and drops the alpha byte so
        // that the result compares with 0xRRGGBB.
        return w->grab().toImage().pixel(p) & 0xFFFFFFu;
    }
    // Controls 0 to 2 are the bars and 3 to 5 their labels, both in the order red, green, blue.
    QString label(int i) { return static_cast<QLabel*>(window_->control(3 + i))->text(); }
    // A click in a bordered child, in client coordinates.
    void clientClick(int id, QPoint p, Qt::MouseButton b = Qt::LeftButton)
    {
        // The children have a border one pixel wide, so client point (0, 0) is widget point (1,
        // 1).
        QTest::mouseClick(window_->control(id), b, Qt::NoModifier, p + QPoint(1, 1));
        settle();
    }
    // Drives the next palette dialog: types `name` and presses OK (or Cancel
    // when empty).
    void answerDialog(const std::string& name)
    {
        // The name is captured by value because the hook runs after this function has returned. It
        // stays in place for later dialogs until it is replaced.
        modalDialogHook() = [name](QDialog& d) {
            auto& p = static_cast<PaletteDialog&>(d);
            // Control 1 is OK, 2 is Cancel and 201 is the name box.
            if (name.empty()) {
                static_cast<QPushButton*>(p.control(2))->click();
                return;
            }
            auto* edit = static_cast<QLineEdit*>(p.control(201));
            edit->clear();
            // Typed key by key, so that the name goes through the edit field as a user's would,
            // its length limit included.
            QTest::keyClicks(edit, QString::fromStdString(name));
            static_cast<QPushButton*>(p.control(1))->click();
        };
    }

    std::string dir_;
    FrameWindow* frame_ = nullptr;
    // Turns null by itself when the window is deleted on closing, which the tests use to see that
    // it has gone.
    QPointer<ColorControlWindow> window_;
    std::vector<Shown> shown_;
    std::deque<Answer> answers_;
    std::vector<bool> checks_;
    int counter_ = 0;
};

TEST_F(ColorWindow, OpensOnlyWithAnImageAndLaysOutItsChildren)
{
    EXPECT_EQ(openWindow(), nullptr); // nothing open: nothing opens
    EXPECT_TRUE(checks_.empty());
    openImage(pattern(40, 30, 8));
    ColorControlWindow* w = openWindow();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->windowTitle(), "COLOR CONTROL");
    EXPECT_EQ(checks_, std::vector<bool>{true});
    // The vertical positions depend on the font, so they are computed from its height and not
    // fixed.
    int h = w->characterHeight();
    const int barX[3] = {13, 45, 77}, labelX[3] = {5, 37, 69};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(w->control(i)->geometry(), QRect(barX[i], h + 1, 15, 90)) << i;
        EXPECT_EQ(w->control(3 + i)->geometry(), QRect(labelX[i], 1, 31, h)) << i;
        EXPECT_EQ(label(i), "0");
        // A bar at 255 stands for a component of 0, since the bars count down from the top.
        EXPECT_EQ(w->bar(i)->value(), 255);
    }
    EXPECT_EQ(w->control(6)->geometry(), QRect(102, 3, 168, 156));
    EXPECT_EQ(w->control(7)->geometry(), QRect(2, 162, 271, 43));
    EXPECT_EQ(w->control(8)->geometry(), QRect(5, h + 93, 45, 40));
    EXPECT_EQ(w->control(9)->geometry(), QRect(53, h + 93, 45, 40));
    QStringList menus;
    for (QAction* a : w->menu()->actions())
        menus << a->text();
    EXPECT_EQ(menus, (QStringList{"&Palette", "&Color"}));
    // Opening again raises the same window.
    EXPECT_EQ(openWindow(), w);
    w->close();
    // The window is deleted while events are handled, so the pointer can be checked only after
    // this.
    settle();
    EXPECT_TRUE(window_.isNull());
    EXPECT_EQ(checks_, (std::vector<bool>{true, false}));
    EXPECT_FALSE(colorControl().open);
}

TEST_F(ColorWindow, CubeClicksFacesAndPaint)
{
    openImage(pattern(40, 30, 8));
    ColorControlWindow* w = openWindow();
    ASSERT_NE(w, nullptr);
    // The first face: blue at its kept value 0, red across, green down.
    EXPECT_EQ(pixel(w->control(6), QPoint(1 + 5, 1 + 5)), 0xFFFF00u);
    EXPECT_EQ(pixel(w->control(6), QPoint(1 + 9 * 16 + 5, 1 + 5)), 0x00FF00u);
    EXPECT_EQ(pixel(w->control(6), QPoint(1 + 9, 1 + 3)), 0x000000u); // a grid line
    // Column 0 and row 16: red 255, green 0, and blue at the face's fixed 0.
    clientClick(6, QPoint(4, 150));
    EXPECT_EQ(label(0), "255");
    EXPECT_EQ(label(1), "0");
    EXPECT_EQ(label(2), "0");
    EXPECT_EQ(w->bar(0)->value(), 0);
    EXPECT_EQ(pixel(w->control(8), QPoint(20, 20)), 0xFF0000u);
    EXPECT_EQ(pixel(w->control(9), QPoint(20, 20)), 0xFF0000u);
    clientClick(6, QPoint(148, 2));
    EXPECT_EQ(label(0), "0");
    EXPECT_EQ(label(1), "255");
    // A right click turns to the next face (red fixed at 0), Next Cube
    // through the menu command; six return to the first.
    clientClick(6, QPoint(50, 50), Qt::RightButton);
    EXPECT_EQ(colorControl().cubeFace, 1);
    // With red held at 0, the top left cell has full green and blue.
    EXPECT_EQ(pixel(w->control(6), QPoint(1 + 5, 1 + 5)), 0x00FFFFu);
    for (int i = 0; i < 5; ++i)
        w->dispatch(kCmdNextCube);
    // Five more steps after the right click make six. The first face comes back with blue at 255,
    // hence the bar at 0.
    settle();
    EXPECT_EQ(colorControl().cubeFace, 0);
    EXPECT_EQ(w->bar(6)->value(), 0); // 255 - cubeValue
    // The map's own bar moves the fixed component.
    w->bar(6)->triggerAction(QAbstractSlider::SliderPageStepAdd);
    settle();
    EXPECT_EQ(colorControl().cubeValue, 239);
    EXPECT_EQ(pixel(w->control(6), QPoint(1 + 5, 1 + 5)), 0xFFFFEFu);
}

TEST_F(ColorWindow, ColourBarsKeysTabAndThumb)
{
    openImage(pattern(40, 30, 8));
    ColorControlWindow* w = openWindow();
    ASSERT_NE(w, nullptr);
    QScrollBar* red = w->bar(0);
    red->setFocus();
    settle();
    // Page Up moves the thumb up and the component from 0 to 16, and Up then makes it 17. Two
    // pages down give 1 and then 0, as the value stops there.
    QTest::keyClick(red, Qt::Key_PageUp);
    EXPECT_EQ(label(0), "16");
    QTest::keyClick(red, Qt::Key_Up);
    EXPECT_EQ(label(0), "17");
    QTest::keyClick(red, Qt::Key_PageDown);
    QTest::keyClick(red, Qt::Key_PageDown);
    EXPECT_EQ(label(0), "0");
    colorControl().currentColour[0] = 250;
    // The colour was set behind the window's back. The bar has to be moved to 255 - 250 = 5 first,
    // or the key would start from its old position.
    w->repaintParts(kPartBars);
    QTest::keyClick(red, Qt::Key_PageUp);
    EXPECT_EQ(label(0), "255");
    EXPECT_EQ(red->value(), 0);
    QTest::keyClick(red, Qt::Key_End); // bottom
    EXPECT_EQ(label(0), "0");
    EXPECT_EQ(pixel(w->control(8), QPoint(10, 10)), 0x000000u);

    // Tab and Shift+Tab cycle through the three bars.
    ASSERT_TRUE(red->hasFocus());
    // Focus goes red, green, blue and back to red, so it stays among the bars and does not move to
    // another child.
    QTest::keyClick(red, Qt::Key_Tab);
    EXPECT_TRUE(w->bar(1)->hasFocus());
    QTest::keyClick(w->bar(1), Qt::Key_Tab);
    EXPECT_TRUE(w->bar(2)->hasFocus());
    QTest::keyClick(w->bar(2), Qt::Key_Tab);
    EXPECT_TRUE(red->hasFocus());
    QTest::keyClick(red, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_TRUE(w->bar(2)->hasFocus());

    // Dragging the green bar's thumb down from the top.
    QScrollBar* green = w->bar(1);
    // Describes the bar to the style by hand, since QScrollBar keeps its own initStyleOption
    // protected. The style then says where the thumb is.
    QStyleOptionSlider opt;
    opt.initFrom(green);
    opt.orientation = Qt::Vertical;
    opt.minimum = green->minimum();
    opt.maximum = green->maximum();
    opt.sliderPosition = opt.sliderValue = green->value();
    opt.pageStep = green->pageStep();
    opt.singleStep = green->singleStep();
    opt.subControls = QStyle::SC_All;
    QRect thumb = green->style()->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarSlider, green);
    ASSERT_TRUE(thumb.isValid());
    QPoint from = thumb.center();
    QTest::mousePress(green, Qt::LeftButton, Qt::NoModifier, from);
    // How far 20 pixels move the value depends on the style and the bar's length. The checks below
    // therefore ask for a move and for agreement with the label and the model, not for a number.
    QTest::mouseMove(green, from + QPoint(0, 20));
    QTest::mouseRelease(green, Qt::LeftButton, Qt::NoModifier, from + QPoint(0, 20));
    settle();
    EXPECT_GT(green->value(), 0);
    EXPECT_EQ(label(1).toInt(), 255 - green->value());
    EXPECT_EQ(colorControl().currentColour[1], 255 - green->value());
}

TEST_F(ColorWindow, SwatchStripPaintScrollAndClicks)
{
    TestImage t = pattern(40, 30, 4);
    openImage(t);
    ColorControlWindow* w = openWindow();
    ASSERT_NE(w, nullptr);
    QWidget* pat = w->control(7);
    // Entry 2j + k in column j, row k; white past the count.
    EXPECT_EQ(pixel(pat, QPoint(1 + 21 * 3 + 10, 1 + 5)), t.palette[6]);
    EXPECT_EQ(pixel(pat, QPoint(1 + 21 * 3 + 10, 1 + 20)), t.palette[7]);
    EXPECT_EQ(pixel(pat, QPoint(1 + 21 * 9 + 10, 1 + 5)), 0xFFFFFFu);
    EXPECT_EQ(pixel(pat, QPoint(1 + 20, 1 + 5)), 0x000000u); // the line between columns
    // The outline of the selected entry 0 inverts its cell's edge.
    EXPECT_EQ(pixel(pat, QPoint(1, 1)), t.palette[0] ^ 0xFFFFFFu);
    QScrollBar* bar = w->bar(7);
    EXPECT_EQ(bar->minimum(), 1);
    EXPECT_EQ(bar->maximum(), 8);
    // Ten steps from page 1 try to go past the end. The bar stops at 8, but an action at its
    // maximum is still reported, and that takes the model on to page 9.
    for (int i = 0; i < 10; ++i)
        bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    settle();
    EXPECT_EQ(colorControl().patternPage, 9);
    EXPECT_EQ(bar->value(), 8);
    EXPECT_EQ(pixel(pat, QPoint(1 + 10, 1 + 5)), 0xFFFFFFu);
    clientClick(7, QPoint(10, 5)); // past the last entry
    EXPECT_EQ(colorControl().selectedEntry, 0);
    // Four pages back from 9 is page 5, which starts at entry 8. Column 1, lower row is then 8 + 2
    // + 1 = 11.
    bar->triggerAction(QAbstractSlider::SliderPageStepSub);
    settle();
    EXPECT_EQ(colorControl().patternPage, 5); // entries 8 and up
    clientClick(7, QPoint(21 + 10, 20));
    EXPECT_EQ(colorControl().selectedEntry, 11);
    EXPECT_EQ(label(0).toUInt(), t.palette[11] >> 16);
    EXPECT_EQ(label(1).toUInt(), (t.palette[11] >> 8) & 0xFF);
    EXPECT_EQ(label(2).toUInt(), t.palette[11] & 0xFF);
    EXPECT_EQ(pixel(w->control(8), QPoint(10, 10)), t.palette[11]);
}

TEST_F(ColorWindow, ModifyRepaintsTheImageAtOnceAndUndoRestoresIt)
{
    TestImage t = pattern(40, 30, 8);
    DocWindow* doc = openImage(t);
    ImageWidget* image = doc->image();
    ColorControlWindow* w = openWindow();
    ASSERT_NE(w, nullptr);
    // Pixel (0, 0) shows entry 0, selected on opening.
    ASSERT_EQ(pixel(image->viewport(), QPoint(0, 0)), t.palette[0]);
    // The click mixes a colour and changes nothing in the image; entry 0 stays selected and takes
    // the colour on Modify.
    clientClick(6, QPoint(4, 4)); // white on the first face at blue 0: yellow
    ASSERT_EQ(label(0), "255");
    w->dispatch(kCmdColourModify);
    settle();
    EXPECT_EQ(pixel(image->viewport(), QPoint(0, 0)), 0xFFFF00u);
    // The first cell of the strip is the same entry 0, so the strip must be repainted along with
    // the image.
    EXPECT_EQ(pixel(w->control(7), QPoint(1 + 10, 1 + 5)), 0xFFFF00u);
    frame_->runUpdateMenus();
    EXPECT_TRUE(frame_->action(kCmdUndo)->isEnabled());
    EXPECT_TRUE(documentChanged(doc->handle()));
    // Reset puts the loaded colours back.
    w->dispatch(kCmdPaletteReset);
    settle();
    EXPECT_EQ(pixel(image->viewport(), QPoint(0, 0)), t.palette[0]);
    EXPECT_EQ(changedFlag(image->handle()), 0);
    // Modify, then Undo through the frame.
    w->dispatch(kCmdColourModify);
    settle();
    EXPECT_EQ(pixel(image->viewport(), QPoint(0, 0)), 0xFFFF00u);
    frame_->dispatchCommand(kCmdUndo);
    settle();
    EXPECT_EQ(pixel(image->viewport(), QPoint(0, 0)), t.palette[0]);
    EXPECT_EQ(changedFlag(image->handle()), 0);
}

TEST_F(ColorWindow, SaveAndLoadThroughTheDialog)
{
    TestImage t = pattern(40, 30, 8);
    DocWindow* doc = openImage(t);
    Hwnd img = doc->image()->handle();
    ColorControlWindow* w = openWindow();
    ASSERT_NE(w, nullptr);
    // The name box takes 64 characters, so the names typed are relative to
    // the scratch directory, whatever the length of its path.
    std::string start = std::filesystem::current_path().string();
    // Has to be undone at the end, before TearDown deletes the directory the process would
    // otherwise still be in.
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    std::string saved = "saved";
    // Typed without an extension, so the file read below also shows that ".pal" was added.
    answerDialog(saved);
    w->dispatch(kCmdPaletteSave);
    settle();
    ASSERT_TRUE(shown_.empty()) << shown_[0].text.toStdString();
    IndependentPalette p = readIndependently(readBytes(saved + ".pal"));
    ASSERT_TRUE(p.ok);
    ASSERT_EQ(p.rgb.size(), 256u);
    EXPECT_EQ(p.rgb[77], t.palette[77]);
    // An existing file: No keeps it, Yes replaces it.
    std::vector<uint8_t> before = readBytes(saved + ".pal");
    // Alters the blue of entry 0 in the buffer. It becomes byte 5 of a saved file and shows
    // whether the old file was replaced.
    colorControl().table[0] = 0x42;
    answerDialog(saved + ".pal");
    answers_ = {Answer::No};
    w->dispatch(kCmdPaletteSave);
    settle();
    ASSERT_EQ(shown_.size(), 1u);
    EXPECT_EQ(shown_[0].caption, "Color Control Center");
    EXPECT_EQ(shown_[0].text, QString::fromStdString("Replace existing " + saved + ".pal"));
    EXPECT_EQ(shown_[0].buttons, Buttons::YesNo);
    EXPECT_EQ(readBytes(saved + ".pal"), before);
    // The dialog hook from the save before is still in place and types the same name again.
    answers_ = {Answer::Yes};
    w->dispatch(kCmdPaletteSave);
    settle();
    EXPECT_EQ(readBytes(saved + ".pal")[5], 0x42);
    shown_.clear();

    // A truncated file is refused with nothing changed.
    std::vector<uint8_t> cut = paletteBytes(16, fileColour);
    // Leaves 40 of the 69 bytes that the count of 16 calls for.
    cut.resize(40);
    writeBytes(dir_ + "/cut.pal", cut);
    // A copy of the whole buffer, so that entries taken over from the refused file would show.
    std::vector<uint8_t> buffer(colorControl().table.begin(), colorControl().table.end());
    answerDialog("cut");
    w->dispatch(kCmdPaletteLoad);
    settle();
    ASSERT_EQ(shown_.size(), 1u);
    EXPECT_EQ(shown_[0].text, "Invalid palette file!");
    EXPECT_EQ(std::vector<uint8_t>(colorControl().table.begin(), colorControl().table.end()), buffer);
    EXPECT_EQ(changedFlag(img), 0);
    answerDialog("absent.pal");
    w->dispatch(kCmdPaletteLoad);
    settle();
    EXPECT_EQ(shown_.back().text, "Cannot load palette file!");
    // A 16-entry file loads into the 8-bit image; the image shows it.
    writeBytes(dir_ + "/sixteen.pal", paletteBytes(16, fileColour));
    answerDialog("sixteen");
    w->dispatch(kCmdPaletteLoad);
    settle();
    EXPECT_EQ(changedFlag(img), 1);
    EXPECT_EQ(pixel(doc->image()->viewport(), QPoint(0, 0)), fileColour(0));
    // Cancel does nothing.
    size_t messages = shown_.size();
    answerDialog("");
    w->dispatch(kCmdPaletteLoad);
    settle();
    EXPECT_EQ(shown_.size(), messages);

    // "~/" names the home directory, as in the other file dialogs.
    std::string home = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
    // Points at the scratch directory while the two dialogs run, so that the real home directory
    // is not written to; the old value is put back afterwards.
    setenv("HOME", dir_.c_str(), 1);
    answerDialog("~/tilde");
    w->dispatch(kCmdPaletteSave);
    settle();
    answerDialog("~/tilde");
    w->dispatch(kCmdPaletteLoad);
    settle();
    setenv("HOME", home.c_str(), 1);
    EXPECT_EQ(readBytes(dir_ + "/tilde.pal").size(), 1029u);
    EXPECT_EQ(shown_.size(), messages);

    // A 24-bit image has nothing to save.
    openImage(pattern(20, 20, 24));
    // Makes the control take over the 24-bit image, whose empty table leaves nothing to write. No
    // dialog answer is prepared, since the message is all that is expected.
    refreshColorControl(frame_->activeImage()->handle());
    w->dispatch(kCmdPaletteSave);
    settle();
    EXPECT_EQ(shown_.back().text, "Nothing to save!");
    ASSERT_EQ(chdir(start.c_str()), 0);
}

TEST_F(ColorWindow, ThePickerSelectsTheEntryUnderThePointer)
{
    TestImage t = pattern(40, 30, 8);
    DocWindow* doc = openImage(t);
    ColorControlWindow* w = openWindow();
    ASSERT_NE(w, nullptr);
    // Goes through the host callback to the frame, which switches the picker mode in app().
    w->dispatch(kCmdColourPicker);
    settle();
    ASSERT_TRUE(app().pickerMode);
    QWidget* vp = doc->image()->viewport();
    QTest::mouseClick(vp, Qt::LeftButton, Qt::NoModifier, QPoint(7, 3));
    settle();
    // The image shows its top left corner in the viewport, so viewport and image coordinates agree
    // and the generator can name the entry.
    uint32_t index = t.index(7, 3);
    EXPECT_EQ(colorControl().selectedEntry, int(index));
    EXPECT_EQ(colorControl().patternPage, int(index / 2 + 1));
    // With the window closed the picker changes nothing and stays armed.
    w->close();
    settle();
    // Clicks on another pixel after the window has closed. The selection in the shared control
    // must remain, and the picker mode must not switch itself off.
    QTest::mouseClick(vp, Qt::LeftButton, Qt::NoModifier, QPoint(1, 1));
    settle();
    EXPECT_EQ(colorControl().selectedEntry, int(index));
    EXPECT_TRUE(app().pickerMode);
    frame_->togglePickerMode();
}

TEST_F(ColorWindow, ThePaletteDialogListsAndEnablesOk)
{
    std::filesystem::create_directory(dir_ + "/sub");
    writeBytes(dir_ + "/a.pal", {});
    writeBytes(dir_ + "/B.PAL", {});
    std::string start = std::filesystem::current_path().string();
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    {
        // The inner scope destroys the dialog while its directory is still the working one.
        PaletteDialog d(nullptr);
        EXPECT_EQ(d.windowTitle(), "Load/Save Palette");
        auto* files = static_cast<QListWidget*>(d.control(202));
        auto* dirs = static_cast<QListWidget*>(d.control(204));
        auto* edit = static_cast<QLineEdit*>(d.control(201));
        auto* ok = static_cast<QPushButton*>(d.control(1));
        EXPECT_EQ(edit->text(), "*.PAL");
        EXPECT_EQ(edit->maxLength(), 64);
        ASSERT_EQ(files->count(), 2);
        EXPECT_EQ(files->item(0)->text(), "a.pal");
        ASSERT_EQ(dirs->count(), 2);
        // Item 0 is the way up, "[..]", so the subdirectory comes second.
        EXPECT_EQ(dirs->item(1)->text(), "[sub]");
        files->setCurrentRow(1);
        EXPECT_EQ(edit->text(), "B.PAL");
        dirs->setCurrentRow(1);
        EXPECT_EQ(edit->text(), "sub/*.PAL");
        edit->clear();
        // Typing a letter and deleting it empties the box by a user's edit, the way OK is meant to
        // be disabled.
        QTest::keyClick(edit, Qt::Key_A);
        QTest::keyClick(edit, Qt::Key_Backspace);
        EXPECT_FALSE(ok->isEnabled());
        QTest::keyClicks(edit, "x");
        EXPECT_TRUE(ok->isEnabled());
    }
    ASSERT_EQ(chdir(start.c_str()), 0);
}

TEST_F(ColorWindow, TheFrameOwnsTheWindowAndItFollowsTheActiveImage)
{
    frame_->runUpdateMenus();
    EXPECT_FALSE(frame_->action(kCmdColorControl)->isEnabled()); // nothing open
    TestImage eight = pattern(40, 30, 8), four = pattern(40, 30, 4);
    DocWindow* first = openImage(eight);
    frame_->runUpdateMenus();
    ASSERT_TRUE(frame_->action(kCmdColorControl)->isEnabled());
    // Opens the window by the frame's keyboard shortcut, so here the frame creates and owns it
    // instead of the fixture.
    QTest::keyClick(frame_, Qt::Key_C, Qt::ShiftModifier);
    settle();
    ColorControlWindow* w = frame_->colorControlWindow();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->parentWidget(), frame_);
    EXPECT_TRUE(frame_->action(kCmdColorControl)->isChecked());
    EXPECT_EQ(colorControl().paletteCount, 256);
    frame_->dispatchCommand(kCmdColorControl); // again: the same window
    EXPECT_EQ(frame_->colorControlWindow(), w);

    // Another document reloads the window; switching back reloads again.
    DocWindow* second = openImage(four);
    EXPECT_EQ(colorControl().paletteCount, 16);
    EXPECT_EQ(pixel(w->control(7), QPoint(1 + 21 * 9 + 10, 1 + 5)), 0xFFFFFFu);
    frame_->mdiArea()->setActiveSubWindow(first);
    settle();
    EXPECT_EQ(colorControl().paletteCount, 256);
    // Column 9 shows entry 18, which exists in the 256-colour image and was blank with 16 colours.
    EXPECT_EQ(pixel(w->control(7), QPoint(1 + 21 * 9 + 10, 1 + 5)), eight.palette[18]);

    // Grayscale and invert announce a changed table; Refresh (2055) and
    // Undo reload too.
    Hwnd img = first->image()->handle();
    std::vector<uint8_t> grey = paletteBytes(256, [](int i) { return uint32_t(i * 0x010101); });
    ASSERT_EQ(setColourTable(img, grey.data() + 5, 256, 2), Status::Ok);
    ASSERT_EQ(setColourTableChanged(img, 1), Status::Ok);
    // Storing the table and the flag does not reach the window. This call announces the change,
    // and the buffer follows at once.
    colourTableChanged(img);
    EXPECT_EQ(entryColour(colorControl(), 9), 0x090909u);
    frame_->dispatchCommand(kCmdUndo);
    settle();
    EXPECT_EQ(entryColour(colorControl(), 9), eight.palette[9]);
    ASSERT_EQ(setColourTable(img, grey.data() + 5, 256, 2), Status::Ok);
    ASSERT_EQ(setColourTableChanged(img, 1), Status::Ok);
    // This time nothing announces the change, so the reload must come from the command itself.
    frame_->dispatchCommand(kCmdRefresh);
    EXPECT_EQ(entryColour(colorControl(), 9), 0x090909u);

    // Closing the last document empties the window.
    first->closeAgreed();
    second->closeAgreed();
    settle();
    EXPECT_EQ(colorControl().paletteCount, 0);
    EXPECT_EQ(colorControl().selectedEntry, -1);
    EXPECT_EQ(pixel(w->control(7), QPoint(1 + 10, 1 + 5)), 0xFFFFFFu);
    // Both commands are sent with no image open, where the active handle is 0 and the model has
    // nothing to change.
    w->dispatch(kCmdColourModify); // nothing to modify: no crash
    w->dispatch(kCmdPaletteReset);
    w->close();
    settle();
    // The frame must forget the window once it is closed, or its next command would use a deleted
    // object. The check mark goes with the next menu update.
    EXPECT_EQ(frame_->colorControlWindow(), nullptr);
    frame_->runUpdateMenus();
    EXPECT_FALSE(frame_->action(kCmdColorControl)->isChecked());
}

} // namespace
