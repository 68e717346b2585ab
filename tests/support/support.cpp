/*
 * Gives the tests pictures to compare and ways to make, read and convert them. Most functions meet
 * in Image, which holds packed RGB bytes and, for some sources, a plane of palette indices.
 * Imports go through an interchange file in a TempDir and come back through decodeInterchange,
 * while outside decoders write a PNM that readPnm loads; compareRgb can then name the first pixel
 * where two results part. Shell work passes through run, with file names quoted by shellQuote. The
 * corpus lookups answer with empty strings or lists when the files are not there, so a caller must
 * test for that.
 */
#include "tests/support/support.h"

#include <cctype>

#include <QImage>
#include <QImageReader>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/rows.h"
#include "pixfilt/pixfilt.h"

namespace support {

// Packs one pixel as 0xRRGGBB. Nothing checks the range, so x and y must lie inside the image.
uint32_t pixel(const Image& image, uint32_t x, uint32_t y)
{
    // Widened before multiplying, so that the offset in a large page does not wrap at 32 bits.
    size_t i = (size_t(y) * image.width + x) * 3;
    return (uint32_t(image.rgb[i]) << 16) | (uint32_t(image.rgb[i + 1]) << 8) | image.rgb[i + 2];
}

// Gives entry i as 0xRRGGBB, where i must be below count. A count other than 2 or 16 is treated as
// 256.
uint32_t documentedDefaultColour(unsigned count, unsigned i)
{
    if (count == 2) {
        return i == 0 ? 0x000000u : 0xFFFFFFu;
    }
    if (count == 16) {
        static const uint32_t sixteen[16] = {0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080,
                                             0x008080, 0x808080, 0xC0C0C0, 0xFF0000, 0x00FF00, 0xFFFF00,
                                             0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
        return sixteen[i];
    }
    // 256: a 6 x 7 x 6 cube (blue i div 42, green (i div 6) mod 7, red
    // i mod 6), then red, green, yellow, blue, magenta, cyan, white.
    static const uint32_t tail[7] = {0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
    // Must come before the cube formula: from i = 252 on, i / 42 is 6 and would read past the end
    // of six. The cube's own last three entries, 249 to 251, give way to the tail as well.
    if (i >= 249) {
        return tail[i - 249];
    }
    static const uint8_t six[6] = {0, 85, 128, 170, 213, 255};
    static const uint8_t seven[7] = {0, 43, 85, 128, 170, 213, 255};
    // For i = 100, red is six[4] = 213, green is seven[16 % 7 = 2] = 85 and blue is six[2] = 128,
    // which makes 0xD55580.
    return uint32_t(six[i % 6]) << 16 | uint32_t(seven[(i / 6) % 7]) << 8 | six[i / 42];
}

// Returns an empty string when the pictures match, otherwise text for a failure message. Only size
// and RGB are compared; the index planes and bit depths may differ.
std::string compareRgb(const Image& a, const Image& b)
{
    std::ostringstream out;
    // The loop below indexes both images with the coordinates of a, so unequal sizes have to end
    // here.
    if (a.width != b.width || a.height != b.height) {
        out << "size " << a.width << "x" << a.height << " vs " << b.width << "x" << b.height;
        return out.str();
    }
    size_t differing = 0;
    std::string first;
    for (uint32_t y = 0; y < a.height; ++y) {
        for (uint32_t x = 0; x < a.width; ++x) {
            uint32_t pa = pixel(a, x, y);
            uint32_t pb = pixel(b, x, y);
            if (pa != pb) {
                // Only the first difference is written out, but counting goes on, so the message
                // tells one stray pixel from a wholly wrong picture.
                if (differing++ == 0) {
                    char text[96];
                    std::snprintf(text, sizeof text, "pixel %u,%u: %06X vs %06X", x, y, pa, pb);
                    first = text;
                }
            }
        }
    }
    if (differing == 0) {
        return {};
    }
    out << first << " (" << differing << " pixels differ)";
    return out.str();
}

// Makes a fresh directory under TMPDIR, or under /tmp when that is unset or empty. On failure
// path_ is not set, which the destructor checks.
TempDir::TempDir()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base ? base : "/tmp") + "/rastotest.XXXXXX";
    // mkdtemp overwrites the X characters in place, so it needs a writable copy ending in a null
    // byte.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) != nullptr) {
        path_ = buffer.data();
    }
}

