// TIFF import and export, checked against the peers (libtiff tools,
// ImageMagick, Pillow), the corpus, hand-built edge files and a table of
// malformed files.
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <random>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "common/bitmap.h"
#include "common/bytes.h"
#include "common/palette.h"
#include "pixfilt/codecs.h"
#include "tests/support/pages.h"
#include "tests/support/support.h"

using common::Status;
using support::Image;
using support::shellQuote;

namespace {

// ---- helpers ------------------------------------------------------------------

uint16_t importFile(const std::string& tiff, Image& image, common::BitmapHeader* header = nullptr)
{
    // The importer goes in as a function, and the support code turns what it writes into an Image.
    // The returned value is the numeric status, 0 for success, which the tests compare with
    // literal codes. A caller that passes a header reads the colour table and bit depth from it
    // afterwards, so it must do so only after a status of 0.
    return support::importWith(pixfilt::importTiff, tiff, image, header);
}

// The option goes to the exporter untouched, so one number describes a whole export. As the tests
// below use it, 0 is uncompressed, 1 PackBits, 2 LZW, 3 modified Huffman for 1-bit images, 0x08
// asks for "MM" order and 0x20 inverts a 1-bit image; 0x23 is therefore modified Huffman,
// inverted.
uint16_t exportFile(const std::string& interchange, const std::string& tiff, uint32_t option)
{
    // Value initialisation zeroes the other option fields, so two exports in a test differ by
    // formatOption alone.
    FilterOptions o{};
    o.formatOption = option;
    return common::code(pixfilt::exportTiff(interchange.c_str(), tiff.c_str(), &o));
}

// The image is taken by value, so the caller's copy stays as it was. The inversion touches the RGB
// samples and leaves the palette indices alone: the result is fit for comparing pictures, not for
// writing an interchange file from its indices.
Image inverted(Image image)
{
    for (uint8_t& v : image.rgb) {
        v = uint8_t(255 - v);
    }
    return image;
}

// Decodes many files with one Pillow process (a process per file is slow).
// decoded[i] is empty (width 0) where Pillow refused file i.
std::vector<Image> decodeAllWithPillow(const std::vector<std::string>& paths)
{
    // The result has one slot per path from the start, in the same order, so callers can index it
    // with the number of the file. Without Pillow every slot stays empty and the caller has to
    // tell that apart from a refused file.
    std::vector<Image> decoded(paths.size());
    std::string py = support::pillowPython();
    if (py.empty() || paths.empty()) {
        return decoded;
    }
    // The script stands in single quotes for the shell, which is why its own strings use double
    // quotes. The try sits inside the loop, so a file that Pillow refuses writes no PPM but does
    // not stop the files after it.
    std::string command = py +
                          " -c 'import sys\nfrom PIL import Image\nfor p in sys.argv[1:]:\n"
                          "  try: Image.open(p).convert(\"RGB\").save(p + \".ppm\")\n"
                          "  except Exception: pass' ";
    for (const std::string& p : paths) {
        command += " " + shellQuote(p);
    }
    // The exit status is not looked at, because one refused file is no failure of the batch.
    // Whether a file was decoded is told by whether its PPM can be read below.
    support::run(command + " 2>/dev/null");
    for (size_t i = 0; i < paths.size(); ++i) {
        if (!support::readPnm(paths[i] + ".ppm", decoded[i])) {
            // A fresh Image keeps the "width 0 means refused" rule even if the reader had set some
            // members before it gave up.
            decoded[i] = Image{};
        }
        // The PPM goes away whether or not it was read, so a later batch over the same paths
        // cannot pick up a result of this one. Where no PPM was written the call simply fails.
        std::remove((paths[i] + ".ppm").c_str());
    }
    return decoded;
}

// The same with one ImageMagick process: mogrify writes NAME.ppm beside
// each NAME.tif.
std::vector<Image> decodeAllWithImageMagick(const std::vector<std::string>& paths)
{
    std::vector<Image> decoded(paths.size());
    if (!support::haveTool("mogrify") || paths.empty()) {
        return decoded;
    }
    // Depth 8 makes the PPM samples one byte each, which is the depth the comparisons work in,
    // whatever the depth of the TIFF.
    std::string command = "mogrify -format ppm -depth 8";
    for (const std::string& p : paths) {
        // The suffix [0] picks the first image of the file. It is quoted together with the path so
        // that the shell does not take the brackets for a pattern.
        command += " " + shellQuote(p + "[0]");
    }
    support::run(command + " 2>/dev/null");
    for (size_t i = 0; i < paths.size(); ++i) {
        // mogrify replaces the extension where the Pillow helper appends one: a/o8.tif becomes
        // a/o8.ppm here and a/o8.tif.ppm there, so the two helpers do not overwrite each other's
        // output. Two inputs that differ in nothing but their extension would share one PPM.
        std::string ppm = paths[i].substr(0, paths[i].rfind('.')) + ".ppm";
        if (!support::readPnm(ppm, decoded[i])) {
            decoded[i] = Image{};
        }
        std::remove(ppm.c_str());
    }
    return decoded;
}

// compareRgb with a tolerance per channel.
std::string compareWithin(const Image& a, const Image& b, int tolerance)
{
    // The sizes are compared first because the loop below indexes both sample arrays by the length
    // of the first. An empty string means equal, so callers expect "" and the text of a failed
    // check names the first difference.
    if (a.width != b.width || a.height != b.height) {
        return "size " + std::to_string(a.width) + "x" + std::to_string(a.height) + " vs " + std::to_string(b.width) +
               "x" + std::to_string(b.height);
    }
    for (size_t i = 0; i < a.rgb.size(); ++i) {
        // The tolerance is inclusive: with 1, the samples 60 and 61 agree and 60 and 62 do not.
        // The index in the message counts samples, not pixels, so sample 7 is the green of pixel
        // 2.
        if (std::abs(int(a.rgb[i]) - int(b.rgb[i])) > tolerance) {
            return "sample " + std::to_string(i) + ": " + std::to_string(a.rgb[i]) + " vs " + std::to_string(b.rgb[i]);
        }
    }
    return "";
}

bool decodeWithLibtiff(const std::string& path, Image& image)
{
    // False covers both a missing tool and a failed decode. A test that should be skipped without
    // the tool has to ask haveTool itself before it gets here.
    return support::haveTool("tifftopnm") && support::decodeWithCommand("tifftopnm " + shellQuote(path), image);
}

// ---- a small TIFF builder for edge and malformed files -----------------------

struct Field {
    // One directory entry before it is laid out as bytes. The type uses the TIFF numbers (3 SHORT,
    // 4 LONG, 5 RATIONAL) and decides how many bytes of each value are kept, so a value too large
    // for its type is cut to the low bytes.
    uint16_t tag;
    uint16_t type;
    std::vector<uint32_t> values;  // RATIONAL: numerator, denominator pairs
    uint32_t countOverride = 0;    // a count that differs from the values
};

// A file described by its parts, which buildTiff turns into bytes. Strips given here get their
// offsets and byte counts computed; a case that wants false offsets leaves strips empty and adds
// tags 273 and 279 itself. The order of fields does not matter, as they are sorted later.
struct TiffLayout {
    bool intel = true;
    std::vector<Field> fields;
    std::vector<std::vector<uint8_t>> strips;  // StripOffsets/StripByteCounts are added
};

// Types other than SHORT, LONG and RATIONAL count as one byte per value, which fits BYTE and
// ASCII; the larger types of the standard are not handled.
unsigned sizeOfType(uint16_t type) { return type == 3 ? 2 : type == 4 ? 4 : type == 5 ? 8 : 1; }

// The file is laid out as header, strips, values too long for their entry, and the directory last,
// so each offset is known by the time it is written. A gray 8 x 2 layout has its 16 strip bytes at
// 8 and its directory at 24. The layout is taken by value because the strip fields are added to it
// and it is sorted here.
std::vector<uint8_t> buildTiff(TiffLayout layout)
{
    bool intel = layout.intel;
    // Bytes 4 to 7, the offset of the directory, stay zero until the strips and long values are in
    // place.
    std::vector<uint8_t> f(8, 0);
    f[0] = f[1] = intel ? 'I' : 'M';
    common::store16(&f[2], 42, intel);
    std::vector<uint32_t> offsets, counts;
    for (const auto& s : layout.strips) {
        offsets.push_back(uint32_t(f.size()));
        counts.push_back(uint32_t(s.size()));
        f.insert(f.end(), s.begin(), s.end());
    }
    // With no strips neither tag is written, which is how a case gets a file without StripOffsets.
    // A caller that gives both strips and its own tag 273 ends up with two such entries.
    if (!layout.strips.empty()) {
        layout.fields.push_back({273, 4, offsets});
        layout.fields.push_back({279, 4, counts});
    }
    // TIFF wants the entries in ascending order of tag. The sort is stable, so if a case adds a
    // tag twice the two entries keep the order in which they were added.
    std::stable_sort(layout.fields.begin(), layout.fields.end(),
                     [](const Field& a, const Field& b) { return a.tag < b.tag; });
    std::vector<uint8_t> entries;
    for (const Field& fd : layout.fields) {
        unsigned size = sizeOfType(fd.type);
        // A RATIONAL is two 32-bit numbers but counts as one value: {300, 1} gives count 1 and
        // eight bytes of data.
        uint32_t count = fd.type == 5 ? uint32_t(fd.values.size() / 2) : uint32_t(fd.values.size());
        std::vector<uint8_t> data;
        for (uint32_t v : fd.values) {
            uint8_t b[4];
            // The two halves of a RATIONAL are separate elements of values, so each pass writes at
            // most four bytes, the size of the buffer.
            unsigned n = fd.type == 5 ? 4 : size;
            if (n == 1) {
                b[0] = uint8_t(v);
            } else if (n == 2) {
                common::store16(b, uint16_t(v), intel);
            } else {
                common::store32(b, v, intel);
            }
            data.insert(data.end(), b, b + n);
        }
        uint8_t e[12] = {};
        common::store16(e, fd.tag, intel);
        common::store16(e + 2, fd.type, intel);
        // Zero stands for "no override", so this field can claim too many values or too few but
        // cannot claim none. Only the count is false then; the bytes written are still those of
        // the real values.
        common::store32(e + 4, fd.countOverride ? fd.countOverride : count, intel);
        // Up to four bytes of data live in the entry itself, starting at its first byte in both
        // byte orders, so in an "MM" file a SHORT sits in the upper half of the field. Three
        // SHORTs of BitsPerSample are six bytes and go outside, with their offset here.
        if (data.size() <= 4) {
            std::copy(data.begin(), data.end(), e + 8);
        } else {
            common::store32(e + 8, uint32_t(f.size()), intel);
            f.insert(f.end(), data.begin(), data.end());
        }
        entries.insert(entries.end(), e, e + 12);
    }
    // The directory has to begin at an even offset. In the 1 x 1 RGB case the strip ends at 11,
    // the six bytes of BitsPerSample end at 17, and this byte moves the directory to 18.
    if (f.size() % 2) {
        f.push_back(0);
    }
    common::store32(&f[4], uint32_t(f.size()), intel);
    uint8_t n[2];
    common::store16(n, uint16_t(layout.fields.size()), intel);
    f.insert(f.end(), n, n + 2);
    f.insert(f.end(), entries.begin(), entries.end());
    // A zero offset of the next directory ends the chain, so the file has a single page.
    f.insert(f.end(), 4, 0);
    return f;
}

// The base fields of a single-sample image.
TiffLayout basicLayout(uint32_t width, uint32_t height, uint32_t bits, uint32_t photometric, uint32_t compression = 1)
{
    // RowsPerStrip equals the height, so one strip holds the picture unless a case changes tag
    // 278. There is one sample per pixel; an RGB case replaces tags 258 and 277 with setField. The
    // strips are left for the caller to fill in.
    TiffLayout s;
    s.fields = {{256, 4, {width}}, {257, 4, {height}}, {258, 3, {bits}}, {259, 3, {compression}},
                {262, 3, {photometric}}, {277, 3, {1}}, {278, 4, {height}}};
    return s;
}

// Replaces the field of the same tag, so a changed base field does not appear twice in the
// directory. Tags the base layout lacks are appended, and pushing onto fields directly does the
// same without looking for an earlier one.
void setField(TiffLayout& s, Field f)
{
    for (Field& g : s.fields) {
        if (g.tag == f.tag) {
            g = f;
            return;
        }
    }
    s.fields.push_back(f);
}

uint16_t importBytes(const std::vector<uint8_t>& bytes, Image& image, common::BitmapHeader* header = nullptr)
{
    support::TempDir dir;
    std::string path = dir.file("case.tif");
    // This is an EXPECT because the ASSERT macros return without a value, which a function with a
    // result does not allow. A failed write is reported here and the import then runs on whatever
    // is at the path.
    EXPECT_TRUE(support::writeFileBytes(path, bytes));
    return importFile(path, image, header);
}

// TIFF LZW codes (9 bits each here) packed most significant bit first.
std::vector<uint8_t> lzwCodes(const std::vector<unsigned>& codes)
{
    // Codes are collected in acc and leave it a byte at a time. The codes 256 and 7 are 18 bits
    // and give 0x80, 0x01, 0xC0, the last byte filled up with zeros. The codes must stay few
    // enough after a clear that a reader still expects nine bits, since the width never grows
    // here.
    std::vector<uint8_t> out;
    uint32_t acc = 0;
    unsigned bits = 0;
    for (unsigned c : codes) {
        // Fewer than eight bits are pending before each code, so at most 16 are in use after it.
        // Older bits that shift out of the top have already been written.
        acc = (acc << 9) | c;
        bits += 9;
        while (bits >= 8) {
            bits -= 8;
            out.push_back(uint8_t(acc >> bits));
        }
    }
    if (bits) {
        out.push_back(uint8_t(acc << (8 - bits)));
    }
    return out;
}

} // namespace

// ---- import --------------------------------------------------------------------

