// A kill while the self-update stores its floor or its key list must leave
// the old file or the new one, never a torn one: a torn floor could read as
// a lower number, a torn list as no list at all. A child process writes
// both in a loop, as fast as the disk lets it, and is killed with SIGKILL
// at instants spread over a few milliseconds, which lands many kills inside
// a write.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/file_io.h"
#include "server/update_trust.h"
#include "tests/support/files.h"
#include "tests/support/minisign_keys.h"

namespace fw::test {
namespace {

namespace fs = std::filesystem;

TEST(UpdateTrustKill, AKilledWriteLeavesTheOldOrTheNewFileWhole) {
  ScratchFolder scratch("fw-trust-kill");
  const MinisignKeyPair first = MakeMinisignKeyPair(scratch.Path(), "first");
  const MinisignKeyPair second = MakeMinisignKeyPair(scratch.Path(), "second");
  const std::string listA = "version:1\n" + first.publicKeyLine + "\n";
  const std::string listB = "version:2\n" + first.publicKeyLine + "\n" + second.publicKeyLine + "\n";
  const fs::path folder = scratch.Path() / "state";
  const UpdateTrustStore store(folder);

  long floorSeen = 0;
  int killedMidWrite = 0;
  constexpr int kKills = 40;
  for (int kill = 0; kill < kKills; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Floors that only rise, lists that alternate: what a run of
      // accepted releases and rotations writes.
      for (long floor = floorSeen + 1;; ++floor) {
        if (!store.RaiseFloor(floor)) ::_exit(3);
        if (!store.StoreKeyList(floor % 2 == 0 ? listA : listB)) ::_exit(4);
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(250 + 250 * (kill % 20)));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself with status " << WEXITSTATUS(status);

    // A kill before the first write finds no folder yet: nothing was stored,
    // and the floor must read as none.
    std::error_code notYetMade;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, notYetMade)) {
      if (IsDurableTemporaryName(entry.path().filename().string())) ++killedMidWrite;
    }
    auto floor = store.Floor();
    ASSERT_TRUE(floor) << floor.error().message;
    EXPECT_GE(*floor, floorSeen) << "the floor went down";
    floorSeen = *floor;
    if (fs::exists(store.KeyListFile())) {
      const std::string list = ReadWholeFile(store.KeyListFile());
      EXPECT_TRUE(list == listA || list == listB) << "torn key list:\n" << list;
      EXPECT_TRUE(store.StoredKeyList());
    }
  }
  // The next write takes what a killed one left behind.
  ASSERT_TRUE(store.RaiseFloor(floorSeen + 1));
  ASSERT_TRUE(store.StoreKeyList(listA));
  EXPECT_EQ(FileNames(folder), (std::set<std::string>{"update-floor", "update-keys.txt"}));
  RecordProperty("kills that found a temporary", killedMidWrite);
}

}  // namespace
}  // namespace fw::test
