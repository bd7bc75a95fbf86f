// Frames in bands with the noise window added on the way from codes to
// codes, against the same module filtering records: the bands through
// records, and the whole frame through func_proc. Each path runs on a copy
// of the module of its own (one load each, so each has its own state), on
// the same random frames, at every kernel level this processor has.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <array>
#include <string>
#include <vector>

#include "cli_test_support.h"
#include "pipeline/pipeline.h"

namespace {

using namespace tavrik_cli_test;
using tavrik::ChromaLayout;
using tavrik::FrameFormat;

struct WindowCase {
    const char* name;
    ChromaLayout layout;
    bool alpha;
    bool full_range;
    int depth, output_depth;
    int32_t w, h;
};

const WindowCase kCases[] = {
    {"4:2:0 8-bit", ChromaLayout::k420, false, false, 8, 8, 101, 37},
    // Bands of about 128 KiB of records: these two take several.
    {"4:2:0 8-bit in bands", ChromaLayout::k420, false, false, 8, 8, 1001, 131},
    {"4:4:4 10-bit in bands", ChromaLayout::k444, false, false, 10, 10, 999, 67},
    {"4:2:0 8-bit 1x1", ChromaLayout::k420, false, false, 8, 8, 1, 1},
    {"4:2:0 8-bit 2x2", ChromaLayout::k420, false, false, 8, 8, 2, 2},
    {"4:2:0 8-bit full range", ChromaLayout::k420, false, true, 8, 8, 67, 9},
    {"4:2:0 10-bit", ChromaLayout::k420, false, false, 10, 10, 99, 21},
    {"4:2:0 10-bit to 8", ChromaLayout::k420, false, false, 10, 8, 65, 7},
    {"4:2:0 8-bit to 16", ChromaLayout::k420, false, false, 8, 16, 70, 5},
    {"4:2:2 12-bit", ChromaLayout::k422, false, false, 12, 12, 33, 11},
    {"4:4:4 8-bit alpha", ChromaLayout::k444, true, false, 8, 8, 29, 6},
    {"4:4:4 16-bit", ChromaLayout::k444, false, true, 16, 16, 9, 3},
    {"4:1:1 8-bit", ChromaLayout::k411, false, false, 8, 8, 23, 5},
    {"mono 9-bit", ChromaLayout::kMono, false, false, 9, 9, 17, 4},
};

// The module's levels, each the cap TAVRIK_CPU gives (the module reads it
// on its first frame, the converter when it is made).
const char* const kLevels[] = {"scalar", "sse2", "avx2", "avx512"};

class WindowBands : public ScratchDir {
protected:
    // A copy of the module of its own: loaded apart from every other copy.
    std::string module_copy(const std::string& name) {
        const std::string copy = path(name + ".so");
        std::filesystem::copy_file(module_path(), copy, std::filesystem::copy_options::overwrite_existing);
        return copy;
    }
    void TearDown() override {
        if (saved_cpu_)
            setenv("TAVRIK_CPU", saved_cpu_->c_str(), 1);
        else
            unsetenv("TAVRIK_CPU");
        ScratchDir::TearDown();
    }
    void SetUp() override {
        ScratchDir::SetUp();
        if (const char* cpu = std::getenv("TAVRIK_CPU")) saved_cpu_ = std::string(cpu);
    }

private:
    std::optional<std::string> saved_cpu_;
};

TEST_F(WindowBands, GiveTheBytesOfRecordsAndOfTheWholeFrameInEveryModeLayoutAndLevel) {
    int copies = 0;
    for (const char* level : kLevels)
    for (const WindowCase& c : kCases)
    for (int mode = 0; mode <= 7; ++mode) {
        if (mode == 1 && c.output_depth > c.depth) continue;  // the dither needs no deeper output to run
        SCOPED_TRACE(std::string(c.name) + ", mode " + std::to_string(mode) + ", TAVRIK_CPU=" + level);
        setenv("TAVRIK_CPU", level, 1);
        FrameFormat format = make_format(c.w, c.h, c.layout, c.depth);
        format.alpha = c.alpha;
        format.full_range = c.full_range;
        const std::array<int32_t, 3> tracks = {mode, 200, 150};
        tavrik::FilterModule direct_module(module_copy("direct" + std::to_string(copies)));
        tavrik::FilterModule records_module(module_copy("records" + std::to_string(copies)));
        tavrik::FilterModule whole_module(module_copy("whole" + std::to_string(copies)));
        tavrik::FilterModule in_place_module(module_copy("in_place" + std::to_string(copies)));
        ++copies;
        ASSERT_TRUE(direct_module.can_show_window());
        for (tavrik::FilterModule* m : {&direct_module, &records_module, &whole_module, &in_place_module})
            m->set_tracks(tracks);
        const tavrik::FrameConverter converter(format, c.output_depth, tavrik::best_conversion_path(),
                                               tavrik::rounding_for_mode(mode));
        // Three threads' worth of bands, filtered last to first.
        const tavrik::BandedFilter direct(direct_module, converter, 3, tavrik::BandedFilter::WindowPath::always);
        const tavrik::BandedFilter records(records_module, converter, 3, tavrik::BandedFilter::WindowPath::never);
        tavrik::FilterPipeline whole(whole_module, format, c.output_depth);
        // The window's bands written over their own input, where they may be.
        const tavrik::BandedFilter in_place(in_place_module, converter, 3, tavrik::BandedFilter::WindowPath::always);
        ASSERT_EQ(in_place.filters_in_place(), mode != 1 && (c.depth > 8) == (c.output_depth > 8));
        for (int64_t i = 0; i < 4; ++i) {
            const tavrik::Frame frame = random_frame(format, static_cast<uint32_t>(100 * mode + i));
            tavrik::PackedFrame in, by_window, by_records, by_whole;
            tavrik::pack_frame(frame, format, in);
            for (tavrik::PackedFrame* out : {&by_window, &by_records}) out->allocate(converter.output_format());
            direct.begin(i, "");
            records.begin(i, "");
            for (int band = direct.bands() - 1; band >= 0; --band) direct.filter_band(band, in, by_window);
            for (int band = records.bands() - 1; band >= 0; --band) records.filter_band(band, in, by_records);
            tavrik::Frame out;
            whole.run(frame, out, i);
            tavrik::pack_frame(out, converter.output_format(), by_whole);
            ASSERT_TRUE(by_records.contents() == by_whole.contents()) << "frame " << i << ": records against func_proc";
            ASSERT_TRUE(by_window.contents() == by_records.contents()) << "frame " << i << ": window against records";
            if (in_place.filters_in_place()) {
                tavrik::PackedFrame own;
                tavrik::pack_frame(frame, format, own);
                in_place.begin(i, "");
                for (int band = 0; band < in_place.bands(); ++band) in_place.filter_band(band, own, own);
                ASSERT_TRUE(own.contents() == by_window.contents()) << "frame " << i << ": in place";
            }
        }
    }
}

}  // namespace
