#include "frei0r/colour_conversion.h"

#include <cstddef>

namespace {

constexpr double kKr = 0.299;
constexpr double kKb = 0.114;
constexpr double kKg = 1.0 - kKr - kKb;
constexpr int kFractionBits = 16;
constexpr int32_t kHalf = 1 << (kFractionBits - 1);
// One 8-bit code in filter units, in 1/65536: 65536 x 4096 / 255.
constexpr double kToUnits = 65536.0 * 4096.0 / 255.0;
// One filter unit in 8-bit codes, in 1/65536: 65536 x 255 / 4096, exactly.
constexpr int32_t kToCodes = 4080;

constexpr int32_t round_weight(double weight)
{
    return weight < 0 ? -static_cast<int32_t>(-weight + 0.5) : static_cast<int32_t>(weight + 0.5);
}

// Forward weights. Each luma weight is rounded, and green's takes the
// remainder of the rounded sum; each chroma row's middle weight is the
// negated sum of the other two.
constexpr int32_t kYSum = round_weight(kToUnits);
constexpr int32_t kYR = round_weight(kKr * kToUnits);
constexpr int32_t kYB = round_weight(kKb * kToUnits);
constexpr int32_t kYG = kYSum - kYR - kYB;
constexpr int32_t kChromaHalf = round_weight(0.5 * kToUnits);
constexpr int32_t kCbR = round_weight(-0.5 * kKr / (1.0 - kKb) * kToUnits);
constexpr int32_t kCbB = kChromaHalf;
constexpr int32_t kCbG = -kCbR - kCbB;
constexpr int32_t kCrB = round_weight(-0.5 * kKb / (1.0 - kKr) * kToUnits);
constexpr int32_t kCrR = kChromaHalf;
constexpr int32_t kCrG = -kCrR - kCrB;

// Backward weights: the inverse matrix times 255 / 4096.
constexpr int32_t kRCr = round_weight(2.0 * (1.0 - kKr) * kToCodes);
constexpr int32_t kGCb = round_weight(2.0 * (1.0 - kKb) * kKb / kKg * kToCodes);
constexpr int32_t kGCr = round_weight(2.0 * (1.0 - kKr) * kKr / kKg * kToCodes);
constexpr int32_t kBCb = round_weight(2.0 * (1.0 - kKb) * kToCodes);

// A fixed-point sum to the nearest whole number, halves upward. The shift
// of a negative number is arithmetic (floor), as on every compiler this
// builds with.
constexpr int32_t round_fixed(int32_t sum) { return (sum + kHalf) >> kFractionBits; }

uint8_t to_code(int32_t sum)
{
    const int32_t code = round_fixed(sum);
    return static_cast<uint8_t>(code < 0 ? 0 : code > 255 ? 255 : code);
}

} // namespace

PIXEL_YC rgb_to_record(const uint8_t* rgba)
{
    const int32_t r = rgba[0];
    const int32_t g = rgba[1];
    const int32_t b = rgba[2];
    return PIXEL_YC{static_cast<int16_t>(round_fixed(kYR * r + kYG * g + kYB * b)),
                    static_cast<int16_t>(round_fixed(kCbR * r + kCbG * g + kCbB * b)),
                    static_cast<int16_t>(round_fixed(kCrR * r + kCrG * g + kCrB * b))};
}

void record_to_rgb(const PIXEL_YC& record, uint8_t* rgba)
{
    // Samples are 16-bit, so every sum stays far inside 32 bits
    // (|sum| < 32768 x (4080 + 7230 + 2914)).
    const int32_t y = record.y;
    const int32_t cb = record.cb;
    const int32_t cr = record.cr;
    rgba[0] = to_code(kToCodes * y + kRCr * cr);
    rgba[1] = to_code(kToCodes * y - kGCb * cb - kGCr * cr);
    rgba[2] = to_code(kToCodes * y + kBCb * cb);
}

void rgba_frame_to_records(const uint8_t* rgba, int32_t w, int32_t h, PIXEL_YC* records,
                           int32_t padded_w)
{
    for (int32_t row = 0; row < h; ++row) {
        const uint8_t* in = rgba + static_cast<size_t>(row) * w * 4;
        PIXEL_YC* out = records + static_cast<size_t>(row) * padded_w;
        for (int32_t x = 0; x < w; ++x)
            out[x] = rgb_to_record(in + static_cast<size_t>(x) * 4);
        for (int32_t x = w; x < padded_w; ++x)
            out[x] = PIXEL_YC{0, 0, 0};
    }
}

void records_to_rgba_frame(const PIXEL_YC* records, int32_t padded_w, int32_t w, int32_t h,
                           const uint8_t* alpha_source, uint8_t* rgba)
{
    for (int32_t row = 0; row < h; ++row) {
        const PIXEL_YC* in = records + static_cast<size_t>(row) * padded_w;
        const size_t row_start = static_cast<size_t>(row) * w * 4;
        for (int32_t x = 0; x < w; ++x) {
            const size_t at = row_start + static_cast<size_t>(x) * 4;
            const uint8_t alpha = alpha_source[at + 3];
            record_to_rgb(in[x], rgba + at);
            rgba[at + 3] = alpha;
        }
    }
}
