// Three doubles, one per component of a pixel record, in record order.
#pragma once

struct Triple {
    double y;
    double cb;
    double cr;
};

// Component-wise sums of this record's values and the previous record's.
inline Triple pair_sums(const Triple& current, const Triple& previous)
{
    return {current.y + previous.y, current.cb + previous.cb, current.cr + previous.cr};
}
