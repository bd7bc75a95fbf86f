// The frei0r 1.x entry points: a filter named "tavrik" on RGBA frames with
// three double parameters. Each instance is a PluginInstance of its own;
// the module itself keeps nothing, so f0r_init and f0r_deinit have no work.
// frei0r.h declares the entry points without C linkage of its own.
extern "C" {
#include <frei0r.h>
}

#include "frei0r/parameters.h"
#include "frei0r/plugin_instance.h"

#define TAVRIK_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
PluginInstance* as_instance(f0r_instance_t instance) { return static_cast<PluginInstance*>(instance); }
} // namespace

TAVRIK_EXPORT int f0r_init(void) { return 1; }

TAVRIK_EXPORT void f0r_deinit(void) {}

TAVRIK_EXPORT void f0r_get_plugin_info(f0r_plugin_info_t* info)
{
    info->name = "tavrik";
    info->author = "tavrik";
    info->plugin_type = F0R_PLUGIN_TYPE_FILTER;
    // Bytes R, G, B, A in memory whatever the host's byte order, so alpha
    // always sits in the byte the filter leaves alone.
    info->color_model = F0R_COLOR_MODEL_RGBA8888;
    info->frei0r_version = FREI0R_MAJOR_VERSION;
    info->major_version = 1;
    info->minor_version = 0;
    info->num_params = kParamCount;
    info->explanation = "Film grain and temporal dither: uniform or Gaussian noise in three textures, "
                        "reproducible frame for frame";
}

TAVRIK_EXPORT void f0r_get_param_info(f0r_param_info_t* info, int param_index)
{
    if (param_index < 0 || param_index >= kParamCount)
        return;
    info->name = parameter_texts[param_index].name;
    info->type = F0R_PARAM_DOUBLE;
    info->explanation = parameter_texts[param_index].explanation;
}

TAVRIK_EXPORT f0r_instance_t f0r_construct(unsigned int width, unsigned int height)
{
    return create_instance(width, height);
}

TAVRIK_EXPORT void f0r_destruct(f0r_instance_t instance) { destroy_instance(as_instance(instance)); }

TAVRIK_EXPORT void f0r_set_param_value(f0r_instance_t instance, f0r_param_t param, int param_index)
{
    if (instance == nullptr || param == nullptr)
        return;
    set_parameter(*as_instance(instance), param_index, *static_cast<const f0r_param_double*>(param));
}

TAVRIK_EXPORT void f0r_get_param_value(f0r_instance_t instance, f0r_param_t param, int param_index)
{
    if (instance == nullptr || param == nullptr || param_index < 0 || param_index >= kParamCount)
        return;
    *static_cast<f0r_param_double*>(param) = get_parameter(*as_instance(instance), param_index);
}

// The time plays no part: the grain depends only on the parameters and on
// the frames this instance has processed, in order.
TAVRIK_EXPORT void f0r_update(f0r_instance_t instance, double /*time*/, const uint32_t* inframe,
                              uint32_t* outframe)
{
    if (instance == nullptr || inframe == nullptr || outframe == nullptr)
        return;
    process_rgba_frame(*as_instance(instance), reinterpret_cast<const uint8_t*>(inframe),
                       reinterpret_cast<uint8_t*>(outframe));
}

TAVRIK_EXPORT void f0r_update2(f0r_instance_t instance, double time, const uint32_t* inframe1,
                               const uint32_t* /*inframe2*/, const uint32_t* /*inframe3*/,
                               uint32_t* outframe)
{
    f0r_update(instance, time, inframe1, outframe);
}
