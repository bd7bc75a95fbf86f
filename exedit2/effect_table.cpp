/*
 * Records are kept in hash maps and aged by a use-ordered registry. RecordMap is an
 * open-addressing table with linear probing whose slots point at records it does not free. The
 * registry allocates records with malloc and placement new. It keeps every record on a use list
 * and those holding a field on a holder list, and frees a record only through release, which also
 * erases it from its owner map. use comes before after_frame in a frame: use unlinks the record
 * from the holders, and after_frame files it again and trims.
 */
#include "exedit2/effect_table.h"

#include <cstdlib>
#include <new>

#include "filter/filter_memory.h"
#include "filter/frame_procedure.h"

namespace {

// A 64-bit mix (the finaliser of MurmurHash3), so keys that differ in few
// bits (effect ids counting up, part indices) spread over the slots.
uint64_t mix(int64_t key)
{
    uint64_t h = static_cast<uint64_t>(key);
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ull;
    h ^= h >> 33;
    return h;
}

} // namespace

// Every caller has a nonzero power-of-two capacity here, so the mask picks the mix's low bits.
size_t RecordMap::slot_of(int64_t key) const { return static_cast<size_t>(mix(key)) & (capacity_ - 1); }

EffectRecord* RecordMap::find(int64_t key) const
{
    if (capacity_ == 0)
        return nullptr;
    // The table is never more than half full, so the probe always meets an empty slot and ends.
    for (size_t i = slot_of(key);; i = (i + 1) & (capacity_ - 1)) {
        if (slots_[i] == nullptr)
            return nullptr;
        if (slots_[i]->key == key)
            return slots_[i];
    }
}

bool RecordMap::grow()
{
    // 16 slots first, then doubling, so the capacity stays a power of two.
    const size_t grown = capacity_ == 0 ? 16 : capacity_ * 2;
    if (grown > SIZE_MAX / 2 / sizeof(EffectRecord*))
        return false;
    auto** slots = static_cast<EffectRecord**>(std::calloc(grown, sizeof(EffectRecord*)));
    if (slots == nullptr)
        return false;
    EffectRecord** old = slots_;
    const size_t old_capacity = capacity_;
    // The new slots become current before reinsertion, so slot_of masks with the grown capacity.
    slots_ = slots;
    capacity_ = grown;
    for (size_t i = 0; i < old_capacity; ++i) {
        if (old[i] == nullptr)
            continue;
        size_t j = slot_of(old[i]->key);
        while (slots_[j] != nullptr)
            j = (j + 1) & (capacity_ - 1);
        slots_[j] = old[i];
    }
    std::free(old);
    return true;
}

bool RecordMap::insert(EffectRecord* record)
{
    // Grows before passing half full: with 16 slots, the ninth insert doubles to 32. A failed grow
    // leaves the map as it was.
    if (2 * (count_ + 1) > capacity_ && !grow())
        return false;
    size_t i = slot_of(record->key);
    while (slots_[i] != nullptr)
        i = (i + 1) & (capacity_ - 1);
    slots_[i] = record;
    ++count_;
    return true;
}

void RecordMap::erase(int64_t key)
{
    if (capacity_ == 0)
        return;
    const size_t mask = capacity_ - 1;
    size_t i = slot_of(key);
    while (slots_[i] != nullptr && slots_[i]->key != key)
        i = (i + 1) & mask;
    if (slots_[i] == nullptr)
        return;
    slots_[i] = nullptr;
    --count_;
    // Moves back every entry of the run after the hole that may no longer
    // be found past it: one whose home slot does not lie in (hole, here].
    for (size_t j = (i + 1) & mask; slots_[j] != nullptr; j = (j + 1) & mask) {
        const size_t home = slot_of(slots_[j]->key);
        // Home must lie in the cyclic interval (i, j]: with 16 slots, i = 14 and j = 1, homes 15,
        // 0 and 1 stay reachable. Any other home moves into the hole, which then moves to j.
        const bool reachable = i <= j ? (home > i && home <= j) : (home > i || home <= j);
        if (!reachable) {
            slots_[i] = slots_[j];
            slots_[j] = nullptr;
            i = j;
        }
    }
}

