#pragma once

// Which vector paths the processor (and its operating system) can run: one answer for the whole
// process. Asked of CPUID and XGETBV directly rather than through __builtin_cpu_supports, whose
// answer depends on the toolchain's runtime library: some (the one the manylinux wheels are built
// with) report no features at all, which silently left every vector path unused.

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace velunda::codec::detail {

#if defined(__x86_64__)
#define VELUNDA_X86_64 1

inline bool detect_avx2() noexcept {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
    constexpr unsigned osxsave = 1u << 27, avx = 1u << 28;
    if ((ecx & (osxsave | avx)) != (osxsave | avx)) return false;
    // The operating system must save the vector registers' upper halves (XCR0 bits 1 and 2).
    unsigned xcr0_low = 0, xcr0_high = 0;
    __asm__("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
    if ((xcr0_low & 0x6) != 0x6) return false;
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return false;
    constexpr unsigned avx2 = 1u << 5;
    return (ebx & avx2) != 0;
}

inline const bool has_avx2 = detect_avx2();
#else
inline constexpr bool has_avx2 = false;
#endif

}  // namespace velunda::codec::detail
