#include "core/state.h"

namespace fw {

// make_unique_for_overwrite leaves the pages untouched, so the buffers cost
// address space, not memory, until a transfer fills them.
ProgramState::ProgramState()
    : transferBuffer(std::make_unique_for_overwrite<std::uint8_t[]>(kTransferBufferSize)),
      frameBuffer(std::make_unique_for_overwrite<std::uint8_t[]>(kTransferBufferSize)) {}

}  // namespace fw
