// The x86 vector intrinsics in portable C++, for the kernels' tests on a processor that lacks the
// instructions (emulated_kernel_tests): this folder comes first on that build's include path, so
// a kernel's #include <immintrin.h> finds this file, and the kernel's source is the one the
// command ships.
//
// SIMDe (Debian's libsimde-dev) implements the intrinsics, under their own names
// (SIMDE_ENABLE_NATIVE_ALIASES); the few that Debian 12's SIMDe lacks are written out below, each
// left to SIMDe where it has one. Three more things keep the kernels off instructions the
// processor lacks, and all hold for the rest of the file that includes this one:
// - A kernel's functions carry __attribute__((target("avx512f"))) and the like, which would let
//   the compiler emit those instructions for SIMDe's portable code once it is inlined there; the
//   word `target` becomes `no_sanitize`, an attribute that takes the same string and, naming no
//   sanitizer, does nothing (the warning that says so is off). Renamed throughout, a later
//   header's member named `target` is renamed alike and still builds.
// - A kernel hides a vector from the optimiser with an empty asm statement, whose constraint
//   names registers as wide as the vector, which the processor may lack: here asm statements go.
//   They compute nothing, so the kernels' results are the same.
// - Each path asks __builtin_cpu_supports whether it runs here; here every path does.
// Rejected: Intel's emulator (not in Debian) and qemu-user (no AVX-512); and a define in each
// kernel, which would make the tests build a kernel that the command does not.
#pragma once

// The compilers' warnings about what follows: (clang) vectors passed by value without the
// instructions, which only this build's own functions take; the unknown sanitizer; the keyword
// made a macro.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wpsabi"
#pragma clang diagnostic ignored "-Wunknown-sanitizers"
#pragma clang diagnostic ignored "-Wkeyword-macro"
#elif defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wattributes"
#endif

#define SIMDE_ENABLE_NATIVE_ALIASES
#include <simde/x86/avx512.h>

#include <cstdint>
#include <cstring>

using __mmask8 = simde__mmask8;
using __mmask16 = simde__mmask16;
using __mmask32 = simde__mmask32;
using __mmask64 = simde__mmask64;

#if !defined(_mm_popcnt_u32)
inline int _mm_popcnt_u32(unsigned int a) {
  return __builtin_popcount(a);
}
#endif

#if !defined(_mm_popcnt_u64)
inline long long _mm_popcnt_u64(unsigned long long a) {
  return __builtin_popcountll(a);
}
#endif

#if !defined(_mm512_mulhi_epu16)
inline __m512i _mm512_mulhi_epu16(__m512i a, __m512i b) {
  const auto x = simde__m512i_to_private(a), y = simde__m512i_to_private(b);
  simde__m512i_private r;
  for (int i = 0; i < 32; ++i) {
    r.u16[i] = static_cast<std::uint16_t>((std::uint32_t{x.u16[i]} * y.u16[i]) >> 16);
  }
  return simde__m512i_from_private(r);
}
#endif

#if !defined(_mm512_srai_epi32)
inline __m512i _mm512_srai_epi32(__m512i a, unsigned int count) {
  const auto x = simde__m512i_to_private(a);
  simde__m512i_private r;
  for (int i = 0; i < 16; ++i) r.i32[i] = x.i32[i] >> (count > 31 ? 31 : count);
  return simde__m512i_from_private(r);
}
#endif

#if !defined(_mm512_cvtepu8_epi16)
inline __m512i _mm512_cvtepu8_epi16(__m256i a) {
  const auto x = simde__m256i_to_private(a);
  simde__m512i_private r;
  for (int i = 0; i < 32; ++i) r.u16[i] = x.u8[i];
  return simde__m512i_from_private(r);
}
#endif

#if !defined(_mm512_cvtepu16_epi64)
inline __m512i _mm512_cvtepu16_epi64(__m128i a) {
  const auto x = simde__m128i_to_private(a);
  simde__m512i_private r;
  for (int i = 0; i < 8; ++i) r.u64[i] = x.u16[i];
  return simde__m512i_from_private(r);
}
#endif

#if !defined(_mm512_cvtepi32_pd)
inline __m512d _mm512_cvtepi32_pd(__m256i a) {
  const auto x = simde__m256i_to_private(a);
  simde__m512d_private r;
  for (int i = 0; i < 8; ++i) r.f64[i] = x.i32[i];
  return simde__m512d_from_private(r);
}
#endif

#if !defined(_mm512_cvttpd_epi32)
// Truncated toward zero; out of range (or NaN), the processor's "integer indefinite", INT32_MIN.
inline __m256i _mm512_cvttpd_epi32(__m512d a) {
  const auto x = simde__m512d_to_private(a);
  simde__m256i_private r;
  for (int i = 0; i < 8; ++i) {
    const double v = x.f64[i];
    r.i32[i] = v > -2147483649.0 && v < 2147483648.0 ? static_cast<std::int32_t>(v) : INT32_MIN;
  }
  return simde__m256i_from_private(r);
}
#endif

#if !defined(_mm512_mask_cmplt_epu32_mask)
inline __mmask16 _mm512_mask_cmplt_epu32_mask(__mmask16 k, __m512i a, __m512i b) {
  const auto x = simde__m512i_to_private(a), y = simde__m512i_to_private(b);
  unsigned int r = 0;
  for (int i = 0; i < 16; ++i) r |= static_cast<unsigned int>(x.u32[i] < y.u32[i]) << i;
  return static_cast<__mmask16>(r & k);
}
#endif

#if !defined(_mm512_maskz_loadu_epi64)
// Reads only the lanes the mask names, as the processor does: the others may be past the end.
inline __m512i _mm512_maskz_loadu_epi64(__mmask8 k, const void* from) {
  simde__m512i_private r;
  for (int i = 0; i < 8; ++i) {
    std::uint64_t lane = 0;
    if (k >> i & 1) std::memcpy(&lane, static_cast<const char*>(from) + 8 * i, 8);
    r.u64[i] = lane;
  }
  return simde__m512i_from_private(r);
}
#endif

#if !defined(_mm512_mask_storeu_epi64)
// Writes only the lanes the mask names.
inline void _mm512_mask_storeu_epi64(void* to, __mmask8 k, __m512i a) {
  const auto x = simde__m512i_to_private(a);
  for (int i = 0; i < 8; ++i) {
    const std::uint64_t lane = x.u64[i];
    if (k >> i & 1) std::memcpy(static_cast<char*>(to) + 8 * i, &lane, 8);
  }
}
#endif

#if !defined(_mm512_maskz_compress_epi8)
inline __m512i _mm512_maskz_compress_epi8(__mmask64 k, __m512i a) {
  const auto x = simde__m512i_to_private(a);
  simde__m512i_private r;
  int to = 0;
  for (int i = 0; i < 64; ++i) {
    if (k >> i & 1) r.u8[to++] = x.u8[i];
  }
  while (to < 64) r.u8[to++] = 0;
  return simde__m512i_from_private(r);
}
#endif

#define target no_sanitize
#define asm(...)
#define __builtin_cpu_supports(feature) 1
