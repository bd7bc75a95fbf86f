/*
 * Loads the built frei0r module once for the whole test program and hands the tests a table of its
 * entry points, then adds helpers that make, run and reshape packed RGBA frames. The first call to
 * plugin() opens the module, fills the table and calls f0r_init, and every later call returns that
 * same table. run_instance drives one fresh instance over a list of frames, while the frame
 * helpers build frames from seeds or flat values and convert between frames and raw byte strings.
 * A load failure aborts the program rather than failing one test.
 */
#include "plugin_host.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace tavrik_frei0r_test {

// TAVRIK_FREI0R_PLUGIN and TAVRIK_FREI0R_PLUGIN_DIR are macros that must be defined when this file
// is compiled.
std::string plugin_path() { return TAVRIK_FREI0R_PLUGIN; }
std::string plugin_dir() { return TAVRIK_FREI0R_PLUGIN_DIR; }

namespace {

// The dlsym result is cast to the slot's own pointer type F, so each field keeps its exact
// signature. A missing symbol aborts at once, because a null slot would otherwise crash later
// inside some unrelated test.
template <typename F>
void resolve(void* module, const char* name, F& slot)
{
    slot = reinterpret_cast<F>(dlsym(module, name));
    if (slot == nullptr) {
        std::fprintf(stderr, "the frei0r plug-in %s lacks %s\n", plugin_path().c_str(), name);
        std::abort();
    }
}

PluginApi load()
{
    // RTLD_NOW resolves every undefined symbol of the module at load time, so a link problem
    // surfaces here and not in the middle of a test. RTLD_LOCAL keeps the module's symbols out of
    // lookups made for other modules.
    void* module = dlopen(plugin_path().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        std::fprintf(stderr, "cannot load the frei0r plug-in: %s\n", dlerror());
        std::abort();
    }
    PluginApi api{};
    resolve(module, "f0r_init", api.init);
    resolve(module, "f0r_deinit", api.deinit);
    resolve(module, "f0r_get_plugin_info", api.get_plugin_info);
    resolve(module, "f0r_get_param_info", api.get_param_info);
    resolve(module, "f0r_construct", api.construct);
    resolve(module, "f0r_destruct", api.destruct);
    resolve(module, "f0r_set_param_value", api.set_param_value);
    resolve(module, "f0r_get_param_value", api.get_param_value);
    resolve(module, "f0r_update", api.update);
    resolve(module, "f0r_update2", api.update2);
    api.init();
    return api;
}

// This is a linear congruential step modulo 2^32, and the top 8 bits become the byte. For example,
// seed 1 becomes 1015568748, and 1015568748 >> 24 is 60.
uint32_t next_random(uint32_t& state)
{
    state = state * 1664525u + 1013904223u;
    return state >> 24;
}

} // namespace

const PluginApi& plugin()
{
    // The function-local static loads the module on the first call only, with thread-safe
    // initialisation. The module is not closed here and deinit is not called.
    static const PluginApi api = load();
    return api;
}

std::vector<Frame> run_instance(const std::vector<Frame>& frames, uint32_t width, uint32_t height,
                                const Params& params)
{
    const PluginApi& api = plugin();
    f0r_instance_t instance = api.construct(width, height);
    EXPECT_NE(instance, nullptr);
    // The failed EXPECT has already recorded a failure. Returning no frames makes the caller's
    // comparison fail as well, without calling update on a null instance.
    if (instance == nullptr)
        return {};
    double values[3] = {params.mode, params.luma, params.chroma};
    for (int i = 0; i < 3; ++i)
        api.set_param_value(instance, &values[i], i);
    std::vector<Frame> out;
    for (size_t n = 0; n < frames.size(); ++n) {
        Frame result(frames[n].size());
        // Time advances by 0.04 per frame. TimeIsIgnored checks that the output does not depend on
        // this argument.
        api.update(instance, 0.04 * static_cast<double>(n),
                   reinterpret_cast<const uint32_t*>(frames[n].data()),
                   reinterpret_cast<uint32_t*>(result.data()));
        out.push_back(std::move(result));
    }
    api.destruct(instance);
    return out;
}

std::vector<Frame> random_frames(uint32_t width, uint32_t height, int count, uint32_t seed)
{
    uint32_t state = seed;
    std::vector<Frame> frames;
    for (int n = 0; n < count; ++n) {
        // The size is computed in size_t, so width x height x 4 does not wrap in 32 bits. Every
        // byte is random, including alpha.
        Frame frame(static_cast<size_t>(width) * height * 4);
        for (uint8_t& byte : frame)
            byte = static_cast<uint8_t>(next_random(state));
        frames.push_back(std::move(frame));
    }
    return frames;
}

std::vector<Frame> flat_frames(uint32_t width, uint32_t height, int count, uint8_t grey, uint8_t alpha)
{
    // Every byte starts as grey; then every fourth byte from index 3 becomes alpha. The result is
    // count copies of that one frame.
    Frame frame(static_cast<size_t>(width) * height * 4, grey);
    for (size_t i = 3; i < frame.size(); i += 4)
        frame[i] = alpha;
    return std::vector<Frame>(static_cast<size_t>(count), frame);
}

std::string join_frames(const std::vector<Frame>& frames)
{
    std::string bytes;
    for (const Frame& frame : frames)
        bytes.append(reinterpret_cast<const char*>(frame.data()), frame.size());
    return bytes;
}

std::vector<Frame> split_frames(const std::string& bytes, uint32_t width, uint32_t height)
{
    const size_t size = static_cast<size_t>(width) * height * 4;
    std::vector<Frame> frames;
    // The size != 0 test keeps a zero-size frame from looping forever, and a tail shorter than one
    // frame is dropped. For example, 2 x 1 frames are 8 bytes each, so 20 bytes give two frames
    // and 4 bytes are dropped.
    for (size_t at = 0; size != 0 && at + size <= bytes.size(); at += size)
        frames.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                            bytes.begin() + static_cast<std::ptrdiff_t>(at + size));
    return frames;
}

} // namespace tavrik_frei0r_test
