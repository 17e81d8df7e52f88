// libFuzzer entry for fw::fuzz::FuzzIdentityRecord; see fuzz_targets.h.

#include <cstdio>
#include <cstdlib>

#include "fuzz/fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string problem = fw::fuzz::FuzzIdentityRecord(data, size);
  if (!problem.empty()) {
    std::fprintf(stderr, "identity_record: %s\n", problem.c_str());
    std::abort();
  }
  return 0;
}
