#include "core/messages_dialog.h"

#include "core/feedback.h"

namespace fw::messages {

std::string StopPending(std::string_view stage, int item) {
  if (stage == kStageModuleRead) {
    return item > 0 ? "Wird angehalten, sobald Modul " + std::to_string(item) + " gelesen ist …"
                    : "Wird angehalten, sobald das Modul gelesen ist …";
  }
  if (stage == kStageImageWrite) return "Wird angehalten, sobald der laufende Block geschrieben ist …";
  return "Wird angehalten, sobald der laufende Schritt an einer sicheren Stelle ist …";
}

std::string StopPendingTitle(const std::string& title, const std::string& pending) { return title + " – " + pending; }

// ---- Interruptions ---------------------------------------------------------------
std::string CancelModulesSaved(std::string_view folder, const std::vector<std::string>& files) {
  std::string text = "gesichert in " + std::string(folder) + ":";
  for (std::size_t i = 0; i < files.size(); ++i) text += (i == 0 ? " " : ", ") + files[i];
  return text;
}

std::string CancelModulesNotSaved(const std::vector<int>& indexes) {
  std::string text = "nicht gesichert: Modul";
  for (std::size_t i = 0; i < indexes.size(); ++i) text += (i == 0 ? " " : ", ") + std::to_string(indexes[i]);
  return text;
}

std::string CancelImagesInstalled(int count) {
  return std::to_string(count) + (count == 1 ? " Firmware-Image" : " Firmware-Images") +
         " vollständig installiert, die übrigen nicht";
}

std::string CancelReport(const std::vector<std::string>& lines) {
  std::string text(kCancelled);
  for (const auto& line : lines) text += "\n- " + line;
  return text;
}

}  // namespace fw::messages
