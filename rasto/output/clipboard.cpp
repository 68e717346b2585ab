#include "rasto/output/clipboard.h"

#include <limits.h>
#include <unistd.h>

#include <QBuffer>
#include <QClipboard>
#include <QImageReader>
#include <QMimeData>
#include <QPainter>
#include <algorithm>
#include <cstring>
#include <vector>

#include "common/bitmap.h"
#include "common/bytes.h"
#include "common/rows.h"
#include "pixfilt/pixfilt.h"
#include "rasto/core/app.h"
#include "rasto/core/document.h"
#include "rasto/core/packed.h"

namespace rasto {
namespace {

constexpr const char* kBmpTypes[] = {"image/bmp", "image/x-bmp", "image/x-MS-bmp"};
// Decoded images stay below this (Qt refuses larger allocations too).
constexpr int kAllocationLimitMb = 256;

Hpalette loadedPalette = 0;

uint32_t le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void put32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v), p[1] = uint8_t(v >> 8), p[2] = uint8_t(v >> 16), p[3] = uint8_t(v >> 24);
}

bool isBmpType(const QString& f)
{
    for (const char* t : kBmpTypes) {
        if (f.compare(QLatin1String(t), Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

struct Locked {
    explicit Locked(PlatHandle h) : handle(h), data(h ? static_cast<uint8_t*>(PlatGlobalLock(h)) : nullptr) {}
    ~Locked()
    {
        if (data != nullptr) {
            PlatGlobalUnlock(handle);
        }
    }
    PlatHandle handle;
    uint8_t* data;
};

QImage toImage(const ScreenBitmap& b)
{
    QImage out(b.width, b.height, QImage::Format_RGB32);
    for (int y = 0; y < b.height && !out.isNull(); ++y) {
        std::memcpy(out.scanLine(y), b.pixels.data() + size_t(y) * b.width, size_t(b.width) * 4);
    }
    return out;
}

QByteArray bitmapFileBytes(PlatHandle dib)
{
    Locked d(dib);
    PackedLayout l;
    if (d.data == nullptr || !packedLayout(d.data, PlatGlobalSize(dib), l) ||
        PlatGlobalSize(dib) < l.pixelOffset() + l.imageSize) {
        return {};
    }
    uint32_t length = l.pixelOffset() + l.imageSize;
    QByteArray out(int(14 + length), '\0');
    auto* p = reinterpret_cast<uint8_t*>(out.data());
    p[0] = 'B', p[1] = 'M';
    put32(p + 2, 14 + length);
    put32(p + 10, 14 + l.pixelOffset());
    std::memcpy(p + 14, d.data, length);
    return out;
}

QByteArray paletteBytes(Hpalette palette)
{
    const std::vector<PaletteEntry>* entries = paletteEntries(palette);
    if (entries == nullptr) {
        return {};
    }
    QByteArray out;
    out.append(char(0x00)).append(char(0x03));
    out.append(char(entries->size() & 0xFF)).append(char(entries->size() >> 8));
    for (const PaletteEntry& e : *entries) {
        out.append(char(e.red)).append(char(e.green)).append(char(e.blue)).append(char(e.flags));
    }
    return out;
}

Hpalette paletteFromBytes(const QByteArray& bytes)
{
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.constData());
    if (bytes.size() < 4 || p[0] != 0 || p[1] != 3) {
        return 0;
    }
    size_t count = size_t(p[2] | p[3] << 8);
    if (count == 0 || count > 256 || size_t(bytes.size()) < 4 + 4 * count) {
        return 0;
    }
    std::vector<PaletteEntry> entries(count);
    for (size_t i = 0; i < count; ++i) {
        entries[i] = {p[4 + 4 * i], p[5 + 4 * i], p[6 + 4 * i], 0};
    }
    return createPalette(entries);
}

// A decoded foreign image as a 24-bit interchange file, transparency
// composited onto white.
Status writeImageFile(QImage image, std::string& path)
{
    if (image.isNull()) {
        return Status(82);
    }
    if (image.width() > 32767 || image.height() > 32767) {
        return Status(353);
    }
    if (image.hasAlphaChannel()) {
        QImage white(image.size(), QImage::Format_RGB32);
        white.fill(Qt::white);
        QPainter painter(&white);
        painter.drawImage(0, 0, image);
        painter.end();
        image = white;
    }
    image = image.convertToFormat(QImage::Format_RGB32);
    if (image.isNull()) {
        return Status(64);
    }
    char name[PATH_MAX];
    if (PlatTempFileName("RA", name, sizeof name) != 0) {
        return Status(32);
    }
    common::BitmapHeader h;
    common::File out;
    bool ok = common::setupHeader(h, uint32_t(image.width()), uint32_t(image.height()), 24) == Status::Ok &&
              out.create(name) && common::writeHeader(out, h) == Status::Ok;
    if (ok) {
        common::RowSink sink(out, h);
        std::vector<uint8_t> row(h.rowStride, 0);
        for (int y = 0; y < image.height() && ok; ++y) {
            const auto* in = reinterpret_cast<const uint32_t*>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                row[3 * x] = uint8_t(in[x]), row[3 * x + 1] = uint8_t(in[x] >> 8), row[3 * x + 2] = uint8_t(in[x] >> 16);
            }
            ok = sink.put(uint32_t(y), row.data(), row.size());
        }
        ok = ok && sink.finish(0);
    }
    out.close();
    if (!ok) {
        ::unlink(name);
        return Status(32);
    }
    path = name;
    return Status::Ok;
}

// Decodes bytes of any image format Qt reads, within the size limits.
Status decodeBytes(const QByteArray& bytes, const char* format, QImage& out)
{
    if (bytes.size() > kMaxClipboardBytes) {
        return Status(353);
    }
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    reader.setDecideFormatFromContent(format == nullptr);
    reader.setAllocationLimit(kAllocationLimitMb);
    QSize size = reader.size();
    if (size.isValid() && (size.width() > 32767 || size.height() > 32767)) {
        return Status(353);
    }
    if (size.isValid() && qint64(size.width()) * size.height() * 4 > qint64(kAllocationLimitMb) << 20) {
        return Status(64);
    }
    out = reader.read();
    return out.isNull() ? Status(82) : Status::Ok;
}

} // namespace

Rect copyRectangle(Hwnd imageWindow)
{
    ViewState v;
    if (getViewState(parentWindow(imageWindow), v) != Status::Ok) {
        return {0, 0, -1, -1};
    }
    Rect whole{0, 0, v.width - 1, v.height - 1}, r;
    if (v.selRight <= v.selLeft || v.selBottom <= v.selTop || !clipSelectionToImage(v, r)) {
        return whole;
    }
    return r;
}

PlatHandle packSelectionRows(Hwnd imageWindow, const Rect& rows)
{
    ObjVar image;
    uint8_t info[40];
    if (findImageObject(&image, imageWindow) != Status::Ok ||
        OBMGETVALUE(&image, app().ids.bitmapInfo, 1, 40, info) != 0) {
        return 0;
    }
    PackedLayout l;
    if (!packedLayout(info, 40, l) || rows.top < 0 || rows.bottom >= l.height || rows.bottom < rows.top) {
        return 0;
    }
    const uint32_t count = uint32_t(rows.bottom - rows.top + 1);
    const uint32_t tableBytes = 4 * l.colours;
    PlatHandle h = PlatGlobalAlloc(kPlatMemMoveable | kPlatMemZeroInit, 40 + tableBytes + count * l.rowStride);
    if (h == 0) {
        return 0;
    }
    {
        Locked d(h);
        if (d.data == nullptr) {
            PlatGlobalFree(h);
            return 0;
        }
        std::memcpy(d.data, info, 40);
        put32(d.data + 8, count);
        put32(d.data + 20, count * l.rowStride);
        // The colours the window shows: the working table once changed.
        uint16_t changed = 0;
        uint8_t table[1024];
        uint32_t n = 0;
        (void)getColourTableChanged(imageWindow, changed);
        if (l.colours > 0 && getColourTable(imageWindow, table, nullptr, &n, changed != 0 ? 2 : 1) == Status::Ok) {
            std::memcpy(d.data + 40, table, std::min(n, l.colours) * 4);
        }
    }
    PixelBlock b;
    for (uint16_t k = 1; readPixelBlock(&image, k, b) == Status::Ok; ++k) {
        int it = std::max<int>(rows.top, b.top), ib = std::min<int>(rows.bottom, b.bottom);
        if (it > ib) {
            continue;
        }
        PlatHandle block = 0;
        uint32_t bytes = 0;
        if (getPixelBlock(&image, &block, k, &bytes) != Status::Ok ||
            bytes < uint32_t(b.bottom - b.top + 1) * l.rowStride) {
            PlatGlobalFree(h);
            return 0;
        }
        Locked src(block);
        Locked dst(h);
        if (src.data == nullptr || dst.data == nullptr) {
            PlatGlobalFree(h);
            return 0;
        }
        uint8_t* base = dst.data + 40 + tableBytes;
        // Both hold their rows bottom first.
        std::memcpy(base + size_t(rows.bottom - ib) * l.rowStride, src.data + size_t(b.bottom - ib) * l.rowStride,
                    size_t(ib - it + 1) * l.rowStride);
    }
    return h;
}

Status selectionToImage(Hwnd imageWindow, QImage& out)
{
    ViewState v;
    Rect r = copyRectangle(imageWindow);
    if (getViewState(parentWindow(imageWindow), v) != Status::Ok || r.right < r.left || r.bottom < r.top) {
        return Status(64);
    }
    PlatHandle dib = packSelectionRows(imageWindow, {0, r.top, v.width - 1, r.bottom});
    ScreenBitmap rows = createBitmapFromDib(dib, 0);
    PlatGlobalFree(dib);
    if (rows.empty()) {
        return Status(64);
    }
    QImage full = toImage(rows);
    out = r.left == 0 && r.right == v.width - 1 ? full : full.copy(r.left, 0, r.right - r.left + 1, full.height());
    return out.isNull() ? Status(64) : Status::Ok;
}

QMimeData* clipboardMimeData(const QImage& image, uint8_t formats)
{
    if ((formats & 3) == 0) {
        return nullptr;
    }
    auto* mime = new QMimeData;
    if ((formats & 2) != 0) {
        ScreenBitmap b;
        QImage rgb = image.convertToFormat(QImage::Format_RGB32);
        b.width = rgb.width(), b.height = rgb.height();
        b.pixels.resize(size_t(b.width) * size_t(b.height));
        for (int y = 0; y < b.height; ++y) {
            std::memcpy(b.pixels.data() + size_t(y) * b.width, rgb.constScanLine(y), size_t(b.width) * 4);
        }
        PlatHandle dib = packDeviceBitmap(b, 0);
        QByteArray file = bitmapFileBytes(dib);
        if (!file.isEmpty()) {
            mime->setData(QStringLiteral("image/bmp"), file);
            Hpalette palette = paletteFromDib(dib);
            if (palette != 0) {
                mime->setData(QLatin1String(kPaletteMime), paletteBytes(palette));
                deletePalette(palette);
            }
        }
        PlatGlobalFree(dib);
    }
    if ((formats & 1) != 0) {
        mime->setImageData(image);
    }
    return mime;
}

Status copyToClipboard(Hwnd imageWindow, QClipboard* clipboard, uint8_t formats)
{
    if (clipboard == nullptr) {
        return Status(1300);
    }
    QImage image;
    Status s = selectionToImage(imageWindow, image);
    if (s != Status::Ok) {
        return s; // the clipboard keeps what it had
    }
    if (QMimeData* mime = clipboardMimeData(image, formats)) {
        clipboard->setMimeData(mime);
    } else {
        clipboard->clear();
    }
    return Status::Ok;
}

Status placeFileOnClipboard(const char* interchangePath, QClipboard* clipboard)
{
    PlatHandle dib = loadPackedBitmapFile(interchangePath);
    ScreenBitmap b = createBitmapFromDib(dib, 0);
    PlatGlobalFree(dib);
    if (b.empty() || clipboard == nullptr) {
        return Status(64);
    }
    clipboard->setMimeData(clipboardMimeData(toImage(b), 3));
    return Status::Ok;
}

Status loadBmpBytes(const QByteArray& bytes, std::string& path)
{
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.constData());
    size_t size = size_t(bytes.size());
    bool fileHeader = size >= 14 && p[0] == 'B' && p[1] == 'M';
    const uint8_t* body = fileHeader ? p + 14 : p;
    size_t bodySize = fileHeader ? size - 14 : size;
    if (bodySize < 40 || size > size_t(kMaxClipboardBytes)) {
        return bodySize < 40 ? Status(82) : Status(353);
    }
    // The claimed size, before anything is decoded: 16-bit fields in a
    // core header, 32-bit ones (the height signed) in the others.
    uint32_t headerSize = le32(body);
    const uint32_t knownSizes[] = {12, 40, 52, 56, 64, 108, 124};
    if (std::find(std::begin(knownSizes), std::end(knownSizes), headerSize) == std::end(knownSizes) ||
        bodySize < headerSize) {
        return Status(82);
    }
    int64_t width = headerSize == 12 ? (body[4] | body[5] << 8) : int32_t(le32(body + 4));
    int64_t height = headerSize == 12 ? (body[6] | body[7] << 8) : int32_t(le32(body + 8));
    height = height < 0 ? -height : height;
    if (width > 32767 || height > 32767) {
        return Status(353);
    }
    if (width * height * 4 > (int64_t(kAllocationLimitMb) << 20)) {
        return Status(64);
    }
    // A plain 40-byte header at 1/4/8/24 bits whose table and rows follow
    // it goes into the file as it is; anything else is decoded and
    // normalised.
    PackedLayout l;
    bool plain = le32(body) == 40 && packedLayout(body, uint32_t(bodySize), l) &&
                 (l.bits != 24 || l.colours == 0) && bodySize >= size_t(l.pixelOffset()) + l.imageSize &&
                 (!fileHeader || le32(p + 10) == 14 + l.pixelOffset());
    if (plain) {
        PlatHandle dib = PlatGlobalAlloc(kPlatMemMoveable, l.pixelOffset() + l.imageSize);
        {
            Locked d(dib);
            if (d.data == nullptr) {
                PlatGlobalFree(dib);
                return Status(64);
            }
            std::memcpy(d.data, body, l.pixelOffset() + l.imageSize);
            put32(d.data + 20, l.imageSize);
        }
        char name[PATH_MAX];
        bool ok = PlatTempFileName("RA", name, sizeof name) == 0;
        ok = ok && writePackedBitmapFile(name, dib) == 1;
        PlatGlobalFree(dib);
        if (!ok) {
            ::unlink(name);
            return Status(32);
        }
        path = name;
        return Status::Ok;
    }
    QByteArray file = bytes;
    if (!fileHeader) {
        // Qt's reader wants the file header; the pixels follow the header,
        // the bit-field masks of a 40-byte header and the table.
        uint32_t compression = bodySize >= 20 ? le32(body + 16) : 0;
        uint16_t bits = uint16_t(body[14] | body[15] << 8);
        uint32_t used = le32(body + 32);
        uint32_t colours = used != 0 ? std::min<uint32_t>(used, 256) : (bits <= 8 ? 1u << bits : 0);
        uint32_t masks = headerSize == 40 && (compression == 3 || compression == 6) ? (compression == 3 ? 12 : 16) : 0;
        QByteArray header(14, '\0');
        auto* h = reinterpret_cast<uint8_t*>(header.data());
        h[0] = 'B', h[1] = 'M';
        put32(h + 2, uint32_t(std::min<size_t>(14 + size, UINT32_MAX)));
        put32(h + 10, uint32_t(std::min<uint64_t>(14ull + headerSize + masks + 4ull * colours, UINT32_MAX)));
        file = header + bytes;
    }
    QImage image;
    Status s = decodeBytes(file, "bmp", image);
    return s != Status::Ok ? s : writeImageFile(image, path);
}