TEST(TiffImport, PeerWrittenFilesImportToThePeersPixels)
{
    // All three tools are needed: ImageMagick writes the bases, tiffcp the variants, and tifftopnm
    // gives the pixels to compare with.
    if (!support::haveTool("convert") || !support::haveTool("tiffcp") || !support::haveTool("tifftopnm")) {
        GTEST_SKIP() << "ImageMagick or the libtiff tools are not installed";
    }
    support::TempDir dir;
    std::string rgbPng = dir.file("rgb.png");
    // The size is chosen to be awkward: 61 pixels leave unused bits at the end of 1-bit, 2-bit and
    // 4-bit rows, and 29 rows in strips of 8 leave a last strip of 5.
    ASSERT_TRUE(support::writePng(rgbPng, support::patternRgb(61, 29)));
    // Bases written by ImageMagick, one per kind; libtiff's tiffcp then
    // rewrites each with every compression, both byte orders and three
    // strip sizes.
    struct Base {
        const char* name;
        const char* command;
    } bases[] = {
        {"bilevel", "convert $RGB -monochrome -depth 1 -type bilevel -compress None $OUT"},
        {"gray8", "convert $RGB -colorspace Gray -depth 8 -compress None $OUT"},
        {"gray4", "convert $RGB -colorspace Gray -depth 4 -compress None $OUT"},
        {"gray2", "convert $RGB -colorspace Gray -depth 2 -compress None $OUT"},
        {"gray6", "convert $RGB -colorspace Gray -depth 6 -compress None $OUT"},
        {"palette8", "convert $RGB -colors 200 -type Palette -compress None $OUT"},
        {"palette2", "convert $RGB -colors 4 -type Palette -depth 2 -compress None $OUT"},
        {"palette1", "convert $RGB -colors 2 -type Palette -depth 1 -compress None $OUT"},
        {"palette4", "convert $RGB -colors 16 -type Palette -depth 4 -compress None $OUT"},
        {"rgb", "convert $RGB -type TrueColor -compress None $OUT"},
        {"rgbplanar", "convert $RGB -type TrueColor -compress None -interlace Plane $OUT"},
        {"bilevel_white", "convert $RGB -monochrome -depth 1 -type bilevel -compress None -define quantum:polarity=min-is-white $OUT"},
    };
    std::vector<std::string> files;
    for (const Base& b : bases) {
        std::string out = dir.file(std::string(b.name) + ".tif");
        std::string cmd = std::string(b.command);
        // The placeholder is replaced by the quoted path, and the 4 is its length. Each command in
        // the table has to contain both placeholders, because replace throws when find gives npos.
        cmd.replace(cmd.find("$RGB"), 4, shellQuote(rgbPng));
        cmd.replace(cmd.find("$OUT"), 4, shellQuote(out));
        ASSERT_EQ(support::run(cmd + " 2>/dev/null"), 0) << cmd;
        // The file ImageMagick wrote is itself one of the inputs, so its own strip layout is
        // covered as well as those of tiffcp.
        files.push_back(out);
        const char* compressions[] = {"none", "packbits", "lzw"};
        const char* orders[] = {"-L", "-B"};
        const char* strips[] = {"1", "8", "29"};
        // The counter starts again for each base and picks the strip size by its remainder: none
        // gets 1 and 8 rows, packbits 29 and 1, lzw 8 and 29. Each strip size thus appears twice
        // among the six variants, though not with each compression.
        int variant = 0;
        for (const char* c : compressions) {
            for (const char* o : orders) {
                std::string v = dir.file(std::string(b.name) + "_" + c + o + ".tif");
                // The planar base is copied with separate planes stated, so that its variants also
                // store red, green and blue in strips of their own.
                std::string planar = std::string(b.name) == "rgbplanar" ? " -p separate" : "";
                ASSERT_EQ(support::run("tiffcp -c " + std::string(c) + " " + o + " -r " + strips[variant++ % 3] +
                                       planar + " " + shellQuote(out) + " " + shellQuote(v)),
                          0);
                files.push_back(v);
            }
        }
    }
    // Pillow: modified Huffman (the one peer that writes compression 2),
    // and its own LZW and PackBits writers.
    std::string pillowScript = dir.file("pil.py");
    std::string py = support::pillowPython();
    if (!py.empty()) {
        // This script goes into a file rather than on the command line because its Python strings
        // use single quotes, which would end a quoted shell argument.
        std::FILE* f = std::fopen(pillowScript.c_str(), "w");
        std::fputs("import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\nd = sys.argv[2]\n"
                   "im.convert('1').save(d + '/pil_mh.tif', compression='tiff_ccitt')\n"
                   "im.convert('L').save(d + '/pil_lzw_gray.tif', compression='tiff_lzw')\n"
                   "im.convert('RGB').save(d + '/pil_pb_rgb.tif', compression='packbits')\n"
                   "im.convert('P').save(d + '/pil_raw_p.tif')\n",
                   f);
        std::fclose(f);
        ASSERT_EQ(support::run(py + " " + shellQuote(pillowScript) + " " + shellQuote(rgbPng) + " " +
                               shellQuote(dir.path())),
                  0);
        for (const char* n : {"pil_mh.tif", "pil_lzw_gray.tif", "pil_pb_rgb.tif", "pil_raw_p.tif"}) {
            files.push_back(dir.file(n));
        }
    }
    // Pillow decodes the whole list in one go here; the loop below then picks the result of each
    // file by its index.
    std::vector<Image> pillow = decodeAllWithPillow(files);
    int pillowChecked = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i]);
        Image ours, libtiff;
        common::BitmapHeader h;
        ASSERT_EQ(importFile(files[i], ours, &h), 0);
        ASSERT_TRUE(decodeWithLibtiff(files[i], libtiff));
        Image expected = libtiff;
        // 6-bit samples: tifftopnm cannot convert them and Pillow cannot
        // read them, so ImageMagick is the peer; it widens by repeating the
        // top bits, ours are the nearest 8-bit levels.
        bool sixBit = files[i].find("gray6") != std::string::npos;
        // The tolerance of 1 covers the two ways of widening. Level 15 of 63 is 60.7 on the 8-bit
        // scale, so the nearest level is 61, while repeating the top bits of 001111 gives
        // 00111100, which is 60.
        if (sixBit) {
            ASSERT_TRUE(support::decodeWithImageMagick(files[i], expected));
        }
        EXPECT_EQ(sixBit ? compareWithin(ours, expected, 1) : support::compareRgb(ours, expected), "");
        if (pillow[i].width != 0) {
            EXPECT_EQ(support::compareRgb(ours, pillow[i]), "");
            ++pillowChecked;
        } else {
            EXPECT_TRUE(sixBit) << "Pillow could not read it";
        }
    }
    // The 12 bases with 6 variants each make 84 files before Pillow adds its four. The bound
    // catches a loop that has quietly stopped adding files.
    EXPECT_GE(files.size(), 70u);
    if (!py.empty()) {
        // The seven files not counted are the 6-bit base and its six variants.
        EXPECT_GE(pillowChecked, int(files.size()) - 7);
    }
}

// CCITT Group 3 (1-D and 2-D, with and without fill before EOL) and
// Group 4 files, and Deflate and predictor files (tiffcp -c zip:2 and
// lzw:2: predictor 2), written by tiffcp in
// both fill orders and several strip layouts, by ImageMagick and by
// Pillow: each must import to the pixels tifftopnm decodes.
TEST(TiffImport, CcittDeflateAndPredictorFilesImportToLibtiffsPixels)
{
    if (!support::haveTool("convert") || !support::haveTool("tiffcp") || !support::haveTool("tifftopnm")) {
        GTEST_SKIP() << "ImageMagick or the libtiff tools are not installed";
    }
    support::TempDir dir;
    std::string png = dir.file("rgb.png");
    // With 203 pixels the last byte of a 1-bit row holds three, and 57 rows in strips of 7 leave a
    // last strip of a single row.
    ASSERT_TRUE(support::writePng(png, support::patternRgb(203, 57)));
    // Runs one command with its input and output filled in and returns the path of the new file. A
    // failure is an EXPECT, since a lambda that returns a string cannot use ASSERT; the import of
    // the missing file then stops the test.
    auto make = [&](const std::string& name, const std::string& command) {
        std::string out = dir.file(name + ".tif");
        std::string cmd = command;
        cmd.replace(cmd.find("$IN"), 3, shellQuote(png));
        cmd.replace(cmd.find("$OUT"), 4, shellQuote(out));
        EXPECT_EQ(support::run(cmd + " 2>/dev/null"), 0) << cmd;
        return out;
    };
    const std::string bilevel = make("bilevel", "convert $IN -monochrome -depth 1 -type bilevel -compress None $OUT");
    const std::string white = make("white", "convert $IN -monochrome -depth 1 -type bilevel -compress None "
                                            "-define quantum:polarity=min-is-white $OUT");
    const std::string gray = make("gray", "convert $IN -colorspace Gray -depth 8 -compress None $OUT");
    const std::string palette = make("palette", "convert $IN -colors 100 -type Palette -compress None $OUT");
    const std::string rgb = make("rgb", "convert $IN -type TrueColor -compress None $OUT");
    const std::string planar = make("planar", "convert $IN -type TrueColor -interlace Plane -compress None $OUT");
    std::vector<std::string> files;
    const char* ccitt[] = {"g3", "g3:1d:fill", "g3:2d", "g3:2d:fill", "g4"};
    const char* fills[] = {"", " -f lsb2msb"};
    const char* strips[] = {"1", "7", "57"};
    // This counter names the files and also picks the strip size, and it runs on from one base to
    // the next. The ten files of the first base shift the second by one, so plain g3 gets strips
    // of 1 row for one polarity and 7 for the other.
    int variant = 0;
    for (const std::string& base : {bilevel, white}) {
        for (const char* c : ccitt) {
            for (const char* f : fills) {
                std::string out = dir.file("ccitt" + std::to_string(variant) + ".tif");
                ASSERT_EQ(support::run("tiffcp -c " + std::string(c) + f + " -r " + strips[variant % 3] + " " +
                                       shellQuote(base) + " " + shellQuote(out)),
                          0)
                    << c << f;
                files.push_back(out);
                ++variant;
            }
        }
    }
    for (const std::string& base : {gray, palette, rgb, planar}) {
        // The counter is 20 on entry and moves by three per base, so zip is written with 57 rows
        // per strip, zip:2 with 1 and lzw:2 with 7. The predictor starts afresh in each row, and
        // the short strips make the decompressor start afresh too.
        for (const char* c : {"zip", "zip:2", "lzw:2"}) {
            std::string out = dir.file("pred" + std::to_string(variant) + ".tif");
            std::string separate = base == planar ? " -p separate" : "";
            ASSERT_EQ(support::run("tiffcp -c " + std::string(c) + separate + " -r " + strips[variant % 3] + " " +
                                   shellQuote(base) + " " + shellQuote(out)),
                      0)
                << c;
            files.push_back(out);
            ++variant;
        }
    }
    files.push_back(make("im_g4", "convert $IN -monochrome -compress Group4 $OUT"));
    files.push_back(make("im_fax", "convert $IN -monochrome -compress Fax $OUT"));
    files.push_back(make("im_zip", "convert $IN -compress Zip $OUT"));
    std::string py = support::pillowPython();
    if (!py.empty()) {
        ASSERT_EQ(support::run(py + " -c 'import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
                                    "im.convert(\"1\").save(sys.argv[2] + \"/pil_g4.tif\", compression=\"group4\")\n"
                                    "im.convert(\"1\").save(sys.argv[2] + \"/pil_g3.tif\", compression=\"group3\")\n"
                                    "im.save(sys.argv[2] + \"/pil_zip.tif\", compression=\"tiff_adobe_deflate\")' " +
                               shellQuote(png) + " " + shellQuote(dir.path())),
                  0);
        for (const char* n : {"pil_g4.tif", "pil_g3.tif", "pil_zip.tif"}) {
            files.push_back(dir.file(n));
        }
    }
    for (const std::string& f : files) {
        SCOPED_TRACE(f);
        Image ours, libtiff;
        common::BitmapHeader h;
        ASSERT_EQ(importFile(f, ours, &h), 0);
        ASSERT_TRUE(decodeWithLibtiff(f, libtiff));
        EXPECT_EQ(support::compareRgb(ours, libtiff), "");
    }
    // Twenty CCITT files, twelve Deflate and predictor files and the three from ImageMagick make
    // exactly 35; Pillow's three come on top when it is installed.
    EXPECT_GE(files.size(), 35u);
}

