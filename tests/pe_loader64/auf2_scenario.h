// The commands both test hosts of tavrik.auf2 give the module: the host
// inside the 64-bit PE loader (Linux) and the Windows test host run under
// wine64 (MinGW), so the module is driven the same way by our loader and by
// a real Windows loader. A scenario is a list of steps (effects made and
// destroyed, frames of effects and of the parts of split objects, in 8-bit
// or 16-bit RGBA); the driver plays it against the module and keeps the
// image each frame left. The references (frei0r plug-in, filter library)
// are computed from the same steps on the Linux side only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "auf2_records.h"

namespace auf2_test {

// An RGBA image, rows packed: bits 8 (bytes R, G, B, A) or 16 (16-bit words
// R, G, B, A, little-endian).
struct Image {
    int32_t width = 0;
    int32_t height = 0;
    int32_t bits = 8;
    std::vector<uint8_t> bytes;
};

// A deterministic image from a seed, the same on both hosts: random
// samples, alpha included.
Image scenario_image(int32_t width, int32_t height, int32_t bits, uint32_t seed);

struct Step {
    enum class Op { create, destroy, destroy_on_other_thread, frame };
    Op op = Op::frame;
    int64_t effect = 0;  // the host's effect number; its effect id is 1000 + effect
    // Frames only:
    int32_t index = 0, num = 1;  // the part, and how many (0 unknown)
    int32_t width = 1, height = 1, bits = 8;
    bool refuse_deep = false;  // the host answers false to 16-bit images
    int32_t mode = 0;
    double strength_y = 0, strength_c = 0;
    uint32_t seed = 0;
};

struct Scenario {
    std::string name;
    bool newer_host = false;  // calls func_create and passes the full records
    std::vector<Step> steps;
};

// An older host's (effect ids only, 8-bit images, records of 80 and 48
// bytes) and a newer host's (func_create and func_destroy, split objects
// with num 1, 3 and 0, 16-bit images and the 8-bit fallback).
std::vector<Scenario> standard_scenarios();

inline int64_t effect_id_of(int64_t effect) { return 1000 + effect; }

// What one frame call did.
struct FrameCall {
    bool result = false;
    int gets = 0, sets = 0;  // image calls of either kind
    Image image;             // the object's image afterwards
    std::string faults;      // wrong sizes or formats, calling-convention faults
};

// How the driver reaches the module: through the PE loader's trampolines,
// or directly on Windows.
class ModuleCalls {
public:
    virtual ~ModuleCalls() = default;
    virtual HostTable& table() = 0;
    // Each returns what the call returned; faults are appended to `faults`.
    virtual bool proc_video(HostVideo* video, std::string* faults) = 0;
    virtual void* create(int64_t effect_id, std::string* faults) = 0;
    virtual void destroy(int64_t effect_id, void* userdata, bool other_thread, std::string* faults) = 0;
};

// Writes the MODE list's value and the two sliders.
void set_items(HostTable& table, int32_t mode, double strength_y, double strength_c);

// Plays `scenario`: one FrameCall per frame step, in order. Records of an
// older host are placed so that reading past their 80 and 48 bytes faults.
// Faults outside frames (create, destroy) go to `faults`.
std::vector<FrameCall> play_scenario(ModuleCalls& calls, const Scenario& scenario, std::string* faults);

// One frame of `image` (the step's size and depth), as play_scenario
// makes it.
FrameCall play_frame(ModuleCalls& calls, const Step& step, bool newer_host, void* userdata, const Image& image);

// The frames of a scenario as bytes and back, for the Windows host's
// output file.
void append_frame_calls(const std::vector<FrameCall>& calls, std::vector<uint8_t>* out);
bool read_frame_calls(const uint8_t** at, const uint8_t* end, std::vector<FrameCall>* calls);

}  // namespace auf2_test
