#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace fw {

// 16 MiB: the largest log, module, firmware image or program file the
// program moves, and the largest length the 24-bit length fields can carry
// plus one.
inline constexpr std::size_t kTransferBufferSize = 16u * 1024u * 1024u;

// The two buffers of one device run. Each run has its own, allocated once
// when the run begins, so no transfer of the run allocates memory for its
// data and two runs side by side never share a byte. The transfer buffer
// carries whatever the run moves (a log, a module, an image, a program
// file); the frame buffer holds a dropped file and its framed copy while the
// image is built. What a buffer holds is valid until the run's next
// transfer fills it: the functions that fill one return the span they
// filled.
class TransferBuffers {
 public:
  TransferBuffers();
  // Moved with the context that owns them; the pair moved from holds none.
  TransferBuffers(TransferBuffers&&) noexcept = default;
  TransferBuffers& operator=(TransferBuffers&&) noexcept = default;

  std::span<std::uint8_t> Transfer() { return {m_transfer.get(), kTransferBufferSize}; }
  std::span<std::uint8_t> Frame() { return {m_frame.get(), kTransferBufferSize}; }

 private:
  std::unique_ptr<std::uint8_t[]> m_transfer;
  std::unique_ptr<std::uint8_t[]> m_frame;
};

}  // namespace fw
