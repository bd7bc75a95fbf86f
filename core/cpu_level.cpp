#include "core/cpu_level.h"

#include <cstdlib>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

namespace {

#if defined(__i386__) || defined(__x86_64__)

struct Registers {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
};

// CPUID leaf `leaf`, sub-leaf 0; all zero when the leaf does not exist.
Registers cpuid(unsigned leaf)
{
    Registers r;
    if (__get_cpuid_max(leaf & 0x80000000u, nullptr) < leaf)
        return r;
    __cpuid_count(leaf, 0, r.eax, r.ebx, r.ecx, r.edx);
    return r;
}

// The extended control register XCR0: which register states the operating
// system saves on a task switch. Written as bytes so that no file needs
// the XSAVE flag; only called when CPUID reports OSXSAVE.
uint64_t read_xcr0()
{
    unsigned low = 0;
    unsigned high = 0;
    __asm__ volatile(".byte 0x0f, 0x01, 0xd0" : "=a"(low), "=d"(high) : "c"(0));
    return (static_cast<uint64_t>(high) << 32) | low;
}

constexpr unsigned bit(int n) { return 1u << n; }

CpuLevel detect()
{
    const Registers basic = cpuid(1);
    if (!(basic.edx & bit(26)))  // SSE2
        return CpuLevel::scalar;
    const bool osxsave = basic.ecx & bit(27);
    const bool avx = basic.ecx & bit(28);
    if (!osxsave || !avx)
        return CpuLevel::sse2;
    const uint64_t xcr0 = read_xcr0();
    constexpr uint64_t kSseAndAvxState = 0x6;  // XMM and upper YMM halves
    if ((xcr0 & kSseAndAvxState) != kSseAndAvxState)
        return CpuLevel::sse2;
    const Registers extended = cpuid(7);
    // AVX2 and FMA: the AVX2 logarithm lanes of the Gaussian rebuilds use
    // fused multiply-adds (every processor with AVX2 has them too).
    if (!(extended.ebx & bit(5)) || !(basic.ecx & bit(12)))
        return CpuLevel::sse2;
    constexpr uint64_t kAvx512State = 0xe6;  // plus opmasks and all ZMM halves
    const unsigned avx512_bits = bit(16) | bit(17) | bit(30) | bit(31);  // F, DQ, BW, VL
    if ((xcr0 & kAvx512State) != kAvx512State || (extended.ebx & avx512_bits) != avx512_bits)
        return CpuLevel::avx2;
    return CpuLevel::avx512;
}

#else

CpuLevel detect() { return CpuLevel::scalar; }

#endif

struct Name {
    const char* text;
    CpuLevel level;
};
// Plain text equality, written out so that the module imports nothing more
// from its C runtime for it.
bool same_text(const char* a, const char* b)
{
    for (; *a != '\0' && *a == *b; ++a, ++b) {
    }
    return *a == *b;
}

constexpr Name kNames[kCpuLevelCount] = {
    {"scalar", CpuLevel::scalar},
    {"sse2", CpuLevel::sse2},
    {"avx2", CpuLevel::avx2},
    {"avx512", CpuLevel::avx512},
};

} // namespace

CpuLevel supported_cpu_level() { return detect(); }

CpuLevel cpu_level_cap(const char* text)
{
    if (text != nullptr) {
        for (const Name& name : kNames)
            if (same_text(text, name.text))
                return name.level;
    }
    return CpuLevel::avx512;
}

CpuLevel usable_cpu_level()
{
    const CpuLevel supported = supported_cpu_level();
    const CpuLevel cap = cpu_level_cap(std::getenv("TAVRIK_CPU"));
    CpuLevel level = cap < supported ? cap : supported;
    return level < kHighestBuiltLevel ? level : kHighestBuiltLevel;
}

const char* cpu_level_name(CpuLevel level)
{
    for (const Name& name : kNames)
        if (name.level == level)
            return name.text;
    return "unknown";
}