// Pages of random runs whose rows follow the row above with small shifts
// (vertical modes), lost and new runs (pass and horizontal modes) and now
// and then a row of their own, at widths around word boundaries and wider
// than 16,384 pixels, written by tiffcp as Group 4 and Group 3 2-D in both
// fill orders: each must import to the pixels tifftopnm decodes.
TEST(TiffImport, RandomCcittPagesImportToLibtiffsPixels)
{
    if (!support::haveTool("pnmtotiff") || !support::haveTool("tiffcp") || !support::haveTool("tifftopnm")) {
        GTEST_SKIP() << "netpbm or the libtiff tools are not installed";
    }
    support::TempDir dir;
    const std::string py = support::pillowPython();
    // The seed is fixed, so a failing page can be produced again by running the test again.
    std::mt19937 rng(21);
    // A run of 63 pixels fits one terminating code and one of 64 needs a make-up code before it,
    // so the small widths lie around that step as well. At 17000 a white row needs the largest
    // make-up code, 2560, several times.
    for (const uint32_t width : {1u, 63u, 64u, 65u, 1728u, 2049u, 17000u}) {
        pages::Page page = pages::blankPage(width, 60);
        // The x positions where the colour changes, strictly ascending, with the row starting
        // white: {10, 14, 50} is black from 10 to 13 and from 50 to the right edge. The steps
        // below have to keep that order, as the painting loop relies on it.
        std::vector<uint32_t> changes;
        for (uint32_t y = 0; y < page.height; ++y) {
            if (y % 20 == 0) {
                changes.clear();
                // Rows 0, 20 and 40 are drawn afresh. The first change may be at 0, which makes
                // the row start black, so its leading white run has length zero. Most gaps are up
                // to 40 pixels and about one in eight may reach 3000, which brings in make-up
                // codes.
                for (uint32_t x = rng() % 4; x < width; x += 1 + rng() % (rng() % 8 == 0 ? 3000 : 40)) {
                    changes.push_back(x);
                }
            } else {
                std::vector<uint32_t> next;
                for (uint32_t c : changes) {
                    if (rng() % 16 == 0) {
                        continue; // a change lost
                    }
                    // The shift is from -3 to +3, the reach of the vertical modes of
                    // two-dimensional coding. The sum is signed and 64 bits wide because it can
                    // fall below zero near the left edge.
                    const int64_t moved = int64_t(c) + int64_t(rng() % 7) - 3;
                    // A change that leaves the row, or no longer lies to the right of the one
                    // before it, is dropped. If 10 moves to 13 and 12 moves to 11, only 13 is
                    // kept, so the runs stay at least one pixel long.
                    if (moved >= 0 && moved < int64_t(width) && (next.empty() || uint32_t(moved) > next.back())) {
                        next.push_back(uint32_t(moved));
                    }
                }
                if (rng() % 4 == 0) {
                    const uint32_t x = rng() % width;
                    next.insert(std::upper_bound(next.begin(), next.end(), x), x); // a new one
                    // The new position may already be in the list. Two equal positions would
                    // describe a run of no pixels, so the duplicate is removed.
                    next.erase(std::unique(next.begin(), next.end()), next.end());
                }
                changes = next;
            }
            for (size_t i = 0; i < changes.size(); i += 2) {
                // Changes are taken in pairs as the start and end of a black run. With an odd
                // number of changes the last run has no end and goes on to the right edge.
                const uint32_t to = i + 1 < changes.size() ? changes[i + 1] : width;
                for (uint32_t x = changes[i]; x < to; ++x) {
                    // Pixels are packed from the most significant bit and a set bit is black, as
                    // in a PBM file: x = 10 sets 0x20 in byte 1.
                    page.row(y)[x / 8] |= uint8_t(0x80 >> (x % 8));
                }
            }
        }
        const std::string pbm = dir.file("random.pbm"), plain = dir.file("random.tif");
        ASSERT_TRUE(pages::writePbm(pbm, page));
        ASSERT_EQ(support::run("pnmtotiff -miniswhite " + shellQuote(pbm) + " > " + shellQuote(plain) + " 2>/dev/null"), 0);
        // The string goes in right after -c, so it can carry further tiffcp options such as the
        // fill order or the rows per strip behind the coding.
        for (const char* coding : {"g4", "g3:2d", "g3:2d:fill", "g4 -f lsb2msb", "g3:2d -f lsb2msb -r 7"}) {
            const std::string tif = dir.file("ccitt.tif");
            ASSERT_EQ(support::run("tiffcp -c " + std::string(coding) + " " + shellQuote(plain) + " " + shellQuote(tif)), 0);
            Image ours, libtiff;
            ASSERT_EQ(importFile(tif, ours), 0) << width << " " << coding;
            ASSERT_TRUE(decodeWithLibtiff(tif, libtiff));
            EXPECT_EQ(support::compareRgb(ours, libtiff), "") << width << " " << coding;
        }
        // Modified Huffman: Pillow writes it (through libtiff), and tiffcp
        // recodes it in the other fill order and in strips of 7 rows.
        if (py.empty()) {
            continue;
        }
        const std::string mh = dir.file("mh.tif"), mhLsb = dir.file("mh_lsb.tif");
        ASSERT_EQ(support::run(py + " -c 'import sys; from PIL import Image; Image.open(sys.argv[1]).convert(\"1\")"
                               ".save(sys.argv[2], compression=\"tiff_ccitt\")' " +
                               shellQuote(pbm) + " " + shellQuote(mh)),
                  0);
        // No -c is given, so tiffcp keeps the modified Huffman compression of its input and
        // changes the fill order and the strip size alone.
        ASSERT_EQ(support::run("tiffcp -f lsb2msb -r 7 " + shellQuote(mh) + " " + shellQuote(mhLsb)), 0);
        for (const std::string& tif : {mh, mhLsb}) {
            Image ours, libtiff;
            ASSERT_EQ(importFile(tif, ours), 0) << width << " " << tif;
            ASSERT_TRUE(decodeWithLibtiff(tif, libtiff));
            EXPECT_EQ(support::compareRgb(ours, libtiff), "") << width << " " << tif;
        }
    }
}

TEST(TiffImport, EdgeCases)
{
    Image image;
    common::BitmapHeader h;
    // 16 gray levels get the linear ramp (level x 17), as the peers show
    // them, with either photometric value; and a 4-bit gray image we save
    // comes back with its colours.
    for (uint32_t photometric : {0u, 1u}) {
        TiffLayout s = basicLayout(4, 1, 4, photometric);
        // The two bytes hold four pixels with the levels 0 to 3. The check looks at the colour
        // table and not at the pixels, so all 16 levels are covered by this small strip.
        s.strips = {{0x01, 0x23}};
        ASSERT_EQ(importBytes(buildTiff(s), image, &h), 0);
        for (unsigned i = 0; i < 16; ++i) {
            EXPECT_EQ(common::entryRed(h, i), photometric == 1 ? i * 17 : 255 - i * 17) << i;
        }
    }
    {
        support::TempDir dir;
        Image gray;
        gray.width = 16;
        gray.height = 2;
        gray.bitsPerPixel = 4;
        std::vector<uint8_t> ramp(48);
        for (unsigned i = 0; i < 32; ++i) {
            gray.index.push_back(uint8_t(i % 16));
        }
        for (unsigned i = 0; i < 16; ++i) {
            std::fill_n(&ramp[i * 3], 3, uint8_t(i * 17));
        }
        for (uint8_t i : gray.index) {
            // The interchange file stores indices and a table, while the comparison uses RGB, so
            // the samples are filled in from the same ramp. If the two disagreed, the round trip
            // would fail though the codec was right.
            gray.rgb.insert(gray.rgb.end(), 3, uint8_t(i * 17));
        }
        std::string in = dir.file("gray4.bmp"), out = dir.file("gray4.tif");
        ASSERT_TRUE(support::writeInterchange(in, gray, 4, ramp));
        ASSERT_EQ(exportFile(in, out, 0), 0);
        Image back;
        ASSERT_EQ(importFile(out, back), 0);
        EXPECT_EQ(support::compareRgb(back, gray), "");
    }
    // Bilevel photometric 0: white first uncompressed, black first for MH.
    {
        TiffLayout s = basicLayout(8, 1, 1, 0);
        // 0x0F is four 0 bits, white with this photometric value, and then four 1 bits. The bits
        // are kept as they are and the meaning goes into the table, which therefore has white as
        // entry 0.
        s.strips = {{0x0F}};
        ASSERT_EQ(importBytes(buildTiff(s), image, &h), 0);
        EXPECT_EQ(common::entryRed(h, 0), 255);
        EXPECT_EQ(common::entryRed(h, 1), 0);
        TiffLayout mh = basicLayout(8, 1, 1, 0, 2);
        mh.strips = {{0x99, 0x80}};  // white 8 (10011), then padding
        ASSERT_EQ(importBytes(buildTiff(mh), image, &h), 0);
        EXPECT_EQ(common::entryRed(h, 0), 0);
        // The decoder gives white runs as 1 bits, so the table has black first and the white pixel
        // has index 1. Both checks are needed: a table and bits that were both the other way round
        // would show the same picture.
        EXPECT_EQ(support::pixel(image, 0, 0), 0xFFFFFFu);
    }
    // RGB (10, 20, 30) becomes interchange bytes 30, 20, 10.
    {
        TiffLayout s = basicLayout(1, 1, 8, 2);
        setField(s, {258, 3, {8, 8, 8}});
        setField(s, {277, 3, {3}});
        s.strips = {{10, 20, 30}};
        support::TempDir dir;
        std::string path = dir.file("rgb.tif"), out = dir.file("rgb.bmp");
        ASSERT_TRUE(support::writeFileBytes(path, buildTiff(s)));
        ASSERT_EQ(common::code(pixfilt::importTiff(path.c_str(), out.c_str())), 0);
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(support::readFileBytes(out, bytes));
        // The pixels of a 24-bit interchange file begin at 54, after the headers of 14 and 40
        // bytes, so the single pixel takes the bytes 54 to 56.
        ASSERT_GE(bytes.size(), 57u);
        EXPECT_EQ(bytes[54], 30);
        EXPECT_EQ(bytes[55], 20);
        EXPECT_EQ(bytes[56], 10);
    }
    // RowsPerStrip beyond the height with one byte count: one strip.
    {
        TiffLayout s = basicLayout(8, 3, 8, 1);
        // This is the value TIFF gives for "all rows in one strip". The usual rounding up, (height
        // + rows - 1) / rows, wraps in 32 bits: 3 + 0xFFFFFFFF - 1 is 1, and the strip count would
        // come out as 0.
        setField(s, {278, 4, {0xFFFFFFFFu}});
        s.strips = {std::vector<uint8_t>(24, 0x80)};
        ASSERT_EQ(importBytes(buildTiff(s), image), 0);
        EXPECT_EQ(support::pixel(image, 7, 2), 0x808080u);
    }
    // "MM" and "II" give identical interchange files.
    {
        support::TempDir dir;
        std::vector<uint8_t> results[2];
        for (int order = 0; order < 2; ++order) {
            TiffLayout s = basicLayout(5, 2, 8, 3);
            s.intel = order == 0;
            std::vector<uint32_t> map(768);
            for (unsigned i = 0; i < 768; ++i) {
                // A factor of 257 repeats the byte in both halves of the 16-bit value, so 97
                // becomes 0x6161. As 97 is odd, i * 97 % 256 takes each value once per channel,
                // and no two entries of a channel are alike.
                map[i] = (i * 97 % 256) * 257;
            }
            s.fields.push_back({320, 3, map});
            s.fields.push_back({282, 5, {300, 1}});
            s.fields.push_back({283, 5, {150, 1}});
            s.strips = {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}};
            std::string path = dir.file("o.tif"), out = dir.file("o.bmp");
            ASSERT_TRUE(support::writeFileBytes(path, buildTiff(s)));
            ASSERT_EQ(common::code(pixfilt::importTiff(path.c_str(), out.c_str())), 0);
            ASSERT_TRUE(support::readFileBytes(out, results[order]));
        }
        EXPECT_EQ(results[0], results[1]);
        // Byte 38 is the horizontal resolution. No ResolutionUnit is given, and TIFF then means
        // inches: 300 / 0.0254 is 11811.02.
        EXPECT_EQ(common::loadLE32(&results[0][38]), 11811u);  // 300 dpi in pixels per metre
    }
    // A 16-bit ColorMap of dark colours (every value below 4096) keeps its
    // levels, as libtiff shows them; a map of 8-bit values is taken as is.
    {
        // With 257 the red is 3855, whose high byte is 15; with 1 it is plain 15, which would turn
        // to 0 if the reader took the high byte here too. Both maps have to give the same colour,
        // so the reader must judge the scale from the values.
        for (uint32_t scale : {257u, 1u}) {
            TiffLayout s = basicLayout(2, 1, 8, 3);
            std::vector<uint32_t> map(768, 0);
            // A ColorMap holds all reds, then all greens, then all blues, so the three parts of
            // entry 1 lie 256 values apart.
            map[1] = 15 * scale;        // red of entry 1
            map[256 + 1] = 7 * scale;   // green
            map[512 + 1] = 1 * scale;   // blue
            s.fields.push_back({320, 3, map});
            s.strips = {{0, 1}};
            ASSERT_EQ(importBytes(buildTiff(s), image), 0) << scale;
            EXPECT_EQ(support::pixel(image, 1, 0), 0x0F0701u) << scale;
        }
    }
    // 2-bit gray widens to 4-bit pixels on a linear 4-level ramp.
    {
        TiffLayout s = basicLayout(4, 1, 2, 1);
        s.strips = {{0x1B}};  // 0, 1, 2, 3
        ASSERT_EQ(importBytes(buildTiff(s), image, &h), 0);
        // The interchange format has no 2-bit pixels, so the levels move into 4-bit ones. Level 1
        // of 3 is 255 / 3 = 85, or 0x55.
        EXPECT_EQ(h.bitsPerPixel, 4);
        EXPECT_EQ(support::pixel(image, 0, 0), 0x000000u);
        EXPECT_EQ(support::pixel(image, 1, 0), 0x555555u);
        EXPECT_EQ(support::pixel(image, 3, 0), 0xFFFFFFu);
    }
    // 1-bit RGB: red, green, blue bits become the eight pure colours.
    {
        TiffLayout s = basicLayout(2, 1, 1, 2);
        setField(s, {258, 3, {1, 1, 1}});
        setField(s, {277, 3, {3}});
        // Three bits make a pixel and pixels do not start on byte boundaries: 100 is red, 001 is
        // blue and the last two bits are padding.
        s.strips = {{0b10000100}};  // red, then blue
        ASSERT_EQ(importBytes(buildTiff(s), image), 0);
        EXPECT_EQ(support::pixel(image, 0, 0), 0xFF0000u);
        EXPECT_EQ(support::pixel(image, 1, 0), 0x0000FFu);
    }
    // FillOrder 2 reverses the bits of every byte.
    {
        TiffLayout s = basicLayout(8, 1, 1, 1);
        s.fields.push_back({266, 3, {2}});
        // Reversed, 0x01 is 0x80, so the first pixel is white. Without the reversal the white
        // pixel would be the eighth.
        s.strips = {{0x01}};  // leftmost pixel set
        ASSERT_EQ(importBytes(buildTiff(s), image), 0);
        EXPECT_EQ(support::pixel(image, 0, 0), 0xFFFFFFu);
        EXPECT_EQ(support::pixel(image, 1, 0), 0x000000u);
    }
    // Fuzz finding: modified Huffman rows that end exactly on a byte
    // boundary (white 2 = 0111, black 6 = 0010: one byte per row).
    {
        TiffLayout s = basicLayout(8, 2, 1, 0, 2);
        s.strips = {{0x72, 0x72}};
        ASSERT_EQ(importBytes(buildTiff(s), image), 0);
        // The checks are on the second row, because an error at the end of the first shows there:
        // a reader that skipped one more byte after a row already ending on a boundary would find
        // no data left.
        EXPECT_EQ(support::pixel(image, 1, 1), 0xFFFFFFu);
        EXPECT_EQ(support::pixel(image, 2, 1), 0x000000u);
        EXPECT_EQ(support::pixel(image, 7, 1), 0x000000u);
    }
    // BitsPerSample with a value past the samples present (8,8,8,1 for RGB)
    // takes the values of the three samples; uneven values among them are
    // still refused.
    for (auto [fourth, third, status] : {std::tuple{1u, 8u, 0}, {8u, 4u, 350}}) {
        // The tuple gives the fourth value, the third value and the status. With 8, 8, 8, 1 the
        // stray fourth value is ignored; with 8, 8, 4, 8 the uneven value belongs to the blue
        // sample and the file is refused.
        TiffLayout s = basicLayout(2, 1, 8, 2);
        setField(s, {258, 3, {8, 8, third, fourth}});
        setField(s, {277, 3, {3}});
        s.strips = {{10, 20, 30, 40, 50, 60}};
        ASSERT_EQ(importBytes(buildTiff(s), image), status);
        if (status == 0) {
            // The second pixel is 40, 50, 60, which is 0x28323C.
            EXPECT_EQ(support::pixel(image, 1, 0), 0x28323Cu);
        }
    }
    // Extra strips beyond the height are ignored.
    {
        TiffLayout s = basicLayout(8, 2, 8, 1);
        setField(s, {278, 4, {1}});
        // Each strip is one row filled with its own number, so a value of 2 in row 1 shows that
        // the second strip was used and the third did not displace it.
        s.strips = {std::vector<uint8_t>(8, 1), std::vector<uint8_t>(8, 2), std::vector<uint8_t>(8, 3)};
        ASSERT_EQ(importBytes(buildTiff(s), image), 0);
        EXPECT_EQ(support::pixel(image, 0, 1), 0x020202u);
    }
}

