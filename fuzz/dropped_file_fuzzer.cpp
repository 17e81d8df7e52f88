// libFuzzer entry for fw::fuzz::FuzzDroppedFile; see fuzz_targets.h.

#include <cstdio>
#include <cstdlib>

#include "fuzz/fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string problem = fw::fuzz::FuzzDroppedFile(data, size);
  if (!problem.empty()) {
    std::fprintf(stderr, "dropped_file: %s\n", problem.c_str());
    std::abort();
  }
  return 0;
}
