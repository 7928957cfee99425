// The AVX-512 jump: see medium_jump.cpp for why.
//
// Sixteen primes at a time, each in a 32-bit lane: their packed primes and next multiples taken
// apart with two permutations, the wheel's tables looked up with permutations of one or two
// registers, and the two divisions by p (the gap's remainder, which multiple comes first) done
// in double precision, where the quotients of integers below 2^53 truncate to the exact ones.
// Every value fits 32 bits for a prime below 2^28 and a gap below 2^31; a longer gap, and the
// last primes short of sixteen, go the portable way.
#include "sieve/medium_jump.hpp"

#if defined(__x86_64__)

#include <array>

#include "sieve/medium_lanes_avx512.hpp"

namespace primes::avx512 {
namespace {

#define PRIMES_AVX512_JUMP __attribute__((target("avx512f")))

// The 30 counts of residues_up_to and the wheel's residues, as 32-bit lanes.
constexpr auto counts = [] {
  std::array<std::int32_t, 32> table{};
  for (std::size_t q = 0; q < wheel::residues_up_to.size(); ++q)
    table[q] = wheel::residues_up_to[q];
  return table;
}();
constexpr auto residues = [] {
  std::array<std::int32_t, 16> table{};
  for (std::size_t k = 0; k < 16; ++k) table[k] = static_cast<std::int32_t>(wheel::residues[k % 8]);
  return table;
}();

// The carry of a prime whose residue is ri for the multiple of residue rk: ri * rk / 30, as
// ri * rk * 2185 >> 16, exact up to 29 * 29.
PRIMES_AVX512_JUMP inline __m512i carry(__m512i ri, __m512i rk) {
  return _mm512_srli_epi32(_mm512_mullo_epi32(_mm512_mullo_epi32(ri, rk), _mm512_set1_epi32(2185)),
                           16);
}

// The quotients of the sixteen numerators by the sixteen p, each below 2^31 and exact.
PRIMES_AVX512_JUMP inline __m512i quotients(__m512d num_low, __m512d num_high, __m512d p_low,
                                            __m512d p_high) {
  const __m256i low = _mm512_cvttpd_epi32(_mm512_div_pd(num_low, p_low));
  const __m256i high = _mm512_cvttpd_epi32(_mm512_div_pd(num_high, p_high));
  return _mm512_inserti64x4(_mm512_castsi256_si512(low), high, 1);
}

PRIMES_AVX512_JUMP __m512d low_half(__m512i v) {
  return _mm512_cvtepi32_pd(_mm512_castsi512_si256(v));
}
PRIMES_AVX512_JUMP __m512d high_half(__m512i v) {
  return _mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(v, 1));
}

}  // namespace

bool jump_runs_here() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f");
}

PRIMES_AVX512_JUMP void jump_medium(std::span<MediumPrime> primes,
                                    std::span<const std::uint32_t> skips, std::uint64_t gap,
                                    bool usual) {
  if (gap >= std::uint64_t{1} << 31) return portable::jump_medium(primes, skips, gap, usual);
  const PairLanes pairs = pair_lanes();
  const __m512i residue = _mm512_loadu_si512(residues.data());
  const __m512i counts_low = _mm512_loadu_si512(counts.data());
  const __m512i counts_high = _mm512_loadu_si512(counts.data() + 16);
  const __m512i seven = _mm512_set1_epi32(7);
  const __m512i g = _mm512_set1_epi32(static_cast<std::int32_t>(gap));
  const __m512d gd = _mm512_set1_pd(static_cast<double>(gap));
  const __m512d thirty = _mm512_set1_pd(30);
  const __m512d one = _mm512_set1_pd(1);
  const __m512d zero = _mm512_setzero_pd();

  const std::size_t whole = primes.size() / 16 * 16;
  auto* lanes = reinterpret_cast<std::int32_t*>(primes.data());
  for (std::size_t n = 0; n < whole; n += 16) {
    const auto [packed_prime, packed_next] = take_apart(pairs, _mm512_loadu_si512(lanes + 2 * n),
                                                        _mm512_loadu_si512(lanes + 2 * n + 16));
    const __m512i a = _mm512_srli_epi32(packed_prime, 3);
    const __m512i ri = _mm512_permutexvar_epi32(_mm512_and_si512(packed_prime, seven), residue);
    const __m512i at = _mm512_srli_epi32(packed_next, 3);
    const __m512i k = _mm512_and_si512(packed_next, seven);
    const __m512i rk = _mm512_permutexvar_epi32(k, residue);
    const __m512i p = _mm512_add_epi32(_mm512_mullo_epi32(a, _mm512_set1_epi32(30)), ri);
    const __m512d p_low = low_half(p);
    const __m512d p_high = high_half(p);

    // The place's cycle, and the same cycle counted from the next segment sieved.
    const __m512i cycle =
        _mm512_sub_epi32(at, _mm512_add_epi32(_mm512_mullo_epi32(a, rk), carry(ri, rk)));
    __m512i skip;
    if (usual) {
      skip = _mm512_loadu_si512(skips.data() + n);
    } else {
      skip = _mm512_sub_epi32(g, _mm512_mullo_epi32(quotients(gd, gd, p_low, p_high), p));
    }
    __m512i moved = _mm512_sub_epi32(cycle, skip);
    // A cycle whose last multiple lies before the start gives way to the next one.
    const __m512i last_offset = _mm512_add_epi32(_mm512_mullo_epi32(a, _mm512_set1_epi32(29)),
                                                 carry(ri, _mm512_set1_epi32(29)));
    moved = _mm512_add_epi32(
        moved, _mm512_and_si512(_mm512_srai_epi32(_mm512_add_epi32(moved, last_offset), 31), p));
    // How many of its multiples lie before the start: the count of residues up to
    // (30 * -cycle - 1) / p, none when the cycle begins at or past it.
    const __m512d before_low = _mm512_max_pd(_mm512_fnmsub_pd(low_half(moved), thirty, one), zero);
    const __m512d before_high =
        _mm512_max_pd(_mm512_fnmsub_pd(high_half(moved), thirty, one), zero);
    const __m512i next_k = _mm512_permutex2var_epi32(
        counts_low, quotients(before_low, before_high, p_low, p_high), counts_high);
    const __m512i next_rk = _mm512_permutexvar_epi32(next_k, residue);
    const __m512i next_at = _mm512_add_epi32(
        moved, _mm512_add_epi32(_mm512_mullo_epi32(a, next_rk), carry(ri, next_rk)));
    __m512i next = _mm512_or_si512(_mm512_slli_epi32(next_at, 3), next_k);
    // A multiple past the gap stays where it is, counted from the new start.
    const __mmask16 past = _mm512_cmpge_epi32_mask(at, g);
    next = _mm512_mask_or_epi32(next, past, _mm512_slli_epi32(_mm512_sub_epi32(at, g), 3), k);
    _mm512_storeu_si512(lanes + 2 * n, first_eight(pairs, packed_prime, next));
    _mm512_storeu_si512(lanes + 2 * n + 16, last_eight(pairs, packed_prime, next));
  }
  portable::jump_medium(primes.subspan(whole), skips.subspan(whole), gap, usual);
}

}  // namespace primes::avx512

#else

namespace primes::avx512 {

bool jump_runs_here() {
  return false;
}

void jump_medium(std::span<MediumPrime> primes, std::span<const std::uint32_t> skips,
                 std::uint64_t gap, bool usual) {
  portable::jump_medium(primes, skips, gap, usual);
}

}  // namespace primes::avx512

#endif
