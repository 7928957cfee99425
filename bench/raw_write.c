/* Writes BYTES bytes to standard output in 1 MiB writes: what the pipe alone costs. */
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char* argv[]) {
  unsigned long long left = argc > 1 ? strtoull(argv[1], NULL, 10) : 0;
  static char block[1 << 20];
  memset(block, '7', sizeof block);
  while (left > 0) {
    const size_t size = left < sizeof block ? (size_t)left : sizeof block;
    const ssize_t written = write(STDOUT_FILENO, block, size);
    if (written <= 0) return 1;
    left -= (unsigned long long)written;
  }
  return 0;
}
