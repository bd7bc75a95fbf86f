// The bytes of a fuzz input, taken from the front as small numbers. Past
// the end every read gives 0, so any input, even an empty one, describes a
// complete run.
#pragma once

#include <cstddef>
#include <cstdint>

class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    bool empty() const { return position_ >= size_; }
    uint8_t byte() { return position_ < size_ ? data_[position_++] : 0; }
    uint32_t u16() { return static_cast<uint32_t>(byte()) | static_cast<uint32_t>(byte()) << 8; }
    uint32_t u32() { return u16() | u16() << 16; }
    // A number from 0 to `count` - 1.
    uint32_t below(uint32_t count) { return count <= 256 ? byte() % count : u16() % count; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t position_ = 0;
};
