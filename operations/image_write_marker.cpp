#include "operations/image_write_marker.h"

#include <system_error>

#include "core/file_io.h"
#include "core/messages.h"
#include "core/conf_text.h"

namespace fw {
namespace {

// "/dev/ttyUSB0" -> "image-write-_dev_ttyUSB0"; "COM3" -> "image-write-COM3".
std::string MarkerName(const std::string& portName) {
  std::string name = "image-write-";
  for (const char c : portName) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    name += plain ? c : '_';
  }
  return name;
}

}  // namespace

ImageWriteMarker::ImageWriteMarker(const std::string& portName) {
  const std::filesystem::path folder = conf_text::StateFolder();
  if (!folder.empty()) m_file = folder / MarkerName(portName);
}

void ImageWriteMarker::Set() const {
  if (m_file.empty()) return;
  // Best effort: without a state folder the write itself is not at stake.
  if (!MakePrivateFolders(m_file.parent_path())) return;
  (void)WriteNewFileDurably(m_file, {});
}

void ImageWriteMarker::After(DeviceAfterWrite deviceAfter) const {
  if (deviceAfter == DeviceAfterWrite::kReady) Clear();
}

void ImageWriteMarker::Clear() const {
  if (m_file.empty()) return;
  std::error_code ignored;
  std::filesystem::remove(m_file, ignored);
}

void ImageWriteMarker::NoteIfSet(Feedback& feedback) const {
  std::error_code ignored;
  if (!m_file.empty() && std::filesystem::exists(m_file, ignored)) feedback.Note(messages::kImageWriteInterrupted);
}

}  // namespace fw
