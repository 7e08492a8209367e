// Flush-to-zero and denormals-are-zero for the calling thread: subnormal
// floats (below about 1e-38) cost tens of cycles each on most processors, and
// a decaying filter or reverb tail passes through them for seconds. The audio
// host calls this at the start of every block; render tests and benchmarks
// call it so they measure the same arithmetic. Any thread; affects only the
// caller's floating-point control register.
#pragma once

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace quiravo {

inline void enable_flush_to_zero() {
#if defined(__x86_64__) || defined(__i386__)
  // FTZ (bit 15) and DAZ (bit 6) of MXCSR.
  _mm_setcsr(_mm_getcsr() | 0x8040u);
#elif defined(__aarch64__)
  unsigned long fpcr;
  __asm__ volatile("mrs %0, fpcr" : "=r"(fpcr));
  __asm__ volatile("msr fpcr, %0" : : "r"(fpcr | (1ul << 24)));
#endif
}

}  // namespace quiravo