TEST(TiffImport, MalformedFilesGiveTheirStatus)
{
    // A correct gray file that the cases start from, so the status of a case comes from what that
    // case changes. Its 16 strip bytes are at 8 and its directory at 24 as long as the fields are
    // the base ones. Under another compression the same bytes, all 7, serve as damaged data.
    auto gray = [] {
        TiffLayout s = basicLayout(8, 2, 8, 1);
        s.strips = {std::vector<uint8_t>(16, 7)};
        return s;
    };
    // Takes the layout by value and moves it on, so a case can pass its edited copy or a fresh
    // gray() alike.
    auto bytesOf = [](TiffLayout s) { return buildTiff(std::move(s)); };
    struct Case {
        const char* name;
        // A function rather than finished bytes, so each file is built when its case runs and
        // dropped after it. The largest, many_shared_strips, has 32000 strips that all point at
        // offset 8 and claim 60000 bytes each: nearly 2 GB of input named by a file of about 316
        // KB.
        std::function<std::vector<uint8_t>()> make;
        uint16_t status;
    } cases[] = {
        {"byte_order_IM", [&] { auto b = bytesOf(gray()); b[1] = 'M'; return b; }, 350},
        {"version_43", [&] { auto b = bytesOf(gray()); b[2] = 43; return b; }, 350},
        {"shorter_than_header", [&] { return std::vector<uint8_t>{'I', 'I', 42}; }, 350},
        {"directory_beyond_file", [&] { auto b = bytesOf(gray()); common::storeLE32(&b[4], 1u << 30); return b; }, 13},
        {"entry_count_zero", [&] { auto b = bytesOf(gray()); b[common::loadLE32(&b[4])] = 0; b[common::loadLE32(&b[4]) + 1] = 0; return b; }, 350},
        {"entry_count_negative", [&] { auto b = bytesOf(gray()); b[common::loadLE32(&b[4])] = 0x01; b[common::loadLE32(&b[4]) + 1] = 0x80; return b; }, 350},
        {"entries_cut_short", [&] { auto b = bytesOf(gray()); b.resize(common::loadLE32(&b[4]) + 20); return b; }, 64},
        {"bits_16", [&] { auto s = gray(); setField(s, {258, 3, {16}}); return bytesOf(s); }, 350},
        {"bits_0", [&] { auto s = gray(); setField(s, {258, 3, {0}}); return bytesOf(s); }, 350},
        {"bits_array_16", [&] { auto s = gray(); setField(s, {258, 3, {16, 16, 16}}); setField(s, {277, 3, {3}}); setField(s, {262, 3, {2}}); return bytesOf(s); }, 350},
        {"bits_array_uneven", [&] { auto s = gray(); setField(s, {258, 3, {8, 8, 4}}); setField(s, {277, 3, {3}}); setField(s, {262, 3, {2}}); return bytesOf(s); }, 350},
        {"samples_4", [&] { auto s = gray(); setField(s, {277, 3, {4}}); return bytesOf(s); }, 350},
        {"ycbcr", [&] { auto s = gray(); setField(s, {258, 3, {8, 8, 8}}); setField(s, {277, 3, {3}}); setField(s, {262, 3, {6}}); return bytesOf(s); }, 350},
        {"rgb_4_bits", [&] { auto s = gray(); setField(s, {258, 3, {4, 4, 4}}); setField(s, {277, 3, {3}}); setField(s, {262, 3, {2}}); return bytesOf(s); }, 350},
        {"gray_g4", [&] { auto s = gray(); setField(s, {259, 3, {4}}); return bytesOf(s); }, 352},
        {"gray_mh", [&] { auto s = gray(); setField(s, {259, 3, {2}}); return bytesOf(s); }, 352},
        {"bilevel_g4_damaged", [&] { auto s = gray(); setField(s, {258, 3, {1}}); setField(s, {259, 3, {4}}); return bytesOf(s); }, 36},
        {"bilevel_g4_extension_code", [&] { auto s = gray(); setField(s, {258, 3, {1}}); setField(s, {259, 3, {4}}); s.strips = {{0x03, 0xC0, 0, 0}}; return bytesOf(s); }, 36},
        {"bilevel_g4_truncated", [&] { auto s = gray(); setField(s, {258, 3, {1}}); setField(s, {259, 3, {4}}); s.strips = {{0x80}}; return bytesOf(s); }, 36},
        {"bilevel_g3_uncompressed_mode", [&] { auto s = gray(); setField(s, {258, 3, {1}}); setField(s, {259, 3, {3}}); s.fields.push_back({292, 4, {2}}); return bytesOf(s); }, 352},
        {"gray_deflate_damaged", [&] { auto s = gray(); setField(s, {259, 3, {8}}); return bytesOf(s); }, 36},
        {"predictor_2_lzw_damaged", [&] { auto s = gray(); setField(s, {259, 3, {5}}); s.fields.push_back({317, 3, {2}}); return bytesOf(s); }, 36},
        {"predictor_2_uncompressed", [&] { auto s = gray(); s.fields.push_back({317, 3, {2}}); return bytesOf(s); }, 352},
        {"predictor_2_four_bits", [&] { auto s = gray(); setField(s, {258, 3, {4}}); setField(s, {259, 3, {5}}); s.fields.push_back({317, 3, {2}}); return bytesOf(s); }, 352},
        {"predictor_3", [&] { auto s = gray(); setField(s, {259, 3, {8}}); s.fields.push_back({317, 3, {3}}); return bytesOf(s); }, 352},
        {"no_strip_offsets", [&] { auto s = gray(); s.strips.clear(); return bytesOf(s); }, 350},
        {"width_0", [&] { auto s = gray(); setField(s, {256, 4, {0}}); return bytesOf(s); }, 350},
        {"width_40000", [&] { auto s = gray(); setField(s, {256, 4, {40000}}); return bytesOf(s); }, 353},
        {"tile_tags_with_strip_offsets", [&] { auto s = gray(); s.fields.push_back({322, 3, {16}}); s.fields.push_back({323, 3, {16}}); return bytesOf(s); }, 350},
        {"fewer_strips_than_the_rows_need", [&] { auto s = gray(); setField(s, {278, 4, {1}}); return bytesOf(s); }, 350},
        {"strip_beyond_file", [&] { auto s = gray(); s.strips.clear(); s.fields.push_back({273, 4, {1u << 30}}); s.fields.push_back({279, 4, {16}}); return bytesOf(s); }, 8},
        {"strip_array_beyond_file", [&] { auto s = gray(); s.strips.clear(); setField(s, {278, 4, {1}}); s.fields.push_back({273, 4, {8, 8}, 0x40000000}); s.fields.push_back({279, 4, {16}}); return bytesOf(s); }, 36},
        {"strip_short", [&] { auto s = gray(); s.strips = {std::vector<uint8_t>(10, 7)}; return bytesOf(s); }, 8},
        {"packbits_short", [&] { auto s = gray(); setField(s, {259, 3, {32773}}); s.strips = {{0x05, 1, 2}}; return bytesOf(s); }, 36},
        {"lzw_without_clear", [&] { auto s = gray(); setField(s, {259, 3, {5}}); s.strips = {lzwCodes({65, 66, 257})}; return bytesOf(s); }, 36},
        {"lzw_code_beyond_table", [&] { auto s = gray(); setField(s, {259, 3, {5}}); s.strips = {lzwCodes({256, 65, 300, 257})}; return bytesOf(s); }, 36},
        {"lzw_string_after_clear", [&] { auto s = gray(); setField(s, {259, 3, {5}}); s.strips = {lzwCodes({256, 258, 257})}; return bytesOf(s); }, 36},
        {"lzw_surplus_past_the_rows_is_dropped", [&] { auto s = gray(); setField(s, {259, 3, {5}}); std::vector<unsigned> c{256}; for (int i = 0; i < 20; ++i) c.push_back(7); c.push_back(257); s.strips = {lzwCodes(c)}; return bytesOf(s); }, 0},
        {"lzw_short_is_zero_filled", [&] { auto s = gray(); setField(s, {259, 3, {5}}); s.strips = {lzwCodes({256, 7, 7})}; return bytesOf(s); }, 0},
        {"many_shared_strips", [&] { auto s = gray(); s.strips.clear(); setField(s, {256, 4, {32000}}); setField(s, {257, 4, {32000}}); setField(s, {278, 4, {1}}); s.fields.push_back({259, 3, {2}}); setField(s, {258, 3, {1}}); s.fields.push_back({273, 4, std::vector<uint32_t>(32000, 8)}); s.fields.push_back({279, 4, std::vector<uint32_t>(32000, 60000)}); auto b = bytesOf(s); b.resize(b.size() + 60000, 0); return b; }, 36},
    };
    for (const Case& c : cases) {
        Image image;
        // EXPECT lets the loop go on, so one run shows all cases whose status has changed. Status
        // 0 appears for LZW data that is too long or too short for the rows, while PackBits data
        // that ends early gives 36.
        EXPECT_EQ(importBytes(c.make(), image), c.status) << c.name;
    }
}

