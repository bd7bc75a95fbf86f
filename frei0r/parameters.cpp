#include "frei0r/parameters.h"

#include <cmath>

const ParameterText parameter_texts[kParamCount] = {
    {"mode",
     "what the filter does, round(7 x value): 0 off (frames pass unchanged), 1 temporal dither, "
     "2 to 4 uniform noise and 5 to 7 Gaussian noise, each white, summed over horizontal pairs "
     "or summed over 2x2 blocks"},
    {"luma strength",
     "luma noise strength round(256 x value), 0 to 256: the noise's standard deviation in luma "
     "units (4096 = black to white), 1.155 times that in modes 2 to 4; 1 is about 16 8-bit codes "
     "per RGB channel in modes 5 to 7"},
    {"chroma strength",
     "chroma noise strength round(256 x value), 0 to 256, for both colour-difference components, "
     "on the scale where chroma runs from -2048 to 2048"},
};

double clamp_parameter(double value)
{
    // Written so that NaN fails both comparisons and lands on 0.
    if (value > 1.0)
        return 1.0;
    if (value >= 0.0)
        return value;
    return 0.0;
}

namespace {
int32_t scaled_round(double value, int32_t scale)
{
    // The clamped value times the scale lies in [0, scale], so adding one
    // half and truncating rounds to nearest with halves going up.
    return static_cast<int32_t>(clamp_parameter(value) * scale + 0.5);
}
} // namespace

int32_t mode_from_parameter(double value) { return scaled_round(value, 7); }
int32_t strength_from_parameter(double value) { return scaled_round(value, 256); }
