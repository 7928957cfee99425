// The AVX2 jump: the AVX-512 one (medium_jump_avx512.cpp) eight primes at a time, for the many
// processors without AVX-512. Which of a cycle's multiples comes first is counted with seven
// compares of the cycle's start against the multiples' offsets in it, each a multiply and an add
// away, not from the quotient of a division by p: AVX2 divides four doubles at a time, and
// converting to them and back costs as much again. The compares took 0.83x the time of the
// division over the usual gap, 0.91x over others (MediumJumps, Zen 3, against 9b8811b); a gap
// other than the usual one still takes a division, for its remainder. Two vectors take each step
// together: a vector's steps wait on each other, and taken one vector at a time they left the
// processor idle: two at a time took 0.84x the time over other gaps than the usual one and 0.95x
// over the usual one (MediumJumps, Zen 3, against 115c3b6).
#include "sieve/medium_jump.hpp"

#if defined(__x86_64__)

#include <immintrin.h>

#include <array>

namespace primes::avx2 {
namespace {

#define PRIMES_AVX2_JUMP __attribute__((target("avx2")))

static_assert(sizeof(MediumPrime) == 8);

constexpr auto residues = [] {
  std::array<std::int32_t, 8> table{};
  for (std::size_t k = 0; k < 8; ++k) table[k] = static_cast<std::int32_t>(wheel::residues[k]);
  return table;
}();

// The carry of a prime whose residue is ri for the multiple of residue rk: ri * rk / 30, as
// ri * rk * 2185 >> 16, exact up to 29 * 29.
PRIMES_AVX2_JUMP inline __m256i carry(__m256i ri, __m256i rk) {
  return _mm256_srli_epi32(_mm256_mullo_epi32(_mm256_mullo_epi32(ri, rk), _mm256_set1_epi32(2185)),
                           16);
}

PRIMES_AVX2_JUMP inline __m256d low_half(__m256i v) {
  return _mm256_cvtepi32_pd(_mm256_castsi256_si128(v));
}
PRIMES_AVX2_JUMP inline __m256d high_half(__m256i v) {
  return _mm256_cvtepi32_pd(_mm256_extracti128_si256(v, 1));
}

// The byte of the multiple of residue rk in a cycle of p = 30a + ri, from the cycle's first byte:
// wheel.hpp's multiple_offset.
PRIMES_AVX2_JUMP inline __m256i offset(__m256i a, __m256i ri, __m256i rk) {
  return _mm256_add_epi32(_mm256_mullo_epi32(a, rk), carry(ri, rk));
}

// The quotients of the eight numerators by the eight p, each below 2^31 and exact.
PRIMES_AVX2_JUMP inline __m256i quotients(__m256d num_low, __m256d num_high, __m256d p_low,
                                          __m256d p_high) {
  const __m128i low = _mm256_cvttpd_epi32(_mm256_div_pd(num_low, p_low));
  const __m128i high = _mm256_cvttpd_epi32(_mm256_div_pd(num_high, p_high));
  return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
}

// What every vector of a jump shares.
struct Jump {
  __m256i g;           // the gap
  __m256i g_less_one;  // and one less
  __m256d gd;          // the gap, in doubles
  bool usual;
};

// Moves the primes of `count` vectors of eight, from `lanes` on, their usual skips from `skips` on,
// each step taken for every vector before the next: a vector's steps wait on each other (two
// divisions among them), and with more than one in program order the processor overlaps them.
template <std::size_t count>
PRIMES_AVX2_JUMP inline void jump_vectors(__m256i* lanes, const std::uint32_t* skips,
                                          const Jump& jump) {
  // Primes to the low half of a register and next multiples to the high, and back.
  const __m256i apart = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
  const __m256i together = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  const __m256i residue = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(residues.data()));
  const __m256i seven = _mm256_set1_epi32(7);

  __m256i packed_prime[count], packed_next[count], a[count], ri[count], at[count], k[count],
      p[count], moved[count];
#pragma GCC unroll 2
  for (std::size_t v = 0; v < count; ++v) {
    const __m256i first = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(lanes + 2 * v), apart);
    const __m256i last = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(lanes + 2 * v + 1), apart);
    packed_prime[v] = _mm256_permute2x128_si256(first, last, 0x20);
    packed_next[v] = _mm256_permute2x128_si256(first, last, 0x31);
    a[v] = _mm256_srli_epi32(packed_prime[v], 3);
    ri[v] = _mm256_permutevar8x32_epi32(residue, _mm256_and_si256(packed_prime[v], seven));
    at[v] = _mm256_srli_epi32(packed_next[v], 3);
    k[v] = _mm256_and_si256(packed_next[v], seven);
    p[v] = _mm256_add_epi32(_mm256_mullo_epi32(a[v], _mm256_set1_epi32(30)), ri[v]);
  }
