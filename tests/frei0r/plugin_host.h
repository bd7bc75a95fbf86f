// A small frei0r host for the plug-in's tests: it loads the built
// tavrik.so with dlopen and calls its entry points as ffmpeg and MLT do, so
// the tests exercise the exported module itself. Also RGBA frame helpers.
#pragma once

extern "C" {
#include <frei0r.h>
}

#include <cstdint>
#include <string>
#include <vector>

namespace tavrik_frei0r_test {

// Path of the built plug-in and of its folder (for FREI0R_PATH).
std::string plugin_path();
std::string plugin_dir();

// The module's entry points, resolved once for the test program.
struct PluginApi {
    int (*init)();
    void (*deinit)();
    void (*get_plugin_info)(f0r_plugin_info_t*);
    void (*get_param_info)(f0r_param_info_t*, int);
    f0r_instance_t (*construct)(unsigned int, unsigned int);
    void (*destruct)(f0r_instance_t);
    void (*set_param_value)(f0r_instance_t, f0r_param_t, int);
    void (*get_param_value)(f0r_instance_t, f0r_param_t, int);
    void (*update)(f0r_instance_t, double, const uint32_t*, uint32_t*);
    void (*update2)(f0r_instance_t, double, const uint32_t*, const uint32_t*, const uint32_t*, uint32_t*);
};
// Loads the module on first use; fails the test (fatally for the
// program) when it cannot be loaded or lacks an entry point.
const PluginApi& plugin();

// One RGBA frame: width x height pixels of bytes R, G, B, A, rows packed.
using Frame = std::vector<uint8_t>;

// The three parameter values as a host passes them.
struct Params {
    double mode;
    double luma;
    double chroma;
};

// Runs frames through one fresh instance, in order, setting the
// parameters once before the first frame; the reference that the hosts'
// output is compared with.
std::vector<Frame> run_instance(const std::vector<Frame>& frames, uint32_t width, uint32_t height,
                                const Params& params);

// Frames of random bytes (alpha included), the same for the same seed.
std::vector<Frame> random_frames(uint32_t width, uint32_t height, int count, uint32_t seed);
// Frames of one flat colour with the given alpha.
std::vector<Frame> flat_frames(uint32_t width, uint32_t height, int count, uint8_t grey, uint8_t alpha);

// All frames back to back, as raw video files hold them, and back.
std::string join_frames(const std::vector<Frame>& frames);
std::vector<Frame> split_frames(const std::string& bytes, uint32_t width, uint32_t height);

} // namespace tavrik_frei0r_test
