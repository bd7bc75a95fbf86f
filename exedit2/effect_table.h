// The filter records of the 64-bit module. Two kinds of host:
//
// - A host that calls func_create (FILTER_FLAG_EFFECT_STATE) makes each
//   effect's state itself, through the module, and says when the effect is
//   gone (func_destroy). The state (EffectState) holds one record per part
//   of the object (a text split into characters is called once per
//   character, each with its own size), so each part's grain is what it
//   would be as a single object and a frame moves each part on once.
// - A host that never calls it gives only an effect id; the module keeps
//   one record per id (EffectTable), all parts of a split object sharing
//   it, and never learns when an effect is deleted.
//
// Records of both kinds are filed in one RecordRegistry, in the order of
// their last frame, which bounds what they hold: their noise fields, the
// one large buffer each, together at most kFieldMemoryLimit after every
// frame (least recently used fields released first; such a record keeps
// its small state and rebuilds its field when next shown), and records not
// shown for kStaleFrames frames of the module are released whole (on a host
// that never says an effect is gone, the records of deleted effects would
// otherwise stay until unload). Lookups are hash tables, so a frame's cost
// does not grow with the number of effects.
//
// Nothing here is thread-safe on its own: the module holds its lock around
// every use.
#pragma once

#include <cstddef>
#include <cstdint>

#include "filter/filter_record.h"
#include "rgba/colour_conversion.h"

// The most the noise fields of all records may hold together after a
// frame: 1 GiB, the fields of about forty 1920 x 1080 effects or ten at
// 3840 x 2160. The record of the current frame keeps its field even when
// that field alone is larger.
constexpr size_t kFieldMemoryLimit = size_t{1} << 30;

// A record whose last frame lies this many of the module's frames back is
// released whole. A later frame of its effect or part starts a fresh
// record (new grain, as a newly added effect).
constexpr uint64_t kStaleFrames = uint64_t{1} << 16;

class RecordMap;

struct EffectRecord {
    FilterRecord filter;
    // The conversion loops this processor runs, chosen at the first frame.
    ColourPath colour_path = ColourPath::portable;
    bool colour_path_chosen = false;

    // Where the record is filed (an effect table's or an effect state's
    // map) and under which key (effect id, or part index).
    RecordMap* owner = nullptr;
    int64_t key = 0;
    // The registry's frame count at this record's last frame.
    uint64_t last_use = 0;
    // All records, least recently used first.
    EffectRecord* older = nullptr;
    EffectRecord* newer = nullptr;
    // The records that hold a field, least recently used first.
    EffectRecord* older_holder = nullptr;
    EffectRecord* newer_holder = nullptr;
    bool holds_field = false;
};

// Records by 64-bit key: open addressing with linear probing, at most half
// full, deletion by moving the following entries back (no tombstones).
class RecordMap {
public:
    constexpr RecordMap() = default;
    EffectRecord* find(int64_t key) const;
    // Files `record` under its key (not present); false when memory is short.
    bool insert(EffectRecord* record);
    void erase(int64_t key);
    size_t size() const { return count_; }
    // Calls `visit(record)` for every record (the visit must not change the map).
    template <typename Visit>
    void for_each(Visit visit) const
    {
        for (size_t i = 0; i < capacity_; ++i)
            if (slots_[i] != nullptr)
                visit(slots_[i]);
    }
    // Frees the slots (not the records).
    void release();

private:
    size_t slot_of(int64_t key) const;
    bool grow();
    EffectRecord** slots_ = nullptr;
    size_t capacity_ = 0;  // 0 or a power of two
    size_t count_ = 0;
};

class RecordRegistry {
public:
    constexpr RecordRegistry() = default;

    // The record filed in `map` under `key`, made fresh when there is none;
    // counts a frame and marks the record as the most recently used. Null
    // when memory is short.
    EffectRecord* use(RecordMap& map, int64_t key);

    // After a frame of `current`: files its field among the holders (or
    // not), releases the least recently used fields other than its own
    // until all hold at most `limit` bytes, and releases the records not
    // used for kStaleFrames frames.
    void after_frame(EffectRecord* current, size_t limit);

    // Unfiles and frees one record (its field too).
    void release(EffectRecord* record);
    // Every record of `map`, then the map's slots.
    void release_map(RecordMap& map);

    size_t field_bytes() const { return field_bytes_; }
    size_t records() const { return records_; }

private:
    void unlink_holder(EffectRecord* record);
    EffectRecord* oldest_ = nullptr;
    EffectRecord* newest_ = nullptr;
    EffectRecord* oldest_holder_ = nullptr;
    EffectRecord* newest_holder_ = nullptr;
    size_t field_bytes_ = 0;
    size_t records_ = 0;
    uint64_t clock_ = 0;
};

// What func_create hands the host: one effect's parts. Made cheaply, no
// field until a frame needs one.
struct EffectState {
    // kEffectStateSignature while alive; a frame whose userdata does not
    // carry it is left alone.
    uint64_t signature = 0;
    int64_t effect_id = 0;
    RecordMap parts;
    // All live states, so unload frees those the host never destroyed.
    EffectState* previous = nullptr;
    EffectState* next = nullptr;
};
constexpr uint64_t kEffectStateSignature = 0x74617672696b3265ull;  // "tavrik2e"
