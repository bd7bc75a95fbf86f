// The temporary row of pair sums that the 2x2 generators keep: one Triple
// per column, obtained for one rebuild and released before it returns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

#include "core/allocation.h"
#include "generators/triple.h"

class PairSumRow {
public:
    explicit PairSumRow(int32_t cols)
    {
        if (cols >= 0 && static_cast<uint64_t>(cols) <= std::numeric_limits<size_t>::max() / sizeof(Triple))
            entries_ = static_cast<Triple*>(allocate_row_buffer(static_cast<size_t>(cols) * sizeof(Triple)));
    }
    ~PairSumRow() { release_row_buffer(entries_); }
    PairSumRow(const PairSumRow&) = delete;
    PairSumRow& operator=(const PairSumRow&) = delete;

    bool obtained() const { return entries_ != nullptr; }
    Triple& operator[](int32_t x) { return entries_[x]; }

private:
    Triple* entries_ = nullptr;
};
