/* Writes BYTES bytes to standard output in 1 MiB writes: what the pipe alone costs. Like the
   command, it first asks for a 1 MiB pipe buffer when standard output is a pipe, so that the two
   are compared on the same pipe. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char* argv[]) {
  unsigned long long left = argc > 1 ? strtoull(argv[1], NULL, 10) : 0;
  static char block[1 << 20];
  memset(block, '7', sizeof block);
#ifdef F_SETPIPE_SZ
  struct stat info;
  if (fstat(STDOUT_FILENO, &info) == 0 && S_ISFIFO(info.st_mode)) {
    fcntl(STDOUT_FILENO, F_SETPIPE_SZ, 1 << 20);
  }
#endif
  while (left > 0) {
    const size_t size = left < sizeof block ? (size_t)left : sizeof block;
    const ssize_t written = write(STDOUT_FILENO, block, size);
    if (written <= 0) return 1;
    left -= (unsigned long long)written;
  }
  return 0;
}
