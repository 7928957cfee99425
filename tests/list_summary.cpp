// Reads a list of primes on standard input and prints how many there are and the last two, as
// "COUNT LAST_BUT_ONE LAST": fast enough to take the tens of gigabytes of a far bound's list.
#include <unistd.h>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

int main() {
#if defined(_WIN32)
  // Bytes as they come, and a line ending in "\n" alone, as on every other system.
  _setmode(STDIN_FILENO, _O_BINARY);
  _setmode(STDOUT_FILENO, _O_BINARY);
#endif
  std::vector<char> buffer(1 << 20);
  std::uint64_t count = 0;
  std::string tail;  // the last bytes read, enough for two numbers and their tabs
  for (;;) {
    const ssize_t got = read(STDIN_FILENO, buffer.data(), buffer.size());
    if (got < 0) return 1;
    if (got == 0) break;
    count += static_cast<std::uint64_t>(std::count(buffer.data(), buffer.data() + got, '\t'));
    tail.append(buffer.data() + std::max<ssize_t>(0, got - 64), buffer.data() + got);
    if (tail.size() > 64) tail.erase(0, tail.size() - 64);
  }
  std::vector<std::string> numbers{""};
  for (const char c : tail) {
    if (c == '\t') {
      numbers.push_back("");
    } else {
      numbers.back() += c;
    }
  }
  // The list ends with a tab, so the last entry is empty.
  const std::size_t n = numbers.size();
  std::printf("%llu %s %s\n", static_cast<unsigned long long>(count),
              n >= 3 ? numbers[n - 3].c_str() : "", n >= 2 ? numbers[n - 2].c_str() : "");
  return 0;
}
