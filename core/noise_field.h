// The filter's one work buffer, the noise field: rows of pixel records with
// no gap between rows, held across frames and grown only when a frame asks
// for more records than it holds.
#pragma once

#include <cstdint>

#include "core/filter_types.h"

struct NoiseField {
    // The held buffer, or null while none is held.
    PIXEL_YC* records = nullptr;
    // Record count of the last successful allocation; kept when the buffer
    // is released, so the next request after a release is compared with it.
    uint32_t capacity = 0;
};

enum EnsureFieldResult : int {
    field_allocation_failed = -1,
    field_reused = 0,
    field_allocated = 1,
};

// Makes sure the field holds rows x cols records. A request whose record
// count does not fit in 32 bits (or whose byte count does not fit in
// memory sizes) is refused like a failed allocation, never served with a
// wrapped, smaller buffer. A new buffer starts zero-filled.
int ensure_field(NoiseField& field, int64_t rows, int64_t cols);

// Frees the held buffer, if any. The capacity is kept.
void release_field(NoiseField& field);
