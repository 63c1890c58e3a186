#pragma once

// The wire's primitive reads and the scalar writers are a few instructions each and run for every
// value: they must melt into the walkers that call them, and the rare paths beside them must not
// weigh on that choice. GCC decides so by itself (and forcing it there measured slower); clang,
// the compiler of the manylinux wheels, judges them too costly across the walkers' deep templates
// and calls them, a quarter slower on typical payloads. So the hints bind clang alone.
#if defined(__clang__)
#define VELUNDA_ALWAYS_INLINE [[gnu::always_inline]]
#define VELUNDA_OUT_OF_LINE [[gnu::noinline]]
#else
#define VELUNDA_ALWAYS_INLINE
#define VELUNDA_OUT_OF_LINE
#endif
