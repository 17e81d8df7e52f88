/*
 * Picks the configured fault that should act at a given point of an exchange and describes it for
 * the transcript. The caller counts a command's arrival first and passes that occurrence number to
 * the lookups. These scan the faults in configured order and return the first match as a pointer
 * into the plan's own list, or null. Taking a block answer also spends one of the fault's uses.
 */
#include "sim/fault_plan.h"

#include "sim/transcript.h"

namespace fw::sim {

bool FaultPlan::Applies(const FaultSpec& fault, FaultCommand command, int occurrence) const {
  return fault.command == command && (!fault.occurrence || *fault.occurrence == occurrence);
}

const FaultSpec* FaultPlan::Find(FaultCommand command, int occurrence, std::initializer_list<FaultAction> actions,
                                 std::optional<int> moduleIndex) const {
  for (const FaultSpec& fault : m_faults) {
    if (!Applies(fault, command, occurrence)) continue;
    // A fault tied to a module index is passed over while the caller has no index to offer yet.
    if (fault.moduleIndex && (!moduleIndex || *fault.moduleIndex != *moduleIndex)) continue;
    for (FaultAction action : actions) {
      if (fault.action == action) return &fault;
    }
  }
  return nullptr;
}

const FaultSpec* FaultPlan::TakeBlockAnswer(int occurrence, int block) {
  for (const FaultSpec& fault : m_faults) {
    if (fault.action != FaultAction::kBlockAnswer || fault.block != block) continue;
    if (!Applies(fault, FaultCommand::kWriteImage, occurrence)) continue;
    // The address can serve as key because the list does not change after construction. With
    // `times` 2, the first two matching blocks get this fault; for the third the scan moves on to
    // later faults.
    int& uses = m_uses[&fault];
    if (fault.times != FaultSpec::kAlways && uses >= fault.times) continue;
    ++uses;
    return &fault;
  }
  return nullptr;
}

const FaultSpec* FaultPlan::FindBlockSilence(int occurrence, int block) const {
  for (const FaultSpec& fault : m_faults) {
    if (fault.action == FaultAction::kBlockSilent && fault.block == block &&
        Applies(fault, FaultCommand::kWriteImage, occurrence)) {
      return &fault;
    }
  }
  return nullptr;
}

nlohmann::json FaultPlan::Describe(const FaultSpec& fault) {
  nlohmann::json fields = {{"command", FaultCommandName(fault.command)}, {"action", FaultActionName(fault.action)}};
  switch (fault.action) {
    case FaultAction::kReply:
    case FaultAction::kHeaderAnswer:
      fields["byte"] = HexByte(fault.byte);
      break;
    case FaultAction::kSilentFromByte:
    case FaultAction::kHangUpAtByte:
    case FaultAction::kDropByte:
      fields["at"] = fault.at;
      break;
    case FaultAction::kBlockAnswer:
      fields["byte"] = HexByte(fault.byte);
      fields["block"] = fault.block;
      break;
    case FaultAction::kBlockSilent:
      fields["block"] = fault.block;
      break;
    case FaultAction::kStallAtByte:
      fields["at"] = fault.at;
      fields["ms"] = fault.stall.count();
      break;
    case FaultAction::kSlowReply:
      fields["ms"] = fault.stall.count();
      break;
    case FaultAction::kSilent:
    case FaultAction::kHangUp:
    case FaultAction::kEndless:
      break;
  }
  if (fault.occurrence) fields["occurrence"] = *fault.occurrence;
  if (fault.moduleIndex) fields["index"] = *fault.moduleIndex;
  return fields;
}

}  // namespace fw::sim
