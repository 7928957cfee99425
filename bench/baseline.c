/* The plain way to list primes, kept as the benchmark's baseline: one byte per integer in one
   block, every odd candidate crossed off by every odd number up to the square root, and each
   prime written with printf. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char* argv[]) {
  const unsigned long long last = argc > 1 ? strtoull(argv[1], NULL, 10) : 0;
  if (last < 2) return 0;
  unsigned char* composite = calloc(last + 1, 1);
  if (!composite) return 3;
  const unsigned long long root = (unsigned long long)sqrt((double)last);
  for (unsigned long long i = 3; i <= root; i += 2) {
    if (composite[i]) continue;
    for (unsigned long long j = i * i; j <= last; j += 2 * i) composite[j] = 1;
  }
  printf("2\t");
  for (unsigned long long i = 3; i <= last; i += 2) {
    if (!composite[i]) printf("%llu\t", i);
  }
  return 0;
}