Status loadClipboardImage(const QMimeData* mime, std::string& path)
{
    if (mime == nullptr) {
        return Status(79);
    }
    if (mime->hasFormat(QLatin1String(kPaletteMime))) {
        if (loadedPalette != 0) {
            deletePalette(loadedPalette);
        }
        loadedPalette = paletteFromBytes(mime->data(QLatin1String(kPaletteMime)));
    }
    const QStringList formats = mime->formats();
    // Any other image type first (image/png from browsers and the like).
    for (const QString& f : formats) {
        if (f.startsWith(QLatin1String("image/")) && !isBmpType(f)) {
            QImage image;
            Status s = decodeBytes(mime->data(f), nullptr, image);
            if (s == Status(353) || s == Status(64)) {
                return s;
            }
            if (s == Status::Ok) {
                return writeImageFile(image, path);
            }
        }
    }
    // An image placed by this process (no bytes cross).
    if (formats.contains(QLatin1String("application/x-qt-image"))) {
        QImage image = qvariant_cast<QImage>(mime->imageData());
        if (!image.isNull()) {
            return writeImageFile(image, path);
        }
    }
    for (const char* t : kBmpTypes) {
        if (mime->hasFormat(QLatin1String(t))) {
            return loadBmpBytes(mime->data(QLatin1String(t)), path);
        }
    }
    return Status(81);
}

