#include "exedit2/effect_table.h"

#include <cstdlib>
#include <new>

#include "filter/filter_memory.h"
#include "filter/frame_procedure.h"

EffectRecord* EffectTable::use(int64_t effect_id)
{
    // A linear search: a project holds at most some thousands of effects,
    // and one comparison each is nothing beside a frame.
    for (size_t i = 0; i < count_; ++i) {
        if (records_[i]->effect_id == effect_id) {
            records_[i]->last_use = ++clock_;
            return records_[i];
        }
    }
    if (count_ == capacity_) {
        const size_t grown = capacity_ == 0 ? 16 : capacity_ * 2;
        if (grown > SIZE_MAX / sizeof(EffectRecord*))
            return nullptr;
        void* moved = std::realloc(records_, grown * sizeof(EffectRecord*));
        if (moved == nullptr)
            return nullptr;
        records_ = static_cast<EffectRecord**>(moved);
        capacity_ = grown;
    }
    void* memory = std::malloc(sizeof(EffectRecord));
    if (memory == nullptr)
        return nullptr;
    EffectRecord* record = new (memory) EffectRecord;
    record->effect_id = effect_id;
    record->last_use = ++clock_;
    records_[count_++] = record;
    return record;
}

void EffectTable::bound_field_memory(size_t limit, const EffectRecord* keep)
{
    size_t held = field_bytes();
    while (held > limit) {
        EffectRecord* oldest = nullptr;
        for (size_t i = 0; i < count_; ++i) {
            EffectRecord* record = records_[i];
            if (record == keep || held_field_bytes(record->filter) == 0)
                continue;
            if (oldest == nullptr || record->last_use < oldest->last_use)
                oldest = record;
        }
        if (oldest == nullptr)
            return;
        held -= held_field_bytes(oldest->filter);
        release_filter_memory(oldest->filter);
    }
}

size_t EffectTable::field_bytes() const
{
    size_t total = 0;
    for (size_t i = 0; i < count_; ++i)
        total += held_field_bytes(records_[i]->filter);
    return total;
}

void EffectTable::release_all()
{
    for (size_t i = 0; i < count_; ++i) {
        release_filter_memory(records_[i]->filter);
        records_[i]->~EffectRecord();
        std::free(records_[i]);
    }
    std::free(records_);
    records_ = nullptr;
    count_ = 0;
    capacity_ = 0;
}
