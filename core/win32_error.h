#pragma once

#include <cstdint>

namespace fw {

// Windows only: the errno value closest to a GetLastError() number, so that
// the file helpers report through the same German reasons (SystemReason) on
// both platforms. A number without a close errno value becomes EIO.
int ErrnoForWin32Error(std::uint32_t errorCode);

}  // namespace fw
