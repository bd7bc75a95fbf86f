// The filter records of the 64-bit module, one per effect: the host gives
// every use of the filter inside an object an effect id of its own, and two
// effects never share grain or state. The host never says when an effect is
// deleted, so a record lives until the module is unloaded; only its noise
// field, the one large buffer, is given back when the fields of all records
// together pass kFieldMemoryLimit, least recently used first. A record
// whose field was released keeps its small state (random source, cached
// strengths) and rebuilds the field on its next frame.
//
// The table is not thread-safe on its own: the module holds its lock
// around every use.
#pragma once

#include <cstddef>
#include <cstdint>

#include "filter/filter_record.h"
#include "rgba/colour_conversion.h"

// The most the noise fields of all records may hold together after a
// frame: 1 GiB, the fields of about forty 1920 x 1080 effects or ten at
// 3840 x 2160. The effect of the current frame keeps its field even when
// that field alone is larger.
constexpr size_t kFieldMemoryLimit = size_t{1} << 30;

struct EffectRecord {
    int64_t effect_id = 0;
    // The table's clock at this effect's last frame: the smallest is the
    // least recently used.
    uint64_t last_use = 0;
    FilterRecord filter;
    // The conversion loops this processor runs, chosen at the first frame.
    ColourPath colour_path = ColourPath::portable;
    bool colour_path_chosen = false;
};

class EffectTable {
public:
    // Trivial construction and no destructor: the module's one table needs
    // no code at load, and release_all gives everything back at unload.
    constexpr EffectTable() = default;

    // The record of `effect_id`, made as a fresh record when the id is new,
    // and marked as the most recently used. Null when memory is short.
    EffectRecord* use(int64_t effect_id);

    // Releases the fields of the least recently used records, never that
    // of `keep`, until all fields together hold at most `limit` bytes (or
    // only `keep` holds one).
    void bound_field_memory(size_t limit, const EffectRecord* keep);

    // Bytes of all fields held, and the number of records.
    size_t field_bytes() const;
    size_t size() const { return count_; }

    // Frees every field and record; the table is empty afterwards.
    void release_all();

private:
    EffectRecord** records_ = nullptr;
    size_t count_ = 0;
    size_t capacity_ = 0;
    uint64_t clock_ = 0;
};