void RecordMap::release()
{
    std::free(slots_);
    slots_ = nullptr;
    capacity_ = 0;
    count_ = 0;
}

EffectRecord* RecordRegistry::use(RecordMap& map, int64_t key)
{
    // Each call counts one module frame, and after_frame compares it with last_use to find stale
    // records.
    ++clock_;
    EffectRecord* record = map.find(key);
    if (record == nullptr) {
        void* memory = std::malloc(sizeof(EffectRecord));
        if (memory == nullptr)
            return nullptr;
        record = new (memory) EffectRecord;
        record->owner = &map;
        record->key = key;
        // On a failed insert the record is destroyed and freed before anything links to it.
        if (!map.insert(record)) {
            record->~EffectRecord();
            std::free(memory);
            return nullptr;
        }
        ++records_;
    } else {
        // Out of the use order, to go back in as the newest.
        (record->older ? record->older->newer : oldest_) = record->newer;
        (record->newer ? record->newer->older : newest_) = record->older;
    }
    record->last_use = clock_;
    record->newer = nullptr;
    record->older = newest_;
    (newest_ ? newest_->newer : oldest_) = record;
    newest_ = record;
    // Out of the holders until after_frame has seen its field.
    if (record->holds_field) {
        unlink_holder(record);
        field_bytes_ -= held_field_bytes(record->filter);
    }
    return record;
}

void RecordRegistry::unlink_holder(EffectRecord* record)
{
    (record->older_holder ? record->older_holder->newer_holder : oldest_holder_) = record->newer_holder;
    (record->newer_holder ? record->newer_holder->older_holder : newest_holder_) = record->older_holder;
    record->older_holder = record->newer_holder = nullptr;
    record->holds_field = false;
}

void RecordRegistry::after_frame(EffectRecord* current, size_t limit)
{
    // holds_field guards against filing and counting the same field twice, and a zero-byte field
    // is never filed.
    if (current != nullptr && !current->holds_field) {
        const size_t bytes = held_field_bytes(current->filter);
        if (bytes != 0) {
            current->holds_field = true;
            current->older_holder = newest_holder_;
            (newest_holder_ ? newest_holder_->newer_holder : oldest_holder_) = current;
            newest_holder_ = current;
            field_bytes_ += bytes;
        }
    }
    // Frees fields only, oldest first, and stops at current, so current keeps its field even above
    // the limit. The records themselves stay.
    for (EffectRecord* oldest = oldest_holder_; field_bytes_ > limit && oldest != nullptr && oldest != current;
         oldest = oldest_holder_) {
        field_bytes_ -= held_field_bytes(oldest->filter);
        unlink_holder(oldest);
        release_filter_memory(oldest->filter);
    }
    // The use list runs oldest first, so stale records are released from the front until a recent
    // one, never current.
    while (oldest_ != nullptr && oldest_ != current && clock_ - oldest_->last_use >= kStaleFrames)
        release(oldest_);
}

void RecordRegistry::release(EffectRecord* record)
{
    if (record->holds_field) {
        field_bytes_ -= held_field_bytes(record->filter);
        unlink_holder(record);
    }
    (record->older ? record->older->newer : oldest_) = record->newer;
    (record->newer ? record->newer->older : newest_) = record->older;
    // owner is null only during release_map, which frees the slots whole.
    if (record->owner != nullptr)
        record->owner->erase(record->key);
    --records_;
    release_filter_memory(record->filter);
    record->~EffectRecord();
    std::free(record);
}

void RecordRegistry::release_map(RecordMap& map)
{
    // The slots go as a whole, so the records need not be erased one by one.
    map.for_each([](EffectRecord* record) { record->owner = nullptr; });
    // The first pass already cleared every owner, so release does not erase and shift slots while
    // for_each walks them.
    map.for_each([this](EffectRecord* record) { release(record); });
    map.release();
}
