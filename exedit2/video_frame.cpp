#include "exedit2/video_frame.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>

#include "filter/frame_procedure.h"
#include "rgba/colour_conversion.h"
#include "rgba/rgba16_conversion.h"

namespace {

// Widths up to this, padded to a multiple of 4, are still positive int32.
constexpr int32_t kMaxSide = 0x7ffffff0;

// The records of a band: small enough that a band's RGBA rows, records and
// field rows stay in a core's L2 cache between the conversion, the filter
// and the conversion back.
constexpr size_t kBandBytes = size_t{96} << 10;

// The current object, for the resource calls.
const wchar_t kObjectResource[] = L"object";

// Makes `buffer` hold at least `count` elements; false (the old buffer
// kept) when the byte count overflows or memory is short.
template <typename T>
bool ensure_buffer(T*& buffer, size_t& capacity, size_t count)
{
    if (count <= capacity && buffer != nullptr)
        return true;
    if (count > SIZE_MAX / sizeof(T))
        return false;
    void* memory = std::malloc(count * sizeof(T));
    if (memory == nullptr)
        return false;
    std::free(buffer);
    buffer = static_cast<T*>(memory);
    capacity = count;
    return true;
}

// Gives a buffer back when it is far larger than the recent frames needed.
template <typename T>
void bound_buffer(T*& buffer, size_t& capacity, const size_t (&recent)[kRecentFrames])
{
    const size_t bytes = capacity * sizeof(T);
    const size_t needed = *std::max_element(std::begin(recent), std::end(recent)) * sizeof(T);
    if (bytes > kNeverKeptBytes || (bytes > kAlwaysKeptBytes && bytes / 2 > needed)) {
        std::free(buffer);
        buffer = nullptr;
        capacity = 0;
    }
}

// One band of the frame: its rows to records, the filter, and back in
// place, in a band buffer of its own. At most as many bands run at once as
// there are band buffers, so one is always free when a band starts.
struct BandWork {
    const FramePlan& plan;
    FrameScratch& scratch;
    uint8_t* bytes;
    int32_t w, padded_w, h, band_rows;
    ColourPath path;
    ColourRule rule;
    bool deep;  // 16-bit RGBA

    static void run(void* context, int32_t band) { static_cast<BandWork*>(context)->filter_band(band); }

    void filter_band(int32_t band) const
    {
        uint64_t free = __atomic_load_n(&scratch.free_bands, __ATOMIC_ACQUIRE);
        int own;
        do {
            own = __builtin_ctzll(free);
        } while (!__atomic_compare_exchange_n(&scratch.free_bands, &free, free & ~(uint64_t{1} << own), true,
                                              __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE));
        PIXEL_YC* const records = scratch.records + static_cast<size_t>(own) * band_rows * padded_w;
        const int32_t first = band * band_rows;
        const int32_t end = std::min(h, first + band_rows);
        if (deep) {
            uint16_t* const rows = reinterpret_cast<uint16_t*>(bytes) + static_cast<size_t>(first) * w * 4;
            rgba16_frame_to_records(rows, w, end - first, records, padded_w, path);
            apply_rows(plan, records, padded_w, first, end);
            const PIXEL_YC* const state = plan.work == FramePlan::Work::dither
                                              ? plan.source + static_cast<size_t>(first) * padded_w
                                              : nullptr;
            records_to_rgba16_frame(records, padded_w, state, w, end - first, rows, path);
        } else {
            uint8_t* const rows = bytes + static_cast<size_t>(first) * static_cast<size_t>(w) * 4;
            rgba_frame_to_records(rows, w, end - first, records, padded_w, path);
            apply_rows(plan, records, padded_w, first, end);
            records_to_rgba_frame(records, padded_w, w, end - first, rows, rows, path, rule);
        }
        __atomic_fetch_or(&scratch.free_bands, uint64_t{1} << own, __ATOMIC_RELEASE);
    }
};

// 16-bit codes to 8-bit ones, rounded, alpha included: for a host that
// took the image in 16 bits but refuses it back that way.
void narrow_to_8_bits(uint8_t* bytes, size_t pixels)
{
    const uint16_t* in = reinterpret_cast<const uint16_t*>(bytes);
    for (size_t i = 0; i < 4 * pixels; ++i)
        bytes[i] = static_cast<uint8_t>((static_cast<uint32_t>(in[i]) * 255 + 32767) / 65535);
}

} // namespace