// Corpus samples: their reference pixels, or a documented refusal.
TEST(TiffImport, CorpusMatchesReferences)
{
    std::vector<support::ManifestRow> rows = support::manifestRows("tiff");
    if (rows.empty()) {
        GTEST_SKIP() << "corpus not found";
    }
    // Files whose kind this reader refuses, with the status, and files the
    // reader shows differently from the reference on purpose.
    const std::map<std::string, uint16_t> refused = {
        {"g16bit.tif", 350},           {"lt_minisblack-1c-16b.tif", 350},
        {"p8_tiled.tif", 350},         {"pil_16bit.cropped.tif", 350},
        {"pil_pil136.tif", 350},       {"pil_pil168.tif", 352},
    };
    // The malformed samples (other libraries' test suites and fuzz finds):
    // 36 damaged data, 350 layouts refused, 352 unsupported compression,
    // 64 beyond the memory a file may claim; 0 for those that import.
    const std::map<std::string, uint16_t> corrupt = {
        {"bad_noclear.tif", 36},           {"bad_order.tif", 350},          {"bad_trunc.tif", 0},
        {"bad_version.tif", 350},          {"its_034ed0549f9.tif", 0},      {"its_16f2a7e9adc.tif", 350},
        {"its_48af30b09e4.tif", 350},      {"its_b52a2fceb34.tif", 0},      {"its_c16f4894de3.tif", 350},
        {"its_d664a735887.tif", 0},        {"its_m1-14847ce6.tif", 350},    {"its_m1-3562055a.tif", 36},
        {"its_m1-42c19f8e.tif", 36},       {"its_m1-63c8b14e.tif", 350},    {"its_m1-b127f0fb.tif", 352},
        {"its_m1-f0d7bcb9.tif", 350},      {"its_m10-42c19f8.tif", 350},    {"its_m12-42c19f8.tif", 350},
        {"its_m14-42c19f8.tif", 350},      {"its_m16-42c19f8.tif", 350},    {"its_m18-42c19f8.tif", 350},
        {"its_m2-3562055a.tif", 36},       {"its_m2-42c19f8e.tif", 350},    {"its_m2-76d5d8fd.tif", 36},
        {"its_m2-f5528724.tif", 36},       {"its_m3-63c8b14e.tif", 350},    {"its_m3-f0d7bcb9.tif", 350},
        {"its_m4-63c8b14e.tif", 36},       {"its_m5-42c19f8e.tif", 350},    {"its_m5-f0d7bcb9.tif", 350},
        {"its_m6-63c8b14e.tif", 36},       {"its_m7-42c19f8e.tif", 350},    {"its_m8-42c19f8e.tif", 350},
        {"its_m9-42c19f8e.tif", 350},      {"pil_crash-0c7e0e8e.tif", 350}, {"pil_crash-0da013a1.tif", 352},
        {"pil_crash-0e16d3bf.tif", 350},   {"pil_crash-1185209c.tif", 350}, {"pil_crash-2020-10-.tif", 350},
        {"pil_crash-338516db.tif", 350},   {"pil_crash-63b1dffe.tif", 350}, {"pil_crash-74d2a784.tif", 36},
        {"pil_crash-86214e58.tif", 350},   {"pil_libtiff_segfau.tif", 350}, {"pil_oom-225817ca0f.tif", 64},
        {"pil_seek_too_large.tif", 350},   {"pil_tiff_wrong_bits_per_sample.tif", 350},
        {"pil_tiff_wrong_bits_per_sample_2.tif", 0},
    };
    int compared = 0;
    for (const support::ManifestRow& row : rows) {
        SCOPED_TRACE(row.path);
        // The tables above are keyed by the bare file name, so two samples of the same name in
        // different directories would share an entry. A path without a slash works too, as npos +
        // 1 is 0.
        std::string name = row.path.substr(row.path.rfind('/') + 1);
        Image ours;
        common::BitmapHeader h;
        uint16_t status = importFile(support::corpusDir() + "/" + row.path, ours, &h);
        auto r = refused.find(name);
        if (r != refused.end()) {
            // Refused files are settled before any reference is looked for, so one that has a
            // reference image is still expected to be refused.
            EXPECT_EQ(status, r->second);
            continue;
        }
        std::string ref = support::referencePng(row);
        if (row.kind == "corrupt") {
            // Every malformed sample has the status it gets written down, so
            // a change in how one is treated is seen; those that import
            // are compared with their reference like any other file.
            auto c = corrupt.find(name);
            // ASSERT ends the whole test here: a new malformed sample needs a line in the table
            // above before the samples after it are checked again.
            ASSERT_NE(c, corrupt.end()) << "a malformed sample without a recorded status";
            EXPECT_EQ(status, c->second);
            if (status != 0 || ref.empty()) {
                continue;
            }
        }
        // A sample without a reference still has to import, but its pixels are not compared and it
        // does not add to compared.
        if (ref.empty()) {
            EXPECT_EQ(status, 0);  // no reference: decoding without harm
            continue;
        }
        ASSERT_EQ(status, 0);
        if (name == "lt_testfax3_bug54_1dnoEOL.tif") {
            // 1-D lines without EOLs: libtiff 4.5, the reference's oracle,
            // stops at the first line of every strip and gives a white
            // page. Every line decodes cleanly here; the page carries its
            // letterhead and text (checked by eye), so black rows must be
            // many.
            uint32_t blackRows = 0;
            for (uint32_t y = 0; y < ours.height; ++y) {
                bool black = false;
                // The inner loop ends at the first black pixel, so the count is of rows with some
                // black in them, not of black pixels.
                for (uint32_t x = 0; x < ours.width && !black; ++x) {
                    black = support::pixel(ours, x, y) == 0;
                }
                blackRows += black ? 1 : 0;
            }
            EXPECT_GT(blackRows, 500u);
            ++compared;
            continue;
        }
        Image reference;
        ASSERT_TRUE(support::readPng(ref, reference));
        EXPECT_EQ(support::compareRgb(ours, reference), "");
        ++compared;
    }
    // The lower bound keeps the test from passing when references go missing and the loop has
    // compared little or nothing.
    EXPECT_GE(compared, 40);
}

// ---- export ----------------------------------------------------------------------

namespace {

struct Source {
    // The source picture of an export test together with the directory it lives in. Tests put
    // their output into this directory too, so the Source has to outlive the checks on those
    // files. The directory is the first member, so it exists before the constructor writes into it
    // and goes last.
    support::TempDir dir;
    std::string interchange;
    Image image;
    std::vector<uint8_t> palette;
    unsigned bits;

    Source(unsigned b, uint32_t width, uint32_t height) : bits(b)
    {
        interchange = dir.file("source.bmp");
        // For 24 bits the palette stays empty; for the other depths patternIndexed fills it, and
        // tests later compare the written ColorMap with it. The samples and the file thus come
        // from one table.
        image = bits == 24 ? support::patternRgb(width, height) : support::patternIndexed(width, height, bits, palette);
        EXPECT_TRUE(support::writeInterchange(interchange, image, bits, palette));
    }
};

// A parsed directory of a file we wrote: tag -> (type, count, raw field).
struct ParsedEntry {
    // The raw content of one entry. Where the data is longer than four bytes, value is the offset
    // of the data in the file and not the data itself, so a reader of it has to look at type and
    // count first.
    uint16_t type;
    uint32_t count;
    uint32_t value;  // SHORT with count 1: the 16-bit value; else the 32 bits
};
struct Parsed {
    // The directory and the bytes it came from are kept together, so offsets found in the entries
    // can be followed with u16 and u32 in the byte order of the file. The map sorts by tag and
    // would hide a wrong order in the file, so order keeps the tags as they stand. Looking up a
    // missing tag with [] adds an entry of zeros; use count to test for presence.
    bool intel = true;
    std::vector<uint16_t> order;
    std::map<uint16_t, ParsedEntry> entries;
    std::vector<uint8_t> bytes;
    uint32_t u16(uint32_t at) const { return common::load16(&bytes[at], intel); }
    uint32_t u32(uint32_t at) const { return common::load32(&bytes[at], intel); }
};

// Reads the first directory of an intact file: beyond the 8 bytes of the header, offsets and
// counts are followed without range checks. Entries are added to what p already holds, so it
// should be passed in fresh.
bool parseTiff(const std::string& path, Parsed& p)
{
    if (!support::readFileBytes(path, p.bytes) || p.bytes.size() < 8) {
        return false;
    }
    p.intel = p.bytes[0] == 'I';
    uint32_t ifd = p.u32(4);
    uint32_t count = p.u16(ifd);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t at = ifd + 2 + 12 * i;
        ParsedEntry e{uint16_t(p.u16(at + 2)), p.u32(at + 4), 0};
        // A lone SHORT lies in the first two bytes of the field. In an "MM" file, reading all four
        // would give 640 as 0x02800000, so this case is read as 16 bits.
        e.value = e.type == 3 && e.count == 1 ? p.u16(at + 8) : p.u32(at + 8);
        p.order.push_back(uint16_t(p.u16(at)));
        p.entries[p.order.back()] = e;
    }
    return true;
}

// tiffinfo -D decodes every strip; a clean run prints no error or warning
// but the one about the Software value, which is written without a NUL.
// ---- strips decoded on several threads ------------------------------------------

// Runs `f` with this thread (and the threads it starts) on one processor,
// which makes the import decode its strips one after another.
template <class F> void onOneProcessor(F f)
{
    // The mask belongs to the calling thread and new threads inherit it, so f sees one usable
    // processor in whatever it starts. The old mask is put back after f, which must return
    // normally for that to happen. A failed ASSERT in here leaves this function but not the test
    // that called it.
    cpu_set_t saved;
    ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    // The first processor in the current mask is taken and not simply number 0, which a container
    // or a taskset may have excluded.
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &saved)) {
            CPU_SET(cpu, &one);
            break;
        }
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    f();
    ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
}

int processorsUsable()
{
    cpu_set_t set;
    // If the mask cannot be read the answer is 1, and the test that asks is skipped rather than
    // failed.
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

// The status of an import and the bytes of the interchange file it left
// (the rows before damage included).
std::pair<uint16_t, std::vector<uint8_t>> importedBytes(const std::string& tiff)
{
    // Returns the raw file and not decoded pixels, so that header, padding and the rows before a
    // failure all take part in the comparison. An import that fails early may leave no file, so
    // the result of the read is ignored and the bytes are compared as they are.
    support::TempDir dir;
    const std::string interchange = dir.file("out.bmp");
    const uint16_t s = common::code(pixfilt::importTiff(tiff.c_str(), interchange.c_str()));
    std::vector<uint8_t> bytes;
    (void)support::readFileBytes(interchange, bytes);
    return {s, bytes};
}

// Large images with many strips (odd rows per strip, the last strip short),
// written by tiffcp, import to libtiff's pixels, on one processor and on
// all; a damaged strip gives the same status and rows on both.
TEST(TiffImport, ManyStripFilesDecodeAlikeOnOneThreadAndOnMany)
{
    if (!support::haveTool("convert") || !support::haveTool("tiffcp") || !support::haveTool("tifftopnm")) {
        GTEST_SKIP() << "ImageMagick or the libtiff tools are not installed";
    }
    if (processorsUsable() < 2) {
        GTEST_SKIP() << "one processor: nothing runs on several threads";
    }
    support::TempDir dir;
    const std::string png = dir.file("base.png");
    // Noise over a gradient: strips that take long to decode.
    ASSERT_EQ(support::run("convert -seed 7 -size 1024x611 gradient:red-blue -attenuate 0.3 +noise Uniform -depth 8 " + shellQuote(png)),
              0);
    struct Case {
        const char* kind;
        const char* convert;
        const char* tiffcp;
    } cases[] = {
        {"rgb_lzw", "-type TrueColor", "-c lzw -r 13"},
        {"gray_lzw", "-colorspace Gray -depth 8", "-c lzw -r 7"},
        {"rgb_zip", "-type TrueColor", "-c zip -r 9"},
        {"rgb_zip_predictor", "-type TrueColor", "-c zip:2 -r 11"},
        {"gray_zip_predictor", "-colorspace Gray -depth 8", "-c zip:2 -r 5"},
        {"rgb_packbits", "-type TrueColor", "-c packbits -r 13"},
        {"gray_packbits", "-colorspace Gray -depth 8", "-c packbits -r 3"},
        {"bilevel_g4", "-resize 300% -monochrome -depth 1 -type bilevel", "-c g4 -r 37"},
        {"bilevel_g3", "-resize 300% -monochrome -depth 1 -type bilevel", "-c g3:2d -r 17"},
    };
    int damagedFailing = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.kind);
        const std::string raw = dir.file(std::string(k.kind) + "_raw.tif");
        const std::string tif = dir.file(std::string(k.kind) + ".tif");
        ASSERT_EQ(support::run("convert " + shellQuote(png) + " " + k.convert + " -compress None " + shellQuote(raw) +
                               " && tiffcp " + k.tiffcp + " " + shellQuote(raw) + " " + shellQuote(tif)),
                  0);
        Image expected;
        ASSERT_TRUE(decodeWithLibtiff(tif, expected));
        // Two checks for the same file: the pixels against libtiff, which both ways of decoding
        // could miss in the same manner, and then the bytes of the two ways against each other.
        Image parallel;
        ASSERT_EQ(importFile(tif, parallel), 0);
        EXPECT_EQ(support::compareRgb(parallel, expected), "");
        std::pair<uint16_t, std::vector<uint8_t>> many = importedBytes(tif);
        std::pair<uint16_t, std::vector<uint8_t>> one;
        onOneProcessor([&] { one = importedBytes(tif); });
        EXPECT_EQ(many.first, 0);
        EXPECT_TRUE(many == one);

        // Damage: a middle strip cut to a third of its bytes, and bytes of
        // it inverted or set to all ones.
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(support::readFileBytes(tif, bytes));
        Parsed parsed;
        ASSERT_TRUE(parseTiff(tif, parsed));
        const ParsedEntry offsets = parsed.entries[273];
        const ParsedEntry counts = parsed.entries[279];
        // More than one strip means that value is the offset of an array and not a strip offset
        // itself, which the address arithmetic below depends on. Nine strips or more also leave
        // some before and after the damaged one.
        ASSERT_GT(offsets.count, 8u);
        ASSERT_EQ(offsets.type, 4);
        const uint32_t middle = offsets.count / 2;
        // Byte counts may be stored as SHORT or LONG, so the place of the middle count, its
        // reading and its patching all follow the type found. Offsets are required to be LONG
        // above.
        const bool longCounts = counts.type == 4;
        const uint32_t countAt = counts.value + (longCounts ? 4 : 2) * middle;
        const uint32_t count = longCounts ? parsed.u32(countAt) : parsed.u16(countAt);
        // The damage starts a third of the way into the strip, so the decoder has produced good
        // rows of that strip before it meets the bad bytes.
        const size_t at = parsed.u32(offsets.value + 4 * middle) + count / 3;
        // Three copies, one per kind of damage: the first has its count cut and its data left
        // alone, the second has 24 bytes inverted, the third has the same 24 bytes set to 0xFF.
        std::vector<std::vector<uint8_t>> damaged(3, bytes);
        if (longCounts) {
            common::store32(&damaged[0][countAt], count / 3, parsed.intel);
        } else {
            common::store16(&damaged[0][countAt], uint16_t(count / 3), parsed.intel);
        }
        for (size_t i = at; i < at + 24 && i < bytes.size(); ++i) {
            damaged[1][i] = uint8_t(~bytes[i]);
            damaged[2][i] = 0xFF;
        }
        for (size_t v = 0; v < damaged.size(); ++v) {
            const std::string bad = dir.file(std::string(k.kind) + "_bad" + std::to_string(v) + ".tif");
            ASSERT_TRUE(support::writeFileBytes(bad, damaged[v]));
            many = importedBytes(bad);
            onOneProcessor([&] { one = importedBytes(bad); });
            // The status itself is not fixed, because damaged data may still decode to something.
            // What counts is that the order in which the strips finish changes neither the status
            // nor the rows written.
            EXPECT_EQ(many.first, one.first) << "damage " << v;
            EXPECT_TRUE(many.second == one.second) << "damage " << v;
            damagedFailing += many.first != 0 ? 1 : 0;
        }
    }
    // Most damage is seen: the comparisons above covered failing strips.
    EXPECT_GE(damagedFailing, 9);
}

