// A fresh, empty folder for a test's files, under the system's temporary folder.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

#if defined(_WIN32)
#include <process.h>
#endif

namespace primes::testing {

// Makes a folder named `prefix` and a unique ending; empty when none could be made.
inline std::string make_scratch_dir(const std::string& prefix) {
  const std::filesystem::path temp = std::filesystem::temp_directory_path();
#if defined(_WIN32)
  // No mkdtemp: the process number and a count make the name, and create_directory refuses one
  // that is already there.
  for (unsigned n = 0; n < 1000; ++n) {
    const auto dir = temp / (prefix + std::to_string(_getpid()) + "_" + std::to_string(n));
    std::error_code error;
    if (std::filesystem::create_directory(dir, error)) return dir.string();
  }
  return {};
#else
  std::string pattern = (temp / (prefix + "XXXXXX")).string();
  return mkdtemp(pattern.data()) ? pattern : std::string();
#endif
}

}  // namespace primes::testing
