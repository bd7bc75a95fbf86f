#include "frei0r/plugin_instance.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "filter/frame_procedure.h"
#include "rgba/colour_conversion.h"
#include "frei0r/parameters.h"
#include "parallel/thread_pool.h"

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

bool ensure_records(PluginInstance& instance)
{
    if (instance.records != nullptr)
        return true;
    const size_t count = static_cast<size_t>(instance.padded_width) * static_cast<size_t>(instance.height);
    instance.records = static_cast<PIXEL_YC*>(std::malloc(count * sizeof(PIXEL_YC)));
    return instance.records != nullptr;
}

void release_records(PluginInstance& instance)
{
    std::free(instance.records);
    instance.records = nullptr;
}

// Rebuilds of the noise field and the dither's reseed run on a pool of one
// worker per processor; the grain is the same as on one thread.
void ensure_pool(PluginInstance& instance)
{
    if (instance.pool != nullptr)
        return;
    instance.pool = create_thread_pool(0);
    if (instance.pool != nullptr)
        instance.record.runner = instance.pool->runner();
}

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
    if (!ensure_records(instance)) {
        copy_frame(instance, in, out);
        return;
    }
    ensure_pool(instance);
    rgba_frame_to_records(in, instance.width, instance.height, instance.records, instance.padded_width,
                          instance.colour_path);
    const FrameBuffer frame{instance.records, instance.width, instance.height, instance.padded_width};
    if (process_frame(instance.record, track, frame) == 0) {
        copy_frame(instance, in, out);
        return;
    }
    records_to_rgba_frame(instance.records, instance.padded_width, instance.width, instance.height, in, out,
                          instance.colour_path);
}
