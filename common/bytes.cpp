/*
 * Implements the byte swap, the locale-free comparison, the descriptor-owning file handle and the
 * buffered reader and writer built on it. The reader takes the file's position once, in its
 * constructor, and from then on fetches with positioned reads at its own offset, so it never moves
 * that position. The writer appends at the file's current position and only counts along, so
 * moving the file behind its back would make its tell() wrong. Bytes still buffered in a writer
 * reach the file only through a drain, and its destructor does none, so the last call must be
 * flush().
 */
#include "common/bytes.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace common {

// With count 5, words is 2: bytes 01 02 03 04 05 give 02 01 04 03. Both bytes of a pair are read
// before either is written, so src == dst works, as does a dst that lies below src.
void swapCopy(const uint8_t* src, uint8_t* dst, size_t count)
{
    size_t words = count / 2;
    // With dst = src + 2, a forward pass would overwrite the second pair before reading it.
    if (dst > src && dst < src + count) {
        // Overlap with the destination later: copy from the end.
        for (size_t i = words; i-- > 0;) {
            uint8_t a = src[2 * i];
            uint8_t b = src[2 * i + 1];
            dst[2 * i] = b;
            dst[2 * i + 1] = a;
        }
        return;
    }
    for (size_t i = 0; i < words; ++i) {
        uint8_t a = src[2 * i];
        uint8_t b = src[2 * i + 1];
        dst[2 * i] = b;
        dst[2 * i + 1] = a;
    }
}

// Folds only A to Z; bytes outside ASCII must match exactly.
bool equalsIgnoreCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

// ---- File ---------------------------------------------------------------

File& File::operator=(File&& other) noexcept
{
    // Without this test a self-move would close the descriptor and then lose it.
    if (this != &other) {
        close();
        fd_ = other.fd_;
        // Leaves the source closed, so its destructor cannot close the descriptor now owned here.
        other.fd_ = -1;
    }
    return *this;
}

bool File::openRead(const char* path)
{
    close();
    if (path == nullptr) {
        return false;
    }
    // Opened without blocking: a FIFO would otherwise wait for a writer for
    // ever. Only regular files are inputs (directories, FIFOs, sockets and
    // devices open read-only on Linux but are not image files).
    do {
        fd_ = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ >= 0) {
        struct stat st {};
        int flags = fcntl(fd_, F_GETFL);
        // The check runs on the open descriptor, so it is about the very file that will be read.
        // O_NONBLOCK was needed only for the open and is cleared again, keeping the other flags.
        if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || flags < 0 ||
            fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) != 0) {
            close();
        }
    }
    return fd_ >= 0;
}

// Empties an open file. A file that is already empty (the temporary file a
// write goes to) is left alone: truncating marks it, on ext4, for a flush to
// disk at close, which costs as much as writing it.
bool emptyFile(int fd)
{
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        return false;
    }
    if (st.st_size == 0) {
        return true;
    }
    int r;
    do {
        r = ::ftruncate(fd, 0);
    } while (r != 0 && errno == EINTR);
    return r == 0;
}

// O_TRUNC is left out on purpose: emptyFile() decides whether an existing file needs truncating.
// If that fails the handle is closed again, so a true result means an open, empty file.
bool File::create(const char* path)
{
    close();
    if (path == nullptr) {
        return false;
    }
    do {
        fd_ = ::open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ >= 0 && !emptyFile(fd_)) {
        close();
    }
    return fd_ >= 0;
}

bool File::openUpdate(const char* path)
{
    close();
    if (path == nullptr) {
        return false;
    }
    do {
        fd_ = ::open(path, O_RDWR | O_CLOEXEC);
    } while (fd_ < 0 && errno == EINTR);
    return fd_ >= 0;
}

// Resetting fd_ makes a second call, or the destructor after an explicit close, do nothing.
void File::close()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

ptrdiff_t File::read(void* buffer, size_t n)
{
    auto* p = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < n) {
        ssize_t got = ::read(fd_, p + done, n - done);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            // An error discards the count, even if earlier rounds already stored bytes in the
            // buffer and moved the file position.
            return -1;
        }
        if (got == 0) {
            break;
        }
        done += size_t(got);
    }
    return ptrdiff_t(done);
}

// Uses pread, so the file position that read(), writeAll() and tell() work with stays where it is.
ptrdiff_t File::readAt(void* buffer, size_t n, uint64_t offset)
{
    auto* p = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < n) {
        ssize_t got = ::pread(fd_, p + done, n - done, off_t(offset + done));
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        if (got == 0) {
            break;
        }
        done += size_t(got);
    }
    return ptrdiff_t(done);
}

