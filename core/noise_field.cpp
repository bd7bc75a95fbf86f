#include "core/noise_field.h"

#include <cstddef>
#include <limits>

#include "core/allocation.h"

namespace {

// The record count rows x cols and its byte size, when both can be had.
bool field_request_size(int64_t rows, int64_t cols, uint32_t& records, size_t& bytes)
{
    constexpr int64_t kMaxCount = std::numeric_limits<int32_t>::max();
    if (rows < 0 || cols < 0 || rows > kMaxCount || cols > kMaxCount)
        return false;
    const uint64_t count = static_cast<uint64_t>(rows) * static_cast<uint64_t>(cols);
    if (count > std::numeric_limits<uint32_t>::max())
        return false;
    if (count > std::numeric_limits<size_t>::max() / sizeof(PIXEL_YC))
        return false;
    records = static_cast<uint32_t>(count);
    bytes = static_cast<size_t>(count) * sizeof(PIXEL_YC);
    return true;
}

} // namespace

int ensure_field(NoiseField& field, int64_t rows, int64_t cols)
{
    uint32_t records = 0;
    size_t bytes = 0;
    if (!field_request_size(rows, cols, records, bytes)) {
        // Larger than any field could be: it outgrows the held one, whose
        // release comes first, as for any request that outgrows it.
        release_field(field);
        return field_allocation_failed;
    }
    if (field.capacity < records)
        release_field(field);
    else if (field.records != nullptr)
        return field_reused;

    field.records = static_cast<PIXEL_YC*>(allocate_field_memory(bytes));
    if (field.records == nullptr)
        return field_allocation_failed;
    field.capacity = records;
    return field_allocated;
}

void release_field(NoiseField& field)
{
    if (field.records == nullptr)
        return;
    release_field_memory(field.records, static_cast<size_t>(field.capacity) * sizeof(PIXEL_YC));
    field.records = nullptr;
}
