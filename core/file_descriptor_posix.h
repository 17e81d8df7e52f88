#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <span>

// POSIX only: the file descriptor the *_posix.cpp files share.

namespace fw {

// A file descriptor that closes itself on every way out.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : m_fd(fd) {}
  ~FileDescriptor() {
    if (m_fd >= 0) ::close(m_fd);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int Get() const { return m_fd; }
  bool IsOpen() const { return m_fd >= 0; }
  // Closes now, so that a failing close (a delayed write error) is seen:
  // 0 or the errno.
  int Close();

 private:
  int m_fd;
};

// Writes all of `bytes`, going on after interrupted and short writes. 0 or
// the errno (ENOSPC when the file system takes no more without saying why);
// `written` tells how far it got.
int WriteAll(int fd, std::span<const std::uint8_t> bytes, std::size_t* written = nullptr);

}  // namespace fw
