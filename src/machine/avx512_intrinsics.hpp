// The AVX-512 intrinsics, for the files whose kernels use them, with GCC 12's warnings about them
// off: it warns that its own placeholder for the lanes a masked operation ignores may be
// uninitialized (GCC bug 105593), where those lanes are never read. Include it only on x86-64,
// before any other header that includes <immintrin.h>; the warnings stay off for the rest of the
// file.
#pragma once

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include <immintrin.h>
