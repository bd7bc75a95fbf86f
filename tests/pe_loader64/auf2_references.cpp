/*
 * Computes the frames each frame step of a scenario should leave, and checks one host's recorded
 * frames against them. expected_frames walks the steps and keeps one reference per key, reused for
 * every frame with that key. A 16-bit frame goes through a ReferenceEffect16: RGBA16 is turned
 * into PIXEL_YC records, run through process_frame on the reference's FilterRecord, and turned
 * back. An 8-bit frame goes through a frei0r instance whose three parameters are set from the
 * step. compare_frames recomputes these and pairs them, in step order, with the FrameCalls a host
 * produced.
 */
#include "auf2_references.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <tuple>

#include "filter/frame_procedure.h"
#include "plugin_host.h"
#include "rgba/colour_conversion.h"
#include "rgba/rgba16_conversion.h"

namespace auf2_test {

// The filter library's answer for one frame of a record: the same
// conversion and frame procedure, unchanged image in mode 0 or when the
// field cannot be had.
ReferenceEffect::~ReferenceEffect() { release_filter_memory(record); }

// Mode 0 still calls process_frame, with a null buffer, so the record sees every frame; the input
// comes back unchanged.
Image ReferenceEffect::frame(const Image& in, const Settings& s)
{
    const TrackValues track{s.mode, s.strength_y, s.strength_c};
    // Records use a row pitch of padded_width(width), which can exceed the width, so the buffer
    // holds padded * height entries, not width * height.
    const int32_t padded = static_cast<int32_t>(padded_width(in.width));
    if (s.mode == 0) {
        process_frame(record, track, FrameBuffer{nullptr, in.width, in.height, padded});
        return in;
    }
    std::vector<PIXEL_YC> records(static_cast<size_t>(padded) * in.height);
    rgba_frame_to_records(in.bytes.data(), in.width, in.height, records.data(), padded);
    // A zero return from process_frame means the frame was left alone, so the input image is the
    // expected result.
    if (process_frame(record, track, FrameBuffer{records.data(), in.width, in.height, padded}) == 0)
        return in;
    Image out = in;
    // The way back takes the records and the input bytes, using the portable colour path and the
    // colour rule chosen by the mode.
    records_to_rgba_frame(records.data(), padded, in.width, in.height, in.bytes.data(), out.bytes.data(),
                          ColourPath::portable, colour_rule_for_mode(s.mode));
    return out;
}

// The filter library's answer for 16-bit frames of one record: the 16-bit
// conversion's scalar reference and the frame procedure.
ReferenceEffect16::~ReferenceEffect16() { release_filter_memory(record); }

Image ReferenceEffect16::frame(const Image& in, const Settings& s)
{
    const TrackValues track{s.mode, s.strength_y, s.strength_c};
    const int32_t padded = static_cast<int32_t>(padded_width(in.width));
    if (s.mode == 0) {
        process_frame(record, track, FrameBuffer{nullptr, in.width, in.height, padded});
        return in;
    }
    std::vector<PIXEL_YC> records(static_cast<size_t>(padded) * in.height);
    rgba16_frame_to_records(reinterpret_cast<const uint16_t*>(in.bytes.data()), in.width, in.height,
                            records.data(), padded);
    if (process_frame(record, track, FrameBuffer{records.data(), in.width, in.height, padded}) == 0)
        return in;
    Image out = in;
    // Only in mode 1 does the conversion also get the record's field records; every other mode
    // passes null there.
    records_to_rgba16_frame(records.data(), padded, s.mode == 1 ? record.field.records : nullptr, in.width,
                            in.height, reinterpret_cast<uint16_t*>(out.bytes.data()));
    return out;
}

// Strengths are rounded to the nearest integer, halves upward (40.5 gives floor(41.0) = 41). The
// mode is clamped to 0..7, so 9 becomes 7 and -1 becomes 0.
Settings settings_of(const Step& step)
{
    auto strength = [](double value) { return static_cast<int32_t>(std::floor(value + 0.5)); };
    return Settings{std::clamp(step.mode, 0, 7), strength(step.strength_y), strength(step.strength_c)};
}

// What every frame of `scenario` should leave: 8-bit frames the frei0r
// plug-in's, one instance per record (an effect on an older host, a part of
// an effect on a newer one), 16-bit frames the filter library's.
std::vector<Image> expected_frames(const Scenario& scenario)
{
    using Key = std::tuple<int64_t, int32_t, int>;
    // Counts the create steps per effect. On a newer host this count is part of the key, so an
    // effect destroyed and created again (effect 7 reaches generation 2) gets a fresh reference.
    std::map<int64_t, int> generation;
    std::map<Key, std::unique_ptr<ReferenceEffect16>> deep;
    std::map<Key, f0r_instance_t> flat;
    const auto& frei0r = tavrik_frei0r_test::plugin();
    std::vector<Image> expected;
    for (const Step& step : scenario.steps) {
        if (step.op == Step::Op::create)
            ++generation[step.effect];
        if (step.op != Step::Op::frame)
            continue;
        // An older host gives every frame of an effect one key, so one instance per effect. A
        // newer host keys by part as well, with a negative index counted as part 0.
        const Key key = scenario.newer_host ? Key{step.effect, std::max(step.index, 0), generation[step.effect]}
                                            : Key{step.effect, 0, 0};
        const Settings s = settings_of(step);
        const Image in = scenario_image(step.width, step.height, step.bits, step.seed);
        if (step.bits == 16) {
            auto& reference = deep[key];
            if (!reference)
                reference.reset(new ReferenceEffect16);
            expected.push_back(reference->frame(in, s));
            continue;
        }
        // The instance is built lazily, at the size of the first frame that uses the key.
        f0r_instance_t& instance = flat[key];
        if (instance == nullptr)
            instance = frei0r.construct(step.width, step.height);
        // Parameters are scaled into 0..1: mode 7 gives 1.0, and strength 128 gives 0.5.
        double values[3] = {s.mode / 7.0, s.strength_y / 256.0, s.strength_c / 256.0};
        for (int i = 0; i < 3; ++i)
            frei0r.set_param_value(instance, &values[i], i);
        Image out = in;
        frei0r.update(instance, 0, reinterpret_cast<const uint32_t*>(in.bytes.data()),
                      reinterpret_cast<uint32_t*>(out.bytes.data()));
        expected.push_back(out);
    }
    // frei0r instances are released here; the 16-bit references are freed by their unique_ptrs,
    // whose destructors release the filter memory.
    for (auto& entry : flat)
        frei0r.destruct(entry.second);
    return expected;
}

// Compares the frames one host left with the references; empty when all
// match.
std::string compare_frames(const Scenario& scenario, const std::vector<FrameCall>& frames)
{
    const std::vector<Image> expected = expected_frames(scenario);
    // A count mismatch ends the comparison at once with a single line, since the frames could no
    // longer be paired with the steps.
    if (frames.size() != expected.size())
        return scenario.name + ": " + std::to_string(frames.size()) + " frames, expected " +
               std::to_string(expected.size());
    std::string mismatches;
    size_t frame = 0;
    for (const Step& step : scenario.steps) {
        if (step.op != Step::Op::frame)
            continue;
        // Frame calls line up with the frame steps only, so the index advances only on those
        // steps.
        const FrameCall& call = frames[frame];
        std::string where = scenario.name + " frame " + std::to_string(frame) + " (effect " +
                            std::to_string(step.effect) + " part " + std::to_string(step.index) + ", " +
                            std::to_string(step.bits) + "-bit, mode " + std::to_string(step.mode) + ")";
        if (!call.result || !call.faults.empty())
            mismatches += where + ": result " + std::to_string(call.result) + call.faults + "\n";
        if (call.image.bytes != expected[frame].bytes)
            mismatches += where + ": other bytes than the reference\n";
        // A mode-0 frame must not touch the image, so any get or set call is reported even when
        // the bytes match.
        if (step.mode == 0 && (call.gets != 0 || call.sets != 0))
            mismatches += where + ": mode 0 read or wrote the image\n";
        ++frame;
    }
    return mismatches;
}

}  // namespace auf2_test
