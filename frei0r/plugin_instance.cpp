#include "frei0r/plugin_instance.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "filter/frame_procedure.h"
#include "rgba/colour_conversion.h"
#include "frei0r/parameters.h"
#include "parallel/thread_pool.h"

using tavrik::create_thread_pool;
using tavrik::destroy_thread_pool;

namespace {

constexpr uint64_t kMaxSide = 0x7ffffff0; // padded to 4, still a positive int32

size_t frame_bytes(const PluginInstance& instance)
{
    return static_cast<size_t>(instance.width) * static_cast<size_t>(instance.height) * 4;
}

void copy_frame(const PluginInstance& instance, const uint8_t* in, uint8_t* out)
{
    if (in != out)
        std::memmove(out, in, frame_bytes(instance));
}

constexpr size_t kBandBytes = size_t{96} << 10;

// The pool, started on the first frame the filter changes: the rebuilds of
// the noise field and the dither's reseed run on it (through the record's
// runner), and so do the frame's bands. The grain is the same as on one
// thread. Without a pool (the system grants none) everything runs on the
// host's thread.
void ensure_pool(PluginInstance& instance)
{
    if (instance.pool != nullptr)
        return;
    instance.pool = create_thread_pool(instance.threads);
    if (instance.pool != nullptr)
        instance.record.runner = instance.pool->runner();
}

int32_t pool_workers(const PluginInstance& instance)
{
    return instance.pool != nullptr ? instance.pool->workers() : 1;
}

// A band of records for each of the pool's workers, all free.
bool ensure_records(PluginInstance& instance)
{
    if (instance.records != nullptr)
        return true;
    const size_t workers = static_cast<size_t>(pool_workers(instance));
    const size_t band = static_cast<size_t>(instance.padded_width) * static_cast<size_t>(instance.band_rows);
    if (band != 0 && workers > SIZE_MAX / sizeof(PIXEL_YC) / band)
        return false;
    instance.records = static_cast<PIXEL_YC*>(std::malloc(std::max<size_t>(workers * band, 1) * sizeof(PIXEL_YC)));
    instance.free_bands.store(workers >= 64 ? ~uint64_t{0} : (uint64_t{1} << workers) - 1);
    return instance.records != nullptr;
}

void release_records(PluginInstance& instance)
{
    std::free(instance.records);
    instance.records = nullptr;
}

// One band of the frame: RGBA rows to records, the filter, and back, in
// records of its own. At most as many bands run at once as the pool has
// workers, so one of their record bands is always free.
struct BandWork {
    PluginInstance& instance;
    const FramePlan& plan;
    const uint8_t* in;
    uint8_t* out;
    ColourRule rule;

    static void run(void* context, int32_t band) { (*static_cast<BandWork*>(context))(band); }

    void operator()(int32_t band) const
    {
        uint64_t free = instance.free_bands.load();
        int own;
        do {
            own = __builtin_ctzll(free);
        } while (!instance.free_bands.compare_exchange_weak(free, free & ~(uint64_t{1} << own)));
        const int32_t first = band * instance.band_rows;
        const int32_t end = std::min(instance.height, first + instance.band_rows);
        const int32_t rows = end - first;
        PIXEL_YC* records = instance.records + static_cast<size_t>(own) * instance.band_rows * instance.padded_width;
        const size_t at = static_cast<size_t>(first) * instance.width * 4;
        rgba_frame_to_records(in + at, instance.width, rows, records, instance.padded_width, instance.colour_path);
        apply_rows(plan, records, instance.padded_width, first, end);
        records_to_rgba_frame(records, instance.padded_width, instance.width, rows, in + at, out + at,
                              instance.colour_path, rule);
        instance.free_bands.fetch_or(uint64_t{1} << own);
    }
};

} // namespace

PluginInstance* create_instance(uint64_t width, uint64_t height)
{
    if (width > kMaxSide || height > kMaxSide)
        return nullptr;
    const uint64_t padded = (width + 3) / 4 * 4;
    // The record rows and the RGBA frame must both be addressable.
    if (height != 0 && padded > SIZE_MAX / sizeof(PIXEL_YC) / height)
        return nullptr;
    if (height != 0 && width > SIZE_MAX / 4 / height)
        return nullptr;
    PluginInstance* instance = new (std::nothrow) PluginInstance;
    if (instance == nullptr)
        return nullptr;
    instance->width = static_cast<int32_t>(width);
    instance->height = static_cast<int32_t>(height);
    instance->padded_width = static_cast<int32_t>(padded);
    instance->colour_path = select_colour_path();
    instance->band_rows = band_rows_for(instance->padded_width);

    return instance;
}

void destroy_instance(PluginInstance* instance)
{
    if (instance == nullptr)
        return;
    release_filter_memory(instance->record);
    release_records(*instance);
    instance->record.runner = nullptr;
    destroy_thread_pool(instance->pool);
    delete instance;
}

void set_parameter(PluginInstance& instance, int index, double value)
{
    if (index < 0 || index >= kParamCount)
        return;
    instance.parameters[index] = clamp_parameter(value);
}

double get_parameter(const PluginInstance& instance, int index)
{
    if (index < 0 || index >= kParamCount)
        return 0.0;
    return instance.parameters[index];
}

void process_rgba_frame(PluginInstance& instance, const uint8_t* in, uint8_t* out)
{
    const TrackValues track{mode_from_parameter(instance.parameters[kParamMode]),
                            strength_from_parameter(instance.parameters[kParamLumaStrength]),
                            strength_from_parameter(instance.parameters[kParamChromaStrength])};
    if (instance.width == 0 || instance.height == 0)
        return;

    if (track.mode == 0) {
        // Off: no conversion at all. The filter still sees the frame, so it
        // frees its field and a later mode starts afresh, as in any host.
        FrameBuffer nothing{instance.records, instance.width, instance.height, instance.padded_width};
        process_frame(instance.record, track, nothing);
        release_records(instance);
        copy_frame(instance, in, out);
        return;
    }
    ensure_pool(instance);
    if (!ensure_records(instance)) {
        copy_frame(instance, in, out);
        return;
    }
    const FramePlan plan = begin_frame(instance.record, track, instance.width, instance.height);
    if (plan.result == 0) {
        copy_frame(instance, in, out);
        return;
    }
    BandWork work{instance, plan, in, out, colour_rule_for_mode(track.mode)};
    const int32_t bands = (instance.height - 1) / instance.band_rows + 1;
    if (instance.pool != nullptr)
        instance.pool->run(bands, &BandWork::run, &work);
    else
        for (int32_t band = 0; band < bands; ++band)
            work(band);
}

int32_t band_rows_for(int32_t padded_width)
{
    const size_t row_bytes = std::max<size_t>(static_cast<size_t>(padded_width) * sizeof(PIXEL_YC), 1);
    return static_cast<int32_t>(std::clamp<size_t>(kBandBytes / row_bytes, 1, 1024));
}
