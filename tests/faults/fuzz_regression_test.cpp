// Replays every input the fuzz targets keep (the seed corpora in
// fuzz/corpus/<target>/ and the inputs of fixed findings in
// fuzz/regressions/<target>/) through the same entry points, so a finding
// that comes back fails the normal test run, not only a fuzzing session.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fuzz/fuzz_targets.h"

namespace fw::test {
namespace {

namespace fs = std::filesystem;

using Target = std::string (*)(const std::uint8_t*, std::size_t);

struct FuzzTarget {
  const char* name;  // the folder name under fuzz/corpus and fuzz/regressions
  Target run;
};

const FuzzTarget kTargets[] = {
    {"settings_file", &fuzz::FuzzSettingsFile},   {"dropped_file", &fuzz::FuzzDroppedFile},
    {"ftp_listing", &fuzz::FuzzFtpListing},       {"identity_record", &fuzz::FuzzIdentityRecord},
    {"signature_file", &fuzz::FuzzSignatureFile},
};

std::vector<fs::path> KeptInputs(const std::string& folder) {
  std::vector<fs::path> inputs;
  const fs::path root = fs::path(FW_SOURCE_DIR) / "fuzz" / folder;
  if (!fs::is_directory(root)) return inputs;
  for (const auto& entry : fs::directory_iterator(root)) {
    if (entry.is_regular_file()) inputs.push_back(entry.path());
  }
  return inputs;
}

int Replay(const FuzzTarget& target, const std::string& kind) {
  int replayed = 0;
  for (const fs::path& input : KeptInputs(kind + "/" + target.name)) {
    SCOPED_TRACE(input.string());
    std::ifstream in(input, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(target.run(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), "");
    ++replayed;
  }
  return replayed;
}

TEST(FuzzRegressions, EverySeedStillParsesCleanly) {
  for (const FuzzTarget& target : kTargets) {
    SCOPED_TRACE(target.name);
    EXPECT_GT(Replay(target, "corpus"), 0) << "no seed inputs found for this target";
  }
}

TEST(FuzzRegressions, EveryFixedFindingStaysFixed) {
  int replayed = 0;
  for (const FuzzTarget& target : kTargets) {
    SCOPED_TRACE(target.name);
    replayed += Replay(target, "regressions");
  }
  EXPECT_GT(replayed, 0) << "fuzz/regressions/ holds no input";
}

}  // namespace
}  // namespace fw::test
