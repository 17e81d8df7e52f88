#pragma once

#include <initializer_list>
#include <map>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/sim_config.h"

namespace fw::sim {

// The configured faults and how often each has acted. A fault applies to
// one command, optionally only to its n-th occurrence (and, for a module
// read, only to one module index); a block answer acts a limited number of
// times.
class FaultPlan {
 public:
  explicit FaultPlan(std::vector<FaultSpec> faults) : m_faults(std::move(faults)) {}

  // Counts an arrival of `command` and returns its occurrence number (from 1).
  int CountOccurrence(FaultCommand command) { return ++m_occurrences[command]; }

  // The first fault with one of `actions` that applies to this occurrence.
  // Faults limited to a module index apply only once `moduleIndex` is known.
  const FaultSpec* Find(FaultCommand command, int occurrence, std::initializer_list<FaultAction> actions,
                        std::optional<int> moduleIndex = std::nullopt) const;

  // The block answer fault for this block, if one still has uses left; the
  // use is counted.
  const FaultSpec* TakeBlockAnswer(int occurrence, int block);
  const FaultSpec* FindBlockSilence(int occurrence, int block) const;

  // The fault's fields for its transcript line.
  static nlohmann::json Describe(const FaultSpec& fault);

 private:
  bool Applies(const FaultSpec& fault, FaultCommand command, int occurrence) const;

  std::vector<FaultSpec> m_faults;
  std::map<const FaultSpec*, int> m_uses;
  std::map<FaultCommand, int> m_occurrences;
};

}  // namespace fw::sim
