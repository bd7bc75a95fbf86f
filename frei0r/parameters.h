// The plug-in's three parameters as frei0r hosts see them: doubles in
// [0, 1], and how each becomes the filter's integer setting.
#pragma once

#include <cstdint>

enum Frei0rParameter : int {
    kParamMode = 0,
    kParamLumaStrength = 1,
    kParamChromaStrength = 2,
    kParamCount = 3,
};

// Name and explanation that f0r_get_param_info reports for a parameter.
struct ParameterText {
    const char* name;
    const char* explanation;
};
extern const ParameterText parameter_texts[kParamCount];

// A host's value brought into [0, 1]: below 0 gives 0, above 1 gives 1,
// NaN gives 0.
double clamp_parameter(double value);

// round(7 x v) and round(256 x v) of the clamped value, halves rounding up:
// the filter's mode (0 to 7) and strength (0 to 256).
int32_t mode_from_parameter(double value);
int32_t strength_from_parameter(double value);
