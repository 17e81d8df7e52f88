#include "sim/device_memory.h"

#include <algorithm>

namespace fw::sim {
namespace {

constexpr int kLargestModuleCount = 255;  // the record holds the count in one byte
constexpr std::size_t kModuleNameEnd = 16;  // the name fills bytes 1 to 15

}  // namespace

const ModuleSpec* DeviceMemory::Module(int index) const {
  if (index < 1 || static_cast<std::size_t>(index) > m_modules.size()) return nullptr;
  return &m_modules[static_cast<std::size_t>(index) - 1];
}

std::optional<int> DeviceMemory::AddModule(std::vector<std::uint8_t> image) {
  const int count = m_identityRecord[kIdentityModuleCountOffset];
  if (count >= kLargestModuleCount) return std::nullopt;
  const int index = count + 1;
  ModuleSpec module;
  for (std::size_t i = 1; i < std::min(image.size(), kModuleNameEnd) && image[i] != 0; ++i) {
    module.name.push_back(static_cast<char>(image[i]));
  }
  module.image = std::move(image);
  // Modules the config lists beyond the count stay unseen by the host's
  // backup; the new one takes its number's place among them.
  if (m_modules.size() < static_cast<std::size_t>(index)) m_modules.resize(static_cast<std::size_t>(index));
  m_modules[static_cast<std::size_t>(index) - 1] = std::move(module);
  m_identityRecord[kIdentityModuleCountOffset] = static_cast<std::uint8_t>(index);
  return index;
}

}  // namespace fw::sim
