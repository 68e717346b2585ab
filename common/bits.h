// Bit readers and writers over byte buffers, with the bit order as a
// template parameter: MsbFirst (TIFF LZW, TIFF modified Huffman, most fax
// files) or LsbFirst (GIF codes, some fax boards).
#ifndef RASTO_COMMON_BITS_H
#define RASTO_COMMON_BITS_H

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace common {

enum class BitOrder { MsbFirst, LsbFirst };

// Reads bits from a byte range. Past the end it yields zero bits and sets
// exhausted(); it never reads outside the range.
template <BitOrder Order>
class BitReader {
public:
    BitReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    // Next `count` bits (0..25). MsbFirst: the first bit read is the most
    // significant of the result. LsbFirst: the first bit read is bit 0.
    uint32_t read(unsigned count)
    {
        if (count == 0) {
            return 0;
        }
        fill(count);
        uint32_t v;
        if constexpr (Order == BitOrder::MsbFirst) {
            v = uint32_t(acc_ >> (64 - count));
            acc_ <<= count;
        } else {
            v = uint32_t(acc_ & ((uint64_t(1) << count) - 1));
            acc_ >>= count;
        }
        accBits_ -= count;
        consumed_ += count;
        return v;
    }
    // The next `count` bits without consuming them.
    uint32_t peek(unsigned count)
    {
        if (count == 0) {
            return 0;
        }
        fill(count);
        if constexpr (Order == BitOrder::MsbFirst) {
            return uint32_t(acc_ >> (64 - count));
        } else {
            return uint32_t(acc_ & ((uint64_t(1) << count) - 1));
        }
    }
    void skip(unsigned count) { (void)read(count); }
    // Skips to the next byte boundary of the input.
    void alignToByte() { skip(unsigned((8 - consumed_ % 8) % 8)); }

    // The range read, and a jump to bit `position` of it (beyond the end
    // the reader yields zeros, as after reading there): for decoders that
    // hold the bits in their own window for a while.
    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }
    void seek(uint64_t position)
    {
        acc_ = 0;
        accBits_ = 0;
        next_ = size_t(std::min<uint64_t>(position / 8, uint64_t(size_) + 1));
        consumed_ = position - position % 8;
        if (next_ * uint64_t(8) != consumed_) {
            consumed_ = position; // past the end: only zeros are left
            next_ = size_ + 1;
            return;
        }
        skip(unsigned(position % 8));
    }

    // Bits consumed so far, and bits left in the range.
    uint64_t consumed() const { return consumed_; }
    uint64_t bitsLeft() const { return consumed_ < uint64_t(size_) * 8 ? uint64_t(size_) * 8 - consumed_ : 0; }
    bool exhausted() const { return consumed_ > uint64_t(size_) * 8; }

private:
    void fill(unsigned count)
    {
        if (accBits_ < count && next_ + 8 <= size_) {
            // Whole bytes up to 56 bits at once. The bits of the byte only
            // partly loaded are its true bits at their final place, which
            // the next refill ORs in again; reads use only valid bits.
            uint64_t word;
            std::memcpy(&word, data_ + next_, 8);
            const unsigned bytes = (64 - accBits_) / 8;
            // The first byte of the input goes to the top (MsbFirst) or
            // the bottom (LsbFirst) of the word.
            constexpr bool swap = (Order == BitOrder::MsbFirst) == (std::endian::native == std::endian::little);
            if constexpr (swap) {
                word = __builtin_bswap64(word);
            }
            if constexpr (Order == BitOrder::MsbFirst) {
                acc_ |= word >> accBits_;
            } else {
                acc_ |= word << accBits_;
            }
            next_ += bytes;
            accBits_ += bytes * 8;
            return;
        }
        while (accBits_ < count) {
            uint64_t byte = next_ < size_ ? data_[next_] : 0;
            ++next_;
            if constexpr (Order == BitOrder::MsbFirst) {
                acc_ |= byte << (56 - accBits_);
            } else {
                acc_ |= byte << accBits_;
            }
            accBits_ += 8;
        }
    }

    const uint8_t* data_;
    size_t size_;
    size_t next_ = 0;
    uint64_t acc_ = 0;
    unsigned accBits_ = 0;
    uint64_t consumed_ = 0;
};

// Appends bits to a byte vector.
template <BitOrder Order>
class BitWriter {
public:
    explicit BitWriter(std::vector<uint8_t>& out) : out_(out) {}

    // Writes the low `count` bits of `value` (1..24). MsbFirst: the most
    // significant of them first. LsbFirst: bit 0 first.
    void write(uint32_t value, unsigned count)
    {
        value &= count >= 32 ? 0xFFFFFFFFu : ((1u << count) - 1);
        if constexpr (Order == BitOrder::MsbFirst) {
            acc_ = (acc_ << count) | value;
            accBits_ += count;
            while (accBits_ >= 8) {
                accBits_ -= 8;
                out_.push_back(uint8_t(acc_ >> accBits_));
            }
        } else {
            acc_ |= uint64_t(value) << accBits_;
            accBits_ += count;
            while (accBits_ >= 8) {
                out_.push_back(uint8_t(acc_));
                acc_ >>= 8;
                accBits_ -= 8;
            }
        }
    }
    // Pads with zero bits to a byte boundary.
    void flush()
    {
        if (accBits_ > 0) {
            write(0, 8 - accBits_);
        }
    }
    // Bits written so far.
    uint64_t bitCount() const { return uint64_t(out_.size()) * 8 + accBits_; }
    unsigned pendingBits() const { return accBits_; }

private:
    std::vector<uint8_t>& out_;
    uint64_t acc_ = 0;
    unsigned accBits_ = 0;
};

} // namespace common

#endif
