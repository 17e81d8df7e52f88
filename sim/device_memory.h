#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "sim/sim_config.h"

namespace fw::sim {

// Where the identity record keeps the module count.
inline constexpr std::size_t kIdentityModuleCountOffset = 10;

// What the device holds and reports: its identity record and its modules.
// It starts as the config describes the device; an image write that the
// config keeps as a module changes both, so that the next identification
// counts the new module and a module read returns it.
class DeviceMemory {
 public:
  explicit DeviceMemory(const SimConfig& config)
      : m_identityRecord(config.identityRecord), m_modules(config.modules) {}

  const std::array<std::uint8_t, 22>& IdentityRecord() const { return m_identityRecord; }
  // Module `index` as a read returns it (numbered from 1); none when the
  // device holds no module of that number.
  const ModuleSpec* Module(int index) const;

  // Keeps `image` (size code, name, data) as the module behind the last one
  // the identity record counts, and counts it. The record's count, not the
  // config's module list, decides the number: the host names the image
  // after that count. None when the count is at its largest, 255.
  std::optional<int> AddModule(std::vector<std::uint8_t> image);

 private:
  std::array<std::uint8_t, 22> m_identityRecord;
  std::vector<ModuleSpec> m_modules;
};

}  // namespace fw::sim