bool File::writeAll(const void* data, size_t n)
{
    const auto* p = static_cast<const uint8_t*>(data);
    size_t done = 0;
    while (done < n) {
        ssize_t put = ::write(fd_, p + done, n - done);
        if (put < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        // A write that makes no progress counts as failure; looping on it might never end.
        if (put == 0) {
            return false;
        }
        done += size_t(put);
    }
    return true;
}

bool File::writeAllAt(const void* data, size_t n, uint64_t offset)
{
    const auto* p = static_cast<const uint8_t*>(data);
    size_t done = 0;
    while (done < n) {
        ssize_t put = ::pwrite(fd_, p + done, n - done, off_t(offset + done));
        if (put < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (put == 0) {
            return false;
        }
        done += size_t(put);
    }
    return true;
}

bool File::seek(uint64_t offset)
{
    // The bound keeps the cast to off_t from turning a huge offset negative.
    return fd_ >= 0 && offset <= uint64_t(INT64_MAX) && ::lseek(fd_, off_t(offset), SEEK_SET) == off_t(offset);
}

int64_t File::tell() const
{
    return fd_ >= 0 ? int64_t(::lseek(fd_, 0, SEEK_CUR)) : -1;
}

int64_t File::size() const
{
    struct stat st {};
    if (fd_ < 0 || fstat(fd_, &st) != 0) {
        return -1;
    }
    return int64_t(st.st_size);
}

// Leaves the file position alone, even if the file becomes shorter than it.
bool File::resize(uint64_t length)
{
    return fd_ >= 0 && ::ftruncate(fd_, off_t(length)) == 0;
}

// ---- ByteReader ---------------------------------------------------------

ByteReader::ByteReader(File& file, size_t bufferSize) : file_(&file)
{
    int64_t at = file.tell();
    int64_t length = file.size();
    if (at < 0 || length < 0) {
        error_ = true;
    } else {
        base_ = uint64_t(at);
        size_ = uint64_t(length);
    }
    // No bigger than what is left of the file: most files are small, and
    // clearing a large buffer for them cost more than reading them.
    uint64_t left = size_ > base_ ? size_ - base_ : 0;
    // With 100 bytes left the buffer gets 100 bytes, with none left 16, and never more than
    // bufferSize unless that is below 16. The inner max keeps the upper bound of the clamp from
    // falling below its lower one.
    buffer_.assign(size_t(std::clamp<uint64_t>(left, 16, std::max<size_t>(bufferSize, 16))), 0);
    data_ = buffer_.data();
}

ByteReader::ByteReader(const uint8_t* data, size_t size) : data_(data), end_(size), size_(size) {}

// Expects the buffer to be used up (pos_ == end_). Moving base_ on by end_ while clearing both
// indexes then leaves tell() unchanged, even if the read fails. Memory readers stop at the first
// test, as their whole block counts as buffered from the start.
bool ByteReader::refill()
{
    if (file_ == nullptr || error_) {
        return false;
    }
    base_ += end_;
    pos_ = 0;
    end_ = 0;
    ptrdiff_t got = file_->readAt(buffer_.data(), buffer_.size(), base_);
    if (got < 0) {
        error_ = true;
        return false;
    }
    end_ = size_t(got);
    return end_ > 0;
}

int ByteReader::refillAndGet()
{
    if (!refill()) {
        // A failed refill is either an error or the end of the data, and only the latter sets
        // eof_.
        eof_ = !error_;
        return -1;
    }
    return data_[pos_++];
}

size_t ByteReader::read(void* dst, size_t n)
{
    if (n == 0 || dst == nullptr) {
        return 0;
    }
    auto* out = static_cast<uint8_t*>(dst);
    size_t done = 0;
    while (done < n) {
        if (pos_ == end_) {
            // Large reads bypass the buffer.
            if (file_ != nullptr && !error_ && n - done >= buffer_.size()) {
                // The buffer is left empty with base_ at the next unread byte. For example, with a
                // 65536-byte buffer holding 100 unread bytes, a read of 70000 copies those 100,
                // then fetches the other 69900 straight into dst.
                base_ += end_;
                pos_ = end_ = 0;
                ptrdiff_t got = file_->readAt(out + done, n - done, base_);
                if (got < 0) {
                    error_ = true;
                    break;
                }
                base_ += uint64_t(got);
                done += size_t(got);
                if (done < n) {
                    eof_ = true;
                }
                // No further round is needed: readAt() stops short only at the end of the file.
                break;
            }
            if (!refill()) {
                eof_ = !error_;
                break;
            }
        }
        size_t take = std::min(n - done, end_ - pos_);
        std::memcpy(out + done, data_ + pos_, take);
        pos_ += take;
        done += take;
    }
    return done;
}

bool ByteReader::u8(uint8_t& v)
{
    int c = get();
    if (c < 0) {
        return false;
    }
    v = uint8_t(c);
    return true;
}

// On failure v keeps its value, but a lone last byte has been consumed. The other multi-byte loads
// behave alike.
bool ByteReader::le16(uint16_t& v)
{
    uint8_t b[2];
    if (!readExact(b, 2)) {
        return false;
    }
    v = loadLE16(b);
    return true;
}

bool ByteReader::le32(uint32_t& v)
{
    uint8_t b[4];
    if (!readExact(b, 4)) {
        return false;
    }
    v = loadLE32(b);
    return true;
}

bool ByteReader::be16(uint16_t& v)
{
    uint8_t b[2];
    if (!readExact(b, 2)) {
        return false;
    }
    v = loadBE16(b);
    return true;
}

bool ByteReader::be32(uint32_t& v)
{
    uint8_t b[4];
    if (!readExact(b, 4)) {
        return false;
    }
    v = loadBE32(b);
    return true;
}

bool ByteReader::skip(uint64_t n)
{
    uint64_t target;
    // A sum beyond 64 bits lies past any end, so it is reported as end of data and the position
    // stays put.
    if (!checkedAdd(tell(), n, target)) {
        eof_ = true;
        return false;
    }
    return seek(target);
}

// An offset equal to the size is valid; eof_ is set only by the next read there. A successful seek
// clears eof_ but not error_.
bool ByteReader::seek(uint64_t offset)
{
    if (offset > size_) {
        eof_ = true;
        return false;
    }
    if (file_ == nullptr) {
        pos_ = size_t(offset);
        eof_ = false;
        return true;
    }
    // With base_ 1000 and end_ 500, a seek to 1200 only sets pos_ to 200, and 1500 sets it to 500,
    // so the next read refills. From 1501 on the buffer is dropped, and nothing is read until
    // asked for.
    if (offset >= base_ && offset <= base_ + end_) {
        pos_ = size_t(offset - base_);
    } else {
        base_ = offset;
        pos_ = end_ = 0;
    }
    eof_ = false;
    return true;
}

// ---- ByteWriter ---------------------------------------------------------

ByteWriter::ByteWriter(File& file, size_t bufferSize) : file_(file), buffer_(std::max<size_t>(bufferSize, 16))
{
    int64_t at = file.tell();
    if (at < 0) {
        failed_ = true;
    } else {
        position_ = uint64_t(at);
    }
}

// After a failure the bytes are dropped but still counted, so put() always finds room and tell()
// stays the logical position; callers may check once, at flush().
void ByteWriter::drain()
{
    if (used_ > 0 && !failed_) {
        if (!file_.writeAll(buffer_.data(), used_)) {
            failed_ = true;
        }
    }
    position_ += used_;
    used_ = 0;
}

void ByteWriter::write(const void* data, size_t n)
{
    if (n == 0 || data == nullptr) {
        return;
    }
    const auto* p = static_cast<const uint8_t*>(data);
    if (n >= buffer_.size()) {
        // Buffered bytes come earlier in the file, so they must go out before the direct write.
        drain();
        if (!failed_ && !file_.writeAll(p, n)) {
            failed_ = true;
        }
        position_ += n;
        return;
    }
    while (n > 0) {
        // A full buffer is drained only when another byte arrives. With 65000 of 65536 bytes used,
        // a write of 1000 copies 536, drains, and buffers the remaining 464.
        if (used_ == buffer_.size()) {
            drain();
        }
        size_t take = std::min(n, buffer_.size() - used_);
        std::memcpy(buffer_.data() + used_, p, take);
        used_ += take;
        p += take;
        n -= take;
    }
}

void ByteWriter::fill(uint8_t b, size_t n)
{
    while (n > 0) {
        if (used_ == buffer_.size()) {
            drain();
        }
        size_t take = std::min(n, buffer_.size() - used_);
        std::memset(buffer_.data() + used_, b, take);
        used_ += take;
        n -= take;
    }
}

void ByteWriter::le16(uint16_t v)
{
    uint8_t b[2];
    storeLE16(b, v);
    write(b, 2);
}

void ByteWriter::le32(uint32_t v)
{
    uint8_t b[4];
    storeLE32(b, v);
    write(b, 4);
}

void ByteWriter::be16(uint16_t v)
{
    uint8_t b[2];
    storeBE16(b, v);
    write(b, 2);
}

void ByteWriter::be32(uint32_t v)
{
    uint8_t b[4];
    storeBE32(b, v);
    write(b, 4);
}

// True means the system accepted the bytes; no sync to disk is made.
bool ByteWriter::flush()
{
    drain();
    return !failed_;
}

bool ByteWriter::seek(uint64_t offset)
{
    // The buffered bytes belong at the old position, so they are written before the file moves.
    drain();
    if (failed_ || !file_.seek(offset)) {
        failed_ = true;
        return false;
    }
    position_ = offset;
    return true;
}

} // namespace common
