/*
 * Keeps the open documents as a tree of elements under the application root, where documents and
 * images are found by their window handles. createDocumentObject, createImageObject and
 * attachImageFile must run in that order, because each looks up what the one before it inserted.
 * Attaching a file records its header, colour table, view state and a list of pixel block records,
 * but no pixels. getPixelBlock reads those from the file on demand, and one least-recently-used
 * list shared by all documents limits how many stay in memory. commitColourTable writes a changed
 * colour table back to that file, and freeDocument releases the memory and deletes the file.
 */
#include "rasto/core/document.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <deque>
#include <vector>

#include "common/bitmap.h"
#include "common/bytes.h"
#include "common/replace.h"
#include "rasto/core/pixelfile.h"
#include "rasto/core/view.h"

namespace rasto {
namespace {

// The class given to byte values: headers, paths, view states and block records.
constexpr uint16_t kClassValue = 4;
constexpr uint16_t kClassCoord = 3;
// What OBMREPELEMENT returns when there is no element to replace; setColourTableChanged answers it
// with an insert.
constexpr uint16_t kStatusNotFound = 4;

// Pixel blocks in memory, least recently used first. Beyond
// kResidentPixelBytes the oldest are dropped (and read again when next
// needed), so that a walk over a large image keeps only about a screenful
// or two resident whatever the memory budget of the other blocks.
struct ResidentBlock {
    PlatHandle memory;
    // The size counted into residentBytes when the block was noted; the same figure is subtracted
    // again, so the total cannot drift.
    uint32_t size;
};
std::deque<ResidentBlock> residentBlocks;
// Equals the sum of the sizes in residentBlocks, so every change to the list must adjust it too.
uint64_t residentBytes = 0;

// Takes a handle out of the list without touching its memory. A handle that is not listed is
// ignored, so this may be called for a block that was already dropped.
void forgetResident(PlatHandle h)
{
    for (auto it = residentBlocks.begin(); it != residentBlocks.end(); ++it) {
        if (it->memory == h) {
            residentBytes -= it->size;
            residentBlocks.erase(it);
            return;
        }
    }
}

// Moves the block to the back as the newest, then discards from the front until the total fits.
// The block just noted is never discarded, even if it alone exceeds the limit, since the loop
// stops at one entry. A discarded block's handle stays in its image's record until loadPixelBlock
// frees it.
void noteUsed(PlatHandle h, uint32_t size)
{
    forgetResident(h);
    residentBlocks.push_back({h, size});
    residentBytes += size;
    while (residentBytes > kResidentPixelBytes && residentBlocks.size() > 1) {
        (void)PlatGlobalDiscard(residentBlocks.front().memory); // a locked one stays until its reload
        residentBytes -= residentBlocks.front().size;
        residentBlocks.pop_front();
    }
}

// Pixel block memory on record must be freed through here: a freed handle left in the list would
// still count towards the total and would later be passed to PlatGlobalDiscard.
void freeBlockMemory(PlatHandle h)
{
    forgetResident(h);
    PlatGlobalFree(h);
}

RepaintHook repaintHook = nullptr;
OpenDocumentHook openDocumentHook = nullptr;
ColourTableChangedHook colourTableHook = nullptr;

// An immediate element carries its 16-bit value in the pointer itself, marked by the top four bits
// being F: 0x0012 becomes 0xF0000012. Window, memory and palette handles and the changed flag are
// stored this way.
ObjPtr immediate(uint16_t value)
{
    return 0xF0000000u | value;
}
const PropertyIds& ids()
{
    return app().ids;
}

Status st(uint16_t code)
{
    return Status(code);
}

// The 16-bit value of an immediate element, or 0 with a failing status.
Status immediateValue(ObjPtr* list, uint16_t name, uint16_t occurrence, uint16_t& out)
{
    // On failure out keeps its former value, so a caller that ignores the status must initialise
    // it first.
    ObjPtr v = 0;
    uint16_t s = OBMGETELEMENT(list, name, occurrence, &v);
    if (s != 0) {
        return st(s);
    }
    // An element that refers to a real object instead of an immediate is refused with 23.
    if ((v >> 28) != 0xF) {
        return st(23);
    }
    out = uint16_t(v & 0xFFFF);
    return Status::Ok;
}

Status appendValue(ObjPtr* list, uint16_t name, uint16_t cls, uint16_t size, const void* data)
{
    ObjVar value;
    if (!value.ok()) {
        return st(23);
    }
    uint16_t s = OBMCREATEOBJECT(size, 0, cls, data, &value);
    if (s == 0) {
        s = OBMINSELEMENT(list, name, 0, &value, 1, 0);
    }
    return st(s);
}

Status appendImmediate(ObjPtr* list, uint16_t name, uint16_t value)
{
    ObjPtr imm = immediate(value);
    return st(OBMINSELEMENT(list, name, 0, &imm, 1, 1));
}

// Reads the information header of an image object.
Status imageHeader(ObjPtr* image, uint8_t out[40])
{
    return st(OBMGETVALUE(image, ids().bitmapInfo, 1, 40, out));
}

Status readPathValue(ObjPtr* image, uint16_t property, std::string& out)
{
    // One byte more than the size offered to OBMGETVALUE, so the last byte stays zero and the text
    // is terminated even when the value fills the whole buffer.
    std::vector<char> path(PATH_MAX + 1, '\0');
    uint16_t s = OBMGETVALUE(image, property, 1, uint16_t(path.size() - 1), path.data());
    if (s != 0) {
        return st(s);
    }
    out = path.data();
    return Status::Ok;
}

// Gives the name at once, even while the copy to that file is still pending; getImageFileName is
// the one that finishes the copy first.
Status readFileName(ObjPtr* image, std::string& out)
{
    return readPathValue(image, ids().fileName, out);
}

std::vector<PaletteEntry> paletteFromTable(const uint8_t* table, uint32_t count)
{
    std::vector<PaletteEntry> entries(count);
    for (uint32_t i = 0; i < count; ++i) {
        // The file's table stores blue, green, red and a spare byte, while a palette entry starts
        // with red: bytes 10, 20, 30, 0 become the entry 30, 20, 10, 0.
        entries[i] = {table[i * 4 + 2], table[i * 4 + 1], table[i * 4 + 0], 0};
    }
    return entries;
}

// Stores a changed record by building a new value object and putting it in place of occurrence n,
// which must already exist; buildPixelBlocks inserts the records in the first place.
Status writePixelBlock(ObjPtr* image, uint16_t n, const PixelBlock& b)
{
    uint8_t bytes[kPixelBlockSize];
    packPixelBlock(b, bytes);
    ObjVar value;
    if (!value.ok()) {
        return st(23);
    }
    uint16_t s = OBMCREATEOBJECT(kPixelBlockSize, 0, kClassValue, bytes, &value);
    if (s == 0) {
        s = OBMREPELEMENT(image, ids().zone, n, &value);
    }
    return st(s);
}

// Cuts the pixel data into records of whole rows, without reading any pixels. Rows are stored
// bottom row first, so block 1 lies at firstPixel but covers the highest row numbers. With 100
// rows and 40 per block, the blocks cover rows 60 to 99, 20 to 59 and 0 to 19, while the file
// offsets rise.
Status buildPixelBlocks(ObjPtr* image, uint32_t firstPixel)
{
    uint8_t info[40];
    Status s = imageHeader(image, info);
    if (s != Status::Ok) {
        return s;
    }
    uint32_t width = uint32_t(common::infoWidth(info)), height = uint32_t(common::infoHeight(info)), bits = common::infoBits(info);
    uint32_t stride = uint32_t(common::rowStrideOf(width, bits));
    uint32_t perBlock = rowsPerBlock(stride, height);
    uint32_t remaining = height, offset = firstPixel;
    for (uint16_t n = 1; remaining > 0; ++n) {
        // The last block takes what is left over, so it may be shorter than the others.
        uint32_t rows = std::min(remaining, perBlock);
        PixelBlock b;
        b.byteCount = rows * stride;
        b.top = int16_t(remaining - rows);
        // These casts lose nothing because checkInterchangeHeaders limits width and height to
        // 32767.
        b.right = int16_t(width - 1);
        b.bottom = int16_t(remaining - 1);
        b.fileOffset = offset;
        uint8_t bytes[kPixelBlockSize];
        packPixelBlock(b, bytes);
        ObjVar value;
        if (!value.ok()) {
            return st(23);
        }
        uint16_t r = OBMCREATEOBJECT(kPixelBlockSize, 0, kClassValue, bytes, &value);
        if (r == 0) {
            // Each record goes in after the n - 1 already there, so that occurrence n is the nth
            // block in file order.
            r = OBMINSELEMENT(image, ids().zone, uint16_t(n - 1), &value, 3, 0);
        }
        if (r != 0) {
            return st(r);
        }
        offset += b.byteCount;
        remaining -= rows;
    }
    return Status::Ok;
}

Status loadInterchangeFile(Hwnd imageWindow, const char* path, ObjPtr* image)
{
    uint8_t fileHeader[14], info[40];
    // A file too short for both headers, 14 and 40 bytes, fails with 999 before anything is stored
    // in the image.
    if (readInterchange(path, fileHeader, 14, 0) != 14 || readInterchange(path, info, 40, 14) != 40) {
        return st(999);
    }
    Status s = checkInterchangeHeaders(fileHeader, info);
    if (s != Status::Ok) {
        return s;
    }
    // The header has to be stored first: addColourTable and buildPixelBlocks both read it back
    // from the image object.
    if ((s = appendValue(image, ids().bitmapInfo, kClassValue, 40, info)) != Status::Ok) {
        return s;
    }
    uint32_t n = common::colourCountOf(info);
    if (n != 0) {
        std::vector<uint8_t> table(n * 4, 0);
        if (readInterchange(path, table.data(), table.size(), 54) != ptrdiff_t(table.size())) {
            return st(999);
        }
        if ((s = addColourTable(imageWindow, table.data(), n, 1)) != Status::Ok) {
            return s;
        }
    }
    const int16_t origin[2] = {0, 0};
    if ((s = appendValue(image, ids().imageOrg, kClassCoord, 4, origin)) != Status::Ok) {
        return s;
    }
    // The pixels follow the two headers and the table directly, which checkInterchangeHeaders has
    // confirmed against the offset in the file header.
    if ((s = buildPixelBlocks(image, 54 + 4 * n)) != Status::Ok) {
        return s;
    }
    Hwnd doc = parentWindow(imageWindow);
    ViewState v;
    // The present state is read first so that the fields not set below, such as the origin, keep
    // their values. The image's size replaces the client size stored by createDocumentObject.
    if ((s = getViewState(doc, v)) != Status::Ok) {
        return s;
    }
    v.width = int16_t(common::infoWidth(info) & 0xFFFF);
    v.height = int16_t(common::infoHeight(info) & 0xFFFF);
    v.selLeft = v.selTop = v.selRight = v.selBottom = 0;
    v.zoom = 1.0f;
    return setViewState(doc, v);
}

// Writes `table` over the colour table at offset 54 of the document's own
// interchange file, in place: only the table changes, so there is no need
// to copy the pixels. On a failed write the old table is put back, so the
// file keeps one whole table. 32 on any failure. The file is a temporary
// file of the session, so it is not synced (nor is its inverted copy
// below): a crash takes it away with the session.
Status writeTableInPlace(const std::string& path, const uint8_t* table, uint32_t count)
{
    common::File file;
    // Room for 256 entries, so count must not be larger; checkInterchangeHeaders and
    // addColourTable both keep to that limit.
    uint8_t old[256 * 4];
    size_t size = size_t(count) * 4;
    if (!file.openUpdate(path.c_str()) || !file.readExactAt(old, size, 54)) {
        return st(32);
    }
    if (!file.writeAllAt(table, size, 54)) {
        (void)file.writeAllAt(old, size, 54);
        return st(32);
    }
    return Status::Ok;
}

// Copies the interchange file into a new temporary file with `table` at
// offset 54 and every pixel byte inverted; the copy then replaces the
// interchange file. 32 on any failure, nothing lost.
Status rewriteInverted(const std::string& path, const uint8_t* table, uint32_t count)
{
    bool ok = common::writeReplacing(path, "RA", [&](const char* temp) {
        common::File in, out;
        if (!in.openRead(path.c_str()) || !out.create(temp)) {
            return false;
        }
        std::vector<uint8_t> buffer(1 << 16);
        uint64_t position = 0;
        // Positions are counted from the start of the file, so a table split between two buffers
        // is still replaced whole. With two colours, bytes 0 to 53 are copied, 54 to 61 come from
        // the table, and everything from 62 on is inverted.
        uint64_t tableEnd = 54 + uint64_t(count) * 4;
        for (;;) {
            ptrdiff_t n = in.read(buffer.data(), buffer.size());
            if (n <= 0) {
                // The end of the file counts as success only once the whole table has been passed;
                // a read error or a file that ends inside the table fails the replacement.
                return n == 0 && position >= tableEnd;
            }
            for (ptrdiff_t i = 0; i < n; ++i) {
                uint64_t at = position + uint64_t(i);
                if (at >= 54 && at < tableEnd) {
                    buffer[size_t(i)] = table[at - 54];
                } else if (at >= tableEnd) {
                    buffer[size_t(i)] = uint8_t(~buffer[size_t(i)]);
                }
            }
            if (!out.writeAll(buffer.data(), size_t(n))) {
                return false;
            }
            position += uint64_t(n);
        }
    });
    return ok ? Status::Ok : st(32);
}

} // namespace

void setRepaintHook(RepaintHook hook)
{
    repaintHook = hook;
}

// Does nothing while no hook is installed, so the code here can run without windows.
void repaintImage(Hwnd imageWindow)
{
    if (repaintHook != nullptr) {
        repaintHook(imageWindow);
    }
}

void setOpenDocumentHook(OpenDocumentHook hook)
{
    openDocumentHook = hook;
}

// Returns the window from the hook, or 0 when no hook is installed.
Hwnd openInterchangeDocument(const char* interchangePath)
{
    return openDocumentHook != nullptr ? openDocumentHook(interchangePath) : 0;
}

void setColourTableChangedHook(ColourTableChangedHook hook)
{
    colourTableHook = hook;
}

void colourTableChanged(Hwnd imageWindow)
{
    if (colourTableHook != nullptr) {
        colourTableHook(imageWindow);
    }
}

// Writes eight little-endian words followed by the bit patterns of the two zoom factors, 24 bytes
// in all. rowRepeat is not stored, because getViewState works it out from the image header.
// unpackViewState must keep the same order.
void packViewState(const ViewState& v, uint8_t out[kViewStateSize])
{
    const int16_t words[8] = {v.width,   v.height, v.originX,  v.originY,
                              v.selLeft, v.selTop, v.selRight, v.selBottom};
    for (int i = 0; i < 8; ++i) {
        common::storeLE16(out + 2 * i, uint16_t(words[i]));
    }
    uint32_t z, zy;
    std::memcpy(&z, &v.zoom, 4);
    std::memcpy(&zy, &v.zoomY, 4);
    common::storeLE32(out + 16, z);
    common::storeLE32(out + 20, zy);
}

void unpackViewState(const uint8_t in[kViewStateSize], ViewState& v)
{
    int16_t* words[8] = {&v.width,   &v.height, &v.originX,  &v.originY,
                         &v.selLeft, &v.selTop, &v.selRight, &v.selBottom};
    for (int i = 0; i < 8; ++i) {
        *words[i] = int16_t(common::loadLE16(in + 2 * i));
    }
    uint32_t z = common::loadLE32(in + 16), zy = common::loadLE32(in + 20);
    std::memcpy(&v.zoom, &z, 4);
    std::memcpy(&v.zoomY, &zy, 4);
}

// Fixed little-endian offsets that fill 18 bytes without padding; unpackPixelBlock mirrors them,
// so a change to one needs the same change to the other.
void packPixelBlock(const PixelBlock& b, uint8_t out[kPixelBlockSize])
{
    common::storeLE32(out, b.byteCount);
    common::storeLE16(out + 4, b.memory);
    common::storeLE16(out + 6, uint16_t(b.left));
    common::storeLE16(out + 8, uint16_t(b.top));
    common::storeLE16(out + 10, uint16_t(b.right));
    common::storeLE16(out + 12, uint16_t(b.bottom));
    common::storeLE32(out + 14, b.fileOffset);
}

void unpackPixelBlock(const uint8_t in[kPixelBlockSize], PixelBlock& b)
{
    b.byteCount = common::loadLE32(in);
    b.memory = common::loadLE16(in + 4);
    b.left = int16_t(common::loadLE16(in + 6));
    b.top = int16_t(common::loadLE16(in + 8));
    b.right = int16_t(common::loadLE16(in + 10));
    b.bottom = int16_t(common::loadLE16(in + 12));
    b.fileOffset = common::loadLE32(in + 14);
}

// Takes as many whole rows as fit in kBlockLimit, but at least one and at most the height.
uint32_t rowsPerBlock(uint32_t rowStride, uint32_t height)
{
    // Avoids the division by zero below.
    if (rowStride == 0 || height == 0) {
        return 1;
    }
    uint32_t rows = std::max<uint32_t>(1, std::min(kBlockLimit / rowStride, height));
    // Both divisions round up: 100 rows at 30 per block need (100 + 29) / 30 = 4 blocks. If that
    // is more than kMaxBlocks, the blocks are made taller until the count fits, and may then
    // exceed kBlockLimit.
    if ((height + rows - 1) / rows > kMaxBlocks) {
        rows = (height + kMaxBlocks - 1) / kMaxBlocks;
    }
    return rows;
}

// Accepts only the plain form that the rest of the code can handle: a 40-byte information header,
// one plane, no compression, and 1, 4, 8 or 24 bits per pixel. Anything else gives 300.
Status checkInterchangeHeaders(const uint8_t fileHeader[14], const uint8_t info[40])
{
    const Status bad = st(300);
    if (fileHeader[0] != 'B' || fileHeader[1] != 'M' || common::infoHeaderSize(info) != 40 ||
        common::infoPlanes(info) != 1) {
        return bad;
    }
    uint16_t bits = common::infoBits(info);
    int32_t width = common::infoWidth(info), height = common::infoHeight(info);
    if ((bits != 1 && bits != 4 && bits != 8 && bits != 24) || common::infoCompression(info) != 0) {
        return bad;
    }
    // View states and block records hold coordinates as signed 16-bit numbers, hence the upper
    // limit. A negative height, which marks rows stored top first, is refused because the blocks
    // are laid out bottom row first.
    if (width < 1 || width > 32767 || height < 1 || height > 32767) {
        return bad;
    }
    uint32_t used = common::infoColoursUsed(info);
    if (bits != 24 && used > (1u << bits)) {
        return bad;
    }
    // A 24-bit image may still carry a colour table, but the table buffers hold no more than 256
    // entries.
    if (bits == 24 && used > 256) {
        return bad;
    }
    uint32_t n = common::colourCountOf(info);
    // No gap is allowed between table and pixels: with 16 colours the pixels must start at 54 + 64
    // = 118.
    return common::loadLE32(fileHeader + 10) == 54 + 4 * n ? Status::Ok : bad;
}

// Walks the documents from occurrence 1 and compares the stored window handles. When none matches,
// the status that ended the walk is returned; without a root it is 3. After a failure out must not
// be used as the document.
Status findDocumentObject(ObjPtr* out, Hwnd documentWindow)
{
    AppState& a = app();
    if (a.root == nullptr) {
        return st(3);
    }
    for (uint16_t occ = 1;; ++occ) {
        uint16_t s = OBMGETELEMENT(a.root, ids().mdiChild, occ, out);
        if (s != 0) {
            return st(s);
        }
        uint16_t h = 0;
        if (immediateValue(out, ids().hwndMdiChild, 1, h) == Status::Ok && h == documentWindow) {
            return Status::Ok;
        }
    }
}

// Searches through all documents, since an image hangs below its document and is known only by its
// own window handle.
Status findImageObject(ObjPtr* out, Hwnd imageWindow)
{
    AppState& a = app();
    if (a.root == nullptr) {
        return st(3);
    }
    ObjVar doc;
    for (uint16_t occ = 1;; ++occ) {
        uint16_t s = OBMGETELEMENT(a.root, ids().mdiChild, occ, &doc);
        if (s != 0) {
            return st(s);
        }
        if (OBMGETELEMENT(&doc, ids().image, 1, out) != 0) {
            // A document whose image has not been created yet is passed over and does not end the
            // search.
            continue;
        }
        uint16_t h = 0;
        if (immediateValue(out, ids().hwndImage, 1, h) == Status::Ok && h == imageWindow) {
            return Status::Ok;
        }
    }
}

// Adds an empty document to the root and gives it a view state the size of the client area, which
// holds until an image is attached.
Status createDocumentObject(Hwnd documentWindow, int clientWidth, int clientHeight)
{
    AppState& a = app();
    ObjVar doc;
    if (a.root == nullptr || !doc.ok()) {
        return st(3);
    }
    uint16_t s = OBMCREATEOBJECT(0, 0, 0x8000, nullptr, &doc);
    if (s == 0) {
        s = OBMINSELEMENT(a.root, ids().mdiChild, 0, &doc, 3, 0);
    }
    if (s != 0) {
        return st(s);
    }
    // The handle must be in place before setViewState, which finds the document by it.
    Status r = appendImmediate(&doc, ids().hwndMdiChild, documentWindow);
    if (r != Status::Ok) {
        return r;
    }
    ViewState v;
    v.width = int16_t(clientWidth);
    v.height = int16_t(clientHeight);
    return setViewState(documentWindow, v);
}

// The image starts with only its window handle, so reading its header fails until attachImageFile
// has run.
Status createImageObject(Hwnd documentWindow, Hwnd imageWindow)
{
    ObjVar doc, image;
    Status s = findDocumentObject(&doc, documentWindow);
    if (s != Status::Ok) {
        return s;
    }
    uint16_t r = OBMCREATEOBJECT(0, 0, 0x8000, nullptr, &image);
    if (r == 0) {
        r = OBMINSELEMENT(&doc, ids().image, 0, &image, 1, 0);
    }
    if (r != 0) {
        return st(r);
    }
    return appendImmediate(&image, ids().hwndImage, imageWindow);
}

Status attachImageFile(Hwnd imageWindow, const char* interchangePath, const char* sourcePath)
{
    ObjVar image;
    Status s = findImageObject(&image, imageWindow);
    if (s != Status::Ok) {
        return s;
    }
    if ((s = loadInterchangeFile(imageWindow, interchangePath, &image)) != Status::Ok) {
        return s;
    }
    // Paths are stored with their terminating zero, hence the length plus one.
    s = appendValue(&image, ids().fileName, kClassValue, uint16_t(std::strlen(interchangePath) + 1),
                    interchangePath);
    // Without a source path the element is left out altogether; hasSourcePath then returns false
    // and documentChanged reports the document as changed.
    if (s == Status::Ok && sourcePath != nullptr) {
        s = appendValue(&image, ids().pathName, kClassValue, uint16_t(std::strlen(sourcePath) + 1),
                        sourcePath);
    }
    return s;
}

Status getImageHeader(Hwnd imageWindow, uint8_t out[40])
{
    ObjVar image;
    Status s = findImageObject(&image, imageWindow);
    return s != Status::Ok ? s : imageHeader(&image, out);
}

Status getImageFileName(Hwnd imageWindow, std::string& out)
{
    ObjVar image;
    Status s = findImageObject(&image, imageWindow);
    if (s == Status::Ok && (s = readFileName(&image, out)) == Status::Ok) {
        s = finishCopy(out); // whoever reads the file by its name reads it whole
    }
    return s;
}

// Only notes the path; the file is opened by the first readPixelBytes call that finds no copy
// pending.
Status openPixelReader(const ObjPtr* imageObject, PixelReader& out)
{
    ObjPtr image = *imageObject;
    return readFileName(&image, out.path);
}

// Fills all n bytes or fails with 23. While the copy to the path is pending, each call goes
// through readInterchange; after that the file is opened once and the reader's descriptor serves
// the later calls.
Status readPixelBytes(PixelReader& reader, uint32_t offset, void* out, size_t n)
{
    if (reader.file.fd() < 0 && !copyPending(reader.path) && !reader.file.openRead(reader.path.c_str())) {
        return st(23);
    }
    ptrdiff_t got = reader.file.fd() >= 0 ? reader.file.readAt(out, n, offset) : readInterchange(reader.path, out, n, offset);
    if (got < 0) {
        return st(23);
    }
    std::memset(static_cast<uint8_t*>(out) + got, 0, n - size_t(got)); // a short file shows zeros
    return Status::Ok;
}

Status getSourcePath(Hwnd imageWindow, std::string& out)
{
    ObjVar image;
    Status s = findImageObject(&image, imageWindow);
    return s != Status::Ok ? s : readPathValue(&image, ids().pathName, out);
}

bool hasSourcePath(Hwnd imageWindow)
{
    ObjVar image, path;
    return findImageObject(&image, imageWindow) == Status::Ok &&
           OBMGETELEMENT(&image, ids().pathName, 1, &path) == 0;
}

Status setSourcePath(Hwnd imageWindow, const char* sourcePath)
{
    ObjVar image;
    Status s = findImageObject(&image, imageWindow);
    if (s != Status::Ok) {
        return s;
    }
    ObjVar old;
    // Deleting occurrence 1 until none is left ensures that the image ends up with a single source
    // path.
    while (OBMGETELEMENT(&image, ids().pathName, 1, &old) == 0) {
        if (OBMDELELEMENT(&image, ids().pathName, 1) != 0) {
            return st(23);
        }
    }
    return appendValue(&image, ids().pathName, kClassValue, uint16_t(std::strlen(sourcePath) + 1), sourcePath);
}

namespace {

// The row repeat of a document's image; 1 before an image is attached.
int rowRepeatOfDocument(ObjPtr* doc)
{
    ObjVar image;
    uint8_t info[40];
    if (OBMGETELEMENT(doc, ids().image, 1, &image) != 0 || imageHeader(&image, info) != Status::Ok) {
        return 1;
    }
    // Bytes 24 and 28 of the information header are the horizontal and vertical resolution in
    // pixels per metre.
    return rowRepeatOf(int32_t(common::loadLE32(info + 24)), int32_t(common::loadLE32(info + 28)));
}

} // namespace

Status getViewState(Hwnd documentWindow, ViewState& out)
{
    ObjVar doc;
    Status s = findDocumentObject(&doc, documentWindow);
    if (s != Status::Ok) {
        return s;
    }
    uint8_t bytes[kViewStateSize];
    uint16_t r = OBMGETVALUE(&doc, ids().docExtent, 1, kViewStateSize, bytes);
    if (r == 0) {
        unpackViewState(bytes, out);
        // Computed afresh on each read, so it follows the image as soon as one is attached.
        out.rowRepeat = rowRepeatOfDocument(&doc);
    }
    return st(r);
}

Status setViewState(Hwnd documentWindow, const ViewState& v)
{
    ObjVar doc;
    Status s = findDocumentObject(&doc, documentWindow);
    if (s != Status::Ok) {
        return s;
    }
    uint8_t bytes[kViewStateSize];
    packViewState(v, bytes);
    ObjVar extent;
    // The first call for a document appends the value; later calls overwrite it in place.
    if (OBMGETELEMENT(&doc, ids().docExtent, 1, &extent) != 0) {
        return appendValue(&doc, ids().docExtent, kClassValue, kViewStateSize, bytes);
    }
    return st(OBMSETVALUE(&doc, ids().docExtent, 1, kViewStateSize, bytes));
}

// A missing flag reads as 0, so this fails only when the image itself is not found.
Status getColourTableChanged(Hwnd imageWindow, uint16_t& flag)
{
    ObjVar image;
    Status s = findImageObject(&image, imageWindow);
    if (s != Status::Ok) {
        return s;
    }
    flag = 0;
    uint16_t v = 0;
    if (immediateValue(&image, ids().dirtyFlag, 1, v) == Status::Ok) {
        flag = v;
    }
    return Status::Ok;
}

Status setColourTableChanged(Hwnd imageWindow, uint16_t flag)
{
    ObjVar image;
    Status s = findImageObject(&image, imageWindow);
    if (s != Status::Ok) {
        return s;
    }
    ObjPtr imm = immediate(flag);
    uint16_t r = OBMREPELEMENT(&image, ids().dirtyFlag, 1, &imm);
    if (r == kStatusNotFound) {
        r = OBMINSELEMENT(&image, ids().dirtyFlag, 0, &imm, 1, 1);
    }
    return st(r);
}

// Copies the table of a slot into the caller's buffer, which must have room for the image's whole
// colour count. Slot 1 holds the loaded table and slot 2 the one in force while the changed flag
// is set. An image without a table gives Ok with a count of 0 and leaves table and palette
// untouched.
Status getColourTable(Hwnd imageWindow, uint8_t* table, Hpalette* palette, uint32_t* count, uint16_t slot)
{
    ObjVar image;
    Status s = findImageObject(&image, imageWindow);
    uint8_t info[40];
    if (s != Status::Ok || (s = imageHeader(&image, info)) != Status::Ok) {
        return s;
    }
    uint32_t n = common::colourCountOf(info);
    *count = n;
    if (n == 0) {
        return Status::Ok;
    }
    uint16_t block = 0, pal = 0;
    if ((s = immediateValue(&image, ids().dibPalette, slot, block)) != Status::Ok) {
        return s;
    }
    const uint8_t* p = static_cast<const uint8_t*>(PlatGlobalLock(block));
    if (p == nullptr) {
        return st(64);
    }
    // The copy is limited to the memory block's size, in case it holds less than the header's
    // count.
    std::memcpy(table, p, std::min<uint32_t>(n * 4, PlatGlobalSize(block)));
    PlatGlobalUnlock(block);
    if (palette != nullptr) {
        *palette = immediateValue(&image, ids().logPalette, slot, pal) == Status::Ok ? pal : 0;
    }
    return Status::Ok;
}

Status setColourTable(Hwnd imageWindow, const uint8_t* table, uint32_t count, uint16_t slot)
{
    ObjVar image;
    Status s = findImageObject(&image, imageWindow);
    uint8_t info[40];
    if (s != Status::Ok || (s = imageHeader(&image, info)) != Status::Ok) {
        return s;
    }
    uint32_t n = common::colourCountOf(info);
    if (n == 0) {
        return Status::Ok;
    }
    if (count > n) {
        return st(23); // a table larger than the image's changes nothing
    }
    uint16_t block = 0;
    if (immediateValue(&image, ids().dibPalette, slot, block) != Status::Ok) {
        return addColourTable(imageWindow, table, count, slot);
    }
    uint8_t* p = static_cast<uint8_t*>(PlatGlobalLock(block));
    if (p == nullptr) {
        return st(64);
    }
    // A shorter table overwrites only its first entries; the logical
    // palette is made from the whole slot so that both stay alike.
    uint32_t held = std::min<uint32_t>(n, PlatGlobalSize(block) / 4);
    // With 16 colours and a table of 4, entries 0 to 3 are replaced and 4 to 15 stay; the palette
    // is then built from all 16.
    std::memcpy(p, table, std::min(count, held) * 4);
    std::vector<PaletteEntry> entries = paletteFromTable(p, held);
    PlatGlobalUnlock(block);
    uint16_t old = 0;
    if (immediateValue(&image, ids().logPalette, slot, old) == Status::Ok) {
        deletePalette(old);
    }
    Hpalette pal = createPalette(entries);
    if (pal == 0) {
        return st(64);
    }
    ObjPtr imm = immediate(pal);
    return st(OBMREPELEMENT(&image, ids().logPalette, slot, &imm));
}

// Makes a memory block and a logical palette from the table and inserts both at the same slot
// number of their lists, which is how the other functions pair them up.
Status addColourTable(Hwnd imageWindow, const uint8_t* table, uint32_t count, uint16_t slot)
{
    ObjVar image;
    Status s = findImageObject(&image, imageWindow);
    if (s != Status::Ok) {
        return s;
    }
    if (count == 0 || count > 256) {
        return st(23);
    }
    // Readers copy the image's whole colour count out of a slot, so a
    // shorter table fills a slot of full size: the entries it lacks come
    // from the loaded table (slot 1).
    uint8_t info[40];
    uint32_t n = imageHeader(&image, info) == Status::Ok ? common::colourCountOf(info) : 0;
    uint32_t size = std::max(count, n);
    std::vector<uint8_t> full(size * 4, 0);
    uint16_t loaded = 0;
    // A table of 2 entries for slot 2 of a 16-colour image takes entries 2 to 15 from slot 1. Slot
    // 1 has nothing to borrow from, so its missing entries stay zero.
    if (count < size && slot != 1 && immediateValue(&image, ids().dibPalette, 1, loaded) == Status::Ok) {
        if (const auto* q = static_cast<const uint8_t*>(PlatGlobalLock(loaded))) {
            std::memcpy(full.data(), q, std::min<size_t>(full.size(), PlatGlobalSize(loaded)));
            PlatGlobalUnlock(loaded);
        }
    }
    std::memcpy(full.data(), table, count * 4);
    PlatHandle block = PlatGlobalAlloc(kPlatMemMoveable | kPlatMemZeroInit, size * 4);
    uint8_t* p = block ? static_cast<uint8_t*>(PlatGlobalLock(block)) : nullptr;
    if (p == nullptr) {
        PlatGlobalFree(block);
        return st(64);
    }
    std::memcpy(p, full.data(), full.size());
    PlatGlobalUnlock(block);
    Hpalette pal = createPalette(paletteFromTable(full.data(), size));
    if (pal == 0) {
        PlatGlobalFree(block);
        return st(64);
    }
    ObjPtr blockImm = immediate(block), palImm = immediate(pal);
    // The position is the slot before the new one: 0 puts it first, 1 puts it after slot 1.
    uint16_t r = OBMINSELEMENT(&image, ids().dibPalette, uint16_t(slot - 1), &blockImm, 3, 1);
    if (r != 0) {
        // The image holds neither handle yet, so both must be released here.
        PlatGlobalFree(block);
        deletePalette(pal);
        return st(r);
    }
    r = OBMINSELEMENT(&image, ids().logPalette, uint16_t(slot - 1), &palImm, 3, 1);
    if (r != 0) {
        deletePalette(pal);
    }
    return st(r);
}

// Frees the slot's memory and palette and deletes both elements. Later slots move down by one:
// after slot 1 is removed, the former slot 2 answers as slot 1, which commitColourTable relies on.
Status removeColourTable(Hwnd imageWindow, uint16_t slot)
{
    ObjVar image;
    Status s = findImageObject(&image, imageWindow);
    if (s != Status::Ok) {
        return s;
    }
    uint16_t block = 0, pal = 0;
    if ((s = immediateValue(&image, ids().dibPalette, slot, block)) != Status::Ok) {
        return s;
    }
    PlatGlobalFree(block);
    (void)OBMDELELEMENT(&image, ids().dibPalette, slot);
    if (immediateValue(&image, ids().logPalette, slot, pal) == Status::Ok) {
        deletePalette(pal);
        (void)OBMDELELEMENT(&image, ids().logPalette, slot);
    }
    return Status::Ok;
}

// Blocks are numbered from 1. The failing status past the last block is what ends the loops in
// discardPixelBlocks and freeDocument.
Status readPixelBlock(const ObjPtr* imageObject, uint16_t n, PixelBlock& out)
{
    uint8_t bytes[kPixelBlockSize];
    ObjPtr image = *imageObject;
    uint16_t s = OBMGETVALUE(&image, ids().zone, n, kPixelBlockSize, bytes);
    if (s == 0) {
        unpackPixelBlock(bytes, out);
    }
    return st(s);
}

// Reads a block from the interchange file into new discardable memory and records the handle in
// the image.
Status loadPixelBlock(ObjPtr* imageObject, uint16_t n, PlatHandle* out)
{
    PixelBlock b;
    std::string path;
    Status s = readPixelBlock(imageObject, n, b);
    if (s != Status::Ok || (s = readFileName(imageObject, path)) != Status::Ok) {
        return s;
    }
    if (b.memory != 0) {
        freeBlockMemory(b.memory); // the discarded block's handle
        // Cleared so that the failure paths below write back a record without a handle; otherwise
        // the next getPixelBlock would try to lock freed memory.
        b.memory = 0;
    }
    // Rounded up to a multiple of four, plus two bytes: 5 bytes of pixels take 8 + 2 = 10.
    uint32_t size = ((b.byteCount + 3) & ~3u) + 2;
    PlatHandle h = PlatGlobalAlloc(kPlatMemMoveable | kPlatMemDiscardable | kPlatMemZeroInit, size);
    uint8_t* p = h ? static_cast<uint8_t*>(PlatGlobalLock(h)) : nullptr;
    if (p == nullptr) {
        PlatGlobalFree(h);
        (void)writePixelBlock(imageObject, n, b);
        return st(64);
    }
    // A short read keeps the zero tail: the picture shows zeros, not garbage.
    ptrdiff_t got = readInterchange(path, p, b.byteCount, b.fileOffset);
    PlatGlobalUnlock(h);
    if (got < 0) {
        PlatGlobalFree(h);
        (void)writePixelBlock(imageObject, n, b);
        return st(23);
    }
    b.memory = h;
    if ((s = writePixelBlock(imageObject, n, b)) != Status::Ok) {
        PlatGlobalFree(h);
        return s;
    }
    // Noted only after the record is stored, so the list never holds a block that the failure
    // paths above have freed.
    noteUsed(h, size);
    *out = h;
    return Status::Ok;
}

// Returns the block's handle unlocked, loading the pixels if needed. The caller should lock it
// before asking for another block, because that request may discard this one.
Status getPixelBlock(ObjPtr* imageObject, PlatHandle* out, uint16_t n, uint32_t* byteCount)
{
    PixelBlock b;
    Status s = readPixelBlock(imageObject, n, b);
    if (s != Status::Ok) {
        return s;
    }
    *byteCount = b.byteCount;
    // The lock is only a test: it fails when the memory has been discarded, and the block is then
    // read again.
    if (b.memory != 0 && PlatGlobalLock(b.memory) != nullptr) {
        PlatGlobalUnlock(b.memory);
        noteUsed(b.memory, PlatGlobalSize(b.memory));
        *out = b.memory;
        return Status::Ok;
    }
    return loadPixelBlock(imageObject, n, out);
}

// Drops the image's pixel memory and clears the handles in its records, so that the next
// getPixelBlock reads the file again.
Status discardPixelBlocks(Hwnd imageWindow)
{
    ObjVar image;
    Status s = findImageObject(&image, imageWindow);
    if (s != Status::Ok) {
        return s;
    }
    PixelBlock b;
    for (uint16_t n = 1; readPixelBlock(&image, n, b) == Status::Ok; ++n) {
        if (b.memory != 0) {
            freeBlockMemory(b.memory);
            b.memory = 0;
            if ((s = writePixelBlock(&image, n, b)) != Status::Ok) {
                return s;
            }
        }
    }
    return Status::Ok;
}

int realizeImagePalette(Hwnd imageWindow)
{
    ObjVar image;
    uint16_t flag = 0, palette = 0;
    if (findImageObject(&image, imageWindow) != Status::Ok) {
        return 0;
    }
    (void)immediateValue(&image, ids().dirtyFlag, 1, flag);
    // The result is 1 when the slot in force has a palette: slot 2 while the changed flag is set,
    // otherwise slot 1.
    return immediateValue(&image, ids().logPalette, flag ? 2 : 1, palette) == Status::Ok ? 1 : 0;
}

// Writes the colour table in force into the interchange file and makes it the loaded one. The file
// comes first: if writing fails, the flag and both slots are still as they were and the commit can
// be repeated.
Status commitColourTable(Hwnd imageWindow)
{
    uint16_t flag = 0;
    Status s = getColourTableChanged(imageWindow, flag);
    uint8_t info[40];
    if (s != Status::Ok || (s = getImageHeader(imageWindow, info)) != Status::Ok) {
        return s;
    }
    uint16_t bits = common::infoBits(info);
    // Without a changed flag a 24-bit image has nothing to write; images of 1, 4 or 8 bits go on
    // with slot 1, since their table may still need normalising.
    if (flag == 0 && (bits == 0 || bits == 24)) {
        return Status::Ok;
    }
    uint16_t slot = flag ? 2 : 1;
    uint8_t table[256 * 4] = {};
    uint32_t count = 0;
    if ((s = getColourTable(imageWindow, table, nullptr, &count, slot)) != Status::Ok || count == 0) {
        return s;
    }
    std::string path;
    // This also finishes a pending copy, so the table is written into a complete file.
    if ((s = getImageFileName(imageWindow, path)) != Status::Ok) {
        return st(32);
    }
    // Only a 1-bit table of exactly white then black is turned into the
    // black-then-white form (with every pixel bit inverted).
    static const uint8_t whiteBlack[8] = {255, 255, 255, 0, 0, 0, 0, 0};
    // The first seven bytes must match; the eighth, the spare byte of the black entry, is not
    // compared.
    bool normalise = bits == 1 && count == 2 && std::memcmp(table, whiteBlack, 6) == 0 &&
                     std::memcmp(table + 4, whiteBlack + 4, 3) == 0;
    uint8_t written[256 * 4];
    std::memcpy(written, table, sizeof written);
    if (normalise) {
        static const uint8_t blackWhite[8] = {0, 0, 0, 0, 255, 255, 255, 0};
        std::memcpy(written, blackWhite, 8);
    }
    // Swapping the two colours and inverting the bits cancel out: a white pixel was bit 0 and
    // becomes bit 1, which is white in the new table, so the picture looks the same.
    s = normalise ? rewriteInverted(path, written, count) : writeTableInPlace(path, written, count);
    if (s != Status::Ok) {
        return s;
    }
    (void)setColourTableChanged(imageWindow, 0);
    // With slot 1 gone, the committed table of slot 2 moves into its place, matching the flag just
    // cleared.
    if (slot == 2) {
        (void)removeColourTable(imageWindow, 1);
    }
    // The slot in memory still has white first and must be brought in line with the file.
    if (normalise) {
        (void)setColourTable(imageWindow, written, 2, 1);
    }
    (void)discardPixelBlocks(imageWindow);
    if (normalise) {
        repaintImage(imageWindow);
    }
    return Status::Ok;
}

// Releases the memory and palettes of a document's image, deletes its interchange file and removes
// the document from the root. The handles are bare numbers in the tree, so they must be freed
// before the elements holding them go.
void freeDocument(Hwnd documentWindow)
{
    AppState& a = app();
    Hwnd imageWindow = getWindowWord(documentWindow, kWordImageWindow);
    ObjVar image, doc;
    if (a.root == nullptr) {
        return;
    }
    if (imageWindow != 0 && findImageObject(&image, imageWindow) == Status::Ok) {
        std::string path;
        bool havePath = readFileName(&image, path) == Status::Ok;
        uint16_t h = 0;
        // Deleting occurrence 1 brings the next one forward, so the loop empties the list however
        // many slots there are.
        while (immediateValue(&image, ids().dibPalette, 1, h) == Status::Ok) {
            PlatGlobalFree(h);
            (void)OBMDELELEMENT(&image, ids().dibPalette, 1);
        }
        while (immediateValue(&image, ids().logPalette, 1, h) == Status::Ok) {
            deletePalette(h);
            (void)OBMDELELEMENT(&image, ids().logPalette, 1);
        }
        PixelBlock b;
        for (uint16_t n = 1; readPixelBlock(&image, n, b) == Status::Ok; ++n) {
            if (b.memory != 0) {
                // The record keeps its old handle here, as the whole document is removed below.
                freeBlockMemory(b.memory);
            }
        }
        if (havePath) {
            // The pending copy is given up before the file name is removed.
            abandonCopy(path);
            ::unlink(path.c_str());
        }
    }
    // Remove the document element whatever else was missing.
    for (uint16_t occ = 1; OBMGETELEMENT(a.root, ids().mdiChild, occ, &doc) == 0; ++occ) {
        uint16_t h = 0;
        if (immediateValue(&doc, ids().hwndMdiChild, 1, h) == Status::Ok && h == documentWindow) {
            (void)OBMDELELEMENT(a.root, ids().mdiChild, occ);
            // The deletion shifts the later occurrences, so the walk must not go on from here.
            break;
        }
    }
}

// A document counts as changed when its colour table or its pixels are marked as changed, or when
// its image has no source path, even if nothing was edited.
bool documentChanged(Hwnd documentWindow)
{
    Hwnd imageWindow = getWindowWord(documentWindow, kWordImageWindow);
    uint16_t flag = 0;
    uint8_t info[40];
    if (getImageHeader(imageWindow, info) != Status::Ok ||
        getColourTableChanged(imageWindow, flag) != Status::Ok) {
        return false; // no image attached: nothing to lose
    }
    return flag != 0 || getWindowWord(documentWindow, kWordPixelsChanged) != 0 || !hasSourcePath(imageWindow);
}

} // namespace rasto