int32_t band_rows_for(int32_t padded_w)
{
    const size_t row_bytes = std::max<size_t>(static_cast<size_t>(padded_w) * sizeof(PIXEL_YC), 1);
    return static_cast<int32_t>(std::clamp<size_t>(kBandBytes / row_bytes, 1, 1024));
}

void release_frame_scratch(FrameScratch& scratch)
{
    std::free(scratch.image);
    std::free(scratch.records);
    scratch = FrameScratch{};
}

void filter_video_frame(EffectRecord& effect, const TrackValues& track, const FILTER_PROC_VIDEO& video,
                        bool newer_host, FrameScratch& scratch, const ParallelRunner* runner)
{
    const int32_t w = video.object->width;
    const int32_t h = video.object->height;
    if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide)
        return;
    const int32_t padded_w = static_cast<int32_t>(padded_width(w));
    FilterRecord& filter = effect.filter;

    if (track.mode == 0) {
        // Off: the filter still sees the frame, so it frees its field and a
        // later mode starts afresh; the image is neither read nor written.
        const FrameBuffer nothing{nullptr, w, h, padded_w};
        process_frame(filter, track, nothing);
        return;
    }
    const bool deep_calls = newer_host && video.get_image_resource_data != nullptr &&
                            video.set_image_resource_data != nullptr && w <= INT32_MAX / 8;
    const bool flat_calls = video.get_image_data != nullptr && video.set_image_data != nullptr;
    if (!deep_calls && !flat_calls)
        return;  // no way to the image: it stays as the host has it
    const int32_t band_rows = std::min(h, band_rows_for(padded_w));
    const int32_t bands = (h - 1) / band_rows + 1;
    const int32_t buffers = std::min<int32_t>({runner_workers(runner), bands, 64});
    const size_t pixels = static_cast<size_t>(w) * static_cast<size_t>(h);
    const size_t band_records = static_cast<size_t>(padded_w) * static_cast<size_t>(band_rows);
    const size_t pixel_bytes = deep_calls ? 8 : 4;
    if (band_records > SIZE_MAX / static_cast<size_t>(buffers) || pixels > SIZE_MAX / pixel_bytes)
        return;
    const size_t image_bytes = pixels * pixel_bytes;
    scratch.recent_image_bytes[scratch.recent_at] = image_bytes;
    scratch.recent_record_count[scratch.recent_at] = band_records * buffers;
    scratch.recent_at = (scratch.recent_at + 1) % kRecentFrames;
    // Both buffers before the filter starts the frame: a frame refused for
    // memory leaves the effect's state where it was.
    if (!ensure_buffer(scratch.image, scratch.image_capacity, image_bytes) ||
        !ensure_buffer(scratch.records, scratch.record_capacity, band_records * buffers))
        return;
    if (!effect.colour_path_chosen) {
        effect.colour_path = select_colour_path();
        effect.colour_path_chosen = true;
    }
    // The image in before the filter starts: a host that refuses it leaves
    // the state where it was too.
    bool deep = deep_calls && video.get_image_resource_data(kObjectResource, scratch.image, w, h, w * 8,
                                                            IMAGE_FORMAT_RGBA16);
    if (!deep) {
        if (!flat_calls)
            return;
        video.get_image_data(reinterpret_cast<PIXEL_RGBA*>(scratch.image));
    }

    filter.runner = runner;
    const FramePlan plan = begin_frame(filter, track, w, h);
    if (plan.result == 0)
        return;  // no field: the image stays as the host has it
    scratch.free_bands = buffers == 64 ? ~uint64_t{0} : (uint64_t{1} << buffers) - 1;
    BandWork work{plan, scratch, scratch.image, w, padded_w, h, band_rows, effect.colour_path,
                  colour_rule_for_mode(track.mode), deep};
    if (buffers > 1)
        run_tasks(runner, bands, &BandWork::run, &work);
    else
        for (int32_t band = 0; band < bands; ++band)
            work.filter_band(band);
    if (deep) {
        if (video.set_image_resource_data(kObjectResource, scratch.image, w, h, w * 8, IMAGE_FORMAT_RGBA16))
            return;
        if (!flat_calls)
            return;
        narrow_to_8_bits(scratch.image, pixels);
    }
    video.set_image_data(reinterpret_cast<PIXEL_RGBA*>(scratch.image), w, h);
}

void bound_frame_scratch(FrameScratch& scratch)
{
    bound_buffer(scratch.image, scratch.image_capacity, scratch.recent_image_bytes);
    bound_buffer(scratch.records, scratch.record_capacity, scratch.recent_record_count);
}
