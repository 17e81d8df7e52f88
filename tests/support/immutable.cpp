/*
 * Turns the immutable attribute on or off by reading a file's attribute flags, changing one bit
 * and writing them back; both public functions only choose the direction.
 */
#include "tests/support/immutable.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace fw::test {
namespace {

enum class Immutability { kSet, kCleared };

bool SetImmutability(const std::filesystem::path& path, Immutability wanted) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    // Only this bit changes, so the file's other attributes survive the write back.
    flags = wanted == Immutability::kSet ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return done;
}

}  // namespace

bool MakeImmutable(const std::filesystem::path& path) { return SetImmutability(path, Immutability::kSet); }

bool ClearImmutable(const std::filesystem::path& path) { return SetImmutability(path, Immutability::kCleared); }

}  // namespace fw::test
