#pragma once

#include <array>
#include <cstddef>

namespace fw {

// The dialog's four check boxes, as the operations read them. The command
// line sets the same options from its flags.
enum class DialogOption {
  kUploadAfterBackup,  // "Daten uploaden": a backup goes to the server too
  kDropRaw,            // "alles Droppen" (hidden): a dropped file goes in unchanged
  kDeleteInDevice,     // "löschen im FK": changes nothing in the device
  kReadBackAfterDrop,  // "Drop prüfen" (hidden): a dropped image is read back
};
inline constexpr std::size_t kDialogOptionCount = 4;

// One state per option, indexed by DialogOption. A new one starts as the
// dialog shows its boxes when it opens: upload on, the others off.
class DialogOptions {
 public:
  bool operator[](DialogOption option) const { return m_on[Index(option)]; }
  void Set(DialogOption option, bool on) { m_on[Index(option)] = on; }
  // Flips the option and returns its new state.
  bool Toggle(DialogOption option) { return m_on[Index(option)] = !m_on[Index(option)]; }

 private:
  static constexpr std::size_t Index(DialogOption option) { return static_cast<std::size_t>(option); }
  std::array<bool, kDialogOptionCount> m_on{true, false, false, false};
};

}  // namespace fw