// Deletes the directory with all its contents, so files in it must be read before the object goes
// out of scope.
TempDir::~TempDir()
{
    if (!path_.empty()) {
        run("rm -rf " + shellQuote(path_));
    }
}

// Runs the command through the shell and returns its exit status, or -1 when it could not be
// started or did not exit normally. Standard output is appended to output, which is not cleared
// first; standard error is not captured.
int run(const std::string& command, std::string* output)
{
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) {
        return -1;
    }
    std::array<char, 4096> buffer{};
    size_t n;
    // The pipe is drained even when no output is wanted, since a child that fills an unread pipe
    // would block.
    while ((n = std::fread(buffer.data(), 1, buffer.size(), p)) > 0) {
        if (output != nullptr) {
            output->append(buffer.data(), n);
        }
    }
    int status = pclose(p);
    if (status == -1 || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

// Makes one shell word of any text by wrapping it in single quotes, inside which the shell expands
// nothing.
std::string shellQuote(const std::string& s)
{
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') {
            // A single quote cannot be escaped inside single quotes, so the string is closed, an
            // escaped quote added and the string reopened: it's becomes 'it'\''s'.
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

// Asks the shell itself, so the answer follows the same PATH that a later run will use.
bool haveTool(const std::string& name)
{
    return run("command -v " + shellQuote(name) + " >/dev/null 2>&1") == 0;
}

std::string rastoPath()
{
    return binaryDir() + "/bin/rasto";
}

// Returns the reason to skip a test that runs the program, or an empty string when it can go
// ahead.
std::string programTestSkip()
{
    if (access(rastoPath().c_str(), X_OK) != 0) {
        return "rasto not built";
    }
    return haveTool("Xvfb") ? "" : "Xvfb is not installed";
}

// Returns the interpreter's path, or an empty string when it is missing or cannot import PIL. The
// probe starts a process, so its result is kept in a static and it runs once per test process.
std::string pillowPython()
{
    static const std::string found = [] {
        if (run("/usr/bin/python3 -c 'import PIL' >/dev/null 2>&1") == 0) {
            return std::string("/usr/bin/python3");
        }
        return std::string();
    }();
    return found;
}

// Both directories are macros that the build has to define when compiling this file.
std::string sourceDir() { return RASTO_SOURCE_DIR; }
std::string binaryDir() { return RASTO_BINARY_DIR; }
std::string rastoconvPath() { return binaryDir() + "/bin/rastoconv"; }

// The manifest stands for the whole corpus: without it the result is empty, even if the directory
// exists.
std::string corpusDir()
{
    std::string dir = sourceDir() + "/../shared/corpus";
    struct stat st {};
    if (stat((dir + "/MANIFEST.tsv").c_str(), &st) != 0) {
        return {};
    }
    return dir;
}

// Lists the manifest rows whose path lies in the given folder, in file order. The list is empty
// both when there is no corpus and when no row matches.
std::vector<ManifestRow> manifestRows(const std::string& folder)
{
    std::vector<ManifestRow> rows;
    std::string dir = corpusDir();
    if (dir.empty()) {
        return rows;
    }
    std::ifstream in(dir + "/MANIFEST.tsv");
    std::string line;
    std::getline(in, line);  // column names
    while (std::getline(in, line)) {
        std::vector<std::string> cols;
        std::string cell;
        std::istringstream fields(line);
        while (std::getline(fields, cell, '\t')) {
            cols.push_back(cell);
        }
        // Splitting drops an empty last cell, and a row may be short; padding to ten keeps cols[8]
        // and cols[9] valid.
        cols.resize(10);
        // The added slash stops folder "a" from also matching "ab/file". Searching back from
        // position 0 tests the start of the path only.
        if (cols[0].rfind(folder + "/", 0) != 0) {
            continue;
        }
        // Columns 6 and 7 are passed over, so the last two fields come from 8 and 9.
        rows.push_back(ManifestRow{cols[0], cols[1], cols[2], cols[3], cols[4], cols[5], cols[8], cols[9]});
    }
    return rows;
}

namespace {

// Finds the reference stored beside a corpus file, or returns an empty string when there is none.
// The path needs a slash, which rows from manifestRows have.
std::string referenceFile(const ManifestRow& row, const char* suffix)
{
    size_t slash = row.path.find('/');
    // The suffix follows the full name, extension included: "a/b.tif" with ".png" gives
    // "a/ref/b.tif.png" in the corpus.
    std::string path = corpusDir() + "/" + row.path.substr(0, slash) + "/ref/" + row.path.substr(slash + 1) + suffix;
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? path : std::string();
}

// Stops in front of the next meaningful character without taking it, and returns false at the end
// of the input. A comment runs from '#' to the end of its line.
bool skipSpaceAndComments(std::istream& in)
{
    int c;
    while ((c = in.peek()) != EOF) {
        if (c == '#') {
            std::string rest;
            std::getline(in, rest);
        } else if (std::isspace(c)) {
            in.get();
        } else {
            return true;
        }
    }
    return false;
}

// Leaves the stream directly behind the last digit, which readPnm relies on to find the start of
// binary data.
bool readPnmNumber(std::istream& in, uint32_t& v)
{
    if (!skipSpaceAndComments(in)) {
        return false;
    }
    in >> v;
    return bool(in);
}

} // namespace

std::string referencePng(const ManifestRow& row) { return referenceFile(row, ".png"); }
std::string referenceIndexPng(const ManifestRow& row) { return referenceFile(row, ".index.png"); }

// Replaces the contents of bytes, or leaves them as they were when the file cannot be opened.
bool readFileBytes(const std::string& path, std::vector<uint8_t>& bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// Creates the file or replaces what it held. If the open fails, the write does nothing and the
// result is false.
bool writeFileBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out);
}

// Reads the kinds P1 to P6 into 8-bit RGB and leaves the index plane empty. A bad header leaves
// image untouched, but data that ends early leaves it partly filled, so use it only after true.
bool readPnm(const std::string& path, Image& image)
{
    std::ifstream in(path, std::ios::binary);
    char p = 0, kind = 0;
    if (!in.get(p) || !in.get(kind) || p != 'P' || kind < '1' || kind > '6') {
        return false;
    }
    uint32_t w = 0, h = 0, maxval = 1;
    if (!readPnmNumber(in, w) || !readPnmNumber(in, h)) {
        return false;
    }
    // The bilevel kinds P1 and P4 have no maximum value in their header, so maxval stays 1 for
    // them.
    if (kind != '1' && kind != '4' && !readPnmNumber(in, maxval)) {
        return false;
    }
    // A zero maxval would divide by zero in put, and one above 255 would mean two-byte samples in
    // the binary kinds, which are read here one byte at a time.
    if (w == 0 || h == 0 || w > 100000 || h > 100000 || maxval == 0 || maxval > 255) {
        return false;
    }
    // Exactly one byte is taken, because binary data may itself begin with a byte that equals a
    // blank or '#'.
    in.get();  // the single blank before raster data
    image = Image{};
    image.width = w;
    image.height = h;
    image.rgb.resize(size_t(w) * h * 3);
    // Stretches samples to 0..255, rounding down: with maxval 15 a sample of 7 becomes 7 * 255 /
    // 15 = 119, and with 255 it is unchanged.
    auto put = [&](size_t i, uint32_t r, uint32_t g, uint32_t b) {
        image.rgb[i * 3] = uint8_t(r * 255 / maxval);
        image.rgb[i * 3 + 1] = uint8_t(g * 255 / maxval);
        image.rgb[i * 3 + 2] = uint8_t(b * 255 / maxval);
    };
    if (kind == '4') {
        // Each packed row starts on a new byte, so a width of 10 takes 2 bytes and the last 6 bits
        // are ignored. A set bit is black.
        size_t rowBytes = (w + 7) / 8;
        std::vector<uint8_t> row(rowBytes);
        for (uint32_t y = 0; y < h; ++y) {
            if (!in.read(reinterpret_cast<char*>(row.data()), std::streamsize(rowBytes))) {
                return false;
            }
            for (uint32_t x = 0; x < w; ++x) {
                uint32_t v = (row[x / 8] & (0x80 >> (x % 8))) ? 0 : 255;
                image.rgb[(size_t(y) * w + x) * 3] = image.rgb[(size_t(y) * w + x) * 3 + 1] =
                    image.rgb[(size_t(y) * w + x) * 3 + 2] = uint8_t(v);
            }
        }
        return true;
    }
    size_t count = size_t(w) * h;
    if (kind == '5' || kind == '6') {
        size_t channels = kind == '6' ? 3 : 1;
        std::vector<uint8_t> data(count * channels);
        if (!in.read(reinterpret_cast<char*>(data.data()), std::streamsize(data.size()))) {
            return false;
        }
        for (size_t i = 0; i < count; ++i) {
            if (channels == 3) {
                put(i, data[i * 3], data[i * 3 + 1], data[i * 3 + 2]);
            } else {
                put(i, data[i], data[i], data[i]);
            }
        }
        return true;
    }
    for (size_t i = 0; i < count; ++i) {
        uint32_t r = 0, g = 0, b = 0;
        // Digits of P1 may stand without blanks between them, so they are taken one character at a
        // time: "1011" is four pixels, not one number.
        if (kind == '1') {
            if (!skipSpaceAndComments(in)) {
                return false;
            }
            char c = char(in.get());
            uint32_t v = c == '1' ? 0 : 255;
            image.rgb[i * 3] = image.rgb[i * 3 + 1] = image.rgb[i * 3 + 2] = uint8_t(v);
            continue;
        }
        if (!readPnmNumber(in, r)) {
            return false;
        }
        if (kind == '3') {
            if (!readPnmNumber(in, g) || !readPnmNumber(in, b)) {
                return false;
            }
        } else {
            g = b = r;
        }
        put(i, r, g, b);
    }
    return true;
}

// Loads a PNG as RGB, and fills the index plane with grey levels only when Qt reports a grey 8-bit
// picture. Other pictures leave index empty.
bool readPng(const std::string& path, Image& image)
{
    // References of full fax pages decode to more than Qt's default limit.
    QImageReader::setAllocationLimit(512);
    QImage q;
    if (!q.load(QString::fromStdString(path))) {
        return false;
    }
    // For Indexed8, isGrayscale holds only when table entry i is the grey i, so the grey level
    // copied below equals the stored index.
    bool gray = q.format() == QImage::Format_Grayscale8 ||
                (q.format() == QImage::Format_Indexed8 && q.isGrayscale());
    QImage rgb = q.convertToFormat(QImage::Format_RGB888);
    image = Image{};
    image.width = uint32_t(rgb.width());
    image.height = uint32_t(rgb.height());
    image.rgb.resize(size_t(image.width) * image.height * 3);
    // Copied row by row because QImage pads scan lines to 4 bytes while rgb is packed: 5 pixels
    // take 15 bytes here but 16 in Qt.
    for (uint32_t y = 0; y < image.height; ++y) {
        std::memcpy(image.rgb.data() + size_t(y) * image.width * 3, rgb.constScanLine(int(y)), size_t(image.width) * 3);
    }
    if (gray) {
        QImage g = q.convertToFormat(QImage::Format_Grayscale8);
        image.index.resize(size_t(image.width) * image.height);
        for (uint32_t y = 0; y < image.height; ++y) {
            std::memcpy(image.index.data() + size_t(y) * image.width, g.constScanLine(int(y)), image.width);
        }
    }
    return true;
}

// Saves the RGB plane only; indices and bit depth are not kept.
bool writePng(const std::string& path, const Image& image)
{
    QImage q(int(image.width), int(image.height), QImage::Format_RGB888);
    for (uint32_t y = 0; y < image.height; ++y) {
        std::memcpy(q.scanLine(int(y)), image.rgb.data() + size_t(y) * image.width * 3, size_t(image.width) * 3);
    }
    return q.save(QString::fromStdString(path), "PNG");
}

// Runs a decoder that writes a PNM to standard output and loads the result. The command goes to
// the shell as it is, so callers must quote their file names. The decoded file vanishes with dir,
// after readPnm has copied its pixels.
bool decodeWithCommand(const std::string& command, Image& image)
{
    TempDir dir;
    std::string out = dir.file("decoded.pnm");
    if (run(command + " > " + shellQuote(out) + " 2>/dev/null") != 0) {
        return false;
    }
    return readPnm(out, image);
}

bool decodeWithImageMagick(const std::string& path, Image& image)
{
    if (!haveTool("convert")) {
        return false;
    }
    // The "[0]" selects the first picture of a multi-page file and is quoted so that the shell
    // does not take it as a pattern. Depth 8 keeps maxval within what readPnm accepts.
    return decodeWithCommand("convert " + shellQuote(path + "[0]") + " -depth 8 ppm:-", image);
}

bool decodeWithPillow(const std::string& path, Image& image)
{
    std::string py = pillowPython();
    if (py.empty()) {
        return false;
    }
    // The file name is passed as an argument instead of being pasted into the script, so it needs
    // quoting for the shell but not for Python.
    return decodeWithCommand(py +
                                 " -c 'import sys; from PIL import Image; "
                                 "Image.open(sys.argv[1]).convert(\"RGB\").save(sys.stdout.buffer, \"PPM\")' " +
                                 shellQuote(path),
                             image);
}

// Unpacks an interchange file into RGB and, below 24 bits, also the raw indices, so tests can
// check palette order as well as colour. The caller's header is filled once the header has been
// read, even if a row fails later; image then holds only the rows before it.
common::Status decodeInterchange(const std::string& path, Image& image, common::BitmapHeader* header)
{
    common::File in;
    if (!in.openRead(path.c_str())) {
        return common::Status::InputOpenError;
    }
    common::BitmapHeader h;
    common::Status s = common::readHeader(in, h);
    if (!common::ok(s)) {
        return s;
    }
    if (header != nullptr) {
        *header = h;
    }
    image = Image{};
    image.width = uint32_t(h.width);
    image.height = uint32_t(h.height);
    image.bitsPerPixel = h.bitsPerPixel;
    image.rgb.resize(size_t(image.width) * image.height * 3);
    if (h.bitsPerPixel != 24) {
        image.index.resize(size_t(image.width) * image.height);
    }
    common::RowSource rows(in, h);
    for (uint32_t y = 0; y < image.height; ++y) {
        const uint8_t* row = rows.row(y);
        if (row == nullptr) {
            return common::Status::InputReadError;
        }
        for (uint32_t x = 0; x < image.width; ++x) {
            size_t i = size_t(y) * image.width + x;
            uint8_t r, g, b;
            if (h.bitsPerPixel == 24) {
                // Pixels of 24 bits are stored blue first, so the order is turned round for Image.
                b = row[x * 3];
                g = row[x * 3 + 1];
                r = row[x * 3 + 2];
            } else {
                unsigned v;
                switch (h.bitsPerPixel) {
                case 1:
                    v = (row[x / 8] >> (7 - x % 8)) & 1;
                    break;
                case 4:
                    // The left pixel of a pair is in the high half of the byte: 0xA3 gives index
                    // 10, then 3.
                    v = x % 2 == 0 ? row[x / 2] >> 4 : row[x / 2] & 0x0F;
                    break;
                default:
                    v = row[x];
                    break;
                }
                image.index[i] = uint8_t(v);
                // Table entries take four bytes, in the order blue, green, red and one that is not
                // used here; index 5 starts at byte 20.
                b = h.colourTable[v * 4];
                g = h.colourTable[v * 4 + 1];
                r = h.colourTable[v * 4 + 2];
            }
            image.rgb[i * 3] = r;
            image.rgb[i * 3 + 1] = g;
            image.rgb[i * 3 + 2] = b;
        }
    }
    return common::Status::Ok;
}

// The counterpart of decodeInterchange. The depth comes from bits, not from image.bitsPerPixel: 1,
// 4 and 8 need a filled index plane, 24 uses rgb. The palette is a list of red, green, blue
// triples.
bool writeInterchange(const std::string& path, const Image& image, unsigned bits, const std::vector<uint8_t>& palette)
{
    common::BitmapHeader h;
    if (!common::ok(common::setupHeader(h, image.width, image.height, bits))) {
        return false;
    }
    for (size_t i = 0; i < palette.size() / 3 && i < 256; ++i) {
        common::setEntry(h, unsigned(i), palette[i * 3], palette[i * 3 + 1], palette[i * 3 + 2]);
    }
    common::File out;
    if (!out.create(path.c_str()) || !common::ok(common::writeHeader(out, h))) {
        return false;
    }
    common::RowSink sink(out, h);
    std::vector<uint8_t> row(h.rowStride);
    for (uint32_t y = 0; y < image.height; ++y) {
        // The 1- and 4-bit cases OR pixels into the row, so bits of the previous row would show
        // through without this. It also keeps the bytes past the last pixel zero.
        std::fill(row.begin(), row.end(), 0);
        for (uint32_t x = 0; x < image.width; ++x) {
            size_t i = size_t(y) * image.width + x;
            switch (bits) {
            case 1:
                if (image.index[i] & 1) {
                    row[x / 8] |= uint8_t(0x80 >> (x % 8));
                }
                break;
            case 4:
                row[x / 2] |= uint8_t(x % 2 == 0 ? (image.index[i] & 0x0F) << 4 : image.index[i] & 0x0F);
                break;
            case 8:
                row[x] = image.index[i];
                break;
            default:
                row[x * 3] = image.rgb[i * 3 + 2];
                row[x * 3 + 1] = image.rgb[i * 3 + 1];
                row[x * 3 + 2] = image.rgb[i * 3];
                break;
            }
        }
        if (!sink.put(y, row.data(), row.size())) {
            return false;
        }
    }
    return sink.finish(0);
}

// Runs one import function into a temporary interchange file and decodes that. The result is the
// code of whichever step failed first, or of the decoding.
uint16_t importWith(ImportFunction import, const std::string& source, Image& image, common::BitmapHeader* header)
{
    TempDir dir;
    std::string interchange = dir.file("import.bmp");
    common::Status s = import(source.c_str(), interchange.c_str());
    if (!common::ok(s)) {
        return common::code(s);
    }
    return common::code(decodeInterchange(interchange, image, header));
}

// Does the same for a file held in memory, which is first saved under the given name.
uint16_t importBytesWith(ImportFunction import, const std::vector<uint8_t>& file, const char* name, Image& image,
                         common::BitmapHeader* header)
{
    TempDir dir;
    std::string source = dir.file(name);
    if (!writeFileBytes(source, file)) {
        // Returned when the test's own input could not be written, in which case the import
        // function has not been called.
        return 999;
    }
    return importWith(import, source, image, header);
}

// Like importWith, but through the QELIMPORTFILTER entry point, which returns a plain number. Only
// zero goes on to decoding.
uint16_t importToImage(const std::string& source, Image& image, common::BitmapHeader* header)
{
    TempDir dir;
    std::string interchange = dir.file("import.bmp");
    uint16_t s = QELIMPORTFILTER(source.c_str(), interchange.c_str(), 0, 0, 0, 0);
    if (s != 0) {
        return s;
    }
    return common::code(decodeInterchange(interchange, image, header));
}

uint16_t exportImage(const std::string& interchange, const std::string& destination, int16_t row,
                     uint32_t formatOption)
{
    FilterOptions options;
    // Everything but formatOption reaches the filter as zero.
    std::memset(&options, 0, sizeof options);
    options.formatOption = formatOption;
    return QELEXPORTFILTER(interchange.c_str(), destination.c_str(), row, &options);
}

// Draws an indexed test picture and returns its palette through the last parameter, replacing what
// was there. Index and RGB planes are filled together and agree. Depths go up to 8 bits, as an
// index must fit one byte.
Image patternIndexed(uint32_t width, uint32_t height, unsigned bits, std::vector<uint8_t>& palette)
{
    unsigned colours = 1u << bits;
    palette.resize(size_t(colours) * 3);
    for (unsigned i = 0; i < colours; ++i) {
        // Distinct, asymmetric colours so swapped entries or channels show.
        palette[i * 3] = uint8_t((i * 37 + 11) & 0xFF);
        palette[i * 3 + 1] = uint8_t((i * 91 + 53) & 0xFF);
        palette[i * 3 + 2] = uint8_t((i * 173 + 101) & 0xFF);
    }
    // Two-colour pictures use plain black and white in place of the computed entries.
    if (bits == 1) {
        palette = {0, 0, 0, 255, 255, 255};
    }
    Image image;
    image.width = width;
    image.height = height;
    image.bitsPerPixel = bits;
    image.index.resize(size_t(width) * height);
    image.rgb.resize(size_t(width) * height * 3);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            unsigned v;
            if (x < 3 && y < 2) {
                v = colours - 1;  // corner mark
            } else if (y < height / 2) {
                // The top half shows the whole palette from left to right when the width allows:
                // with 16 colours and width 64 each bar is 4 pixels wide, so x = 20 gets colour 5.
                v = (x * colours / (width == 0 ? 1 : width)) % colours;  // bars
            } else if (y < height * 3 / 4) {
                // Squares of 2 x 2 pixels alternate between the first and the last colour.
                v = ((x / 2 + y / 2) % 2) * (colours - 1);  // checker
            } else {
                v = (x + y) % colours;  // diagonals
            }
            size_t i = size_t(y) * width + x;
            image.index[i] = uint8_t(v);
            image.rgb[i * 3] = palette[v * 3];
            image.rgb[i * 3 + 1] = palette[v * 3 + 1];
            image.rgb[i * 3 + 2] = palette[v * 3 + 2];
        }
    }
    return image;
}

