// Which vector instructions a path of the command is written for, and which path a run takes:
// formatting and the medium primes' jumps and crossing choose the same way.
#pragma once

#include <initializer_list>

namespace primes {

// portable runs everywhere; avx2 and avx512 need an x86-64 processor with those instructions
// (each path's own runs_here says which exactly).
enum class VectorPath { portable, avx2, avx512 };

// The path the build forces (PRIMES_FORMAT_PATH, for benchmarks and tests) where `runs_here` says
// this processor runs it, else the fastest it runs: avx512, then avx2, then portable. A forced
// path the processor lacks gives way, so that a build taken to another machine still runs.
template <class RunsHere>
VectorPath choose_vector_path(RunsHere runs_here) {
#if defined(PRIMES_FORMAT_PATH_FORCED)
  if (runs_here(VectorPath::PRIMES_FORMAT_PATH_FORCED))
    return VectorPath::PRIMES_FORMAT_PATH_FORCED;
#endif
  for (const VectorPath path : {VectorPath::avx512, VectorPath::avx2}) {
    if (runs_here(path)) return path;
  }
  return VectorPath::portable;
}

}  // namespace primes
