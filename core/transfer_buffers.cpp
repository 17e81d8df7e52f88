#include "core/transfer_buffers.h"

namespace fw {

// make_unique_for_overwrite leaves the pages untouched, so the buffers cost
// address space, not memory, until a transfer fills them.
TransferBuffers::TransferBuffers()
    : m_transfer(std::make_unique_for_overwrite<std::uint8_t[]>(kTransferBufferSize)),
      m_frame(std::make_unique_for_overwrite<std::uint8_t[]>(kTransferBufferSize)) {}

}  // namespace fw