// Red rises from left to right and green from top to bottom, while blue mixes both, so a shifted,
// mirrored or channel-swapped result differs.
Image patternRgb(uint32_t width, uint32_t height)
{
    Image image;
    image.width = width;
    image.height = height;
    image.bitsPerPixel = 24;
    image.rgb.resize(size_t(width) * height * 3);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            size_t i = (size_t(y) * width + x) * 3;
            // At width 5 the second column gets 1 * 255 / 4 = 63 and the last 255. A single column
            // would make the divisor zero, so 1 is used there.
            image.rgb[i] = uint8_t(x * 255 / (width > 1 ? width - 1 : 1));
            image.rgb[i + 1] = uint8_t(y * 255 / (height > 1 ? height - 1 : 1));
            image.rgb[i + 2] = uint8_t((x * 7 + y * 13) & 0xFF);
        }
    }
    if (width > 2 && height > 1) {
        image.rgb[0] = 255;
        image.rgb[1] = 0;
        image.rgb[2] = 0;  // top-left mark shows flips
    }
    return image;
}

// One list serves the whole process and nothing here empties it, so a test that counts calls must
// clear it first.
std::vector<ProgressCall>& progressCalls()
{
    static std::vector<ProgressCall> calls;
    return calls;
}

// A progress callback that appends each report in the order received; a null text is recorded as
// an empty string.
void recordProgress(uint16_t total, uint16_t done, const char* text)
{
    progressCalls().push_back({total, done, text != nullptr ? text : ""});
}

// Writes the plain-text P1 kind, where 1 is black. Only pure black counts as black; any other
// colour, however dark, becomes white.
bool writePbm(const std::string& path, const Image& image)
{
    std::string text = "P1\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n";
    for (uint32_t y = 0; y < image.height; ++y) {
        for (uint32_t x = 0; x < image.width; ++x) {
            text += pixel(image, x, y) == 0 ? "1 " : "0 ";
        }
        text += "\n";
    }
    return writeFileBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

} // namespace support