// Every page of a many-page file imports to the page it was made from, in
// order and out of order, and again once the file is rewritten with the
// pages in the other order.
TEST(TiffImport, EveryPageOfAManyPageFileImports)
{
    if (!support::haveTool("convert") || !support::haveTool("tiffcp") || !support::haveTool("tifftopnm")) {
        GTEST_SKIP() << "ImageMagick or the libtiff tools are not installed";
    }
    support::TempDir dir;
    constexpr int kPages = 24;
    std::vector<std::string> pages;
    std::vector<Image> expected(kPages);
    for (int i = 0; i < kPages; ++i) {
        const std::string png = dir.file("p" + std::to_string(i) + ".png");
        const std::string tif = dir.file("p" + std::to_string(i) + ".tif");
        // Each page has its own size, from 20 x 9 to 43 x 55, so an import of the wrong page is
        // caught by the size before any pixel is compared.
        ASSERT_TRUE(support::writePng(png, support::patternRgb(20 + i, 9 + 2 * i)));
        ASSERT_EQ(support::run("convert " + shellQuote(png) + " -type TrueColor -compress None " + shellQuote(tif)), 0);
        ASSERT_TRUE(decodeWithLibtiff(tif, expected[i]));
        pages.push_back(tif);
    }
    const std::string multi = dir.file("multi.tif");
    auto writeMulti = [&](bool reversed) {
        std::string command = "tiffcp -c lzw";
        for (int i = 0; i < kPages; ++i) {
            command += " " + shellQuote(pages[reversed ? kPages - 1 - i : i]);
        }
        // The file is written under another name and moved over the old one after tiffcp has
        // succeeded, so the path holds a complete file at each step. The second call leaves the
        // same path with other contents, and page positions found in the first file no longer
        // hold.
        return support::run(command + " " + shellQuote(multi + ".new") + " && mv " + shellQuote(multi + ".new") +
                            " " + shellQuote(multi)) == 0;
    };
    // Pages count from 1. The interchange file is decoded only when the import succeeded;
    // otherwise its status is handed back, so a stale page.bmp from the page before is not taken
    // for this one.
    auto importPage = [&](uint32_t page, Image& image) {
        const std::string interchange = dir.file("page.bmp");
        common::Status s = pixfilt::importTiffPage(multi.c_str(), interchange.c_str(), page);
        return common::code(common::ok(s) ? support::decodeInterchange(interchange, image) : s);
    };
    ASSERT_TRUE(writeMulti(false));
    uint32_t count = 0;
    ASSERT_EQ(common::code(pixfilt::tiffPageCount(multi.c_str(), count)), 0);
    EXPECT_EQ(count, uint32_t(kPages));
    std::vector<uint32_t> order;
    for (uint32_t p = 1; p <= kPages; ++p) {
        order.push_back(p);
    }
    // Goes backwards through 24, 21 and so on to 3, and then p is 0 and the loop ends. The
    // variable is unsigned, so this needs a page count that divides by 3; otherwise the
    // subtraction would wrap to a huge page number instead of ending the loop.
    for (uint32_t p = kPages; p >= 1; p -= 3) {
        order.push_back(p);
    }
    for (uint32_t p : order) {
        Image image;
        ASSERT_EQ(importPage(p, image), 0) << p;
        EXPECT_EQ(support::compareRgb(image, expected[p - 1]), "") << p;
    }
    Image none;
    // One page past the last has to be refused, not answered with the last page.
    EXPECT_EQ(importPage(kPages + 1, none), common::code(Status::UnsupportedFormat));
    ASSERT_TRUE(writeMulti(true));
    for (uint32_t p : {1u, 2u, 17u, uint32_t(kPages)}) {
        Image image;
        ASSERT_EQ(importPage(p, image), 0) << p;
        // In the rewritten file page 1 is the old page 24, whose picture is at index 23, hence the
        // index kPages - p.
        EXPECT_EQ(support::compareRgb(image, expected[kPages - p]), "") << "rewritten, page " << p;
    }
}

bool libtiffReadsCleanly(const std::string& path)
{
    std::string output;
    // The status of a pipeline is that of its last command, so this is grep's: 0 when some line
    // was left to print. A failure of tiffinfo itself has to be seen in its text, which is why
    // stderr is merged in and searched below.
    int status = support::run("tiffinfo -D " + shellQuote(path) + " 2>&1 | grep -v 'does not end in null byte'", &output);
    // The words lack their first letter so that both "Error" and "error" match. The Software line
    // is asked for as well, which shows that the directory was read and the expected tag is in it.
    return status == 0 && output.find("rror") == std::string::npos && output.find("arning") == std::string::npos &&
           output.find("Software: Rasto") != std::string::npos;
}

} // namespace

TEST(TiffExport, EveryOptionDecodesInThePeers)
{
    if (!support::haveTool("tifftopnm") || !support::haveTool("tiffinfo")) {
        GTEST_SKIP() << "the libtiff tools are not installed";
    }
    // Odd sizes, several strips each (1-bit rows of 251 bytes: 40 rows per
    // strip; 8-bit: 30; 24-bit: 33).
    struct Kind {
        unsigned bits;
        uint32_t width, height;
    } kinds[] = {{1, 2001, 53}, {4, 333, 71}, {8, 333, 71}, {24, 101, 37}};
    std::vector<std::unique_ptr<Source>> sources;
    std::vector<std::string> files;
    std::vector<Image> expected;
    for (const Kind& k : kinds) {
        // The sources are held until the end of the test because the exported files lie in their
        // directories and the peers read them after this loop.
        sources.push_back(std::make_unique<Source>(k.bits, k.width, k.height));
        Source& src = *sources.back();
        // The four compressions of the option byte, and Group 4 beside it.
        for (uint32_t compression : {0u, 1u, 2u, 3u, unsigned(FILTER_OPTION_TIFF_GROUP4)}) {
            for (uint32_t order : {0u, 0x08u}) {
                for (uint32_t invert : {0u, 0x20u}) {
                    // The parts use different bits, so adding them by OR gives each combination
                    // its own number, and that number names the file.
                    uint32_t option = compression | order | invert;
                    std::string out = src.dir.file("o" + std::to_string(option) + ".tif");
                    uint16_t status = exportFile(src.interchange, out, option);
                    // Both CCITT codings need 1-bit pixels. For the other depths the refusal with
                    // status 34 is what is checked, and no file enters the lists, which keeps
                    // files and expected in step.
                    if ((compression == 3 || compression == FILTER_OPTION_TIFF_GROUP4) && k.bits != 1) {
                        EXPECT_EQ(status, 34);
                        continue;
                    }
                    ASSERT_EQ(status, 0) << k.bits << " option " << option;
                    files.push_back(out);
                    // The invert bit acts on 1-bit images alone; the other depths are expected to
                    // come out as they went in.
                    expected.push_back(k.bits == 1 && invert ? inverted(src.image) : src.image);
                }
            }
        }
    }
    std::vector<Image> pillow = decodeAllWithPillow(files);
    bool havePillow = !support::pillowPython().empty();
    std::vector<Image> magick = decodeAllWithImageMagick(files);
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i]);
        EXPECT_TRUE(libtiffReadsCleanly(files[i]));
        if (support::haveTool("mogrify")) {
            // ImageMagick scales the 16-bit map by 255/65535, so a colour
            // map entry of component x 256 may come out one level darker.
            bool palette = expected[i].bitsPerPixel == 4 || expected[i].bitsPerPixel == 8;
            // A component of 200 is stored as 51200, and 51200 x 255 / 65535 is 199.2, which comes
            // out as 199.
            EXPECT_EQ(compareWithin(magick[i], expected[i], palette ? 1 : 0), "");
        }
        Image libtiff;
        ASSERT_TRUE(decodeWithLibtiff(files[i], libtiff));
        EXPECT_EQ(support::compareRgb(libtiff, expected[i]), "");
        if (havePillow) {
            EXPECT_EQ(support::compareRgb(pillow[i], expected[i]), "");
        }
        // Our own reader gives back the same picture, inverted exports
        // (BlackIsZero) included.
        Image ours;
        ASSERT_EQ(importFile(files[i], ours), 0);
        EXPECT_EQ(support::compareRgb(ours, expected[i]), "");
    }
    // The first term is the 1-bit source with five compressions, the second the three deeper ones
    // with the three compressions they allow, each in both byte orders and with the invert bit off
    // and on: 20 + 36 = 56.
    EXPECT_EQ(files.size(), 5u * 2 * 2 + 3u * 3 * 2 * 2);
}

namespace {

// Rewrites an interchange file with `colours` table entries (colours used)
// and the given resolutions, keeping its pixels.
bool rewriteInterchange(const std::string& path, uint32_t colours, int32_t xPpm, int32_t yPpm)
{
    // Offsets 2, 10, 38, 42 and 46 are the file size, the start of the pixels, the two resolutions
    // and the number of colours. The table is cut to its first entries, so colours must not exceed
    // what the file has. With 5 colours the pixels move from behind the old table to 54 + 20 = 74.
    std::vector<uint8_t> f;
    if (!support::readFileBytes(path, f)) {
        return false;
    }
    uint32_t oldOffset = common::loadLE32(&f[10]);
    std::vector<uint8_t> out(f.begin(), f.begin() + 54 + 4 * colours);
    out.insert(out.end(), f.begin() + oldOffset, f.end());
    common::storeLE32(&out[2], uint32_t(out.size()));
    common::storeLE32(&out[10], 54 + 4 * colours);
    common::storeLE32(&out[38], uint32_t(xPpm));
    common::storeLE32(&out[42], uint32_t(yPpm));
    common::storeLE32(&out[46], colours);
    return support::writeFileBytes(path, out);
}

std::vector<uint16_t> tagsOf(const Parsed& p) { return p.order; }

} // namespace

// 640 x 480, 8 bits: 16 rows per strip, 30 strips, arrays, "Rasto", the
// resolutions and the colour map in that order, then the strips.
// A text page, the kind of image archives hold: Group 4 decodes in libtiff
// to the page and is much smaller than modified Huffman (MH); our import
// reads it back.
TEST(TiffExport, Group4TextPageDecodesAndIsSmallerThanModifiedHuffman)
{
    if (!support::haveTool("pbmtext") || !support::haveTool("tifftopnm")) {
        GTEST_SKIP() << "netpbm or the libtiff tools are not installed";
    }
    support::TempDir dir;
    std::string text;
    for (int i = 0; i < 40; ++i) {
        text += std::to_string(i) + ". Facsimile archive test: the quick brown fox jumps over the lazy dog\n";
    }
    ASSERT_TRUE(support::writeFileBytes(dir.file("text.txt"), std::vector<uint8_t>(text.begin(), text.end())));
    // The text is doubled in size and padded with white to 1728 pixels, the width of a standard
    // fax line, so the runs are like those of a scanned page.
    ASSERT_EQ(support::run("pbmtext -builtin fixed < " + shellQuote(dir.file("text.txt")) +
                           " | pnmenlarge 2 | pnmpad -white -width 1728 > " + shellQuote(dir.file("page.pbm"))),
              0);
    Image page;
    ASSERT_TRUE(support::readPnm(dir.file("page.pbm"), page));
    // A PNM file gives RGB samples only, while writing a 1-bit interchange file needs indices. The
    // picture is pure black and white, so the red sample decides, and 1 is white as in the table
    // passed below.
    page.index.resize(size_t(page.width) * page.height);
    for (size_t i = 0; i < page.index.size(); ++i) {
        page.index[i] = page.rgb[3 * i] == 0 ? 0 : 1;
    }
    const std::string interchange = dir.file("page.bmp");
    ASSERT_TRUE(support::writeInterchange(interchange, page, 1, {0, 0, 0, 255, 255, 255}));
    const std::string g4 = dir.file("g4.tif");
    const std::string mh = dir.file("mh.tif");
    ASSERT_EQ(exportFile(interchange, g4, FILTER_OPTION_TIFF_GROUP4), 0);
    ASSERT_EQ(exportFile(interchange, mh, 3), 0);
    Image libtiff, back;
    ASSERT_TRUE(decodeWithLibtiff(g4, libtiff));
    EXPECT_EQ(support::compareRgb(libtiff, page), "");
    ASSERT_EQ(importFile(g4, back), 0);
    EXPECT_EQ(support::compareRgb(back, page), "");
    std::vector<uint8_t> g4Bytes, mhBytes;
    ASSERT_TRUE(support::readFileBytes(g4, g4Bytes));
    ASSERT_TRUE(support::readFileBytes(mh, mhBytes));
    std::printf("text page %ux%u: Group 4 %zu bytes, MH %zu bytes\n", page.width, page.height, g4Bytes.size(),
                mhBytes.size());
    // In whole numbers this says that Group 4 takes less than 70 percent of the bytes of modified
    // Huffman.
    EXPECT_LT(g4Bytes.size() * 10, mhBytes.size() * 7);
}