#pragma GCC unroll 2
  for (std::size_t v = 0; v < count; ++v) {
    // The place's cycle, and the same cycle counted from the next segment sieved.
    const __m256i rk = _mm256_permutevar8x32_epi32(residue, k[v]);
    const __m256i cycle = _mm256_sub_epi32(at[v], offset(a[v], ri[v], rk));
    const __m256i skip =
        jump.usual
            ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(skips + 8 * v))
            : _mm256_sub_epi32(
                  jump.g, _mm256_mullo_epi32(
                              quotients(jump.gd, jump.gd, low_half(p[v]), high_half(p[v])), p[v]));
    moved[v] = _mm256_sub_epi32(cycle, skip);
  }
#pragma GCC unroll 2
  for (std::size_t v = 0; v < count; ++v) {
    // A cycle whose last multiple lies before the start gives way to the next one.
    const __m256i last_offset = offset(a[v], ri[v], _mm256_set1_epi32(29));
    moved[v] = _mm256_add_epi32(
        moved[v],
        _mm256_and_si256(_mm256_srai_epi32(_mm256_add_epi32(moved[v], last_offset), 31), p[v]));
  }
#pragma GCC unroll 2
  for (std::size_t v = 0; v < count; ++v) {
    // How many of its multiples lie before the start: those of the first seven whose offset in the
    // cycle is below -cycle.
    const __m256i behind = _mm256_sub_epi32(_mm256_setzero_si256(), moved[v]);
    __m256i next_k = _mm256_setzero_si256();
#pragma GCC unroll 7
    for (std::size_t j = 0; j < 7; ++j) {
      next_k = _mm256_sub_epi32(
          next_k, _mm256_cmpgt_epi32(behind, offset(a[v], ri[v], _mm256_set1_epi32(residues[j]))));
    }
    const __m256i next_rk = _mm256_permutevar8x32_epi32(residue, next_k);
    const __m256i next_at = _mm256_add_epi32(moved[v], offset(a[v], ri[v], next_rk));
    __m256i next = _mm256_or_si256(_mm256_slli_epi32(next_at, 3), next_k);
    // A multiple past the gap stays where it is, counted from the new start.
    const __m256i past = _mm256_cmpgt_epi32(at[v], jump.g_less_one);
    next = _mm256_blendv_epi8(
        next, _mm256_or_si256(_mm256_slli_epi32(_mm256_sub_epi32(at[v], jump.g), 3), k[v]), past);
    _mm256_storeu_si256(lanes + 2 * v,
                        _mm256_permutevar8x32_epi32(
                            _mm256_permute2x128_si256(packed_prime[v], next, 0x20), together));
    _mm256_storeu_si256(lanes + 2 * v + 1,
                        _mm256_permutevar8x32_epi32(
                            _mm256_permute2x128_si256(packed_prime[v], next, 0x31), together));
  }
}

}  // namespace

bool jump_runs_here() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

PRIMES_AVX2_JUMP void jump_medium(std::span<MediumPrime> primes,
                                  std::span<const std::uint32_t> skips, std::uint64_t gap,
                                  bool usual) {
  if (gap >= std::uint64_t{1} << 31) return portable::jump_medium(primes, skips, gap, usual);
  const Jump jump{_mm256_set1_epi32(static_cast<std::int32_t>(gap)),
                  _mm256_set1_epi32(static_cast<std::int32_t>(gap) - 1),
                  _mm256_set1_pd(static_cast<double>(gap)), usual};
  auto* lanes = reinterpret_cast<__m256i*>(primes.data());
  std::size_t n = 0;
  for (; n + 16 <= primes.size(); n += 16) jump_vectors<2>(lanes + n / 4, skips.data() + n, jump);
  if (n + 8 <= primes.size()) {
    jump_vectors<1>(lanes + n / 4, skips.data() + n, jump);
    n += 8;
  }
  portable::jump_medium(primes.subspan(n), skips.subspan(n), gap, usual);
}

}  // namespace primes::avx2

#else

namespace primes::avx2 {

bool jump_runs_here() {
  return false;
}

void jump_medium(std::span<MediumPrime> primes, std::span<const std::uint32_t> skips,
                 std::uint64_t gap, bool usual) {
  portable::jump_medium(primes, skips, gap, usual);
}

}  // namespace primes::avx2

#endif
