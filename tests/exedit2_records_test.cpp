// The ExEdit2 module's record tables, built natively: the hash map against
// a plain map under random inserts and erases (deletion moves entries back
// instead of leaving tombstones, the part that is easy to get wrong), and
// the registry's bounds: fields released least recently used first, stale
// records released whole.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

#include "exedit2/effect_table.h"
#include "filter/filter_memory.h"
#include "filter/frame_procedure.h"

namespace {

TEST(Exedit2Records, MapAgreesWithAPlainMap)
{
    std::mt19937_64 rng(3);
    RecordMap map;
    std::map<int64_t, EffectRecord*> plain;
    std::vector<EffectRecord> records(3000);
    std::vector<EffectRecord*> free_records;
    for (EffectRecord& record : records)
        free_records.push_back(&record);
    for (int step = 0; step < 200000; ++step) {
        // Few distinct keys, so runs collide and erases move them back.
        const int64_t key = static_cast<int64_t>(rng() % 1500) * (step % 2 ? 1 : -7919);
        const auto found = plain.find(key);
        if (rng() % 3 == 0) {
            map.erase(key);
            if (found != plain.end()) {
                free_records.push_back(found->second);
                plain.erase(found);
            }
        } else if (found == plain.end()) {
            ASSERT_EQ(map.find(key), nullptr);
            EffectRecord* record = free_records.back();
            free_records.pop_back();
            record->key = key;
            ASSERT_TRUE(map.insert(record));
            plain[key] = record;
        }
        if (step % 1000 == 0) {
            ASSERT_EQ(map.size(), plain.size());
            for (const auto& entry : plain)
                ASSERT_EQ(map.find(entry.first), entry.second) << "step " << step;
        }
    }
    map.release();
}

TEST(Exedit2Records, FieldsAndStaleRecordsStayBounded)
{
    RecordRegistry registry;
    RecordMap parts;
    const TrackValues noise{2, 10, 10};
    // Three parts with 16 x 16 fields (2 x 16 x 16 records each), a limit
    // of two fields: the least recently used part gives its field up.
    const size_t field = 2 * 16 * 16 * sizeof(PIXEL_YC);
    for (int64_t part : {0, 1, 2, 0}) {
        EffectRecord* record = registry.use(parts, part);
        ASSERT_NE(record, nullptr);
        std::vector<PIXEL_YC> frame(16 * 16);
        process_frame(record->filter, noise, FrameBuffer{frame.data(), 16, 16, 16});
        registry.after_frame(record, 2 * field);
        EXPECT_LE(registry.field_bytes(), 2 * field);
    }
    EXPECT_EQ(held_field_bytes(parts.find(1)->filter), 0u);  // least recently used
    EXPECT_NE(held_field_bytes(parts.find(2)->filter), 0u);
    EXPECT_NE(held_field_bytes(parts.find(0)->filter), 0u);
    // kStaleFrames frames of one other part: the three are released whole.
    for (uint64_t frame = 0; frame < kStaleFrames; ++frame)
        registry.after_frame(registry.use(parts, 99), 2 * field);
    EXPECT_EQ(registry.records(), 1u);
    EXPECT_EQ(parts.size(), 1u);
    EXPECT_EQ(registry.field_bytes(), 0u);
    registry.release_map(parts);
    EXPECT_EQ(registry.records(), 0u);
}

}  // namespace