bool clipboardHoldsImage(const QMimeData* mime)
{
    if (mime == nullptr) {
        return false;
    }
    for (const char* t : kBmpTypes) {
        if (mime->hasFormat(QLatin1String(t))) {
            return true;
        }
    }
    return mime->hasImage();
}

Hpalette clipboardPalette()
{
    return loadedPalette;
}

const char* imageTypeText(uint16_t bits, bool gray)
{
    switch (bits) {
    case 1:
        return "1-bit, Monochrome Image";
    case 4:
        return gray ? "4-bit, 16 Grayscale Image" : "4-bit, 16 Color Image";
    case 8:
        return gray ? "8-bit 256 Grayscale Image" : "8-bit 256 Color Image";
    case 24:
        return "24-bit Color Image";
    default:
        return "Unknown Image Type";
    }
}

Status imageInfo(Hwnd imageWindow, ImageInfo& out)
{
    uint8_t info[40];
    Status s = getImageHeader(imageWindow, info);
    if (s != Status::Ok) {
        return s;
    }
    uint16_t bits = uint16_t(info[14] | info[15] << 8);
    bool gray = false;
    if (bits == 4 || bits == 8) {
        uint16_t changed = 0;
        uint8_t table[1024];
        uint32_t n = 0;
        (void)getColourTableChanged(imageWindow, changed);
        gray = getColourTable(imageWindow, table, nullptr, &n, changed != 0 ? 2 : 1) == Status::Ok &&
               common::isGrayPalette(std::min<uint32_t>(n, 256), table);
    }
    out.width = std::to_string(int32_t(le32(info + 4)));
    out.height = std::to_string(int32_t(le32(info + 8)));
    out.type = imageTypeText(bits, gray);
    out.planes = std::to_string(info[12] | info[13] << 8);
    out.size = std::to_string(le32(info + 20)) + " uncompressed bytes";
    out.pages.clear();
    std::string source;
    uint32_t pages = 0;
    if (getSourcePath(imageWindow, source) == Status::Ok && !source.empty() &&
        QELGETPAGECOUNT(source.c_str(), &pages) == 0 && pages > 1) {
        out.pages = std::to_string(pages) + " (showing page 1)";
    }
    return Status::Ok;
}

void clipboardOptionToggle(ClipboardOptions& d, int control)
{
    if (control == 210 || control == 211) {
        d.work = uint8_t(d.work ^ (control == 210 ? 1 : 2));
    }
}

bool clipboardOptionChecked(const ClipboardOptions& d, int control)
{
    return control == 210 ? (d.work & 1) != 0 : control == 211 ? (d.work & 2) != 0 : false;
}

} // namespace rasto