TEST(TiffExport, MultiStripLayout)
{
    Source src(8, 640, 480);
    std::string out = src.dir.file("layout.tif");
    ASSERT_EQ(exportFile(src.interchange, out, 0), 0);
    Parsed p;
    ASSERT_TRUE(parseTiff(out, p));
    // The length is given because the fourth byte is zero and the string would otherwise end after
    // three characters.
    EXPECT_EQ(std::string(p.bytes.begin(), p.bytes.begin() + 4), std::string("II*\0", 4));
    EXPECT_EQ(p.u32(4), 8u);
    EXPECT_EQ(tagsOf(p), (std::vector<uint16_t>{256, 257, 258, 259, 262, 273, 277, 278, 279, 282, 283, 296, 305, 320}));
    // Where the values outside the directory begin: header, entry count, 14 entries and the offset
    // of the next directory make 182. All positions below are counted from here, so a new tag in
    // the exporter shifts every one of them.
    const uint32_t values = 8 + 2 + 14 * 12 + 4;
    EXPECT_EQ(p.u32(values - 4), 0u);  // no next directory
    EXPECT_EQ(p.entries[256].type, 3);
    EXPECT_EQ(p.entries[256].value, 640u);
    EXPECT_EQ(p.entries[257].value, 480u);
    EXPECT_EQ(p.entries[258].value, 8u);
    EXPECT_EQ(p.entries[259].value, 1u);
    EXPECT_EQ(p.entries[262].value, 3u);
    EXPECT_EQ(p.entries[277].value, 1u);
    EXPECT_EQ(p.entries[278].type, 4);
    EXPECT_EQ(p.entries[278].value, 16u);
    EXPECT_EQ(p.entries[273].count, 30u);
    EXPECT_EQ(p.entries[279].count, 30u);
    // The order behind the directory is byte counts at 182, strip offsets at 302, the Software
    // text at 422, the two resolutions at 427 and 435 and the map at 443. Each array has 30 LONGs,
    // or 120 bytes.
    EXPECT_EQ(p.entries[279].value, values);
    EXPECT_EQ(p.entries[273].value, values + 120);
    EXPECT_EQ(p.entries[305].type, 2);
    EXPECT_EQ(p.entries[305].count, 5u);
    EXPECT_EQ(p.entries[305].value, values + 240);
    EXPECT_EQ(std::string(p.bytes.begin() + values + 240, p.bytes.begin() + values + 245), "Rasto");
    EXPECT_EQ(p.entries[282].value, values + 245);
    EXPECT_EQ(p.entries[283].value, values + 253);
    EXPECT_EQ(p.u32(values + 245), 300u);
    EXPECT_EQ(p.u32(values + 249), 1u);
    EXPECT_EQ(p.u32(values + 253), 300u);
    EXPECT_EQ(p.entries[296].value, 1u);
    EXPECT_EQ(p.entries[320].count, 768u);
    const uint32_t map = values + 261;
    EXPECT_EQ(p.entries[320].value, map);
    // The 8-bit component goes into the high byte of the 16-bit value and the low byte is zero.
    // Each channel takes 512 bytes, so entry 5 of green is at 512 + 10.
    EXPECT_EQ(p.u16(map + 2 * 5), uint32_t(src.palette[5 * 3]) << 8);          // red of entry 5
    EXPECT_EQ(p.u16(map + 512 + 2 * 5), uint32_t(src.palette[5 * 3 + 1]) << 8);  // green
    EXPECT_EQ(p.u16(map + 1024 + 2 * 5), uint32_t(src.palette[5 * 3 + 2]) << 8); // blue
    // Strips follow the map without gaps, starting at 443 + 1536 = 1979. Each has 16 rows of 640
    // bytes, and after 30 of them the running offset has to equal the file size, which shows that
    // nothing trails the last strip.
    uint32_t strip = map + 1536;
    for (uint32_t i = 0; i < 30; ++i) {
        EXPECT_EQ(p.u32(values + 120 + 4 * i), strip) << i;
        EXPECT_EQ(p.u32(values + 4 * i), 16u * 640) << i;
        strip += 16 * 640;
    }
    EXPECT_EQ(p.bytes.size(), strip);
    // tiffdump lists the same tags in the same order, with RowsPerStrip 16.
    std::string dump;
    if (support::haveTool("tiffdump") && support::run("tiffdump " + shellQuote(out), &dump) == 0) {
        std::vector<uint16_t> listed;
        // tiffdump prints a tag as "RowsPerStrip (278) LONG (4) 1<16>". A number in brackets
        // counts as a tag when a capital letter follows it, the start of the type name; the type's
        // own number is followed by the count, a digit, and is passed over.
        for (size_t at = dump.find(" ("); at != std::string::npos; at = dump.find(" (", at + 2)) {
            size_t close = dump.find(')', at);
            std::string number = dump.substr(at + 2, close - at - 2);
            if (!number.empty() && std::all_of(number.begin(), number.end(), ::isdigit) &&
                dump.compare(close + 1, 1, " ") == 0 && std::isupper(static_cast<unsigned char>(dump[close + 2]))) {
                listed.push_back(uint16_t(std::stoi(number)));
            }
        }
        EXPECT_EQ(listed, p.order);
        EXPECT_NE(dump.find("RowsPerStrip (278) LONG (4) 1<16>"), std::string::npos);
        EXPECT_NE(dump.find("Software (305) ASCII (2) 5<Rasto>"), std::string::npos);
    }
}

TEST(TiffExport, EdgeCases)
{
    // One strip: no arrays; the entries hold offset and count. "MM" with
    // option 0x08 writes 72/1 and unit 1.
    {
        Source src(1, 19, 5);
        std::string out = src.dir.file("one.tif");
        ASSERT_EQ(exportFile(src.interchange, out, 0x08), 0);
        Parsed p;
        ASSERT_TRUE(parseTiff(out, p));
        EXPECT_FALSE(p.intel);
        EXPECT_EQ(tagsOf(p), (std::vector<uint16_t>{256, 257, 258, 259, 262, 273, 277, 278, 279, 282, 283, 296, 305}));
        // With 13 entries the values begin at 170. Five bytes of text and two resolutions of eight
        // bytes each put the strip at 191.
        const uint32_t values = 8 + 2 + 13 * 12 + 4;
        EXPECT_EQ(p.entries[305].value, values);
        EXPECT_EQ(p.entries[282].value, values + 5);
        EXPECT_EQ(p.u32(values + 5), 72u);
        EXPECT_EQ(p.u32(values + 9), 1u);
        EXPECT_EQ(p.entries[296].value, 1u);
        EXPECT_EQ(p.entries[273].count, 1u);
        EXPECT_EQ(p.entries[273].value, values + 5 + 16);
        // A row of 19 pixels takes three bytes, so the five rows make 15, and the file ends right
        // behind them.
        EXPECT_EQ(p.entries[279].value, 3u * 5);
        EXPECT_EQ(p.entries[262].value, 1u);
        EXPECT_EQ(p.bytes.size(), values + 21 + 15);
    }
    struct Case {
        // The expected values are those written to the Compression and Photometric tags. The
        // option with bit 2 set shows that this bit outranks the two below it: 7 on an 8-bit image
        // gives LZW, although its low bits alone would ask for CCITT and be refused.
        const char* name;
        unsigned bits;
        uint32_t option;
        uint32_t compression;
        uint32_t photometric;
    } cases[] = {
        {"lzw on 1-bit writes PackBits", 1, 2, 32773, 1},
        {"bit 2 on 1-bit: PackBits", 1, 4, 32773, 1},
        {"bit 2 on 8-bit: LZW", 8, 7, 5, 3},
        {"invert on 1-bit", 1, 0x20, 1, 0},
        {"CCITT is WhiteIsZero", 1, 0x03, 2, 0},
        {"0x23: CCITT inverted is BlackIsZero", 1, 0x23, 2, 1},
        {"invert leaves 8-bit alone", 8, 0x21, 32773, 3},
        {"RGB", 24, 0x10, 1, 2},
    };
    for (const Case& c : cases) {
        Source src(c.bits, 21, 6);
        std::string out = src.dir.file("case.tif");
        ASSERT_EQ(exportFile(src.interchange, out, c.option), 0) << c.name;
        Parsed p;
        ASSERT_TRUE(parseTiff(out, p));
        EXPECT_EQ(p.entries[259].value, c.compression) << c.name;
        EXPECT_EQ(p.entries[262].value, c.photometric) << c.name;
        if (c.bits == 24) {
            // The one 24-bit case has option 0x10, which is expected to give "MM" order just as
            // 0x08 does.
            EXPECT_FALSE(p.intel);
            EXPECT_EQ(p.entries[258].count, 3u);
            // Three SHORTs do not fit into the entry, so value is the offset of the array; its
            // first and third element are looked at.
            uint32_t at = p.entries[258].value;
            EXPECT_EQ(p.u16(at), 8u);
            EXPECT_EQ(p.u16(at + 4), 8u);
            EXPECT_EQ(p.entries[277].value, 3u);
            EXPECT_EQ(p.entries[284].value, 1u);
        }
    }
    // An exact gray ramp is photometric 1 without a map; a permuted or
    // reversed gray table is a palette image.
    for (bool reversed : {false, true}) {
        support::TempDir dir;
        std::vector<uint8_t> ramp(256 * 3);
        for (unsigned i = 0; i < 256; ++i) {
            ramp[i * 3] = ramp[i * 3 + 1] = ramp[i * 3 + 2] = uint8_t(reversed ? 255 - i : i);
        }
        // The pattern's own palette is thrown away, because the same indices are written with the
        // gray ramp instead.
        std::vector<uint8_t> unused;
        Image image = support::patternIndexed(30, 4, 8, unused);
        std::string in = dir.file("gray.bmp"), out = dir.file("gray.tif");
        ASSERT_TRUE(support::writeInterchange(in, image, 8, ramp));
        ASSERT_EQ(exportFile(in, out, 0), 0);
        Parsed p;
        ASSERT_TRUE(parseTiff(out, p));
        EXPECT_EQ(p.entries[262].value, reversed ? 3u : 1u);
        EXPECT_EQ(p.entries.count(320), reversed ? 1u : 0u);
        Image ours, expected = image;
        for (size_t i = 0; i < image.index.size(); ++i) {
            // The samples that came with the pattern belong to the discarded palette, so they are
            // computed again from the ramp that was written.
            std::fill_n(&expected.rgb[i * 3], 3, ramp[image.index[i] * 3]);
        }
        ASSERT_EQ(importFile(out, ours), 0);
        EXPECT_EQ(support::compareRgb(ours, expected), "");
    }
    // Five colours used of 256: the map still has 3 x 256 entries, zero past
    // the fifth. A resolution goes out in pixels per centimetre, at least 1.
    {
        Source src(8, 12, 3);
        // Only the directory and the map of this file are looked at, so it does not matter that
        // its pixels may use indices past the fifth colour.
        ASSERT_TRUE(rewriteInterchange(src.interchange, 5, 11811, 50));
        std::string out = src.dir.file("five.tif");
        ASSERT_EQ(exportFile(src.interchange, out, 0), 0);
        Parsed p;
        ASSERT_TRUE(parseTiff(out, p));
        EXPECT_EQ(p.entries[320].count, 768u);
        uint32_t map = p.entries[320].value;
        EXPECT_EQ(p.u16(map + 2 * 4), uint32_t(src.palette[4 * 3]) << 8);
        EXPECT_EQ(p.u16(map + 2 * 5), 0u);
        EXPECT_EQ(p.entries[296].value, 3u);
        // 11811 pixels per metre are 118.11 per centimetre and are written as 118. The vertical 50
        // would be 0.5, and a resolution of 0 is avoided by writing 1. Unit 3 stands for
        // centimetres.
        EXPECT_EQ(p.u32(p.entries[282].value), 118u);
        EXPECT_EQ(p.u32(p.entries[283].value), 1u);
    }
    // CCITT needs a 1-bit image.
    {
        Source src(4, 9, 2);
        EXPECT_EQ(exportFile(src.interchange, src.dir.file("x.tif"), 3), 34);
    }
}

// A 1-bit image whose table is (white, black) keeps its appearance.
TEST(TiffExport, WhiteFirstBilevelTableKeepsItsLook)
{
    support::TempDir dir;
    std::vector<uint8_t> unused;
    Image image = support::patternIndexed(45, 9, 1, unused);
    std::vector<uint8_t> whiteFirst = {255, 255, 255, 0, 0, 0};
    std::string in = dir.file("wb.bmp");
    ASSERT_TRUE(support::writeInterchange(in, image, 1, whiteFirst));
    Image expected = inverted(image);  // the pattern's rgb assumed (black, white)
    // Uncompressed, PackBits and CCITT output are all tried, because CCITT stores the picture with
    // the opposite photometric value and so takes a different path through the polarity.
    for (uint32_t option : {0u, 1u, 3u}) {
        std::string out = dir.file("wb" + std::to_string(option) + ".tif");
        ASSERT_EQ(exportFile(in, out, option), 0);
        Image ours;
        ASSERT_EQ(importFile(out, ours), 0);
        EXPECT_EQ(support::compareRgb(ours, expected), "") << option;
        Image libtiff;
        ASSERT_TRUE(decodeWithLibtiff(out, libtiff)) << option;
        EXPECT_EQ(support::compareRgb(libtiff, expected), "") << option;
    }
}

// Rows wider than the largest make-up code (2623 pixels) repeat make-up
// codes; the file decodes in libtiff.
TEST(TiffExport, WideCcittRows)
{
    support::TempDir dir;
    const uint32_t width = 6000;
    Image image;
    image.width = width;
    image.height = 3;
    image.bitsPerPixel = 1;
    image.index.assign(size_t(width) * 3, 1);
    // The 5800 black pixels are coded as 2560, 2560, 640 and 40: the largest make-up code twice,
    // another one, and the terminating code.
    for (uint32_t x = 100; x < 5900; ++x) {
        image.index[width + x] = 0;  // a black run of 5800 in the middle row
    }
    // A single black pixel at the right edge, so the last row is a long white run of 5999 followed
    // by a run that ends exactly with the row.
    image.index[2 * width + width - 1] = 0;
    image.rgb.resize(image.index.size() * 3);
    for (size_t i = 0; i < image.index.size(); ++i) {
        std::fill_n(&image.rgb[i * 3], 3, image.index[i] ? 255 : 0);
    }
    std::string in = dir.file("wide.bmp"), out = dir.file("wide.tif");
    ASSERT_TRUE(support::writeInterchange(in, image, 1, {0, 0, 0, 255, 255, 255}));
    ASSERT_EQ(exportFile(in, out, 3), 0);
    Image ours;
    ASSERT_EQ(importFile(out, ours), 0);
    EXPECT_EQ(support::compareRgb(ours, image), "");
    Image libtiff;
    ASSERT_TRUE(decodeWithLibtiff(out, libtiff));
    EXPECT_EQ(support::compareRgb(libtiff, image), "");
}

