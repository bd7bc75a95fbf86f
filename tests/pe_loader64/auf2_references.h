// The references tavrik.auf2 is compared with, computed from the filter
// of this build: the filter library frame by frame (8-bit through the RGBA
// conversion, 16-bit through the 16-bit conversion) and the frei0r
// plug-in, for the standard scenarios (auf2_scenario.h) as both test hosts
// play them.
#pragma once

#include <string>
#include <vector>

#include "auf2_scenario.h"
#include "filter/filter_record.h"

namespace auf2_test {

struct Settings {
    int32_t mode;
    int32_t strength_y;
    int32_t strength_c;
};

// The filter library's answer for one 8-bit frame of a record: the same
// conversion and frame procedure, unchanged image in mode 0 or when the
// field cannot be had.
struct ReferenceEffect {
    FilterRecord record;
    ~ReferenceEffect();
    Image frame(const Image& in, const Settings& s);
};

// The same for 16-bit frames, through the 16-bit conversion's scalar
// reference.
struct ReferenceEffect16 {
    FilterRecord record;
    ~ReferenceEffect16();
    Image frame(const Image& in, const Settings& s);
};

// What every frame of `scenario` should leave: 8-bit frames the frei0r
// plug-in's, one instance per record (an effect on an older host, a part of
// an effect on a newer one), 16-bit frames the filter library's.
std::vector<Image> expected_frames(const Scenario& scenario);

// Compares the frames one host left with the references; empty when all
// match, else a line per mismatching frame.
std::string compare_frames(const Scenario& scenario, const std::vector<FrameCall>& frames);

}  // namespace auf2_test
