// Byte-level primitives shared by every codec: endian loads and stores,
// checked size arithmetic, an owning file handle, a bounded buffered reader
// and a buffered writer that reports short writes.
#ifndef RASTO_COMMON_BYTES_H
#define RASTO_COMMON_BYTES_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace common {

// ---- endian loads and stores -------------------------------------------

inline uint16_t loadLE16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t loadLE32(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint16_t loadBE16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }
inline uint32_t loadBE32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
inline void storeLE16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void storeLE32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
inline void storeBE16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
inline void storeBE32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// Loads in the byte order of a foreign file: little-endian ("II") when
// `intel` is true, else big-endian ("MM").
inline uint16_t load16(const uint8_t* p, bool intel) { return intel ? loadLE16(p) : loadBE16(p); }
inline uint32_t load32(const uint8_t* p, bool intel) { return intel ? loadLE32(p) : loadBE32(p); }
inline void store16(uint8_t* p, uint16_t v, bool intel) { intel ? storeLE16(p, v) : storeBE16(p, v); }
inline void store32(uint8_t* p, uint32_t v, bool intel) { intel ? storeLE32(p, v) : storeBE32(p, v); }

inline uint16_t swap16(uint16_t v) { return uint16_t((v >> 8) | (v << 8)); }
inline uint32_t swap32(uint32_t v) { return __builtin_bswap32(v); }

// Copies count / 2 16-bit words from src to dst, swapping the two bytes of
// each; overlapping ranges come out right. An odd last byte is not copied.
void swapCopy(const uint8_t* src, uint8_t* dst, size_t count);

// ---- checked arithmetic -------------------------------------------------

// Each returns false (and leaves `out` unspecified) on overflow.
template <class T>
[[nodiscard]] inline bool checkedMul(T a, T b, T& out)
{
    return !__builtin_mul_overflow(a, b, &out);
}
template <class T>
[[nodiscard]] inline bool checkedAdd(T a, T b, T& out)
{
    return !__builtin_add_overflow(a, b, &out);
}

// Bytes of one row of `width` pixels of `bits` bits in `planes` planes,
// and that rounded up to a multiple of 4 (the interchange row stride).
// Computed in 64 bits; callers bound width by the limits first.
inline uint64_t rowBytesOf(uint64_t width, unsigned bits, unsigned planes = 1)
{
    return ((width * bits + 7) / 8) * planes;
}
inline uint64_t rowStrideOf(uint64_t width, unsigned bits, unsigned planes = 1)
{
    return (rowBytesOf(width, bits, planes) + 3) & ~uint64_t(3);
}

// ASCII case-insensitive equality, independent of the locale.
bool equalsIgnoreCase(std::string_view a, std::string_view b);

// ---- files --------------------------------------------------------------

// An owning, unbuffered operating-system file handle. Reads and writes loop
// over short transfers and EINTR; nothing throws.
// Truncates an open file to length 0 unless it is empty already; false on
// an error.
bool emptyFile(int fd);

class File {
public:
    File() = default;
    ~File() { close(); }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    File(File&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    File& operator=(File&& other) noexcept;

    // Opens an existing regular file read-only (never waits on a FIFO).
    [[nodiscard]] bool openRead(const char* path);
    // Creates (or truncates) a file for reading and writing.
    [[nodiscard]] bool create(const char* path);
    // Opens an existing file for reading and writing in place.
    [[nodiscard]] bool openUpdate(const char* path);

    bool isOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    void close();

    // Reads up to n bytes; returns the count (less than n only at end of
    // file) or -1 on a read error.
    ptrdiff_t read(void* buffer, size_t n);
    ptrdiff_t readAt(void* buffer, size_t n, uint64_t offset);
    // True when exactly n bytes were read.
    [[nodiscard]] bool readExact(void* buffer, size_t n) { return read(buffer, n) == ptrdiff_t(n); }
    [[nodiscard]] bool readExactAt(void* buffer, size_t n, uint64_t offset)
    {
        return readAt(buffer, n, offset) == ptrdiff_t(n);
    }

    // Writes all n bytes; false on a short write (disk full) or an error.
    [[nodiscard]] bool writeAll(const void* data, size_t n);
    [[nodiscard]] bool writeAllAt(const void* data, size_t n, uint64_t offset);

    [[nodiscard]] bool seek(uint64_t offset);
    int64_t tell() const;
    // Length of the file, or -1 on error.
    int64_t size() const;
    // Sets the length (zero-filling growth).
    [[nodiscard]] bool resize(uint64_t length);

private:
    int fd_ = -1;
};

// A bounded buffered reader over a file (from its current position) or
// over memory. End of file and errors are explicit and sticky: once a read
// comes up short, eof() or error() says why.
class ByteReader {
public:
    explicit ByteReader(File& file, size_t bufferSize = 65536);
    ByteReader(const uint8_t* data, size_t size);

    // Reads up to n bytes and returns the count.
    size_t read(void* dst, size_t n);
    [[nodiscard]] bool readExact(void* dst, size_t n) { return read(dst, n) == n; }
    // Next byte, or -1 at end of file or on error.
    int get()
    {
        if (pos_ < end_) {
            return data_[pos_++];
        }
        return refillAndGet();
    }
    [[nodiscard]] bool u8(uint8_t& v);
    [[nodiscard]] bool le16(uint16_t& v);
    [[nodiscard]] bool le32(uint32_t& v);
    [[nodiscard]] bool be16(uint16_t& v);
    [[nodiscard]] bool be32(uint32_t& v);

    // Skips n bytes; false when the data ends first.
    [[nodiscard]] bool skip(uint64_t n);
    // Moves to an absolute offset (of the file, or of the memory block).
    [[nodiscard]] bool seek(uint64_t offset);
    uint64_t tell() const { return base_ + pos_; }
    // Total size of the file or block.
    uint64_t size() const { return size_; }
    uint64_t remaining() const { return tell() < size_ ? size_ - tell() : 0; }

    bool eof() const { return eof_; }
    bool error() const { return error_; }

private:
    int refillAndGet();
    bool refill();

    File* file_ = nullptr;
    std::vector<uint8_t> buffer_;
    const uint8_t* data_ = nullptr;
    size_t pos_ = 0;     // index of the next byte in data_
    size_t end_ = 0;     // bytes valid in data_
    uint64_t base_ = 0;  // offset of data_[0]
    uint64_t size_ = 0;
    bool eof_ = false;
    bool error_ = false;
};

// A buffered writer over a file. Any failed write makes it fail for good;
// flush() tells whether everything reached the file.
class ByteWriter {
public:
    explicit ByteWriter(File& file, size_t bufferSize = 65536);
    ~ByteWriter() = default;

    void put(uint8_t b)
    {
        if (used_ == buffer_.size()) {
            drain();
        }
        buffer_[used_++] = b;
    }
    void write(const void* data, size_t n);
    void fill(uint8_t b, size_t n);
    void le16(uint16_t v);
    void le32(uint32_t v);
    void be16(uint16_t v);
    void be32(uint32_t v);

    // Writes out the buffer; false if any write so far failed.
    [[nodiscard]] bool flush();
    // Flushes, then moves the file position.
    [[nodiscard]] bool seek(uint64_t offset);
    // Logical position: the file position plus what is buffered.
    uint64_t tell() const { return position_ + used_; }
    bool failed() const { return failed_; }

private:
    void drain();

    File& file_;
    std::vector<uint8_t> buffer_;
    size_t used_ = 0;
    uint64_t position_ = 0;
    bool failed_ = false;
};

} // namespace common

#endif