TEST(TiffExport, MissingFilesGiveTheirStatus)
{
    support::TempDir dir;
    EXPECT_EQ(exportFile(dir.file("absent.bmp"), dir.file("x.tif"), 0), 10);
    Source src(8, 4, 4);
    // The input is good and the output directory does not exist, so the status is that of a file
    // that cannot be created and differs from the one for a missing input.
    EXPECT_EQ(exportFile(src.interchange, dir.file("no/such/dir.tif"), 0), 14);
    // A null options pointer is accepted and the export goes through with the exporter's own
    // defaults.
    EXPECT_EQ(common::code(pixfilt::exportTiff(src.interchange.c_str(), dir.file("null.tif").c_str(), nullptr)), 0);
}

namespace {

// Decodes one LZW strip strictly: a clear code first, every code at the
// width the string table then calls for (one bit more once the next free
// code reaches 2^width - 1), the end code last, and nothing but zero bits
// and one pad byte behind it. False when the strip breaks any of these.
bool strictLzwDecode(const uint8_t* p, size_t n, std::vector<uint8_t>& out)
{
    size_t bit = 0;
    // Takes width bits from the most significant end and moves on, across byte boundaries. When
    // too few are left it returns false and the position stays where it was.
    auto read = [&](unsigned width, unsigned& code) {
        if (bit + width > n * 8) {
            return false;
        }
        code = 0;
        for (unsigned i = 0; i < width; ++i, ++bit) {
            code = code << 1 | ((p[bit >> 3] >> (7 - (bit & 7))) & 1u);
        }
        return true;
    };
    // The strings by code number. The entries 256 and 257 are empty placeholders for the clear and
    // end codes, so the first new string lands at 258 and the size of the table is also the next
    // free code.
    std::vector<std::vector<uint8_t>> table;
    unsigned width = 9, code = 0;
    int previous = -1;
    if (!read(width, code) || code != 256) {
        return false;
    }
    out.clear();
    // The first clear code has been read already, so the first pass goes into the branch that
    // builds the table. Each pass handles one code and reads the next at the bottom, after the
    // width has been brought up to date.
    for (;;) {
        if (code == 256) {
            table.assign(258, {});
            for (unsigned i = 0; i < 256; ++i) {
                table[i] = {uint8_t(i)};
            }
            width = 9;
            previous = -1;
        } else if (code == 257) {
            break;
        } else {
            std::vector<uint8_t> entry;
            if (code < table.size() && code != 256 && code != 257) {
                entry = table[code];
            } else if (code == table.size() && previous >= 0) {
                entry = table[size_t(previous)];
                entry.push_back(entry[0]);
            } else {
                return false;
            }
            // The first code after a clear has no predecessor and adds nothing; each later one
            // adds the previous string with the first byte of this one.
            if (previous >= 0) {
                std::vector<uint8_t> added = table[size_t(previous)];
                added.push_back(entry[0]);
                table.push_back(added);
                // TIFF widens the codes one step early. The table starts at 258, and when it
                // reaches 511 entries the next code is read with 10 bits, though 511 itself would
                // still fit into 9. Twelve bits are the limit.
                if (table.size() + 1 >= (1u << width) && width < 12) {
                    ++width;
                }
            }
            out.insert(out.end(), entry.begin(), entry.end());
            previous = int(code);
        }
        // Running out of bits before the end code is a failure, so a strip without a final 257
        // does not pass.
        if (!read(width, code)) {
            return false;
        }
    }
    for (; bit < n * 8; ++bit) {
        if ((p[bit >> 3] >> (7 - (bit & 7))) & 1u) {
            return false;
        }
    }
    return n * 8 - bit < 16 || n - (bit + 7) / 8 <= 1;
}

} // namespace

// Strips that end just before, at and after each code-width change and the
// table reset decode strictly to their row: the end code is written at the
// width the reader expects after the last string's entry.
TEST(TiffLzw, StripsEndingAtEveryWidthChangeDecodeStrictly)
{
    support::TempDir dir;
    std::vector<uint8_t> ramp(768);
    for (unsigned i = 0; i < 256; ++i) {
        std::fill_n(&ramp[i * 3], 3, uint8_t(i));
    }
    uint32_t seed = 99;
    int checked = 0;
    // After a clear, w single-byte codes leave w - 1 new strings. The table reaches 511 after 254
    // codes, 1023 after 766 and 2047 after 1790, and it is full near 3838, so each range lies
    // around one of these. Noise now and then repeats a pair and needs a code less, which the
    // spread allows for.
    for (auto [from, to] : {std::pair{236u, 280u}, {744u, 790u}, {1768u, 1812u}, {3816u, 3862u}}) {
        for (uint32_t w = from; w <= to; ++w) {
            Image row;
            row.width = w;
            row.height = 1;
            row.bitsPerPixel = 8;
            row.index.resize(w);
            row.rgb.resize(size_t(w) * 3);
            for (uint32_t x = 0; x < w; ++x) {
                // The arithmetic wraps at 32 bits on purpose. The value is taken from bit 16
                // upwards because the low bits of such a generator repeat after few steps. The
                // seed runs on between rows, so each row has noise of its own.
                seed = seed * 1103515245u + 12345u;
                row.index[x] = uint8_t(seed >> 16);
                std::fill_n(&row.rgb[x * 3], 3, row.index[x]);
            }
            std::string in = dir.file("row.bmp"), out = dir.file("row.tif");
            ASSERT_TRUE(support::writeInterchange(in, row, 8, ramp));
            ASSERT_EQ(exportFile(in, out, 2), 0);
            Parsed p;
            ASSERT_TRUE(parseTiff(out, p));
            // One row is one strip, so the entries hold the strip's offset and length themselves
            // and can be used directly.
            ASSERT_EQ(p.entries[273].count, 1u);
            const uint32_t offset = p.entries[273].value, count = p.entries[279].value;
            // The sum is formed in 64 bits so that a wrong, very large offset cannot wrap round
            // and pass the check.
            ASSERT_LE(uint64_t(offset) + count, p.bytes.size());
            std::vector<uint8_t> decoded;
            ASSERT_TRUE(strictLzwDecode(&p.bytes[offset], count, decoded)) << "width " << w;
            // The decoded strip is compared with the indices themselves, without going through
            // colours.
            EXPECT_EQ(decoded, row.index) << "width " << w;
            ++checked;
        }
    }
    // The numbers of widths in the four ranges, both ends included, 184 in all.
    EXPECT_EQ(checked, 45 + 47 + 45 + 47);
}

// Noise fills the LZW string table many times over: every clear code and
// code-width change must agree with libtiff in both directions.
TEST(TiffLzw, TableResetsAgreeWithLibtiff)
{
    if (!support::haveTool("tiffcp") || !support::haveTool("tifftopnm")) {
        GTEST_SKIP() << "the libtiff tools are not installed";
    }
    support::TempDir dir;
    Image noise;
    // A row is 211 x 3 = 633 bytes, which is not a multiple of four, so the interchange rows have
    // padding that must not get into the LZW data.
    noise.width = 211;
    noise.height = 157;
    noise.bitsPerPixel = 24;
    noise.rgb.resize(size_t(noise.width) * noise.height * 3);
    uint32_t seed = 12345;
    for (uint8_t& v : noise.rgb) {
        seed = seed * 1103515245u + 12345u;
        v = uint8_t(seed >> 16);
    }
    std::string in = dir.file("noise.bmp"), ours = dir.file("ours.tif"), plain = dir.file("plain.tif"),
                theirs = dir.file("theirs.tif");
    ASSERT_TRUE(support::writeInterchange(in, noise, 24));
    ASSERT_EQ(exportFile(in, ours, 2), 0);
    Image decoded;
    ASSERT_TRUE(decodeWithLibtiff(ours, decoded));
    EXPECT_EQ(support::compareRgb(decoded, noise), "");
    // libtiff's LZW in one strip of 99 KB.
    ASSERT_EQ(exportFile(in, plain, 0), 0);
    // 157 rows per strip is the whole height, so libtiff's table fills and is cleared many times
    // within this one strip.
    ASSERT_EQ(support::run("tiffcp -c lzw -r 157 " + shellQuote(plain) + " " + shellQuote(theirs)), 0);
    ASSERT_EQ(importFile(theirs, decoded), 0);
    EXPECT_EQ(support::compareRgb(decoded, noise), "");
}

// One block of 9-bit LZW: a clear code, a literal, then 252 codes that each
// repeat the newest string with one byte more, 32131 bytes of one value.
void appendLzwBlock(std::vector<unsigned>& codes, unsigned value)
{
    // The strings have the lengths 1, 2, 3 and so on to 253, which sum to 32131. After the 252
    // codes the table has 510 entries, one short of the step to 10 bits, so the clear or end code
    // that follows is still read with 9. One more code would break the fixed width of lzwCodes.
    codes.push_back(256);
    codes.push_back(value);
    for (unsigned c = 258; c < 510; ++c) {
        codes.push_back(c);
    }
}

// Past 32 MiB a strip is decoded row by row, below it in one buffer: the
// same blocks of long strings, which cross rows, in one strip and in a
// strip per block, give the same pixels.
TEST(TiffLzw, LargeAndSmallStripsDecodeAlike)
{
    // 32131 is 23 x 1397, so a block fills whole rows and can be a strip of its own. 1045 blocks
    // are 33,576,895 bytes and just pass the 33,554,432 of 32 MiB; 1044 would stay below it and
    // both passes would take the same path.
    const uint32_t blocks = 1045, blockBytes = 32131, rowsPerBlock = 23, width = blockBytes / rowsPerBlock;
    const uint32_t height = blocks * rowsPerBlock;
    // Neighbouring blocks differ by 37 modulo 256, 11 and then 48, so a string carried over a
    // block boundary by mistake shows as a wrong value.
    auto valueOf = [](uint32_t block) { return (block * 37 + 11) & 255; };
    for (uint32_t rowsPerStrip : {height, rowsPerBlock}) {
        TiffLayout s = basicLayout(width, height, 8, 1, 5);
        setField(s, {278, 4, {rowsPerStrip}});
        std::vector<unsigned> codes;
        for (uint32_t b = 0; b < blocks; ++b) {
            appendLzwBlock(codes, valueOf(b));
            // In the second pass each block gets its end code and becomes a strip of 287 bytes. In
            // the first pass the codes go on collecting and the single strip is closed after the
            // loop.
            if (rowsPerStrip == rowsPerBlock) {
                codes.push_back(257);
                s.strips.push_back(lzwCodes(codes));
                codes.clear();
            }
        }
        if (!codes.empty()) {
            codes.push_back(257);
            s.strips.push_back(lzwCodes(codes));
        }
        Image image;
        ASSERT_EQ(importBytes(buildTiff(s), image), 0) << rowsPerStrip;
        ASSERT_EQ(image.rgb.size(), size_t(width) * height * 3);
        size_t wrong = 0;
        // Counts pixels up to the first wrong one, so a failure reports where the picture goes
        // bad, and one comparison replaces 33 million. The red sample is enough in a gray picture.
        while (wrong < size_t(width) * height && image.rgb[wrong * 3] == valueOf(uint32_t(wrong / blockBytes))) {
            ++wrong;
        }
        EXPECT_EQ(wrong, size_t(width) * height) << "rows per strip " << rowsPerStrip;
    }
}

// Rows that stress the PackBits rules (literals, pairs before and after
// literals, long runs, piece boundaries) and small-alphabet noise for LZW,
// written by us and decoded by libtiff.
TEST(TiffPackBits, HardRowsDecodeInLibtiff)
{
    if (!support::haveTool("tifftopnm")) {
        GTEST_SKIP() << "the libtiff tools are not installed";
    }
    support::TempDir dir;
    const uint32_t width = 301;
    // One function per row gives the index at x, and the number of functions is the height. A
    // PackBits run or literal holds at most 128 bytes, so a width of 301 forces the fully literal
    // row into three pieces, and the run of 200 is longer than one piece as well.
    std::vector<std::function<uint8_t(uint32_t)>> rows = {
        [](uint32_t x) { return uint8_t(x); },                          // all literal
        [](uint32_t x) { return uint8_t(x / 2); },                      // pairs
        [](uint32_t x) { return uint8_t(x % 5 < 4 ? x / 5 * 2 : 255); }, // pair pair single
        [](uint32_t x) { return uint8_t(x % 4 == 3 ? 7 : x / 4); },     // triple single
        [](uint32_t x) { return uint8_t(x < 200 ? 9 : x); },            // a run past a piece
        [](uint32_t x) { return uint8_t((x * 2654435761u) >> 31); },    // two-value noise
        [](uint32_t x) { return uint8_t(x % 3 == 0 ? 1 : 2); },         // single pair single pair
    };
    Image image;
    image.width = width;
    image.height = uint32_t(rows.size());
    image.bitsPerPixel = 8;
    std::vector<uint8_t> ramp(768);
    for (unsigned i = 0; i < 256; ++i) {
        // Red rises, green falls and blue goes in steps of 7, so two indices never share a colour
        // and a wrong index shows in the comparison. The table is no gray ramp, so the picture is
        // written with its map.
        ramp[i * 3] = uint8_t(i);
        ramp[i * 3 + 1] = uint8_t(255 - i);
        ramp[i * 3 + 2] = uint8_t(i * 7);
    }
    for (uint32_t y = 0; y < image.height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t v = rows[y](x);
            image.index.push_back(v);
            image.rgb.insert(image.rgb.end(), {ramp[v * 3], ramp[v * 3 + 1], ramp[v * 3 + 2]});
        }
    }
    std::string in = dir.file("hard.bmp");
    ASSERT_TRUE(support::writeInterchange(in, image, 8, ramp));
    // PackBits, LZW, and PackBits again in "MM" order, as 9 is 1 with 0x08.
    for (uint32_t option : {1u, 2u, 9u}) {
        std::string out = dir.file("hard" + std::to_string(option) + ".tif");
        ASSERT_EQ(exportFile(in, out, option), 0);
        Image decoded;
        ASSERT_TRUE(decodeWithLibtiff(out, decoded));
        EXPECT_EQ(support::compareRgb(decoded, image), "") << option;
    }
}
