// How much memory a filter record holds between frames: its noise field
// (the only large buffer it keeps), for hosts that bound the total over
// many records.
#pragma once

#include <cstddef>

#include "filter/filter_record.h"

// Bytes of the record's noise field, or 0 while it holds none.
inline size_t held_field_bytes(const FilterRecord& record)
{
    if (record.field.records == nullptr)
        return 0;
    return static_cast<size_t>(record.field.capacity) * sizeof(PIXEL_YC);
}
